# Shared set-up and checks of the end-to-end scenarios; sourced, not run.
#
# A scenario script is run as root as `tests/e2e/NAME.sh /path/to/pelmora`. It sources this
# file and calls `e2e_begin "$@"`, which runs the script again inside new mount, network and
# pid namespaces and there lays out the router that the service expects at its fixed paths
# (sandbox/layout.sh: /opt and /var/run under one work directory, br0, the stand-ins of ndmc,
# AdGuard Home and RCI). ipset, iptables and ip6tables are the real tools, acting on the
# namespace's own tables.
# A scenario that sends traffic adds the sandbox network with network_up (sandbox/topology.sh).
# When the script ends, however it ends, every process it started is killed with the pid
# namespace and the work directory is removed.
#
# Exit status: 0 passed, 1 failed (with a message on stderr), 77 cannot run here (not root).

set -eEuo pipefail
umask 022

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_NAME=$(basename "$0" .sh)
# SANDBOX_DIR, SANDBOX_STATE_DIR, ADGUARD_SCRIPT, alive
# shellcheck source=sandbox/layout.sh
source "$E2E_DIR/../../sandbox/layout.sh"

PID_FILE=/var/run/pelmora.pid
DOMAIN_CONF=/opt/etc/AdGuardHome/domain.conf
IP_LIST=/opt/etc/AdGuardHome/ip.list

# The progress lines of a start-up in which every step succeeds, in their order.
STARTUP_LINES=(
  "Запуск приложения..."
  "Остановка AdGuard..."
  "Выполнение DNS override..."
  "Извлечение имен политик..."
  "Создание политик..."
  "Сохранение конфигурации системы..."
  "Создание/очистка ipset..."
  "Добавление CIDR из ip.list в ipset..."
  "Применение iptables правил..."
  "Запуск AdGuard..."
  "Приложение успешно запущено"
)
REFRESH_LINES=(
  "Получен SIGUSR1, обновление iptables правил..."
  "Правила обновлены"
)
CLEANUP_LINES=(
  "Получен сигнал завершения, начинаем cleanup..."
  "Очистка iptables правил..."
  "Очистка ipset..."
  "Cleanup завершен. AdGuard продолжает работать."
)

# How `iptables -S` lists the rules that the service adds (it prints ESTABLISHED,RELATED as
# RELATED,ESTABLISHED and --set-mark as --set-xmark with the full mask).
GLOBAL_RESTORE_RULE="-A PREROUTING -m conntrack --ctstate RELATED,ESTABLISHED -j CONNMARK --restore-mark --nfmask 0xffffffff --ctmask 0xffffffff"
CHAIN_POLICY_LINE="-P PREROUTING ACCEPT"

# ---------------------------------------------------------------------------------------------
# Reporting

fail() {
  echo "FAIL [$E2E_NAME]: $*" >&2
  exit 1
}

step() {
  echo "[$E2E_NAME] $*"
}

# Compares two texts; on a difference fails with a unified diff (expected -> actual).
assert_text() {
  local what=$1 expected=$2 actual=$3
  [[ "$expected" == "$actual" ]] && return 0
  echo "FAIL [$E2E_NAME]: $what differs (--- expected, +++ actual):" >&2
  diff -u --label expected --label actual <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
  exit 1
}

lines() {
  printf '%s\n' "$@"
}

# Polls COMMAND every 50 ms until it succeeds; fails after SECONDS (times E2E_TIME_SCALE)
# with DESCRIPTION.
wait_until() {
  local seconds=$(($1 * ${E2E_TIME_SCALE:-1})) description=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out after ${seconds}s waiting for $description"
    sleep 0.05
  done
}

# ---------------------------------------------------------------------------------------------
# Namespace and sandbox

