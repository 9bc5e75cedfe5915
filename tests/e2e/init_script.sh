#!/bin/bash
# The init script /opt/etc/init.d/S99pelmora on the real service, under BusyBox's shell and
# applets as on the router (restart under dash as well): start waits for the end of the
# start-up and reports a failed one with the service's last lines; status, reconfigure,
# restart, kill; stale PID files; a stop during the start-up waits for it and lets the cleanup
# run; the settings file's ENABLED, read and never run; the log file where there is no logger.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/entware.sh"
e2e_begin "$@"
entware_begin
write_two_policy_lists

step "syntax under BusyBox's sh, dash and bash"
for shell in "$SH" dash bash; do
  for script in "$INIT" "$PID_LIB"; do
    "$shell" -n "$script" || fail "$script: syntax error under $shell"
  done
done

step "an unknown action, a missing executable"
run_init reload
assert_init "reload" 1 "Usage: $INIT {start|stop|restart|status|check|kill|reconfigure} [caller]"
mv /opt/sbin/pelmora "$WORK/pelmora.moved"
run_init start
assert_init "start without the executable" 1 " Pelmora: /opt/sbin/pelmora is missing."
assert_text "system log" "Failed to start Pelmora from ssh: /opt/sbin/pelmora is missing." "$(take_syslog)"
mv "$WORK/pelmora.moved" /opt/sbin/pelmora
mv "$PID_LIB" "$WORK/pid-file.moved"
run_init start
assert_init "start without the shared process checks" 1 " Pelmora: $PID_LIB is missing; reinstall the package."
mv "$WORK/pid-file.moved" "$PID_LIB"

step "start, status"
run_init start
assert_init "start" 0 " Starting Pelmora... done."
service_pid_from_file
# "done" comes once the service has written its last start-up line, after which it takes
# SIGTERM in order.
start_up_finished || fail "start said done before the start-up had finished"
wait_until 5 "the last start-up line in the system log" console_has_line "${STARTUP_LINES[-1]}"
assert_text "console log in the system log" "$(lines "${STARTUP_LINES[@]}")" "$(console_log)"
assert_text "system log" "Started Pelmora from ssh." "$(take_syslog)"
# The start-up's copy holds its last 10 lines and stays so while the service runs.
assert_text "copy of the start-up lines" "$(lines "${STARTUP_LINES[@]: -10}")" \
  "$(cat /var/run/pelmora.start.log)"
mark_a=$(router_mark PolicyA)
mark_b=$(router_mark PolicyB)
run_init status
assert_init "status" 0 " Checking Pelmora... alive."
run_init check
assert_init "check" 0 " Checking Pelmora... alive."
run_init start
assert_init "start while running" 0 " Pelmora is already running (pid $SERVICE_PID)."
assert_text "pelmora processes" "$SERVICE_PID" "$(pelmora_processes)"

step "reconfigure: one refresh of the mark rules"
iptables -w -t mangle -F PREROUTING
run_init reconfigure rc.unslung
assert_init "reconfigure" 0 " Reconfiguring Pelmora... done."
wait_until 15 "the refresh" console_has_line "${REFRESH_LINES[1]}"
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b"
sleep 1
assert_text "console log after reconfigure" "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}")" \
  "$(console_log)"
assert_text "system log" "Reconfigured Pelmora from rc.unslung." "$(take_syslog)"
assert_text "copy of the start-up lines after a refresh" "$(lines "${STARTUP_LINES[@]: -10}")" \
  "$(cat /var/run/pelmora.start.log)"

step "restart, under dash"
old_pid=$SERVICE_PID
INIT_STATUS=0
INIT_OUTPUT=$(dash "$INIT" restart 2>&1) || INIT_STATUS=$?
assert_init "restart" 0 "$(lines " Shutting down Pelmora... done." " Starting Pelmora... done.")"
service_pid_from_file
[[ $SERVICE_PID != "$old_pid" ]] || fail "restart kept the old process"
alive "$old_pid" && fail "the old process still runs"
start_up_finished || fail "restart said done before the start-up had finished"
wait_until 5 "the last start-up line" console_has_line "${STARTUP_LINES[-1]}" 2
assert_text "console log across the restart" \
  "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}" "${CLEANUP_LINES[@]}" "${STARTUP_LINES[@]}")" \
  "$(console_log)"
assert_text "system log" "$(lines "Stopped Pelmora from ssh." "Started Pelmora from ssh.")" "$(take_syslog)"

