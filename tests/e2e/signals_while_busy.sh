#!/bin/bash
# Signals that arrive while the service is busy:
#  - SIGUSR1 during the start-up is remembered: the router rebuilt its mangle table after the
#    rules went in, and exactly one refresh after the start-up puts them back (a second SIGUSR1
#    in the same window adds nothing);
#  - two SIGUSR1 and a SIGTERM during a refresh: the refresh finishes, one further refresh
#    follows (the second SIGUSR1 is lost), then the cleanup runs and the exit status is 0.
# A slow iptables (a wrapper first in PATH that sleeps while a marker file exists) and an
# AdGuard Home start that waits while a marker exists hold the service inside the step long
# enough to send the signals there.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

SLOW_DIR=$WORK/slow-tools
mkdir -p "$SLOW_DIR"
for tool in iptables; do
  real=$(command -v "$tool")
  cat >"$SLOW_DIR/$tool" <<WRAPPER
#!/bin/sh
[ -e "$SLOW_DIR/$tool.slow" ] && sleep 0.3
exec "$real" "\$@"
WRAPPER
  chmod +x "$SLOW_DIR/$tool"
done
export PATH="$SLOW_DIR:$PATH"

write_two_policy_lists

# AdGuard Home's start waits while the marker exists.
rm "$ADGUARD_SCRIPT"
cat >"$ADGUARD_SCRIPT" <<WRAPPER
#!/bin/sh
if [ "\$1" = start ]; then
  while [ -e "$WORK/adguard.hold" ]; do sleep 0.05; done
fi
exec "$SANDBOX_DIR/adguardhome/S99adguardhome" "\$@"
WRAPPER
chmod +x "$ADGUARD_SCRIPT"

step "SIGUSR1 during the start-up, after a rebuild of the mangle tables"
touch "$WORK/adguard.hold"
start_service
wait_until 15 "the start-up to reach AdGuard Home's start" console_has_line "Запуск AdGuard..."
mark_a=$(router_mark PolicyA)
mark_b=$(router_mark PolicyB)
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b"
iptables -w -t mangle -F PREROUTING
ip6tables -w -t mangle -F PREROUTING
kill -USR1 "$SERVICE_PID"
kill -USR1 "$SERVICE_PID"
sleep 0.3
service_running || fail "SIGUSR1 during the start-up ended the service"
rm "$WORK/adguard.hold"
wait_service_started
wait_until 15 "the refresh after the start-up" console_has_line "${REFRESH_LINES[1]}"
# A second refresh would have shown itself within this time.
sleep 1
assert_text "console log after SIGUSR1 during the start-up" \
  "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}")" "$(console_log)"
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b"
assert_chain_any_order ip6tables "PolicyAv6=$mark_a" "PolicyBv6=$mark_b"

step "two SIGUSR1 and a SIGTERM during a refresh"
touch "$SLOW_DIR/iptables.slow"
kill -USR1 "$SERVICE_PID"
wait_until 15 "the refresh to begin" console_has_line "${REFRESH_LINES[0]}" 2
kill -USR1 "$SERVICE_PID"
kill -USR1 "$SERVICE_PID"
kill -TERM "$SERVICE_PID"
console_has_line "${REFRESH_LINES[1]}" 2 && fail "the refresh ended before the signals were sent"
wait_until 30 "the service to end" eval '! service_running'
SERVICE_STATUS=0
wait "$SERVICE_PID" || SERVICE_STATUS=$?
SERVICE_PID=
assert_text "exit status" 0 "$SERVICE_STATUS"
assert_text "console log" \
  "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}" "${REFRESH_LINES[@]}" "${REFRESH_LINES[@]}" \
    "${CLEANUP_LINES[@]}")" \
  "$(console_log)"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