e2e_begin() {
  if [[ -z ${PELMORA_E2E_INSIDE:-} ]]; then
    if [[ $# -ne 1 ]]; then
      echo "usage: $0 /path/to/pelmora" >&2
      exit 2
    fi
    if [[ $EUID -ne 0 ]]; then
      echo "SKIP [$E2E_NAME]: needs root (namespaces, netfilter)" >&2
      exit 77
    fi
    local binary
    binary=$(readlink -f "$1")
    [[ -x $binary ]] || fail "no executable at $1"
    # --kill-child and the pid namespace take every process of the scenario down with it,
    # even when the scenario itself is killed.
    PELMORA_E2E_INSIDE=1 exec unshare --mount --net --pid --mount-proc --fork --kill-child \
      bash "$0" "$binary"
  fi
  # Never lay the sandbox over the machine's own /opt and tables.
  [[ $$ -eq 1 ]] || fail "not inside the scenario's own namespaces"
  PELMORA=$1
  # A failure inside $(...) is reported by the command that uses its result.
  trap '[[ $BASHPID != "$$" ]] || fail "${BASH_SOURCE[0]##*/} line $LINENO: command failed: $BASH_COMMAND"' ERR
  trap e2e_end EXIT

  WORK=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-e2e.XXXXXX")
  chmod 755 "$WORK"
  mkdir -p "$WORK/opt" "$WORK/run"
  sandbox_layout "$WORK"
  start_rci
}

e2e_end() {
  local status=$?
  trap - ERR
  set +e
  if ((status != 0)); then
    dump_diagnostics >&2 || true
  fi
  # Quiet from here on: bash would report every process killed below.
  exec 2>/dev/null
  [[ -n ${SERVICE_PID:-} ]] && kill -KILL "$SERVICE_PID"
  [[ -n ${RCI_PID:-} ]] && kill -KILL "$RCI_PID"
  [[ -x $ADGUARD_SCRIPT ]] && "$ADGUARD_SCRIPT" stop >/dev/null
  # Its namespaces are mounted under $WORK/run: they must go before the directory can.
  [[ -n ${NETWORK_UP:-} ]] && "$SANDBOX_DIR/topology.sh" down >/dev/null
  # What a failed scenario left running in the background would hold the wait below.
  local job
  for job in $(jobs -p); do kill -KILL "$job"; done
  wait
  [[ -n ${WORK:-} ]] && rm -rf "$WORK"
  if ((status == 0)); then step "passed"; fi
  exit "$status"
}

dump_diagnostics() {
  echo "----- console log of the service"
  cat "$WORK/stdout" 2>/dev/null
  echo "----- stderr of the service"
  cat "$WORK/stderr" 2>/dev/null
  echo "----- ndmc calls"
  cat "$SANDBOX_STATE_DIR/ndmc.log" 2>/dev/null
  echo "----- AdGuard Home stand-in calls"
  cat "$SANDBOX_STATE_DIR/adguardhome.log" 2>/dev/null
  echo "----- RCI stand-in"
  cat "$WORK/rci.log" 2>/dev/null
  echo "----- iptables -t mangle -S"
  iptables -w -t mangle -S 2>&1
  echo "----- ip6tables -t mangle -S"
  ip6tables -w -t mangle -S 2>&1
  echo "----- ipset list"
  ipset list 2>&1
  if [[ -n ${NETWORK_UP:-} ]]; then
    echo "----- ip rule; ip -6 rule"
    ip rule 2>&1
    ip -6 rule 2>&1
    echo "----- routing.log"
    cat "$SANDBOX_STATE_DIR/routing.log" 2>/dev/null
    echo "----- AdGuard Home stand-in: adguardhome.out, dnsmasq.conf, last lines of dnsmasq.log"
    cat "$SANDBOX_STATE_DIR/adguardhome.out" "$SANDBOX_STATE_DIR/dnsmasq.conf" 2>/dev/null
    tail -n 30 "$SANDBOX_STATE_DIR/dnsmasq.log" 2>/dev/null
  fi
  dump_service_threads
  echo "----- every thread of the scenario's namespace"
  ps -e -L -o pid,tid,ppid,stat,wchan:24,comm,args 2>&1
  echo "----- the last 60 lines of watch.log"
  tail -n 60 "$WORK/watch.log" 2>/dev/null
  echo "-----"
}

# Until the process ends, twice a second: its state and where each of its threads waits, with
# a time stamp, appended to $WORK/watch.log (for a process that takes too long to end).
watch_process() {
  local pid=$1 task
  while [[ -e /proc/$pid ]]; do
    {
      echo "$EPOCHREALTIME $pid: $(grep -E '^(State|Threads):' "/proc/$pid/status" 2>/dev/null | paste -sd' ')"
      for task in /proc/"$pid"/task/*; do
        echo "  ${task##*/} $(cut -d' ' -f3 "$task/stat" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)" \
          "$(head -n 3 "$task/stack" 2>/dev/null | sed 's/.*\] //' | paste -sd' ')"
      done
    } >>"$WORK/watch.log" 2>/dev/null
    sleep 0.5 2>/dev/null || sleep 1
  done
  echo "$EPOCHREALTIME $pid: gone" >>"$WORK/watch.log"
}

# Where each thread of every service process waits, and what its children run: for a service
# that did not end when it should have.
dump_service_threads() {
  local pid task
  for pid in $(pgrep -x pelmora); do
    echo "----- pelmora $pid: threads (id, state, kernel wait, system call), then its children"
    grep -E '^(PPid|Threads|NSpid):' "/proc/$pid/status" 2>/dev/null | paste -sd' '
    for task in /proc/"$pid"/task/*; do
      echo "${task##*/} $(cut -d' ' -f3 "$task/stat" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)" \
        "$(cut -d' ' -f1 "$task/syscall" 2>/dev/null)"
      head -n 8 "$task/stack" 2>/dev/null | sed 's/^/    /'
    done
    ps -o pid,stat,wchan:24,etime,args --ppid "$pid" 2>/dev/null
  done
}

