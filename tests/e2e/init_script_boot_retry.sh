#!/bin/bash
# A start that fails while the router has been up less than 5 minutes leaves a retrier that
# tries again every 10 s: it starts the service once AdGuard Home can start, gives up when the
# router has been up 5 minutes, and ends on stop, kill, ENABLED=no or a start by hand (which
# never makes a second service). The uptime is a file of the scenario's own; the retries wait
# real 10 s steps.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/entware.sh"
e2e_begin "$@"
entware_begin
write_two_policy_lists
complaint="AdGuard Home: listen udp 0.0.0.0:53: bind: address already in use"
FAIL_START=$SANDBOX_STATE_DIR/adguardhome.fail-start
RETRY_LINE=" Pelmora: the start is retried every 10 s until the router has been up 5 minutes."

# A start at boot (rc.unslung's) while AdGuard Home cannot start: failed, and a retrier.
failed_boot_start() {
  printf '%s\n' "$complaint" >"$FAIL_START"
  local began=$SECONDS
  run_init start rc.unslung
  ((SECONDS - began < 8)) || fail "the failed start held its caller for $((SECONDS - began)) s"
  assert_text "start at boot: first line" " Starting Pelmora... failed." "$(head -n 1 <<<"$INIT_OUTPUT")"
  assert_text "start at boot: last line" "$RETRY_LINE" "$(tail -n 1 <<<"$INIT_OUTPUT")"
  assert_text "start at boot: exit status" 1 "$INIT_STATUS"
  retrier_running || fail "no retrier after a failed start at boot"
  assert_text "system log" "Failed to start Pelmora from rc.unslung." "$(take_syslog)"
}

syslog_has() {
  grep -qxF "$1" "$WORK/syslog"
}

set_uptime 42

step "the retrier starts the service once AdGuard Home can start"
failed_boot_start
wait_until 40 "the first retry" syslog_has "Failed to start Pelmora from rc.unslung."
assert_text "pelmora processes after a failed retry" "" "$(pelmora_processes)"
rm "$FAIL_START"
wait_until 40 "the second retry" syslog_has "Started Pelmora from rc.unslung."
assert_text "system log" "$(lines "Retrying to start Pelmora from rc.unslung (attempt 1)." \
  "Failed to start Pelmora from rc.unslung." "Retrying to start Pelmora from rc.unslung (attempt 2)." \
  "Started Pelmora from rc.unslung.")" "$(take_syslog)"
service_pid_from_file
start_up_finished || fail "the retrier reported a start-up that had not finished"
wait_until 5 "the retrier to end" eval '! retrier_running'
[[ ! -e $RETRY_PID_FILE ]] || fail "the retrier left its pid file"
run_init stop
assert_init "stop" 0 " Shutting down Pelmora... done."
take_syslog >/dev/null

step "a start by hand while the retrier waits takes over from it"
failed_boot_start
retrier=$(cat "$RETRY_PID_FILE")
rm "$FAIL_START"
run_init start
assert_init "start by hand" 0 " Starting Pelmora... done."
alive "$retrier" && fail "the retrier still runs after a start by hand"
service_pid_from_file
assert_text "pelmora processes" "$SERVICE_PID" "$(pelmora_processes)"
run_init stop
take_syslog >/dev/null

step "stop, kill and ENABLED=no end the retrier"
for action in stop kill disable; do
  failed_boot_start
  retrier=$(cat "$RETRY_PID_FILE")
  if [[ $action == disable ]]; then
    echo "ENABLED=no" >"$CONF"
    action=start
  fi
  run_init "$action"
  alive "$retrier" && fail "the retrier still runs after $action"
  [[ ! -e $RETRY_PID_FILE ]] || fail "$action left the retrier's pid file"
done
install -m 0644 "$PACKAGING_DIR/pelmora.conf" "$CONF"
take_syslog >/dev/null

step "no retrier once the router has been up 5 minutes"
printf '%s\n' "$complaint" >"$FAIL_START"
set_uptime 300
run_init start rc.unslung
assert_text "start: last line" "Вывод: $complaint" "$(tail -n 1 <<<"$INIT_OUTPUT")"
assert_text "start: exit status" 1 "$INIT_STATUS"
retrier_running && fail "a retrier after 5 minutes of uptime"
assert_text "system log" "Failed to start Pelmora from rc.unslung." "$(take_syslog)"

step "the retrier gives up when the router has been up 5 minutes"
set_uptime 299
failed_boot_start
set_uptime 301
wait_until 15 "the retrier to give up" eval '! retrier_running'
assert_text "system log" "Gave up starting Pelmora from rc.unslung: the router has been up 5 minutes." \
  "$(take_syslog)"
assert_text "pelmora processes" "" "$(pelmora_processes)"
