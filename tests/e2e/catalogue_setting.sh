#!/bin/bash
# The catalogue address of the settings file: the panel answers the catalogue that it names,
# the built-in copy once that address stops answering, and a start with an address that is not
# one warns on the console.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

CATALOGUE_PORT=8080
mkdir -p "$WORK/published"
printf 'Видео: https://lists.example/video.lst?a=1&b=2\r\nno separator\n' >"$WORK/published/services.txt"
python3 -m http.server --bind 127.0.0.1 --directory "$WORK/published" "$CATALOGUE_PORT" \
  >"$WORK/published.log" 2>&1 &
server=$!
wait_until 5 "the catalogue server on port $CATALOGUE_PORT" sandbox_port_open "$CATALOGUE_PORT"

lines "ENABLED=yes" \
  "CATALOGUE_URL=\"http://127.0.0.1:$CATALOGUE_PORT/services.txt\"  # our own" >/opt/etc/pelmora.conf
write_two_policy_lists
write_installer_password "catalogue"
start_service
wait_service_started
wait_panel_listening
token=$(panel_login catalogue)

step "GET /load-services: the catalogue of CATALOGUE_URL"
http -H "Cookie: authenticated=$token" "http://127.0.0.1:$PANEL_PORT/load-services"
assert_answer "/load-services" 200 "application/json" \
  $'[{"name":"Видео","url":"https://lists.example/video.lst?a=1\\u0026b=2"}]\n'
grep -q '"GET /services.txt HTTP/1.1" 200' "$WORK/published.log" || fail "the catalogue server saw no GET"

step "GET /load-services with the catalogue server gone: the built-in copy"
kill "$server"
wait "$server" 2>/dev/null || true
http -H "Cookie: authenticated=$token" "http://127.0.0.1:$PANEL_PORT/load-services"
assert_answer "/load-services" 200 "application/json" "$(builtin_catalogue_answer)"$'\n'
if grep -q '^Предупреждение' "$WORK/stdout"; then fail "a warning: $(grep '^Предупреждение' "$WORK/stdout")"; fi
stop_service TERM
assert_text "exit status" 0 "$SERVICE_STATUS"

step "a start with CATALOGUE_URL that is no address"
lines "CATALOGUE_URL=catalogue.example/services.txt" >/opt/etc/pelmora.conf
start_service
wait_service_started
wait_panel_listening
console_has_line "Предупреждение: CATALOGUE_URL в /opt/etc/pelmora.conf не является адресом http или https: catalogue.example/services.txt; каталог сервисов загружается с https://raw.githubusercontent.com/pelmora/pelmora/main/catalogue/services.txt" ||
  fail "no warning about CATALOGUE_URL: $(cat "$WORK/stdout")"
stop_service TERM
assert_text "exit status" 0 "$SERVICE_STATUS"
