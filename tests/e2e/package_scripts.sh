#!/bin/bash
# The package's postinst, prerm and netfilter hook on the real service, under BusyBox's shell
# and applets as on the router: the first panel password, the restart on an upgrade (which
# obeys the settings file), the stop on a removal (a boot retry ends too), and the hook's
# SIGUSR1 after the router has rebuilt a mangle table, sent only to a live pelmora process.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/entware.sh"
e2e_begin "$@"
entware_begin
write_two_policy_lists
POSTINST=$PACKAGING_DIR/postinst
PRERM=$PACKAGING_DIR/prerm
PASSWORD_LINE='Пароль веб-панели Pelmora (порт 2000): '

step "syntax under BusyBox's sh, dash and bash"
for script in "$POSTINST" "$PRERM" "$HOOK" "$PID_LIB"; do
  for shell in "$SH" dash bash; do
    "$shell" -n "$script" || fail "$script: syntax error under $shell"
  done
done

step "the process check of pid-file.sh under BusyBox's sh, dash and bash"
sleep 600 &
live=$!
start_zombie
ended=$(bash -c 'echo $$')
# A status file that is there but fails to read, as when a process is reaped: "/proc/.." is "/".
mkdir -p "$WORK/reaped/status"
for shell in "$SH" dash bash; do
  for case in "$live yes" "$ZOMBIE no" "$ended no" "..$WORK/reaped no"; do
    pid=${case% *}
    answer=$("$shell" -c '. "$1"; if alive "$2"; then echo yes; else echo no; fi' sh "$PID_LIB" "$pid")
    assert_text "alive $pid under $shell" "${case#* }" "$answer"
  done
done
kill "$live" "$ZOMBIE_PARENT"
wait "$live" "$ZOMBIE_PARENT" 2>/dev/null || true

step "postinst into another root"
OTHER_ROOT=$WORK/other-root
output=$(PKG_ROOT=$OTHER_ROOT "$SH" "$POSTINST" configure)
assert_text "password lines printed" 1 "$(grep -c "^$PASSWORD_LINE" <<<"$output" || true)"
other_password=$(sed -n "s/^$PASSWORD_LINE//p" <<<"$output")
[[ $other_password =~ ^[A-Za-z0-9]{16}$ ]] || fail "printed password '$other_password'"
other_file=$OTHER_ROOT$PASSWORD_FILE
assert_text "password file mode" 600 "$(stat -c %a "$other_file")"
assert_text "password file (installer form)" "$(printf '%s' "$other_password" | base64 -w 0)" "$(cat "$other_file")"
[[ ! -e $PASSWORD_FILE ]] || fail "postinst for another root wrote $PASSWORD_FILE"
cp "$other_file" "$WORK/other.saved"
output=$(PKG_ROOT=$OTHER_ROOT "$SH" "$POSTINST" configure)
if grep -q 'Пароль' <<<"$output"; then fail "postinst made a second password: $output"; fi
cmp -s "$WORK/other.saved" "$other_file" || fail "postinst changed an existing password file"
# Two installs never get the same password.
output=$(PKG_ROOT=$WORK/third-root "$SH" "$POSTINST" configure)
[[ $(sed -n "s/^$PASSWORD_LINE//p" <<<"$output") != "$other_password" ]] ||
  fail "two installs got the same password"

step "first install: a password, no start"
output=$("$SH" "$POSTINST" configure)
PASSWORD=$(sed -n "s/^$PASSWORD_LINE//p" <<<"$output")
[[ -n $PASSWORD ]] || fail "postinst printed no password: $output"
grep -qxF "Запуск: $INIT start" <<<"$output" || fail "postinst does not say how to start: $output"
[[ ! -e $PID_FILE ]] || fail "a first install started the service"
run_init start
assert_init "start" 0 " Starting Pelmora... done."
service_pid_from_file
wait_panel_listening
panel_login "$PASSWORD" >/dev/null
[[ $(head -c 10 "$PASSWORD_FILE") == '$argon2id$' ]] || fail "the installer's password was not replaced by its hash"
take_syslog >/dev/null

