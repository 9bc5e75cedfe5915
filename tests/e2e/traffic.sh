#!/bin/bash
# Traffic end to end, with the default lists of the local run (sandbox/defaults: video.example
# and two static ranges for Pelmora1st): the LAN client looks names up through the router's
# DNS server (the AdGuard Home stand-in), the addresses of listed names land in the policy's
# sets, and the client's connections to them and to the static ranges leave the router
# through the policy's interface (the exit "vpn"), everything else through "wan". After the
# router changes the policy's mark and sends SIGUSR1 they still leave through vpn; after
# SIGTERM through wan.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

POLICY=Pelmora1st
network_up
cp "$SANDBOX_DIR/defaults/domain.conf" "$SANDBOX_DIR/defaults/ip.list" /opt/etc/AdGuardHome/
start_service
wait_service_started

lookup() {
  sandbox_client dig +short +time=2 +tries=1 "$1" "$2"
}

in_set() {
  ipset test "$1" "$2" 2>/dev/null
}

# Fetches every TARGET (a name, "NAME -6" or an address) from the client and compares the
# answers, one line each ("video.example 203.0.113.10: vpn"), with the expected EXITs.
# Arguments: TARGET=EXIT...
assert_exits() {
  local what=$1 pair expected="" actual="" line
  shift
  for pair in "$@"; do
    expected+="${pair%%=*} -> ${pair#*=}"$'\n'
    # shellcheck disable=SC2086 # "NAME -6" is two arguments
    line=$(sandbox_client fetch ${pair%%=*}) || line="no answer"
    actual+="${pair%%=*} -> ${line##*: }"$'\n'
  done
  assert_text "exits $what" "$expected" "$actual"
}

dns_answers() {
  [[ -n $(lookup plain.example A) ]]
}
wait_until 5 "the router's DNS server to answer" dns_answers

step "before any lookup, the listed name's address is in no set and leaves through wan"
if in_set "$POLICY" 203.0.113.10; then fail "203.0.113.10 is in $POLICY before any lookup"; fi
assert_exits "before any lookup" 203.0.113.10=wan 2001:db8:99::10=wan

step "lookups through the router: listed addresses land in the policy's sets, others don't"
# name type answer set listed
while read -r name type answer set listed; do
  assert_text "$type of $name" "$answer" "$(lookup "$name" "$type")"
  if in_set "$set" "$answer"; then in=yes; else in=no; fi
  assert_text "$answer in $set after looking up $name" "$listed" "$in"
done <<EOT
video.example AAAA 2001:db8:99::10 ${POLICY}v6 yes
video.example A 203.0.113.10 $POLICY yes
plain.example A 203.0.113.20 $POLICY no
plain.example AAAA 2001:db8:99::20 ${POLICY}v6 no
EOT

# The listed names, the static ranges of ip.list, and what lies outside both.
LISTED=(
  "video.example" "video.example -6"
  203.0.113.200 2001:db8:99:100::1
)
UNLISTED=(
  "plain.example" "plain.example -6"
  203.0.113.100 2001:db8:99:200::1
)
expect() {
  local exit=$1 target
  shift
  for target in "$@"; do printf '%s=%s\n' "$target" "$exit"; done
}
mapfile -t LISTED_VIA_VPN < <(expect vpn "${LISTED[@]}")
mapfile -t LISTED_VIA_WAN < <(expect wan "${LISTED[@]}")
mapfile -t UNLISTED_VIA_WAN < <(expect wan "${UNLISTED[@]}")

step "connections from the client"
assert_exits "with the start-up's mark" "${LISTED_VIA_VPN[@]}" "${UNLISTED_VIA_WAN[@]}"

step "the router gives $POLICY a new mark"
old_mark=$(router_mark "$POLICY")
new_mark=ffffabc
[[ $old_mark != "$new_mark" ]] || fail "the new mark equals the old one"
router_state set-mark "$POLICY" "$new_mark"
# The rules still give the old mark, which the router no longer routes.
assert_exits "before SIGUSR1" "${LISTED_VIA_WAN[@]}"
refresh_rules 1
assert_chain iptables "$POLICY=$new_mark"
assert_chain ip6tables "${POLICY}v6=$new_mark"
assert_exits "after SIGUSR1" "${LISTED_VIA_VPN[@]}" "${UNLISTED_VIA_WAN[@]}"

step "SIGTERM"
stop_service TERM
assert_text "exit status after SIGTERM" 0 "$SERVICE_STATUS"
assert_exits "after SIGTERM" "${LISTED_VIA_WAN[@]}" "${UNLISTED_VIA_WAN[@]}"
assert_text "stderr" "" "$(cat "$WORK/stderr")"
