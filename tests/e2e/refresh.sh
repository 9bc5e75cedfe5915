#!/bin/bash
# SIGUSR1 after the router changed a policy's mark: the rules of that policy's sets are
# replaced and carry the new mark; the rules of the other policy stay where they are. Then a
# mark that the router writes differently but that means the same changes nothing.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
start_service
wait_service_started

# The policy whose rules come first is changed, so that its new rules visibly move behind the
# other policy's.
changed=$(first_set_in_chain iptables)
case $changed in
  PolicyA) kept=PolicyB ;;
  PolicyB) kept=PolicyA ;;
  *) fail "unexpected first set in the chain: '$changed'" ;;
esac
kept_mark=$(router_mark "$kept")
new_mark=ffffabc
[[ $(router_mark "$changed") != "$new_mark" ]] || fail "the new mark equals the old one"

step "the router gives $changed the mark $new_mark"
router_state set-mark "$changed" "$new_mark"
refresh_rules 1
assert_text "console log" "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}")" "$(console_log)"
assert_chain iptables "$kept=$kept_mark" "$changed=$new_mark"
assert_chain ip6tables "${kept}v6=$kept_mark" "${changed}v6=$new_mark"

step "the router writes the mark of $kept as 0X${kept_mark^^}"
router_state set-mark "$kept" "0X${kept_mark^^}"
refresh_rules 2
assert_text "console log" \
  "$(lines "${STARTUP_LINES[@]}" "${REFRESH_LINES[@]}" "${REFRESH_LINES[@]}")" "$(console_log)"
assert_chain iptables "$kept=$kept_mark" "$changed=$new_mark"
assert_chain ip6tables "${kept}v6=$kept_mark" "${changed}v6=$new_mark"
assert_text "stderr" "" "$(cat "$WORK/stderr")"
