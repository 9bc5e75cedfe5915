#!/bin/bash
# Start-up with two policies, one of them also in ip.list: the console log, the router calls,
# the address sets, the mark rules and the PID file.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
start_service
wait_service_started

step "console log"
assert_text "console log" "$(lines "${STARTUP_LINES[@]}")" "$(console_log)"
assert_text "stderr" "" "$(cat "$WORK/stderr")"

step "router calls"
calls=$(cat "$SANDBOX_STATE_DIR/ndmc.log")
assert_text "first ndmc call" "-c opkg dns-override" "$(sed -n 1p <<<"$calls")"
assert_text "policy creations (sorted)" \
  "$(lines "-c ip policy PolicyA" "-c ip policy PolicyB")" "$(sed -n 2,3p <<<"$calls" | sort)"
assert_text "last ndmc call" "-c system configuration save" "$(sed -n '4,$p' <<<"$calls")"
# Status probes may come at any time; the start-up itself stops and then starts the server.
assert_text "AdGuard Home stand-in calls" "$(lines stop start)" \
  "$(grep -vx status "$SANDBOX_STATE_DIR/adguardhome.log")"
adguard_alive || fail "the AdGuard Home stand-in does not run"

step "address sets"
assert_text "set names" "$(lines PolicyA PolicyAv6 PolicyB PolicyBv6)" "$(ipset list -n | sort)"
for policy in "${POLICIES[@]}"; do
  for set in "$policy" "${policy}v6"; do
    family=inet
    [[ $set == *v6 ]] && family=inet6
    ipset list "$set" | grep -qx "Type: hash:net" || fail "set $set is not of type hash:net"
    [[ $(set_header "$set") =~ ^family\ $family\ (.*\ )?timeout\ 21600( |$) ]] ||
      fail "set $set: header '$(set_header "$set")' lacks family $family and timeout 21600"
    assert_text "members of $set" "${STATIC_MEMBERS[$set]}" "$(set_members "$set")"
  done
done

step "mark rules"
mark_a=$(router_mark PolicyA)
mark_b=$(router_mark PolicyB)
[[ $mark_a == ffffaaa ]] || fail "the router changed the known mark of PolicyA to $mark_a"
[[ -n $mark_b && $mark_b != "$mark_a" ]] || fail "PolicyB got no mark of its own ('$mark_b')"
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b"
assert_chain_any_order ip6tables "PolicyAv6=$mark_a" "PolicyBv6=$mark_b"
[[ $(first_set_in_chain iptables)v6 == "$(first_set_in_chain ip6tables)" ]] ||
  fail "the IPv4 and IPv6 chains list the policies in different orders"

step "PID file"
assert_text "PID file" "$SERVICE_PID" "$(cat "$PID_FILE")"
[[ $(tail -c 1 "$PID_FILE" | od -An -c | tr -d ' ') == '\n' ]] || fail "PID file does not end in a line feed"
(($(wc -l <"$PID_FILE") == 1)) || fail "PID file holds more than one line"
assert_text "PID file mode" 644 "$(stat -c %a "$PID_FILE")"
