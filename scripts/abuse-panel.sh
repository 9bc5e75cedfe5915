#!/bin/bash
# Puts the web panel under every abuse that a hostile LAN client can afford, all at once, in the
# namespace sandbox of the end-to-end tests (loopback and sandbox addresses only), and judges
# the service against what a 256 MB router needs:
#   - its peak resident memory (VmHWM) stays below 48 MiB;
#   - a logged-in browser asking /api/policies every 200 ms gets every answer within 1 s;
#   - the administrator logs in from another address within 2 s while passwords are guessed;
#   - the panel page is never served without a session, malformed requests get 400 and a body
#     over the limit 413;
#   - a SIGUSR1 after the mangle table was flushed brings the mark rules back while the
#     attackers still hold their connections;
#   - the service keeps running and stops cleanly afterwards.
# The attacks (scripts/abuse_panel.py): a 10 MiB login body; six bodies of 32 MiB - 1; four
# heads of 1 MiB of tiny fields; a 1 MB query string; 1,020 and then 3,000 more idle
# connections; 500 connections sending one header line every 5 s; 32 parallel password
# guesses in a loop against the stored (hashed) form; a 4 MiB /save of nested "[" with a
# session; /assets/%2e%2e/ paths; malformed requests; a body over the limit. The service runs
# with the descriptor limits of a router's init (soft 1024, hard 4096).
#
# As root: scripts/abuse-panel.sh [--seconds N] [--nofile SOFT:HARD] [build/pelmora]
#   --seconds N   length of the guessing and of the whole attack (default 120; the whole run
#                 takes about N + 40 s); 20 is enough to see the figures
# Prints the figures and the verdict; exit status 0 when every goal is met, 1 otherwise.
if [[ -z ${PELMORA_E2E_INSIDE:-} ]]; then
  while (($# > 0)) && [[ $1 == --* ]]; do
    case $1 in
      --seconds) export ABUSE_SECONDS=$2 ;;
      --nofile) export ABUSE_NOFILE=$2 ;;
      *)
        echo "usage: $0 [--seconds N] [--nofile SOFT:HARD] [build/pelmora]" >&2
        exit 2
        ;;
    esac
    shift 2
  done
  set -- "$(readlink -f "${1:-build/pelmora}")"
fi
HELPER=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/abuse_panel.py
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
e2e_begin "$@"

DURATION=${ABUSE_SECONDS:-120}
NOFILE=${ABUSE_NOFILE:-1024:4096}
PANEL_HOST=192.0.2.1
ATTACKER=127.0.0.1      # the held floods, from and to the loopback address
PROBER=127.0.0.2        # the bursts and the probes whose answers are judged
GUESSER=192.0.2.10      # the password guessing
ADMIN_AGAIN=192.0.2.20  # the administrator's second login
BROWSER=192.0.2.30      # the logged-in browser
MEMORY_GOAL_KB=$((48 * 1024))
ANSWER_GOAL_MS=1000
LOGIN_GOAL_MS=2000

if [[ ! $DURATION =~ ^[0-9]+$ ]] || ((DURATION < 10)); then
  fail "--seconds wants a whole number of at least 10, not '$DURATION'"
fi
[[ $NOFILE =~ ^[0-9]+:[0-9]+$ ]] || fail "--nofile wants SOFT:HARD, e.g. 1024:4096"

# ---------------------------------------------------------------------------------------------
step "start-up (descriptor limits $NOFILE)"
write_two_policy_lists
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
write_installer_password "$password"
# The service gets the router's limits (prlimit sets them and then becomes the service, so
# the process number stays); the shell and the attackers keep their own.
printf '#!/bin/sh\nexec prlimit --nofile=%s -- %q\n' "$NOFILE" "$PELMORA" >"$WORK/pelmora-limited"
chmod 755 "$WORK/pelmora-limited"
PELMORA=$WORK/pelmora-limited start_service
wait_service_started
wait_panel_listening
rules_v4=$(chain iptables | sort)
rules_v6=$(chain ip6tables | sort)
grep -q -- "--set-xmark" <<<"$rules_v4" || fail "the start-up installed no mark rules"
for address in "$GUESSER" "$ADMIN_AGAIN" "$BROWSER"; do
  ip addr add "$address/24" dev br0
