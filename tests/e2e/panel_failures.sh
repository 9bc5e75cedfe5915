#!/bin/bash
# The panel's start failures: with port 2000 already taken the service reports it and runs on
# without a panel, obeying SIGUSR1 and SIGTERM; with no IPv4 address on br0 it warns, shows the
# LAN address as unknown in the start message and in /br0ip.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
PASSWORD='пароль 2'
write_installer_password "$PASSWORD"

step "port $PANEL_PORT taken by another listener"
# Another program's listener on every address, IPv4 and IPv6; it greets every connection.
python3 -c '
import socket, sys
server = socket.create_server(("::", int(sys.argv[1])), family=socket.AF_INET6, dualstack_ipv6=True)
while True:
    connection, _ = server.accept()
    connection.sendall(b"other listener\n")
    connection.close()
' "$PANEL_PORT" &
BLOCKER_PID=$!
wait_until 5 "the other listener on port $PANEL_PORT" sandbox_port_open "$PANEL_PORT"

start_service
wait_service_started
panel_failed() { grep -q '^Ошибка запуска веб-панели: ' "$WORK/stdout"; }
wait_until 10 "the panel's failure message" panel_failed
mapfile -t console <"$WORK/stdout"
started=${#STARTUP_LINES[@]}
assert_text "console log up to the panel" \
  "$(lines "${STARTUP_LINES[@]}" "Веб-панель запущена на http://192.0.2.1:$PANEL_PORT")" \
  "$(lines "${console[@]:0:started+1}")"
((${#console[@]} == started + 2)) || fail "console log has ${#console[@]} lines, expected $((started + 2))"
[[ ${console[started+1]} =~ ^Ошибка\ запуска\ веб-панели:\ .*[^[:space:]] ]] ||
  fail "the failure line carries no error text: '${console[started+1]}'"
service_running || fail "the service ended after the panel failed"
greeting=$(exec 3<>"/dev/tcp/127.0.0.1/$PANEL_PORT" && head -n 1 <&3)
assert_text "who answers on port $PANEL_PORT" "other listener" "$greeting"

refresh_rules 1
stop_service TERM
assert_text "exit status after SIGTERM" 0 "$SERVICE_STATUS"
assert_text "console log" \
  "$(lines "${console[@]}" "${REFRESH_LINES[@]}" "${CLEANUP_LINES[@]}")" "$(cat "$WORK/stdout")"
assert_text "iptables mangle PREROUTING after SIGTERM" "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" \
  "$(chain iptables)"
kill "$BLOCKER_PID"
wait "$BLOCKER_PID" 2>/dev/null || true
if sandbox_port_open "$PANEL_PORT"; then fail "port $PANEL_PORT still answers"; fi

step "br0 without an IPv4 address"
ip addr flush dev br0
# An IPv6 address is no LAN address.
ip addr add 2001:db8::1/64 dev br0 nodad
start_service
wait_service_started
wait_panel_listening
assert_text "console log" \
  "$(lines "${STARTUP_LINES[@]}" "Предупреждение: не удалось определить IP br0" \
    "Веб-панель запущена на http://неизвестен:$PANEL_PORT")" "$(cat "$WORK/stdout")"
token=$(panel_login "$PASSWORD")
http -H "Cookie: authenticated=$token" "http://[::1]:$PANEL_PORT/br0ip"
assert_answer "GET /br0ip" 200 application/json $'{"ip":"неизвестен"}\n'
stop_service TERM
assert_text "exit status after SIGTERM" 0 "$SERVICE_STATUS"