start_rci() {
  local seconds=$((5 * ${E2E_TIME_SCALE:-1}))
  sandbox_start_rci "$WORK/rci.log" "$seconds" ||
    fail "the RCI stand-in does not answer on port 79 after ${seconds}s"
}

stop_rci() {
  kill "$RCI_PID"
  wait "$RCI_PID" 2>/dev/null || true
  RCI_PID=
  if sandbox_port_open 79; then fail "port 79 still answers after the RCI stand-in stopped"; fi
}

router_state() {
  "$SANDBOX_DIR/router_state.py" "$@"
}

# The mark that the router reports for a policy, in the form the rules carry (lower case,
# no 0x).
router_mark() {
  local mark
  mark=$(router_state get-mark "$1")
  mark=${mark,,}
  printf '%s\n' "${mark#0x}"
}

adguard_alive() {
  "$ADGUARD_SCRIPT" status >/dev/null 2>&1
}

# ---------------------------------------------------------------------------------------------
# The sandbox network (sandbox/topology.sh) for scenarios that send traffic: a LAN client
# behind br0, an upstream name server and the router's exits "wan" and "vpn". e2e_end takes
# it down again.

network_up() {
  NETWORK_UP=1
  "$SANDBOX_DIR/topology.sh" up
}

# sandbox/client.sh: dig from the LAN client through the router, fetch to see the exit, ...
sandbox_client() {
  "$SANDBOX_DIR/client.sh" "$@"
}

# ---------------------------------------------------------------------------------------------
# The lists used by most scenarios: two policies in domain.conf, one of them also in ip.list
# with IPv4 and IPv6 ranges; the router already knows PolicyA (its mark written as it may come
# from the router: upper case with 0x), PolicyB is new to it.

POLICIES=(PolicyA PolicyB)

write_two_policy_lists() {
  cat >"$DOMAIN_CONF" <<'EOF'
##Видео
example.com,example.org/PolicyA,PolicyAv6
#example.net/PolicyA,PolicyAv6
example.edu/PolicyB,PolicyBv6
EOF
  cat >"$IP_LIST" <<'EOF'
## Офис
/PolicyB
198.51.100.0/24
203.0.113.0/25
2001:db8:10::/48
EOF
  cat >"$PELMORA_SANDBOX_STATE" <<'EOF'
{
  "policies": {
    "PolicyA": {
      "mark": "0xFFFFAAA",
      "route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Wireguard0"}]}
    }
  }
}
EOF
}

