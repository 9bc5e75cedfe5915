#!/bin/bash
# Measures the web panel of the service in the namespace sandbox of the end-to-end tests (all
# traffic stays on the sandbox's own loopback): requests per second and 99th-percentile latency
# with wrk at 50 connections for a built-in file and for /config with a session, and the
# resident memory of the service idle, with 200 idle keep-alive connections open, and after the
# load. A measurement, not a test: it fails only when the service cannot be driven at all.
#
# As root: scripts/benchmark-panel.sh [build/pelmora]
# WRK_DURATION (default 10s) sets the length of each wrk run. Installs wrk when it is missing.
"$(dirname "$0")/install-deps.sh" wrk
source "$(dirname "$0")/../tests/e2e/lib.sh"
e2e_begin "$(readlink -f "${1:-build/pelmora}")"

DURATION=${WRK_DURATION:-10s}
CONNECTIONS=50
IDLE_CONNECTIONS=200
PANEL=http://127.0.0.1:$PANEL_PORT

write_two_policy_lists
write_installer_password benchmark
start_service
wait_service_started
wait_panel_listening
token=$(panel_login benchmark)
COOKIE="Cookie: authenticated=$token"

memory() {
  printf '%-32s' "$1:"
  awk '/^(VmRSS|RssAnon|Threads):/ { printf " %s %s%s", $1, $2, ($3 == "" ? "" : " " $3) } END { print "" }' \
    "/proc/$SERVICE_PID/status"
}

sleep 1
memory "memory idle"

# Connections that each make one request, read its whole answer and then stay open, idle.
cat >"$WORK/hold.py" <<'EOF'
import signal, socket, sys

count, port, cookie, ready = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
request = (f"GET /br0ip HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{cookie}\r\n\r\n").encode()
held = []
for _ in range(count):
    connection = socket.create_connection(("127.0.0.1", port))
    connection.sendall(request)
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += connection.recv(4096)
    head, body = answer.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(body) < length:
        body += connection.recv(4096)
    if not head.startswith(b"HTTP/1.1 200") or b"connection: close" in head.lower():
        sys.exit(f"unexpected answer: {head!r}")
    held.append(connection)
open(ready, "w").write(f"{len(held)}\n")
signal.sigwait([signal.SIGTERM])
EOF
python3 "$WORK/hold.py" "$IDLE_CONNECTIONS" "$PANEL_PORT" "$COOKIE" "$WORK/held" &
holder=$!
wait_until 60 "$IDLE_CONNECTIONS idle connections" test -s "$WORK/held"
sleep 1
memory "memory, $(cat "$WORK/held") idle connections"
kill "$holder"
wait "$holder" || true
sleep 1
memory "memory, idle connections closed"

# The built-in file: the style sheet when this build carries it, else the first of the other
# built-in answers that does.
asset=
for candidate in /style.css /login /assets/; do
  http "$PANEL$candidate"
  if [[ $HTTP_STATUS == 200 ]]; then
    asset=$candidate
    break
  fi
done
if [[ -z $asset ]]; then
  asset=/style.css
  http "$PANEL$asset"
fi
echo "built-in file: $asset (status $HTTP_STATUS, $(stat -c %s "$WORK/http.body") bytes)"
http -H "$COOKIE" "$PANEL/config"
[[ $HTTP_STATUS == 200 ]] || fail "GET /config with the session answers $HTTP_STATUS"
echo "/config: status $HTTP_STATUS, $(stat -c %s "$WORK/http.body") bytes"

load() {
  local label=$1
  shift
  wrk -t2 -c"$CONNECTIONS" -d"$DURATION" --latency "$@" >"$WORK/wrk.out"
  local rps p50 p99 extra
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$WORK/wrk.out")
  p50=$(awk '$1 == "50%" { print $2 }' "$WORK/wrk.out")
  p99=$(awk '$1 == "99%" { print $2 }' "$WORK/wrk.out")
  extra=$(grep -E 'Non-2xx|Socket errors' "$WORK/wrk.out" | sed 's/^ */; /' | tr -d '\n' || true)
  [[ -n $rps && -n $p99 ]] || fail "no figures in the output of wrk: $(cat "$WORK/wrk.out")"
  printf '%-32s %s requests/s, p50 %s, p99 %s%s\n' "$label:" "$rps" "$p50" "$p99" "$extra"
}
load "wrk $asset, $CONNECTIONS conn, $DURATION" "$PANEL$asset"
load "wrk /config, $CONNECTIONS conn, $DURATION" -H "$COOKIE" "$PANEL/config"
sleep 2
memory "memory after the load"

stop_service TERM
echo "service exit status: $SERVICE_STATUS"
