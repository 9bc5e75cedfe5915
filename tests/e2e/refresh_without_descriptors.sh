#!/bin/bash
# SIGUSR1 after the mangle table was flushed, while the service has no descriptor to spare:
# the refresh cannot ask the router or start a netfilter tool, and the console says so
# between its two lines instead of passing over it. Once descriptors are free again, the
# next SIGUSR1 brings every rule back.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
start_service
wait_service_started
rules_v4=$(chain iptables)
rules_v6=$(chain ip6tables)
grep -q -- "--set-xmark" <<<"$rules_v4" || fail "the start-up installed no mark rules"
read -r soft hard < <(prlimit --pid "$SERVICE_PID" --nofile --noheadings --output SOFT,HARD --raw)

step "SIGUSR1 after a flush, with no descriptor left"
iptables -w -t mangle -F
ip6tables -w -t mangle -F
# A soft limit below the descriptors already open: every new one is refused, as when the
# panel's connections hold them all.
prlimit --pid "$SERVICE_PID" --nofile="3:$hard"
refresh_rules 1
between=$(sed -n '/^Получен SIGUSR1/,/^Правила обновлены$/p' "$WORK/stdout" | sed '1d;$d')
[[ -n $between ]] || fail "the refresh that could do nothing said nothing"
grep -q "Too many open files" <<<"$between" || fail "the refresh does not name the cause: $between"
unexplained=$(grep -vE '^(Ошибка выполнения (iptables|ip6tables) \[|Предупреждение: не удалось запросить метки политик у RCI роутера: )' <<<"$between" || true)
assert_text "refresh messages other than refused commands" "" "$unexplained"
assert_text "iptables mangle PREROUTING" "$CHAIN_POLICY_LINE" "$(chain iptables)"

step "SIGUSR1 with descriptors free again"
prlimit --pid "$SERVICE_PID" --nofile="$soft:$hard"
refresh_rules 2
assert_text "iptables mangle PREROUTING" "$(sort <<<"$rules_v4")" "$(chain iptables | sort)"
assert_text "ip6tables mangle PREROUTING" "$(sort <<<"$rules_v6")" "$(chain ip6tables | sort)"
service_running || fail "the service ended"
assert_text "stderr" "" "$(cat "$WORK/stderr")"