step "kill: SIGKILL, no cleanup"
run_init kill
assert_init "kill" 0 " Killing Pelmora (no cleanup: its mark rules and sets stay until the next start)... done."
alive "$SERVICE_PID" && fail "the service still runs after kill"
[[ ! -e $PID_FILE ]] || fail "kill left the PID file"
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b"
assert_text "system log" "Killed Pelmora from ssh." "$(take_syslog)"
run_init kill
assert_init "kill of a stopped service" 0 " Pelmora is not running."
run_init status
assert_init "status" 1 " Checking Pelmora... dead."

step "stale PID files are removed before the start"
sleep 600 &
other=$!
start_zombie
for content in "$other" "$ZOMBIE" "../1"; do
  echo "$content" >"$PID_FILE"
  run_init start
  assert_init "start with '$content' in the PID file" 0 " Starting Pelmora... done."
  service_pid_from_file
  [[ $SERVICE_PID != "$content" ]] || fail "the PID file still names $content"
  run_init stop
  assert_init "stop" 0 " Shutting down Pelmora... done."
done
alive "$other" || fail "the start touched the process that the PID file named"
kill "$other" "$ZOMBIE_PARENT"
wait "$other" "$ZOMBIE_PARENT" 2>/dev/null || true
take_syslog >/dev/null

step "a start whose AdGuard Home does not start: failed, with the service's last lines"
complaint="AdGuard Home: listen udp 0.0.0.0:53: bind: address already in use"
printf '%s\n' "$complaint" >"$SANDBOX_STATE_DIR/adguardhome.fail-start"
: >"$WORK/stdout"
run_init start rc.unslung
failure_lines=(
  "${STARTUP_LINES[@]:0:${#STARTUP_LINES[@]}-1}"
  "Ошибка выполнения $ADGUARD_SCRIPT [start]: exit status 1" "Вывод: $complaint" ""
)
assert_text "console log" "$(lines "${failure_lines[@]}")" "$(cat "$WORK/stdout")"
assert_init "start" 1 "$(lines " Starting Pelmora... failed." "${failure_lines[@]: -10}")"
assert_text "system log" "Failed to start Pelmora from rc.unslung." "$(take_syslog)"
assert_text "pelmora processes" "" "$(pelmora_processes)"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
retrier_running && fail "a retrier runs though the router has been up an hour"
rm "$SANDBOX_STATE_DIR/adguardhome.fail-start"

step "stop during the start-up: it waits for the start-up, then the cleanup runs"
# The start-up is held in its first set command while $WORK/hold exists; the service runs
# under a wrapper that keeps its exit status.
real_ipset=$(command -v ipset)
cat >/opt/bin/ipset <<EOF
#!/bin/sh
case "\$1" in
  create | flush)
    while [ -e "$WORK/hold" ]; do touch "$WORK/held" && sleep 0.1; done ;;
esac
exec "$real_ipset" "\$@"
EOF
chmod 755 /opt/bin/ipset
mkdir "$WORK/real"
ln -s "$PELMORA" "$WORK/real/pelmora"
cat >/opt/sbin/pelmora <<EOF
#!/bin/sh
"$WORK/real/pelmora"
status=\$?
echo "\$status" >"$WORK/service.status"
exit "\$status"
EOF
# A start through the init script, held in the sets, and a stop asked for meanwhile; their
# pids in starter and stopper.
start_and_stop_while_held() {
  rm -f "$WORK/held"
  touch "$WORK/hold"
  "$SH" "$INIT" start >"$WORK/start.out" 2>&1 &
  starter=$!
  wait_until 15 "the start-up to reach the sets" test -e "$WORK/held"
  "$SH" "$INIT" stop >"$WORK/stop.out" 2>&1 &
  stopper=$!
}

: >"$WORK/stdout"
start_and_stop_while_held
sleep 1
service_pid_from_file
service_running || fail "the stop ended the service during its start-up"
alive "$stopper" || fail "the stop did not wait for the start-up: $(cat "$WORK/stop.out")"
rm "$WORK/hold"
wait_until 30 "the start and the stop" eval "! alive $starter && ! alive $stopper"
assert_text "start" " Starting Pelmora... done." "$(cat "$WORK/start.out")"
assert_text "stop" " Shutting down Pelmora... done." "$(cat "$WORK/stop.out")"
assert_text "exit status of the service" 0 "$(cat "$WORK/service.status")"
wait_until 5 "the cleanup lines" console_has_line "${CLEANUP_LINES[-1]}"
assert_text "console log" "$(lines "${STARTUP_LINES[@]}" "${CLEANUP_LINES[@]}")" "$(console_log)"
assert_cleaned_up
adguard_alive || fail "AdGuard Home does not run after the stop"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"