done
echo "service limits: $(grep 'Max open files' "/proc/$SERVICE_PID/limits")"

# The browser's login turns the installer form into the stored, hashed form, against which
# the guessing then runs.
read -r status _ cookie < <(python3 "$HELPER" login "$PANEL_HOST" "$PANEL_PORT" "$BROWSER" "$password")
[[ $status == 302 && $cookie != - ]] || fail "the administrator's login answered $status"
# shellcheck disable=SC2016 # the literal prefix of the stored form
[[ $(head -c 9 "$PASSWORD_FILE") == '$argon2id' ]] || fail "the password file is not hashed"

# ---------------------------------------------------------------------------------------------
step "attacks for ${DURATION}s, with a logged-in browser asking every 200 ms"
sample_service() {
  local fds
  while [[ -e /proc/$SERVICE_PID/status ]]; do
    fds=$(find "/proc/$SERVICE_PID/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    awk -v fds="$fds" '/^(VmHWM|VmRSS|Threads):/ { v[$1] = $2 }
      END { print v["VmHWM:"], v["VmRSS:"], v["Threads:"], fds }' \
      "/proc/$SERVICE_PID/status" 2>/dev/null || true
    sleep 0.2
  done
}
sample_service >"$WORK/samples" &
sampler=$!
began=$SECONDS
python3 "$HELPER" poll "$PANEL_HOST" "$PANEL_PORT" "$BROWSER" "$cookie" $((DURATION + 30)) "$WORK/poll" \
  2>"$WORK/poll.err" &
poller=$!
python3 "$HELPER" guess "$PANEL_HOST" "$PANEL_PORT" "$GUESSER" "$DURATION" "$WORK/guess.json" \
  2>"$WORK/guess.err" &
guesser=$!
python3 "$HELPER" flood "$ATTACKER" "$PANEL_PORT" "$ATTACKER" "$PROBER" "$cookie" "$WORK/flood.json" "$WORK/held" \
  2>"$WORK/flood.err" &
flooder=$!

sleep $((DURATION / 3))
read -r again_status again_ms _ < <(python3 "$HELPER" login "$PANEL_HOST" "$PANEL_PORT" "$ADMIN_AGAIN" "$password")
echo "administrator's second login during the guessing: status $again_status in $again_ms ms"

wait_until $((DURATION + 30)) "the idle and slow connections to be open" test -s "$WORK/held"
wait "$guesser" || fail "the password guessing ended with an error: $(tail -n 5 "$WORK/guess.err")"
((SECONDS - began < DURATION)) && sleep $((DURATION - (SECONDS - began)))

# ---------------------------------------------------------------------------------------------
step "mangle table flushed, SIGUSR1, with the attackers' connections still held"
iptables -w -t mangle -F
ip6tables -w -t mangle -F
refreshed_at=$(date +%s%N)
refresh_rules 1
echo "refresh answered in $((($(date +%s%N) - refreshed_at) / 1000000)) ms"
restored=yes
[[ $(chain iptables | sort) == "$rules_v4" && $(chain ip6tables | sort) == "$rules_v6" ]] ||
  restored=no
sed -n '/^Получен SIGUSR1/,/^Правила обновлены$/p' "$WORK/stdout" >"$WORK/refresh.log"

kill -TERM "$flooder"
wait "$flooder" || fail "the flood ended with an error: $(tail -n 5 "$WORK/flood.err")"
kill -TERM "$poller" 2>/dev/null || true
wait "$poller" 2>/dev/null || true
running=no
service_running && running=yes
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true

# ---------------------------------------------------------------------------------------------
step "figures"
read -r hwm rss_peak threads_peak fds_peak < <(awk '
  NF == 4 { if ($1 > h) h = $1; if ($2 > r) r = $2; if ($3 > t) t = $3; if ($4 > f) f = $4 }
  END { print h + 0, r + 0, t + 0, f + 0 }' "$WORK/samples")
printf 'service peaks (every 200 ms): VmHWM %d KiB (%.1f MiB), VmRSS %d KiB, threads %d, descriptors %d\n' \
  "$hwm" "$(awk -v k="$hwm" 'BEGIN { print k / 1024 }')" "$rss_peak" "$threads_peak" "$fds_peak"
read -r polls failed_polls worst median < <(awk '
  { n++; t[n] = $2 + 0; if ($3 != "200") bad++ }
  END {
    if (n == 0) { print 0, 0, 0, 0; exit }
    # insertion sort is enough for a few hundred answers
    for (i = 2; i <= n; i++) { v = t[i]; for (j = i - 1; j > 0 && t[j] > v; j--) t[j + 1] = t[j]; t[j + 1] = v }
    print n, bad + 0, t[n], t[int((n + 1) / 2)]
  }' "$WORK/poll")
echo "logged-in browser: $polls answers, $failed_polls not 200, worst $worst ms, median $median ms"
echo "password guessing: $(cat "$WORK/guess.json")"
echo "attacks (outcome = the answer's status, or how the connection ended):"
python3 - "$WORK/flood.json" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))
for name, value in sorted(results.items()):
    if isinstance(value, dict) and "outcome" in value:
        print(f"  {name:24} {value['outcome']:>13} after {value['ms']} ms")
    else:
        print(f"  {name:24} {json.dumps(value, sort_keys=True)}")
EOF
problems=$(grep -cE '^(Ошибка|Предупреждение)' "$WORK/stdout" || true)
echo "console: $problems error or warning messages; refresh:"
sed 's/^/  /' "$WORK/refresh.log"

# ---------------------------------------------------------------------------------------------
step "verdict"
missed=()
judge() {
  local goal=$1
  shift
  if "$@"; then
    echo "  met:    $goal"
  else
    echo "  MISSED: $goal"
    missed+=("$goal")
  fi
}
outcome() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]]["outcome"])' \
    "$WORK/flood.json" "$1"
}
judge "VmHWM below 48 MiB ($hwm KiB)" test "$hwm" -lt "$MEMORY_GOAL_KB"
judge "every browser answer 200 within 1 s (worst $worst ms, $failed_polls failed)" \
  awk -v w="$worst" -v f="$failed_polls" -v g="$ANSWER_GOAL_MS" 'BEGIN { exit !(f == 0 && w <= g) }'
judge "second login 302 within 2 s ($again_status in $again_ms ms)" \
  awk -v s="$again_status" -v ms="$again_ms" -v g="$LOGIN_GOAL_MS" 'BEGIN { exit !(s == 302 && ms <= g) }'
for probe in assets_dotdot_index assets_dotdot_dir; do
  got=$(outcome "$probe")
  judge "$probe without a session is not 200 ($got)" test "$got" != 200 -a "$got" != no-answer
done
for probe in malformed_request_line malformed_header malformed_length malformed_percent; do
  got=$(outcome "$probe")
  judge "$probe answered 400 ($got)" test "$got" = 400
done
got=$(outcome body_over_limit)
judge "body over the limit answered 413 ($got)" test "$got" = 413
judge "mark rules restored by SIGUSR1 after the flush" test "$restored" = yes
judge "service still running" test "$running" = yes
if [[ $running == yes ]]; then
  stop_service TERM
  judge "service stopped cleanly by SIGTERM (status $SERVICE_STATUS)" test "$SERVICE_STATUS" = 0
fi
((${#missed[@]} == 0)) || fail "${#missed[@]} goal(s) missed: $(printf '%s; ' "${missed[@]}")"
