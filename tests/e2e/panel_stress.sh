#!/bin/bash
# The panel under concurrent work: for a few seconds, readers stream the panel's pages and API
# while saves of two alternating lists, AdGuard Home restarts and SIGUSR1 arrive at the same
# time. Every request gets its normal answer and the service stays up; the console log is made
# of whole sequences only (the start-up, then saves and refreshes one after another, never
# interleaved); domain.conf, the sets and the mark rules end as the last save left them,
# AdGuard Home runs, and SIGTERM still cleans up with status 0. The service's stderr must stay
# empty: a sanitizer build (scripts/tsan.sh runs this scenario under ThreadSanitizer) reports
# a data race there.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

STRESS_SECONDS=${PELMORA_STRESS_SECONDS:-6}
PANEL=http://127.0.0.1:$PANEL_PORT
PASSWORD="stress password"

write_two_policy_lists
write_installer_password "$PASSWORD"
start_service
wait_service_started
wait_panel_listening
token=$(panel_login "$PASSWORD")
SESSION=(-H "Cookie: authenticated=$token")

# The saver alternates these two and always ends on the second, so that the end state is
# known: PolicyN comes and goes, PolicyA and PolicyB stay.
SAVE_SHORT='{"PolicyA":[{"domains":"example.com","active":true,"description":""}],"PolicyB":[{"domains":"example.edu","active":true,"description":""}]}'
SAVE_LONG='{"PolicyA":[{"domains":"example.com","active":true,"description":""}],"PolicyB":[{"domains":"example.edu","active":true,"description":""}],"PolicyN":[{"domains":"news.example","active":true,"description":""}]}'

# One request; prints its status code (000 when no answer came).
status_of() {
  curl --silent --noproxy '*' --max-time $((60 * ${E2E_TIME_SCALE:-1})) --output /dev/null \
    --write-out '%{http_code}' "${SESSION[@]}" "$@" || true
}

# Repeats one request until the deadline; each answer goes to $WORK/stress.NAME as
# "PATH STATUS".
stream() {
  local name=$1 path=$2
  shift 2
  while ((SECONDS < deadline)); do
    printf '%s %s\n' "$path" "$(status_of "$@" "$PANEL$path")" >>"$WORK/stress.$name"
  done
}

saver() {
  local document
  while ((SECONDS < deadline)); do
    for document in "$SAVE_SHORT" "$SAVE_LONG"; do
      printf '/save %s\n' "$(status_of -X POST -H "Origin: $PANEL" --data-binary "$document" \
        "$PANEL/save")" >>"$WORK/stress.save"
    done
  done
}

signaller() {
  local sent=0
  while ((SECONDS < deadline)); do
    kill -USR1 "$SERVICE_PID"
    sent=$((sent + 1))
    sleep 0.2
  done
  echo "$sent" >"$WORK/stress.signals"
}

step "reads, saves, AdGuard Home restarts and SIGUSR1 at once for ${STRESS_SECONDS}s"
deadline=$((SECONDS + STRESS_SECONDS))
workers=()
stream config /config &
workers+=($!)
stream policies /api/policies &
workers+=($!)
stream interfaces /interfaces &
workers+=($!)
stream agh-status /agh-status &
workers+=($!)
stream script /script.js &
workers+=($!)
stream restart /agh-restart -X POST -H "Origin: $PANEL" &
workers+=($!)
saver &
workers+=($!)
signaller &
workers+=($!)
# Only these: the service and the RCI stand-in are children of this shell too.
wait "${workers[@]}"
service_running || fail "the service ended under the concurrent requests"

# Every stream got answers, each the one its request gets when alone; AdGuard Home's status
# may be either while a restart or a save has it stopped.
declare -A allowed=(
  [config]=200 [policies]=200 [interfaces]=200 [agh-status]="200 500" [script]=200
  [restart]=200 [save]=200
)
for name in "${!allowed[@]}"; do
  [[ -s $WORK/stress.$name ]] || fail "no answer at all in the $name stream"
  while read -r path status; do
    [[ " ${allowed[$name]} " == *" $status "* ]] ||
      fail "$path answered $status under load (expected ${allowed[$name]})"
  done <"$WORK/stress.$name"
  step "$name: $(wc -l <"$WORK/stress.$name") answers"
done
saves=$(wc -l <"$WORK/stress.save")

step "the console log holds whole sequences only"
# A SIGUSR1 sent last may still be at work, and one that came during it follows at once.
refreshes_settled() {
  local begun ended
  begun=$(grep -cxF -- "${REFRESH_LINES[0]}" "$WORK/stdout" || true)
  ended=$(grep -cxF -- "${REFRESH_LINES[1]}" "$WORK/stdout" || true)
  ((begun == ended))
}
wait_until 15 "the last refresh to finish" refreshes_settled
sleep $((1 * ${E2E_TIME_SCALE:-1}))
wait_until 15 "a remembered refresh to finish" refreshes_settled
mapfile -t log < <(console_log)
# Consumes the lines of the array named BLOCK when they stand whole at position $at.
takes_block() {
  local -n block=$1
  local i
  for i in "${!block[@]}"; do
    [[ ${log[at + i]-} == "${block[i]}" ]] || return 1
  done
  at=$((at + ${#block[@]}))
}
at=0
takes_block STARTUP_LINES || fail "the console log does not begin with the start-up"
reapplies=0
refreshes=0
while ((at < ${#log[@]})); do
  if takes_block REAPPLY_LINES; then
    reapplies=$((reapplies + 1))
  elif takes_block REFRESH_LINES; then
    refreshes=$((refreshes + 1))
  else
    fail "console log line $((at + 1)) is no whole save or refresh: '${log[at]}'"
  fi
done
assert_text "save sequences in the console log" "$saves" "$reapplies"
signals=$(cat "$WORK/stress.signals")
((refreshes >= 1 && refreshes <= signals)) ||
  fail "$refreshes refreshes for $signals SIGUSR1 sent"
step "$saves saves, $refreshes refreshes for $signals SIGUSR1"

step "the router and the files as the last save left them"
assert_text "domain.conf after the last save (sorted)" \
  "$(lines example.com/PolicyA,PolicyAv6 example.edu/PolicyB,PolicyBv6 news.example/PolicyN,PolicyNv6)" \
  "$(sort "$DOMAIN_CONF")"
for set in PolicyB PolicyBv6; do
  assert_text "members of $set" "${STATIC_MEMBERS[$set]}" "$(set_members "$set")"
done
refresh_rules $((refreshes + 1))
mark_a=$(router_mark PolicyA)
mark_b=$(router_mark PolicyB)
mark_n=$(router_mark PolicyN)
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b" "PolicyN=$mark_n"
assert_chain_any_order ip6tables "PolicyAv6=$mark_a" "PolicyBv6=$mark_b" "PolicyNv6=$mark_n"
adguard_alive || fail "the AdGuard Home stand-in does not run after the restarts"

step "SIGTERM still cleans up"
stop_service TERM
assert_text "exit status after SIGTERM" 0 "$SERVICE_STATUS"
assert_text "last lines of the console log" "$(lines "${CLEANUP_LINES[@]}")" \
  "$(console_log | tail -n "${#CLEANUP_LINES[@]}")"
assert_text "stderr of the service" "" "$(cat "$WORK/stderr")"
for tool in iptables ip6tables; do
  assert_text "$tool mangle PREROUTING after SIGTERM" "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" \
    "$(chain "$tool")"
done
