#!/bin/bash
# SIGTERM while the panel streams an endless /proxy-fetch: the cleanup runs and the process
# ends with status 0 and nothing on standard error, although the fetch's thread is still at
# work on objects that the service's exit would otherwise tear down beneath it.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
write_installer_password "fetch-password"
ENDLESS=203.0.113.90
ip addr add "$ENDLESS/32" dev lo
python3 - "$ENDLESS" >"$WORK/endless.log" 2>&1 <<'PY' &
import socket, sys, time
server = socket.create_server((sys.argv[1], 8080))
while True:
    connection, _ = server.accept()
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
    print("streaming", flush=True)
    try:
        while True:
            connection.sendall(b"endless.example\n" * 256)
            time.sleep(0.05)
    except OSError:
        connection.close()
PY
endless=$!
trap 'kill $endless 2>/dev/null' EXIT

start_service
wait_service_started
wait_panel_listening
token=$(panel_login "fetch-password")

step "an endless fetch streams"
curl -s -o "$WORK/fetched" -b "authenticated=$token" \
  "http://127.0.0.1:$PANEL_PORT/proxy-fetch?url=http://$ENDLESS:8080/" &
fetcher=$!
wait_until 10 "the fetch to stream" eval '[[ $(stat -c %s "$WORK/fetched" 2>/dev/null || echo 0) -gt 100000 ]]'

step "SIGTERM during the fetch"
stop_service TERM
assert_text "exit status after SIGTERM" 0 "$SERVICE_STATUS"
assert_text "stderr" "" "$(cat "$WORK/stderr")"
console_has_line "Cleanup завершен. AdGuard продолжает работать." ||
  fail "the cleanup did not finish: $(console_log)"
wait "$fetcher" 2>/dev/null || true
