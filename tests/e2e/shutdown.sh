#!/bin/bash
# SIGTERM and SIGINT: the service removes the rules of its sets (the global restore rules and
# foreign rules stay), empties its sets without destroying them, leaves AdGuard Home and the
# router policies alone, removes the PID file and exits 0. Each signal gets its own run; the
# second start finds the sets and the global restore rules of the first.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
FOREIGN_RULE="-A PREROUTING -d 192.0.2.10/32 -j RETURN"

for signal in TERM INT; do
  step "SIG$signal"
  start_service
  wait_service_started
  assert_chain_any_order iptables "PolicyA=$(router_mark PolicyA)" "PolicyB=$(router_mark PolicyB)"

  # What AdGuard Home would have resolved, and a rule that is not the service's.
  ipset add PolicyA 203.0.113.7
  ipset add PolicyAv6 2001:db8::7
  iptables -w -t mangle ${FOREIGN_RULE}
  adguard_pid=$(cat "$SANDBOX_STATE_DIR/adguardhome.pid")
  ndmc_calls=$(cat "$SANDBOX_STATE_DIR/ndmc.log")
  router_before=$(router_state show)

  stop_service "$signal"
  assert_text "exit status after SIG$signal" 0 "$SERVICE_STATUS"
  assert_text "console log" "$(lines "${STARTUP_LINES[@]}" "${CLEANUP_LINES[@]}")" "$(console_log)"
  assert_text "stderr" "" "$(cat "$WORK/stderr")"
  [[ ! -e $PID_FILE ]] || fail "the PID file is still there after SIG$signal"

  for tool in iptables ip6tables; do
    expected=$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")
    [[ $tool == iptables ]] && expected+=$'\n'$FOREIGN_RULE
    assert_text "$tool mangle PREROUTING after SIG$signal" "$expected" "$(chain "$tool")"
  done
  assert_text "set names after SIG$signal" "$(lines PolicyA PolicyAv6 PolicyB PolicyBv6)" \
    "$(ipset list -n | sort)"
  for set in PolicyA PolicyAv6 PolicyB PolicyBv6; do
    assert_text "members of $set after SIG$signal" "" "$(set_members "$set")"
  done

  adguard_alive || fail "AdGuard Home stand-in no longer runs after SIG$signal"
  assert_text "AdGuard Home stand-in pid" "$adguard_pid" "$(cat "$SANDBOX_STATE_DIR/adguardhome.pid")"
  assert_text "ndmc calls during the shutdown" "$ndmc_calls" "$(cat "$SANDBOX_STATE_DIR/ndmc.log")"
  assert_text "router state after the shutdown" "$router_before" "$(router_state show)"

  iptables -w -t mangle ${FOREIGN_RULE/-A/-D}
done
