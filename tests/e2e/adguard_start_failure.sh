#!/bin/bash
# AdGuard Home can't be started at the end of the start-up: the failure is logged with the
# script's output, the service ends with status 1 and removes its PID file; what it set up
# before stays.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
complaint="AdGuard Home: listen udp 0.0.0.0:53: bind: address already in use"
printf '%s\n' "$complaint" >"$SANDBOX_STATE_DIR/adguardhome.fail-start"

status=0
timeout 20 "$PELMORA" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
assert_text "exit status" 1 "$status"
# The script's output ends in a line feed, so an empty line follows "Вывод: ...". Both texts
# end in an "x" so that the command substitutions keep their trailing line feeds.
expected=$(
  lines "${STARTUP_LINES[@]:0:${#STARTUP_LINES[@]}-1}" \
    "Ошибка выполнения $ADGUARD_SCRIPT [start]: exit status 1" "Вывод: $complaint" ""
  printf x
)
assert_text "console log" "$expected" "$(cat "$WORK/stdout"; printf x)"
assert_text "stderr" "" "$(cat "$WORK/stderr")"
[[ ! -e $PID_FILE ]] || fail "the PID file is still there"
if adguard_alive; then fail "the AdGuard Home stand-in runs"; fi
assert_chain_any_order iptables "PolicyA=$(router_mark PolicyA)" "PolicyB=$(router_mark PolicyB)"
assert_text "members of PolicyB" "${STATIC_MEMBERS[PolicyB]}" "$(set_members PolicyB)"