# Static ranges that the ip.list above puts in each set, as `ipset list` shows them.
declare -A STATIC_MEMBERS=(
  [PolicyA]=""
  [PolicyAv6]=""
  [PolicyB]=$'198.51.100.0/24 timeout 0\n203.0.113.0/25 timeout 0'
  [PolicyBv6]="2001:db8:10::/48 timeout 0"
)

# ---------------------------------------------------------------------------------------------
# The service

# Starts the service in the background with SIGINT at its default action (a background job of
# a script would otherwise inherit it ignored).
start_service() {
  : >"$WORK/stdout"
  : >"$WORK/stderr"
  env --default-signal=INT,QUIT "$PELMORA" >"$WORK/stdout" 2>"$WORK/stderr" &
  SERVICE_PID=$!
}

service_running() {
  alive "$SERVICE_PID"
}

# The console log without the panel's announcement, which its own thread writes at its own
# pace.
console_log() {
  sed '/^Веб-панель запущена на http:\/\//d' "$WORK/stdout"
}

console_has_line() {
  local line=$1 count=${2:-1} found
  found=$(grep -cxF -- "$line" "$WORK/stdout" || true)
  ((found >= count))
}

started_or_gone() {
  console_has_line "Приложение успешно запущено" || ! service_running
}

# The service takes its signals over just before its last start-up line: from then on
# SIGTERM leads to the orderly cleanup.
wait_service_started() {
  wait_until 60 "the start-up to finish" started_or_gone
  service_running || fail "the service ended during start-up"
}

# Sends SIGNAL and waits for the service to end; SERVICE_STATUS gets its exit status.
stop_service() {
  local signal=$1
  kill "-$signal" "$SERVICE_PID"
  wait_until 60 "the service to end after SIG$signal" eval '! service_running'
  SERVICE_STATUS=0
  wait "$SERVICE_PID" || SERVICE_STATUS=$?
  SERVICE_PID=
}

# Sends SIGUSR1 and waits for the Nth "Правила обновлены" line.
refresh_rules() {
  local nth=$1
  kill -USR1 "$SERVICE_PID"
  wait_until 60 "refresh number $nth to finish" console_has_line "Правила обновлены" "$nth"
}

# ---------------------------------------------------------------------------------------------
# Netfilter state

chain() {
  "$1" -w -t mangle -S PREROUTING
}

# The three rules that give connections to SET the mark MARK, as `-S` lists them.
mark_rules() {
  local set=$1 mark=$2
  lines \
    "-A PREROUTING -m conntrack --ctstate RELATED,ESTABLISHED -m set --match-set $set dst -j CONNMARK --set-xmark 0x$mark/0xffffffff" \
    "-A PREROUTING -m conntrack --ctstate NEW -m set --match-set $set dst -j CONNMARK --set-xmark 0x$mark/0xffffffff" \
    "-A PREROUTING -m set --match-set $set dst -j CONNMARK --restore-mark --nfmask 0xffffffff --ctmask 0xffffffff"
}

# Checks that TOOL's PREROUTING chain is exactly its policy, the global restore rule and the
# blocks of mark rules given as SET=MARK, in that order.
assert_chain() {
  local tool=$1 pair expected
  shift
  expected=$(
    lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE"
    for pair in "$@"; do mark_rules "${pair%%=*}" "${pair#*=}"; done
  )
  assert_text "$tool mangle PREROUTING" "$expected" "$(chain "$tool")"
}

# As assert_chain, but the blocks may stand in any order (the service orders its policies as
# it likes); each block must still be whole and in its own order.
assert_chain_any_order() {
  local tool=$1 pair actual
  shift
  actual=$(chain "$tool")
  assert_text "$tool mangle PREROUTING (head)" \
    "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" "$(head -n 2 <<<"$actual")"
  local blocks_expected blocks_actual
  blocks_expected=$(for pair in "$@"; do mark_rules "${pair%%=*}" "${pair#*=}"; done | paste -d '|' - - - | sort)
  blocks_actual=$(tail -n +3 <<<"$actual" | paste -d '|' - - - | sort)
  assert_text "$tool mangle PREROUTING (blocks of three mark rules, sorted)" \
    "$blocks_expected" "$blocks_actual"
}

