#!/bin/bash
# Smoke test of a release executable in the namespace sandbox of the end-to-end tests:
#
#   tests/release/smoke.sh build-release/aarch64/pelmora     (as root; run under qemu-aarch64-static)
#   tests/release/smoke.sh build-release/x86_64/pelmora      (natively)
#
# It starts, takes its PID file, creates the sets and the mark rules, serves the login page on
# port 2000, takes a login with the installer's password file and stores the password as an
# Argon2id hash, fetches over HTTPS through the panel (certificates checked against the
# Entware bundle path, gzip, names from /etc/hosts and from a DNS server, with no shared
# library of the executable's architecture on the machine; never from the router itself), and stops
# on SIGTERM with status 0.
# It prints the start-up time, the login times and the resident memory; under emulation these
# are the emulator's figures.
source "$(dirname "$0")/../e2e/lib.sh"
e2e_begin "$@"

RELEASE=$PELMORA
machine=$(readelf -h "$RELEASE" | sed -n 's/^ *Machine: *//p')
case $machine in
  AArch64)
    [[ $(uname -m) == aarch64 ]] && EMULATED= || EMULATED=" (emulated, qemu-aarch64-static)"
    if [[ -n $EMULATED ]]; then
      QEMU=$(command -v qemu-aarch64-static) || fail "qemu-aarch64-static is missing (Debian package qemu-user-static)"
      # The sandbox starts the "executable" it is given: here one that runs the release under
      # the emulator, in the same process.
      PELMORA=$WORK/pelmora
      printf '#!/bin/sh\nexec %s %s "$@"\n' "$QEMU" "$RELEASE" >"$PELMORA"
      chmod 755 "$PELMORA"
    fi
    LIBDIRS=(/usr/lib/aarch64-linux-gnu /usr/aarch64-linux-gnu/lib)
    ;;
  *X86-64*)
    EMULATED=
    # The machine's own tools need these libraries: nothing is hidden for a native run.
    LIBDIRS=()
    ;;
  *) fail "$RELEASE: unexpected machine '$machine'" ;;
esac
if readelf -lW "$RELEASE" | grep -qE '^ *(INTERP|DYNAMIC) '; then fail "$RELEASE is not fully static"; fi

now_ms() { echo $(($(date +%s%N) / 1000000)); }
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$SERVICE_PID/status"; }

step "HTTPS servers, names and the certificate bundle"
CERTS=$WORK/certs
mkdir -p "$CERTS" "$WORK/www"
TEST_CA=$E2E_DIR/../support/test_ca.sh
"$TEST_CA" ca "$CERTS" trusted
"$TEST_CA" ca "$CERTS" other
"$TEST_CA" server "$CERTS" trusted server DNS:files.example DNS:dns.example
"$TEST_CA" server "$CERTS" other rogue DNS:files.example DNS:dns.example
# The service's first choice of bundle: Entware's.
mkdir -p /opt/etc/ssl/certs
cp "$CERTS/trusted-ca.crt" /opt/etc/ssl/certs/ca-certificates.crt
for i in $(seq 1 400); do echo "list-$i.example"; done >"$WORK/www/list.txt"

# The panel refuses to fetch from the router itself (loopback), so the servers listen on an
# address of their own interface: files.example names it in /etc/hosts, dns.example only a
# DNS server of this namespace.
SERVERS=203.0.113.252
printf '127.0.0.1 localhost\n%s files.example\n' "$SERVERS" >"$WORK/hosts"
printf 'hosts: files dns\n' >"$WORK/nsswitch.conf"
printf 'nameserver 203.0.113.253\noptions attempts:1 timeout:2\n' >"$WORK/resolv.conf"
for file in hosts nsswitch.conf resolv.conf; do
  target=$(readlink -f "/etc/$file")
  mkdir -p "$(dirname "$target")"
  [[ -e $target ]] || touch "$target"
  mount --bind "$WORK/$file" "$target"
done
# Its own interface: the AdGuard Home stand-in takes port 53 on every address of lo and br0.
ip link add dns0 type bridge
ip addr add 203.0.113.253/32 dev dns0
ip addr add "$SERVERS/32" dev dns0
ip link set dns0 up
(dnsmasq --keep-in-foreground --port=53 --listen-address=203.0.113.253 --bind-interfaces --no-resolv \
  --no-hosts --address=/dns.example/$SERVERS --pid-file= --log-facility="$WORK/dns.log" --log-queries \
  2>>"$WORK/dns.err" &)
# The servers are left to the end of the pid namespace: the sandbox's final wait is for its
# own processes only.
(python3 "$E2E_DIR/../support/https_server.py" "$CERTS/server.crt" "$CERTS/server.key" "$WORK/www" \
  "$WORK/https.log" "$SERVERS" >"$WORK/https.port" 2>>"$WORK/https.err" &)
(python3 "$E2E_DIR/../support/https_server.py" "$CERTS/rogue.crt" "$CERTS/rogue.key" "$WORK/www" \
  "$WORK/https-rogue.log" "$SERVERS" >"$WORK/https-rogue.port" 2>>"$WORK/https.err" &)
wait_until 10 "the HTTPS servers" eval '[[ -s $WORK/https.port && -s $WORK/https-rogue.port ]]'
HTTPS_PORT=$(head -n 1 "$WORK/https.port")
ROGUE_PORT=$(head -n 1 "$WORK/https-rogue.port")