step "netfilter hook"
mark_a=$(router_mark PolicyA)
mark_b=$(router_mark PolicyB)
refreshes=0
hook() {
  env -i PATH="$PATH" type="$1" table="$2" "$SH" "$HOOK"
}
# A refresh would have shown itself within this time.
no_refresh() {
  sleep 1
  local found
  found=$(grep -cxF "${REFRESH_LINES[1]}" "$WORK/stdout" || true)
  assert_text "refreshes after $1" "$refreshes" "$found"
}
hook iptables filter
hook iptables nat
no_refresh "tables other than mangle"
# The router rebuilds its IPv4 mangle table: the service's rules are gone.
iptables -w -t mangle -F PREROUTING
hook iptables mangle
refreshes=1
wait_until 15 "the refresh after the IPv4 mangle rebuild" console_has_line "${REFRESH_LINES[1]}" 1
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b"
ip6tables -w -t mangle -F PREROUTING
hook ip6tables mangle
refreshes=2
wait_until 15 "the refresh after the IPv6 mangle rebuild" console_has_line "${REFRESH_LINES[1]}" 2
assert_chain_any_order ip6tables "PolicyAv6=$mark_a" "PolicyBv6=$mark_b"
hook ebtables mangle
hook "" mangle
no_refresh "other tools"
# Only a live pelmora process gets the signal.
cp "$PID_FILE" "$WORK/pid.saved"
sleep 60 &
other=$!
echo "$other" >"$PID_FILE"
hook iptables mangle || fail "hook with another process's pid: status $?"
sleep 0.5
alive "$other" || fail "the hook signalled a process that is not pelmora"
kill "$other"
wait "$other" 2>/dev/null || true
for content in "999999" "" "  " "12ab" "../1"; do
  printf '%s\n' "$content" >"$PID_FILE"
  hook iptables mangle || fail "hook with PID file '$content': status $?"
done
rm "$PID_FILE"
hook iptables mangle || fail "hook without PID file: status $?"
no_refresh "PID files that do not name the service"
cp "$WORK/pid.saved" "$PID_FILE"

step "upgrade while running: postinst restarts the service"
cp "$PASSWORD_FILE" "$WORK/password.saved"
output=$("$SH" "$POSTINST" configure)
assert_text "postinst on upgrade" "$(lines " Shutting down Pelmora... done." " Starting Pelmora... done.")" "$output"
cmp -s "$WORK/password.saved" "$PASSWORD_FILE" || fail "the upgrade changed the password file"
old_pid=$SERVICE_PID
service_pid_from_file
[[ $SERVICE_PID != "$old_pid" ]] || fail "the service was not restarted"
alive "$old_pid" && fail "the old service still runs"
wait_until 5 "the second start-up" console_has_line "${STARTUP_LINES[-1]}" 2
assert_text "console log across the upgrade" \
  "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}" "${REFRESH_LINES[@]}" "${CLEANUP_LINES[@]}" "${STARTUP_LINES[@]}")" \
  "$(console_log)"
assert_text "system log" "$(lines "Stopped Pelmora from opkg." "Started Pelmora from opkg.")" "$(take_syslog)"

step "upgrade with ENABLED=no in the settings file: the service stops and stays stopped"
echo "ENABLED=no" >"$CONF"
output=$("$SH" "$POSTINST" configure)
assert_text "postinst on upgrade" \
  "$(lines " Shutting down Pelmora... done." " Pelmora is disabled (ENABLED=no in $CONF).")" "$output"
alive "$SERVICE_PID" && fail "the service still runs"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
output=$("$SH" "$POSTINST" configure)
assert_text "postinst on upgrade of a stopped service" "Запуск: $INIT start" "$output"
install -m 0644 "$PACKAGING_DIR/pelmora.conf" "$CONF"
take_syslog >/dev/null

step "prerm: nothing on an upgrade, a stop on a removal"
run_init start
service_pid_from_file
"$SH" "$PRERM" upgrade
service_running || fail "prerm upgrade stopped the service"
output=$("$SH" "$PRERM" remove)
assert_text "prerm remove" " Shutting down Pelmora... done." "$output"
service_running && fail "the service still runs after prerm"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
assert_text "last console lines" "$(lines "${CLEANUP_LINES[@]}")" "$(console_log | tail -n ${#CLEANUP_LINES[@]})"
assert_cleaned_up
adguard_alive || fail "AdGuard Home does not run after the removal's stop"
SERVICE_PID=

step "prerm ends a boot retry"
set_uptime 42
printf 'AdGuard Home failed\n' >"$SANDBOX_STATE_DIR/adguardhome.fail-start"
run_init start rc.unslung
retrier_running || fail "no retrier after a failed start at boot"
retrier=$(cat "$RETRY_PID_FILE")
output=$("$SH" "$PRERM" remove)
assert_text "prerm remove" " Pelmora is not running." "$output"
alive "$retrier" && fail "the retrier still runs after prerm"
[[ ! -e /var/run/pelmora.start.log ]] || fail "prerm left the copy of the start-up lines"
