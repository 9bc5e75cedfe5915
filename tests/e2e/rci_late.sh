#!/bin/bash
# The router's HTTP interface answers only some seconds after the service has started, as at
# boot: the start-up waits for it before it reads the marks (one progress line while it
# waits), then installs the mark rules as usual.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
stop_rci
start_service
wait_until 15 "the start-up to wait for RCI" console_has_line "Ожидание ответа RCI роутера..."
sleep 2
service_running || fail "the service ended while it waited for RCI"
console_has_line "Запуск AdGuard..." && fail "the start-up went on without RCI"
start_rci
wait_service_started

step "console log"
expected=("${STARTUP_LINES[@]:0:9}" "Ожидание ответа RCI роутера..." "${STARTUP_LINES[@]:9}")
assert_text "console log" "$(lines "${expected[@]}")" "$(console_log)"
assert_text "stderr" "" "$(cat "$WORK/stderr")"

step "mark rules"
assert_chain_any_order iptables "PolicyA=$(router_mark PolicyA)" "PolicyB=$(router_mark PolicyB)"
assert_chain_any_order ip6tables "PolicyAv6=$(router_mark PolicyA)" "PolicyBv6=$(router_mark PolicyB)"
stop_service TERM
assert_text "exit status" 0 "$SERVICE_STATUS"
