#!/bin/bash
# Signals that arrive while the service is busy:
#  - SIGUSR1 during the start-up has no effect: the start-up goes on and no refresh follows;
#  - two SIGUSR1 and a SIGTERM during a refresh: the refresh finishes, one further refresh
#    follows (the second SIGUSR1 is lost), then the cleanup runs and the exit status is 0.
# A slow ipset or iptables (a wrapper first in PATH that sleeps while a marker file exists)
# holds the service inside the step long enough to send the signals there.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

SLOW_DIR=$WORK/slow-tools
mkdir -p "$SLOW_DIR"
for tool in ipset iptables; do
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

step "SIGUSR1 while the sets are being prepared"
touch "$SLOW_DIR/ipset.slow"
start_service
wait_until 15 "the start-up to reach the sets" console_has_line "Создание/очистка ipset..."
kill -USR1 "$SERVICE_PID"
rm "$SLOW_DIR/ipset.slow"
wait_service_started
assert_text "console log after SIGUSR1 during the start-up" "$(lines "${STARTUP_LINES[@]}")" \
  "$(console_log)"

step "two SIGUSR1 and a SIGTERM during a refresh"
touch "$SLOW_DIR/iptables.slow"
kill -USR1 "$SERVICE_PID"
wait_until 15 "the refresh to begin" console_has_line "${REFRESH_LINES[0]}"
kill -USR1 "$SERVICE_PID"
kill -USR1 "$SERVICE_PID"
kill -TERM "$SERVICE_PID"
console_has_line "${REFRESH_LINES[1]}" && fail "the refresh ended before the signals were sent"
wait_until 30 "the service to end" eval '! service_running'
SERVICE_STATUS=0
wait "$SERVICE_PID" || SERVICE_STATUS=$?
SERVICE_PID=
assert_text "exit status" 0 "$SERVICE_STATUS"
assert_text "console log" \
  "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}" "${REFRESH_LINES[@]}" "${CLEANUP_LINES[@]}")" \
  "$(console_log)"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