step "stop during a start-up that then fails: nothing to stop"
printf 'AdGuard Home failed\n' >"$SANDBOX_STATE_DIR/adguardhome.fail-start"
start_and_stop_while_held
sleep 0.5
rm "$WORK/hold"
wait_until 30 "the start and the stop" eval "! alive $starter && ! alive $stopper"
assert_text "start" " Starting Pelmora... failed." "$(head -n 1 "$WORK/start.out")"
assert_text "stop" " Shutting down Pelmora... it ended during its start-up." "$(cat "$WORK/stop.out")"
assert_text "exit status of the service" 1 "$(cat "$WORK/service.status")"
rm "$SANDBOX_STATE_DIR/adguardhome.fail-start" /opt/bin/ipset
install -m 0755 "$PELMORA" /opt/sbin/pelmora
take_syslog >/dev/null

step "ENABLED in the settings file"
# Disabled: each text, and the value that start reports.
disabled_cases=(
  $'ENABLED=no\tno'
  $'ENABLED="no"\tno'
  $'  ENABLED=\'no\'   # off for now\tno'
  $'ENABLED=yes\\nENABLED=off\toff'
  $'ENABLED=$(touch /opt/ran)\t$(touch /opt/ran)'
)
for case in "${disabled_cases[@]}"; do
  printf '%b\n' "${case%%$'\t'*}" >"$CONF"
  run_init start
  assert_init "start with '${case%%$'\t'*}'" 0 " Pelmora is disabled (ENABLED=${case#*$'\t'} in $CONF)."
  [[ ! -e $PID_FILE ]] || fail "a disabled service started"
done
[[ ! -e /opt/ran ]] || fail "the settings file was run"
# Enabled: a quoted yes with a comment, and no settings file at all.
for conf in 'ENABLED="yes" # on' ''; do
  if [[ -n $conf ]]; then echo "$conf" >"$CONF"; else rm "$CONF"; fi
  run_init start
  assert_init "start with '$conf'" 0 " Starting Pelmora... done."
  service_pid_from_file
  # stop works whatever ENABLED says.
  echo "ENABLED=no" >"$CONF"
  run_init stop
  assert_init "stop while disabled" 0 " Shutting down Pelmora... done."
done
assert_text "system log" "$(for _ in 1 2; do lines "Started Pelmora from ssh." "Stopped Pelmora from ssh."; done)" \
  "$(take_syslog)"
install -m 0644 "$PACKAGING_DIR/pelmora.conf" "$CONF"

step "the clock stepped forward at every look: start and stop still wait for the service"
# As when NTP sets the router's clock soon after boot, while the init script waits.
mv /opt/bin/date "$WORK/date.busybox"
cat >/opt/bin/date <<EOF
#!/bin/sh
seconds=\$((\$(cat "$WORK/clock" 2>/dev/null || echo 1800000000) + 3600))
echo "\$seconds" >"$WORK/clock"
echo "\$seconds"
EOF
chmod 755 /opt/bin/date
run_init start
assert_init "start" 0 " Starting Pelmora... done."
service_pid_from_file
run_init stop
assert_init "stop" 0 " Shutting down Pelmora... done."
rm /opt/bin/date
mv "$WORK/date.busybox" /opt/bin/date
take_syslog >/dev/null

step "no logger: the log file"
rm /opt/bin/logger
for logger in /usr/bin/logger /bin/logger; do
  if [[ -e $logger ]]; then mount --bind /dev/null "$logger"; fi
done
run_init start
assert_init "start" 0 " Starting Pelmora... done."
service_pid_from_file
run_init stop
assert_init "stop" 0 " Shutting down Pelmora... done."
own_lines=$(lines "Started Pelmora from ssh." "Stopped Pelmora from ssh.")
assert_text "the script's lines in the log file" "$own_lines" "$(grep -xF "$own_lines" "$LOG_FILE")"
assert_text "the service's lines in the log file" "$(lines "${STARTUP_LINES[@]}" "${CLEANUP_LINES[@]}")" \
  "$(grep -vxF -e "$own_lines" "$LOG_FILE" | sed '/^Веб-панель запущена на http:\/\//d')"
SERVICE_PID=
