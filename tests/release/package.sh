#!/bin/bash
# The Entware package: its layout, and its scripts at work on the service in the namespace
# sandbox of the end-to-end tests, as root:
#
#   tests/release/package.sh build-release/x86_64/pelmora
#
# The package is build-release/pelmora_*.ipk (or $PELMORA_IPK). Its files are unpacked over
# the sandbox's /opt, and its aarch64 executable is swapped for the executable given (one
# that runs here), so that the init script, the netfilter hook, postinst and prerm act on the
# real service. The scripts run under BusyBox's shell and applets, as on the router.
source "$(dirname "$0")/../e2e/lib.sh"
e2e_begin "$@"

IPK=${PELMORA_IPK:-}
if [[ -z $IPK ]]; then
  shopt -s nullglob
  found=("$E2E_DIR"/../../build-release/pelmora_*.ipk)
  shopt -u nullglob
  ((${#found[@]} == 1)) || fail "no single build-release/pelmora_*.ipk: build it with scripts/release.sh"
  IPK=${found[0]}
fi
BUSYBOX=$(command -v busybox) || fail "busybox is missing (Debian package busybox)"
VERSION=$(sed -n 's/^project(pelmora VERSION \([0-9.]*\).*/\1/p' "$E2E_DIR/../../CMakeLists.txt")-1
INIT=/opt/etc/init.d/S99pelmora
HOOK=/opt/etc/ndm/netfilter.d/pelmora.sh

step "layout of $(basename "$IPK")"
UNPACKED=$WORK/ipk
mkdir -p "$UNPACKED/control" "$UNPACKED/data"
assert_text "members" "$(lines debian-binary control.tar.gz data.tar.gz)" "$(ar t "$IPK")"
(cd "$UNPACKED" && ar x "$IPK")
assert_text "debian-binary" "2.0" "$(cat "$UNPACKED/debian-binary")"
listing() {
  tar -tvzf "$1" --numeric-owner | awk '{ print $1, $2, $6 }'
}
assert_text "control.tar.gz" "$(lines \
  "drwxr-xr-x 0/0 ./" \
  "-rw-r--r-- 0/0 ./conffiles" \
  "-rw-r--r-- 0/0 ./control" \
  "-rwxr-xr-x 0/0 ./postinst" \
  "-rwxr-xr-x 0/0 ./prerm")" "$(listing "$UNPACKED/control.tar.gz")"
assert_text "data.tar.gz" "$(lines \
  "drwxr-xr-x 0/0 ./" \
  "drwxr-xr-x 0/0 ./opt/" \
  "drwxr-xr-x 0/0 ./opt/etc/" \
  "drwxr-xr-x 0/0 ./opt/etc/init.d/" \
  "-rwxr-xr-x 0/0 ./opt/etc/init.d/S99pelmora" \
  "drwxr-xr-x 0/0 ./opt/etc/ndm/" \
  "drwxr-xr-x 0/0 ./opt/etc/ndm/netfilter.d/" \
  "-rwxr-xr-x 0/0 ./opt/etc/ndm/netfilter.d/pelmora.sh" \
  "drwxr-xr-x 0/0 ./opt/sbin/" \
  "-rwxr-xr-x 0/0 ./opt/sbin/pelmora")" "$(listing "$UNPACKED/data.tar.gz")"
tar -xzf "$UNPACKED/control.tar.gz" -C "$UNPACKED/control"
tar -xzf "$UNPACKED/data.tar.gz" -C "$UNPACKED/data"
CONTROL=$UNPACKED/control/control
field() { sed -n "s/^$1: //p" "$CONTROL"; }
assert_text "Package" pelmora "$(field Package)"
assert_text "Version" "$VERSION" "$(field Version)"
assert_text "Architecture" aarch64-3.10 "$(field Architecture)"
assert_text "Depends" "ipset, iptables" "$(field Depends)"
[[ -n $(field Description) ]] || fail "control: no Description"
assert_text "conffiles" "$INIT" "$(cat "$UNPACKED/control/conffiles")"
packaged=$UNPACKED/data/opt/sbin/pelmora
[[ $(readelf -h "$packaged" | sed -n 's/^ *Machine: *//p') == AArch64 ]] || fail "/opt/sbin/pelmora is not for AArch64"
if readelf -lW "$packaged" | grep -qE '^ *(INTERP|DYNAMIC) '; then fail "/opt/sbin/pelmora is not fully static"; fi
for script in "$UNPACKED/control/postinst" "$UNPACKED/control/prerm" "$UNPACKED/data$INIT" "$UNPACKED/data$HOOK"; do
  "$BUSYBOX" sh -n "$script" || fail "$(basename "$script"): syntax"
  sh -n "$script" || fail "$(basename "$script"): syntax"
done

# The router's shell and tools: BusyBox in /opt/bin, first in the search path of the scripts.
mkdir -p /opt/bin /opt/var/log
for applet in sh awk cat chmod grep head kill mkdir mv rm sleep tr; do
  ln -s "$BUSYBOX" "/opt/bin/$applet"
done
SH=/opt/bin/sh
export PATH="/opt/bin:$PATH"
# The router's system log: a stand-in logger that keeps what it is given.
cat >/opt/bin/logger <<EOF
#!/bin/sh
echo "\$*" >>"$WORK/logger.args"
exec cat >>"$WORK/stdout"
EOF
chmod 755 /opt/bin/logger
# ndmc is in the router's own /bin; here the stand-in, in a directory of the script's path.
ln -s "$SANDBOX_DIR/bin/ndmc" /opt/bin/ndmc

step "postinst into another root"
OTHER_ROOT=$WORK/other-root
output=$(PKG_ROOT=$OTHER_ROOT "$SH" "$UNPACKED/control/postinst" configure)
password_line=$(grep -c '^Пароль веб-панели Pelmora (порт 2000): ' <<<"$output" || true)
assert_text "password lines printed" 1 "$password_line"
other_password=$(sed -n 's/^Пароль веб-панели Pelmora (порт 2000): //p' <<<"$output")
[[ $other_password =~ ^[A-Za-z0-9]{16}$ ]] || fail "printed password '$other_password'"
other_file=$OTHER_ROOT$PASSWORD_FILE
assert_text "password file mode" 600 "$(stat -c %a "$other_file")"
assert_text "password file (installer form)" "$(printf '%s' "$other_password" | base64 -w 0)" "$(cat "$other_file")"
[[ ! -e $PASSWORD_FILE ]] || fail "postinst for another root wrote $PASSWORD_FILE"
cp "$other_file" "$WORK/other.saved"
output=$(PKG_ROOT=$OTHER_ROOT "$SH" "$UNPACKED/control/postinst" configure)
if grep -q 'Пароль' <<<"$output"; then fail "postinst made a second password: $output"; fi
cmp -s "$WORK/other.saved" "$other_file" || fail "postinst changed an existing password file"
# Two installs never get the same password.
output=$(PKG_ROOT=$WORK/third-root "$SH" "$UNPACKED/control/postinst" configure)
[[ $(sed -n 's/^Пароль веб-панели Pelmora (порт 2000): //p' <<<"$output") != "$other_password" ]] ||
  fail "two installs got the same password"

step "install on the router: files, postinst"
tar -xzf "$UNPACKED/data.tar.gz" -C /
# The same service, built for this machine.
cp "$PELMORA" /opt/sbin/pelmora
write_two_policy_lists
output=$("$SH" "$UNPACKED/control/postinst" configure)
PASSWORD=$(sed -n 's/^Пароль веб-панели Pelmora (порт 2000): //p' <<<"$output")
[[ -n $PASSWORD ]] || fail "postinst printed no password: $output"
grep -qxF "Запуск: $INIT start" <<<"$output" || fail "postinst does not say how to start: $output"
[[ ! -e $PID_FILE ]] || fail "a first install started the service"

step "init script: start, status"
: >"$WORK/stdout"
output=$("$SH" "$INIT" start)
assert_text "start" " Starting Pelmora... done." "$output"
SERVICE_PID=$(cat "$PID_FILE")
assert_text "the service's name" pelmora "$(cat "/proc/$SERVICE_PID/comm")"
wait_until 15 "the start-up" console_has_line "Приложение успешно запущено"
wait_until 5 "the service to take over its signals" signals_taken_over
assert_text "console log in the system log" "$(lines "${STARTUP_LINES[@]}")" "$(console_log)"
assert_text "logger arguments" "-t pelmora" "$(cat "$WORK/logger.args")"
assert_text "status" " Checking Pelmora... alive." "$("$SH" "$INIT" status)"
assert_text "start while running" " Pelmora is already running (pid $SERVICE_PID)." "$("$SH" "$INIT" start)"
assert_text "pelmora processes" 1 "$(grep -lx pelmora /proc/[0-9]*/comm 2>/dev/null | wc -l)"
wait_panel_listening
panel_login "$PASSWORD" >/dev/null
[[ $(head -c 10 "$PASSWORD_FILE") == '$argon2id$' ]] || fail "the installer's password was not replaced by its hash"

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
  found=$(grep -cxF "Правила обновлены" "$WORK/stdout" || true)
  assert_text "refreshes after $1" "$refreshes" "$found"
}
hook iptables filter
hook iptables nat
no_refresh "tables other than mangle"
# The router rebuilds its IPv4 mangle table: the service's rules are gone.
iptables -w -t mangle -F PREROUTING
hook iptables mangle
refreshes=1
wait_until 15 "the refresh after the IPv4 mangle rebuild" console_has_line "Правила обновлены" 1
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b"
ip6tables -w -t mangle -F PREROUTING
hook ip6tables mangle
refreshes=2
wait_until 15 "the refresh after the IPv6 mangle rebuild" console_has_line "Правила обновлены" 2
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
kill -0 "$other" || fail "the hook signalled a process that is not pelmora"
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
output=$("$SH" "$UNPACKED/control/postinst" configure)
assert_text "postinst on upgrade" "$(lines " Shutting down Pelmora... done." " Starting Pelmora... done.")" "$output"
cmp -s "$WORK/password.saved" "$PASSWORD_FILE" || fail "the upgrade changed the password file"
new_pid=$(cat "$PID_FILE")
[[ $new_pid != "$SERVICE_PID" ]] || fail "the service was not restarted"
kill -0 "$SERVICE_PID" 2>/dev/null && fail "the old service still runs"
SERVICE_PID=$new_pid
wait_until 15 "the second start-up" console_has_line "Приложение успешно запущено" 2
wait_until 5 "the service to take over its signals" signals_taken_over
assert_text "console log across the upgrade" \
  "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}" "${REFRESH_LINES[@]}" "${CLEANUP_LINES[@]}" "${STARTUP_LINES[@]}")" \
  "$(console_log)"

step "prerm: nothing on an upgrade, a stop on a removal"
"$SH" "$UNPACKED/control/prerm" upgrade
service_running || fail "prerm upgrade stopped the service"
output=$("$SH" "$UNPACKED/control/prerm" remove)
assert_text "prerm remove" " Shutting down Pelmora... done." "$output"
service_running && fail "the service still runs after prerm"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
assert_text "last console lines" "$(lines "${CLEANUP_LINES[@]}")" "$(console_log | tail -n ${#CLEANUP_LINES[@]})"
for tool in iptables ip6tables; do
  assert_text "$tool mangle PREROUTING after the stop" "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" \
    "$(chain "$tool")"
done
output=$("$SH" "$INIT" status) && fail "status of a stopped service exits 0"
assert_text "status" " Checking Pelmora... dead." "$output"
assert_text "stop of a stopped service" " Pelmora is not running." "$("$SH" "$INIT" stop)"

step "init script without a logger: the log file"
rm /opt/bin/logger
for logger in /usr/bin/logger /bin/logger; do
  [[ -e $logger ]] && mount --bind /dev/null "$logger"
done
assert_text "start" " Starting Pelmora... done." "$("$SH" "$INIT" start)"
SERVICE_PID=$(cat "$PID_FILE")
wait_until 15 "the start-up" grep -qxF "Приложение успешно запущено" /opt/var/log/pelmora.log
wait_until 5 "the service to take over its signals" signals_taken_over
assert_text "stop" " Shutting down Pelmora... done." "$("$SH" "$INIT" stop)"
assert_text "log file" "$(lines "${STARTUP_LINES[@]}" "${CLEANUP_LINES[@]}")" \
  "$(sed '/^Веб-панель запущена на http:\/\//d' /opt/var/log/pelmora.log)"
SERVICE_PID=

step "ENABLED=no"
sed -i 's/^ENABLED=yes$/ENABLED=no/' "$INIT"
assert_text "start when disabled" " Pelmora is disabled (ENABLED=no in $INIT)." "$("$SH" "$INIT" start)"
[[ ! -e $PID_FILE ]] || fail "a disabled service started"
