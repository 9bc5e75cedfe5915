#!/bin/bash
# SIGUSR1 while the router's HTTP interface is down: the two refresh lines with nothing
# between them and no rule changed. Once it answers again, the next SIGUSR1 brings in the mark
# that changed meanwhile.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
start_service
wait_service_started

rules_v4=$(iptables -w -t mangle -S)
rules_v6=$(ip6tables -w -t mangle -S)
mark_a=$(router_mark PolicyA)
mark_b=$(router_mark PolicyB)
router_state set-mark PolicyB ffffbcd

step "SIGUSR1 with RCI down"
stop_rci
refresh_rules 1
assert_text "console log" "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}")" "$(console_log)"
assert_text "iptables mangle table" "$rules_v4" "$(iptables -w -t mangle -S)"
assert_text "ip6tables mangle table" "$rules_v6" "$(ip6tables -w -t mangle -S)"

step "SIGUSR1 with RCI back"
start_rci
refresh_rules 2
assert_chain iptables "PolicyA=$mark_a" "PolicyB=ffffbcd"
assert_chain ip6tables "PolicyAv6=$mark_a" "PolicyBv6=ffffbcd"
[[ $mark_b != ffffbcd ]] || fail "the changed mark equals the old one"
assert_text "stderr" "" "$(cat "$WORK/stderr")"
