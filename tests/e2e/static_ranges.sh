#!/bin/bash
# Loading ip.list against the real ipset: for each case the service's start-up loads the ranges,
# and then the same ranges are added one "ipset add ... timeout 0" at a time into the same
# (flushed) sets. Both must leave the same members and write the same console lines, refusals
# included. Then a policy with more ranges than a set holds by default: its existing set is
# grown in place and takes them all.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

LONG_NAME=PolicyWithANameTooLongForAnIpset
echo '{"policies": {}}' >"$PELMORA_SANDBOX_STATE"
: >"$DOMAIN_CONF"

# The console lines of one single add, as the service has always written them.
single_add() {
  local set=$1 range=$2 output status=0
  output=$(ipset add "$set" "$range" timeout 0 2>&1) || status=$?
  ((status == 0)) && return 0
  printf 'Ошибка выполнения ipset [add %s %s timeout 0]: exit status %d\nВывод: %s\n\n' \
    "$set" "$range" "$status" "$output"
  printf 'Предупреждение: не удалось добавить %s в %s: exit status %d\n' "$range" "$set" "$status"
}

loading_lines() {
  console_log | sed -n '/^Добавление CIDR из ip.list в ipset...$/,/^Применение iptables правил...$/p' |
    sed '1d;$d'
}

members_of() {
  local set
  for set in "$@"; do
    echo "== $set"
    ipset list "$set" 2>/dev/null | sed '1,/^Members:$/d' | sort
  done
}

# run_case NAME SETS ADDS: ip.list is written; SETS are the sets compared; ADDS the
# "set range" pairs that one add per range runs, in file order.
run_case() {
  local name=$1 sets=$2 adds=$3 loaded members expected=""
  step "case: $name"
  start_service
  wait_until 30 "the start-up" started_or_gone
  service_running || fail "$name: the service ended during start-up"
  loaded=$(loading_lines)
  # shellcheck disable=SC2086
  members=$(members_of $sets)
  stop_service TERM
  local set range lines
  while read -r set range; do
    lines=$(single_add "$set" "$range")
    [[ -n $lines ]] && expected+=$lines$'\n'
  done <<<"$adds"
  assert_text "$name: console" "${expected%$'\n'}" "$loaded"
  # shellcheck disable=SC2086
  assert_text "$name: members" "$(members_of $sets)" "$members"
  # shellcheck disable=SC2086
  for set in $sets; do ipset flush "$set" 2>/dev/null || true; done
}

printf '/P\n192.0.2.0/24\n2001:db8::/32\n/Q\n198.51.100.0/24\n2001:db8:1::/48\n' >"$IP_LIST"
run_case "plain" "P Pv6 Q Qv6" "P 192.0.2.0/24
Pv6 2001:db8::/32
Q 198.51.100.0/24
Qv6 2001:db8:1::/48"

printf '/P\n192.0.2.0/24\n192.0.2.0/24\n203.0.113.0/24\n192.0.2.0/24\n2001:db8::/32\n2001:db8::/32\n' \
  >"$IP_LIST"
run_case "duplicates" "P Pv6" "P 192.0.2.0/24
P 192.0.2.0/24
P 203.0.113.0/24
P 192.0.2.0/24
Pv6 2001:db8::/32
Pv6 2001:db8::/32"

printf '/P\n0.0.0.0/0\n192.0.2.0/24\n::/0\n2001:db8::/32\n198.51.100.7/24\n' >"$IP_LIST"
run_case "entries the tool refuses" "P Pv6" "P 0.0.0.0/0
P 192.0.2.0/24
Pv6 ::/0
Pv6 2001:db8::/32
P 198.51.100.7/24"

# Skipped: a line before any header, a disabled section, an unparsable line, and a policy whose
# sets can't be created (its name is too long for a set).
printf '203.0.113.0/24\n/P\n10.0.0.1\n192.0.2.0/24\n#/P\n198.51.100.0/24\n/%s\n203.0.113.0/24\n\n/Q\n2001:db8::/32\n' \
  "$LONG_NAME" >"$IP_LIST"
run_case "skipped lines and sets" "P Pv6 Q Qv6" "P 192.0.2.0/24
Qv6 2001:db8::/32"

# A set that an administrator made small fills up; every range after that is refused.
ipset destroy P
ipset create P hash:net family inet timeout 21600 maxelem 3
{
  echo /P
  for i in $(seq 1 6); do echo "198.51.100.$((i * 16))/28"; done
  echo 2001:db8::/32
} >"$IP_LIST"
run_case "full set" "P Pv6" "$(for i in $(seq 1 6); do echo "P 198.51.100.$((i * 16))/28"; done)
Pv6 2001:db8::/32"
ipset destroy P

step "a policy with more ranges than a set holds by default"
ipset create Big hash:net family inet timeout 21600
ipset create Bigv6 hash:net family inet6 timeout 21600
{
  echo /Big
  for i in $(seq 0 69999); do echo "10.$((i / 65536)).$((i / 256 % 256)).$((i % 256))/32"; done
  echo 2001:db8::/32
} >"$IP_LIST"
start_service
wait_until 50 "the start-up with 70,000 ranges" started_or_gone
service_running || fail "the service ended during the start-up with 70,000 ranges"
assert_text "loading lines" "" "$(loading_lines)"
[[ $(set_header Big) =~ ^family\ inet\ .*maxelem\ 135536\ timeout\ 21600( |$) ]] ||
  fail "Big was not grown keeping its family and timeout: $(set_header Big)"
[[ $(ipset list -t Big | sed -n "s/^Type: //p") == hash:net ]] || fail "Big is no longer of type hash:net"
assert_text "entries of Big" "Number of entries: 70000" "$(ipset list -t Big | grep '^Number of entries')"
assert_text "members of Bigv6" "2001:db8::/32 timeout 0" "$(set_members Bigv6)"
ipset list -n | grep -qx pelmora-grow && fail "the copy used to grow Big is left behind"
stop_service TERM
assert_text "exit status" 0 "$SERVICE_STATUS"