# The set named in the first mark rule of TOOL's chain: the policy whose rules come first.
first_set_in_chain() {
  chain "$1" | sed -n '3s/.*--match-set \([^ ]*\) .*/\1/p'
}

set_members() {
  ipset list "$1" | sed '1,/^Members:$/d' | sort
}

set_header() {
  ipset list "$1" | sed -n 's/^Header: //p'
}

# ---------------------------------------------------------------------------------------------
# The web panel on port 2000

PANEL_PORT=2000
PASSWORD_FILE=/opt/etc/AdGuardHome/pmlogin.scrt

# The progress lines of a save's re-apply sequence in which every step succeeds.
REAPPLY_LINES=(
  "Остановка AdGuard..."
  "Извлечение политик..."
  "Включение DNS override..."
  "Создание политик..."
  "Сохранение конфигурации системы"
  "Инициализация ipset..."
  "Обновление iptables правил..."
  "Добавление CIDR из ip.list..."
  "Запуск AdGuard..."
  "AdGuard успешно перезапущен"
)

# Stores PASSWORD the way the installer does: Base64 of its bytes and a line feed, mode 0644.
write_installer_password() {
  printf '%s' "$1" | base64 -w 0 >"$PASSWORD_FILE"
  echo >>"$PASSWORD_FILE"
  chmod 644 "$PASSWORD_FILE"
}

wait_panel_listening() {
  wait_until 10 "the panel to listen on port $PANEL_PORT" sandbox_port_open "$PANEL_PORT"
}

# One HTTP request with curl, given curl's arguments (method, URL, data, headers). The status
# goes to HTTP_STATUS, the headers (without CR) to $WORK/http.headers, the body byte for byte
# to $WORK/http.body. A request that gets no answer at all fails the scenario.
http() {
  HTTP_STATUS=$(curl --silent --show-error --noproxy '*' --max-time 60 \
    --dump-header "$WORK/http.headers.raw" --output "$WORK/http.body" --write-out '%{http_code}' "$@")
  tr -d '\r' <"$WORK/http.headers.raw" >"$WORK/http.headers"
}

# The value of header NAME (any letter case) in the last answer; empty when it has none.
http_header() {
  awk -v name="$1" 'BEGIN { name = tolower(name) ":" }
    tolower(substr($0, 1, length(name))) == name { sub(/^[^:]*:[ \t]*/, ""); print; exit }' \
    "$WORK/http.headers"
}

# Checks the last answer's status, content type and (when given) its exact body; the body
# texts hold their line feeds (e.g. $'{"ip":"x"}\n').
assert_answer() {
  local what=$1 status=$2 type=$3
  assert_text "$what: status" "$status" "$HTTP_STATUS"
  assert_text "$what: Content-Type" "$type" "$(http_header Content-Type)"
  if (($# > 3)); then
    assert_text "$what: body" "${4}x" "$(cat "$WORK/http.body"; printf x)"
  fi
}

# The /load-services answer of the catalogue built into the executable (catalogue/services.txt):
# each line with ": " is a name and an address, as the panel reads it.
builtin_catalogue_answer() {
  python3 -c 'import json, sys
services = []
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    name, separator, url = line.strip().partition(": ")
    if separator:
        services.append({"name": name.strip(), "url": url.strip()})
print(json.dumps(services or None, ensure_ascii=False, separators=(",", ":")))' \
    "$E2E_DIR/../../catalogue/services.txt"
}

# Logs in on 127.0.0.1 with PASSWORD (posted URL-encoded as the login page does) and prints
# the session token of the answer's cookie; fails unless the answer is 302 to / with a cookie.
panel_login() {
  http -X POST --data-urlencode "password_key=$1" "http://127.0.0.1:$PANEL_PORT/login"
  assert_text "login: status" 302 "$HTTP_STATUS"
  assert_text "login: Location" / "$(http_header Location)"
  local token
  token=$(http_header Set-Cookie | sed -n 's/^authenticated=\([^;]\{1,\}\);.*/\1/p')
  [[ -n $token ]] || fail "login: no session cookie in '$(http_header Set-Cookie)'"
  printf '%s\n' "$token"
}
