#!/bin/bash
# The single-instance guard: while the PID file names a live process, a new start ends at
# once with status 1, writes nothing at all, touches nothing.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists

# Starts a second service in the foreground and checks that it refused to run.
expect_refused() {
  local case=$1 pid_file_before ndmc_before adguard_before rules_before status=0
  pid_file_before=$(od -An -c "$PID_FILE")
  ndmc_before=$(cat "$SANDBOX_STATE_DIR/ndmc.log")
  adguard_before=$(cat "$SANDBOX_STATE_DIR/adguardhome.log")
  rules_before=$(iptables -w -t mangle -S)
  timeout 10 "$PELMORA" >"$WORK/second.stdout" 2>"$WORK/second.stderr" || status=$?
  assert_text "exit status ($case)" 1 "$status"
  assert_text "stdout ($case)" "" "$(od -An -c "$WORK/second.stdout")"
  assert_text "stderr ($case)" "" "$(od -An -c "$WORK/second.stderr")"
  assert_text "PID file ($case)" "$pid_file_before" "$(od -An -c "$PID_FILE")"
  assert_text "ndmc calls ($case)" "$ndmc_before" "$(cat "$SANDBOX_STATE_DIR/ndmc.log")"
  assert_text "AdGuard Home calls ($case)" "$adguard_before" \
    "$(cat "$SANDBOX_STATE_DIR/adguardhome.log")"
  assert_text "mark rules ($case)" "$rules_before" "$(iptables -w -t mangle -S)"
}

step "a running instance"
start_service
wait_service_started
# The panel asks AdGuard Home's state once it comes up: that call is the first instance's.
wait_until 15 "the panel's AdGuard Home check" grep -qx status "$SANDBOX_STATE_DIR/adguardhome.log"
expect_refused "a running instance"
service_running || fail "the first instance ended"
assert_text "first instance's console log" "$(lines "${STARTUP_LINES[@]}")" "$(console_log)"

step "any live process"
stop_service TERM
assert_text "exit status of the first instance" 0 "$SERVICE_STATUS"
# The RCI stand-in is alive; white space around the number doesn't matter.
printf '  %s \n' "$RCI_PID" >"$PID_FILE"
expect_refused "the PID file names another live process"