wait_until 10 "the DNS server" eval '[[ -n $(dig +short +time=1 +tries=1 @203.0.113.253 dns.example 2>/dev/null) ]]'
# Under emulation nothing of the executable's architecture could be loaded at run time: no NSS
# module, no libc. A static executable that still needed one would fail to resolve below.
for dir in "${LIBDIRS[@]+"${LIBDIRS[@]}"}"; do
  [[ -d $dir ]] && mount -t tmpfs -o ro,size=4k none "$dir"
done

write_two_policy_lists
PASSWORD='Ключ & замок=1+2 ok'
write_installer_password "$PASSWORD"

step "start$EMULATED"
started=$(now_ms)
start_service
wait_service_started
startup_ms=$(($(now_ms) - started))
assert_text "PID file" "$SERVICE_PID" "$(cat "$PID_FILE")"
assert_text "console log" "$(lines "${STARTUP_LINES[@]}")" "$(console_log)"
assert_text "set names" "$(lines PolicyA PolicyAv6 PolicyB PolicyBv6)" "$(ipset list -n | sort)"
for set in PolicyB PolicyBv6; do
  assert_text "members of $set" "${STATIC_MEMBERS[$set]}" "$(set_members "$set")"
done
assert_chain_any_order iptables "PolicyA=$(router_mark PolicyA)" "PolicyB=$(router_mark PolicyB)"
assert_chain_any_order ip6tables "PolicyAv6=$(router_mark PolicyA)" "PolicyBv6=$(router_mark PolicyB)"
wait_panel_listening
sleep 1
idle_kib=$(rss_kib)

step "login page on port 2000"
http "http://127.0.0.1:$PANEL_PORT/login"
page=$(cat "$E2E_DIR/../../public/login.html"; printf x)
assert_answer "GET /login" 200 "text/html; charset=utf-8" "${page%x}"

step "login with the installer's password file; the password is stored hashed"
login_timed() {
  local result
  result=$(curl --silent --show-error --noproxy '*' --max-time 120 -X POST \
    --data-urlencode "password_key=$1" --dump-header "$WORK/login.headers" --output /dev/null \
    --write-out '%{http_code} %{time_total}' "http://127.0.0.1:$PANEL_PORT/login")
  LOGIN_STATUS=${result% *}
  LOGIN_MS=$(awk -v t="${result#* }" 'BEGIN { printf "%d", t * 1000 }')
}
login_timed "$PASSWORD"
assert_text "first login: status" 302 "$LOGIN_STATUS"
first_login_ms=$LOGIN_MS
[[ $(head -c 10 "$PASSWORD_FILE") == '$argon2id$' ]] || fail "password file after the login: '$(cat "$PASSWORD_FILE")'"
login_timed "wrong $PASSWORD"
assert_text "login with a wrong password: status" 401 "$LOGIN_STATUS"
login_timed "$PASSWORD"
assert_text "login against the hash: status" 302 "$LOGIN_STATUS"
second_login_ms=$LOGIN_MS
TOKEN=$(panel_login "$PASSWORD")
SESSION=(-H "Cookie: authenticated=$TOKEN")

step "HTTPS fetches through the panel"
fetch() {
  http "${SESSION[@]}" --get --data-urlencode "url=$1" "http://127.0.0.1:$PANEL_PORT/proxy-fetch"
}
list=$(cat "$WORK/www/list.txt"; printf x)
fetch "https://files.example:$HTTPS_PORT/gzip/list.txt"
assert_answer "gzip over HTTPS, name from /etc/hosts" 200 text/plain "${list%x}"
fetch "https://dns.example:$HTTPS_PORT/files/list.txt"
assert_answer "HTTPS, name from the DNS server" 200 text/plain "${list%x}"
grep -q 'query\[A\] dns.example' "$WORK/dns.log" || fail "the DNS server was not asked for dns.example"
fetch "https://files.example:$ROGUE_PORT/files/list.txt"
assert_answer "HTTPS to a server that the bundle does not vouch for" 502 "text/plain; charset=utf-8" \
  $'Failed to fetch resource\n'
if grep -q 'GET /files/list.txt' "$WORK/https-rogue.log" 2>/dev/null; then
  fail "the request reached the server with the untrusted certificate"
fi
# The router itself is not fetched from: its panel, on loopback, would answer with its login page.
fetch "http://127.0.0.1:$PANEL_PORT/login"
assert_answer "the router's own panel on loopback" 502 "text/plain; charset=utf-8" $'Failed to fetch resource\n'
busy_kib=$(rss_kib)

step "SIGTERM"
stop_service TERM
assert_text "exit status after SIGTERM" 0 "$SERVICE_STATUS"
assert_text "console log" "$(lines "${STARTUP_LINES[@]}" "${CLEANUP_LINES[@]}")" "$(console_log)"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
for tool in iptables ip6tables; do
  assert_text "$tool mangle PREROUTING after SIGTERM" "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" \
    "$(chain "$tool")"
done

echo "[$E2E_NAME] $(basename "$(dirname "$RELEASE")") $(stat -c %s "$RELEASE") bytes$EMULATED:"
echo "[$E2E_NAME]   start-up ${startup_ms} ms (the fixed pause of 500 ms included)"
echo "[$E2E_NAME]   first login ${first_login_ms} ms (Argon2id hash made), login against the hash ${second_login_ms} ms"
echo "[$E2E_NAME]   resident memory: idle ${idle_kib} KiB, after logins and fetches ${busy_kib} KiB"
