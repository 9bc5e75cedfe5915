#!/bin/bash
# The web panel of the real service: it listens on port 2000 on every address after the
# start-up; a login with the installer's password file opens a session and stores the password
# hashed; with the session the policy lists are read and a save with a new policy rewrites
# domain.conf and sets the new policy up in the router; a cross-site save is refused; SIGTERM
# then cleans up every policy, the saved one included.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

write_two_policy_lists
# A policy whose entries are all switched off: listed by the panel, but not set up.
printf '##Архив\n#old.example/PolicyOff,PolicyOffv6\n' >>"$DOMAIN_CONF"
PASSWORD='Ключ & замок=1+2 ok'
write_installer_password "$PASSWORD"
cp "$PASSWORD_FILE" "$WORK/password.installer"

start_service
wait_service_started
wait_panel_listening
PANEL=http://127.0.0.1:$PANEL_PORT

step "start message and the login page on every address"
console_has_line "Веб-панель запущена на http://192.0.2.1:$PANEL_PORT" ||
  fail "no start message with the address of br0"
login_page=$E2E_DIR/../../public/login.html
for host in 127.0.0.1 '[::1]' 192.0.2.1; do
  http "http://$host:$PANEL_PORT/login"
  if [[ -f $login_page ]]; then
    page=$(cat "$login_page"; printf x)
    assert_answer "GET /login on $host" 200 "text/html; charset=utf-8" "${page%x}"
  else
    # This build embeds no login page: the route still answers, with its own failure text.
    assert_answer "GET /login on $host (no page built in)" 500 "text/plain; charset=utf-8" \
      $'Login page not found\n'
  fi
done

step "logins against the installer form and then the stored form"
form_encode() {
  python3 -c 'import sys, urllib.parse; print(urllib.parse.urlencode({"password_key": sys.argv[1]}))' "$1"
}
# password | status | what the password file holds afterwards
LOGINS=(
  "ключ & замок=1+2 ok|401|installer"
  "Ключ & замок=1 2 ok|401|installer"
  "$(tr -d '\n' <"$WORK/password.installer")|401|installer"
  "$PASSWORD|302|hash"
  "ключ & замок=1+2 ok|401|hash"
  "$PASSWORD|302|hash"
)
tokens=()
for row in "${LOGINS[@]}"; do
  IFS='|' read -r password status form <<<"$row"
  http -X POST --data-raw "$(form_encode "$password")" "$PANEL/login"
  assert_text "login with '$password': status" "$status" "$HTTP_STATUS"
  if [[ $status == 302 ]]; then
    assert_text "login: Location" / "$(http_header Location)"
    cookie=$(http_header Set-Cookie)
    [[ $cookie =~ ^authenticated=([A-Za-z0-9_-]{22,})\;\ Path=/\;\ Max-Age=604800\;\ HttpOnly\;\ SameSite=Strict$ ]] ||
      fail "login: unexpected cookie '$cookie'"
    tokens+=("${BASH_REMATCH[1]}")
  else
    assert_answer "login with '$password'" 401 "text/plain; charset=utf-8" $'Invalid password\n'
  fi
  case $form in
    installer) cmp -s "$WORK/password.installer" "$PASSWORD_FILE" || fail "the password file changed after '$password'" ;;
    hash)
      [[ $(head -c 10 "$PASSWORD_FILE") == '$argon2id$' ]] || fail "password file: '$(cat "$PASSWORD_FILE")'"
      assert_text "password file mode" 600 "$(stat -c %a "$PASSWORD_FILE")"
      if grep -qF -- "$(tr -d '\n' <"$WORK/password.installer")" "$PASSWORD_FILE"; then
        fail "the stored form still holds the Base64 of the password"
      fi
      ;;
  esac
done
[[ ${tokens[0]} != "${tokens[1]}" ]] || fail "two logins gave the same token"
SESSION=(-H "Cookie: authenticated=${tokens[1]}")

step "the policy lists with the session"
http "${SESSION[@]}" "$PANEL/config"
assert_answer "GET /config" 200 application/json \
  '{"PolicyA":[{"active":true,"description":"Видео","domains":"example.com,example.org"},{"active":false,"description":"","domains":"example.net"}],"PolicyB":[{"active":true,"description":"","domains":"example.edu"}],"PolicyOff":[{"active":false,"description":"Архив","domains":"old.example"}]}
'
http "${SESSION[@]}" "$PANEL/api/policies"
assert_answer "GET /api/policies" 200 application/json
[[ $(tail -c 1 "$WORK/http.body" | od -An -c | tr -d ' ') == '\n' ]] ||
  fail "/api/policies does not end in a line feed"
assert_text "/api/policies (sorted)" "$(lines PolicyA PolicyB PolicyOff)" \
  "$(python3 -c 'import json, sys; print("\n".join(sorted(json.load(sys.stdin))))' <"$WORK/http.body")"

step "a save with a new policy"
document='{
  "PolicyA": [{"domains": "example.com,example.org", "active": true, "description": "Видео"},
              {"domains": "example.net", "active": false, "description": ""}],
  "PolicyB": [{"domains": "example.edu", "active": true, "description": ""}],
  "PolicyN": [{"domains": "news.example,news.example.net", "active": true, "description": "Новости & <прочее>"},
              {"domains": "tv.example", "active": false}],
  "PolicyOff": [{"domains": "old.example", "active": false, "description": "Архив"}]
}'
adguard_calls=$(grep -vx status "$SANDBOX_STATE_DIR/adguardhome.log")
# A browser sends its own origin with the post.
http -X POST "${SESSION[@]}" -H "Origin: $PANEL" --data-binary "$document" "$PANEL/save"
assert_answer "POST /save" 200 application/json $'{"success":true}\n'

# The policies' blocks may stand in any order; each block is whole and keeps its order, and
# no line feed follows the last line.
declare -A blocks=(
  [PolicyA]=$'##Видео\nexample.com,example.org/PolicyA,PolicyAv6\n#example.net/PolicyA,PolicyAv6'
  [PolicyB]='example.edu/PolicyB,PolicyBv6'
  [PolicyN]=$'##Новости & <прочее>\nnews.example,news.example.net/PolicyN,PolicyNv6\n#tv.example/PolicyN,PolicyNv6'
  [PolicyOff]=$'##Архив\n#old.example/PolicyOff,PolicyOffv6'
)
written_order=$(sed -n 's|^.*/\([^/,]*\),[^,]*$|\1|p' "$DOMAIN_CONF" | awk '!seen[$0]++')
assert_text "policies in domain.conf (sorted)" "$(lines "${!blocks[@]}" | sort)" "$(sort <<<"$written_order")"
expected=$(for policy in $written_order; do printf '%s\n' "${blocks[$policy]}"; done)
assert_text "domain.conf after the save" "${expected}x" "$(cat "$DOMAIN_CONF"; printf x)"

http "${SESSION[@]}" "$PANEL/config"
assert_answer "GET /config after the save" 200 application/json \
  '{"PolicyA":[{"active":true,"description":"Видео","domains":"example.com,example.org"},{"active":false,"description":"","domains":"example.net"}],"PolicyB":[{"active":true,"description":"","domains":"example.edu"}],"PolicyN":[{"active":true,"description":"Новости \u0026 \u003cпрочее\u003e","domains":"news.example,news.example.net"},{"active":false,"description":"","domains":"tv.example"}],"PolicyOff":[{"active":false,"description":"Архив","domains":"old.example"}]}
'

assert_text "console log after the save" "$(lines "${STARTUP_LINES[@]}" "${REAPPLY_LINES[@]}")" \
  "$(console_log)"
assert_text "AdGuard Home stand-in calls" "$(lines "$adguard_calls" stop start)" \
  "$(grep -vx status "$SANDBOX_STATE_DIR/adguardhome.log")"
adguard_alive || fail "the AdGuard Home stand-in does not run after the save"
grep -qxF -- "-c ip policy PolicyN" "$SANDBOX_STATE_DIR/ndmc.log" || fail "the router policy PolicyN was not created"
if grep -qF PolicyOff "$SANDBOX_STATE_DIR/ndmc.log"; then fail "the switched-off policy was set up"; fi

assert_text "set names after the save" "$(lines PolicyA PolicyAv6 PolicyB PolicyBv6 PolicyN PolicyNv6)" \
  "$(ipset list -n | sort)"
[[ $(set_header PolicyN) =~ ^family\ inet\ (.*\ )?timeout\ 21600( |$) ]] || fail "set PolicyN: '$(set_header PolicyN)'"
[[ $(set_header PolicyNv6) =~ ^family\ inet6\ (.*\ )?timeout\ 21600( |$) ]] || fail "set PolicyNv6: '$(set_header PolicyNv6)'"
for set in PolicyB PolicyBv6; do
  assert_text "members of $set after the save" "${STATIC_MEMBERS[$set]}" "$(set_members "$set")"
done
mark_a=$(router_mark PolicyA)
mark_b=$(router_mark PolicyB)
mark_n=$(router_mark PolicyN)
[[ -n $mark_n && $mark_n != "$mark_a" && $mark_n != "$mark_b" ]] || fail "PolicyN got no mark of its own ('$mark_n')"
assert_chain_any_order iptables "PolicyA=$mark_a" "PolicyB=$mark_b" "PolicyN=$mark_n"
assert_chain_any_order ip6tables "PolicyAv6=$mark_a" "PolicyBv6=$mark_b" "PolicyNv6=$mark_n"

step "cross-site saves are refused"
cp "$DOMAIN_CONF" "$WORK/domain.conf.saved"
console_before=$(cat "$WORK/stdout")
adguard_before=$(cat "$SANDBOX_STATE_DIR/adguardhome.log")
rules_before=$(chain iptables)
for header in "Origin: http://evil.example" "Referer: http://evil.example/panel.html"; do
  http -X POST "${SESSION[@]}" -H "$header" --data-binary '{}' "$PANEL/save"
  assert_answer "POST /save with '$header'" 403 "text/plain; charset=utf-8"
  cmp -s "$WORK/domain.conf.saved" "$DOMAIN_CONF" || fail "domain.conf changed by a save with '$header'"
done
assert_text "console log after the refused saves" "$console_before" "$(cat "$WORK/stdout")"
assert_text "AdGuard Home stand-in calls after the refused saves" \
  "$(grep -vx status <<<"$adguard_before")" "$(grep -vx status "$SANDBOX_STATE_DIR/adguardhome.log")"
assert_text "iptables rules after the refused saves" "$rules_before" "$(chain iptables)"

step "SIGTERM cleans up every policy, the saved one included"
# What AdGuard Home would have resolved for the new policy.
ipset add PolicyN 203.0.113.9
ipset add PolicyNv6 2001:db8::9
stop_service TERM
assert_text "exit status after SIGTERM" 0 "$SERVICE_STATUS"
assert_text "console log" "$(lines "${STARTUP_LINES[@]}" "${REAPPLY_LINES[@]}" "${CLEANUP_LINES[@]}")" \
  "$(console_log)"
assert_text "stderr" "" "$(cat "$WORK/stderr")"
for tool in iptables ip6tables; do
  assert_text "$tool mangle PREROUTING after SIGTERM" "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" \
    "$(chain "$tool")"
done
# The sets stay, emptied.
assert_text "set names after SIGTERM" "$(lines PolicyA PolicyAv6 PolicyB PolicyBv6 PolicyN PolicyNv6)" \
  "$(ipset list -n | sort)"
for set in PolicyA PolicyAv6 PolicyB PolicyBv6 PolicyN PolicyNv6; do
  assert_text "members of $set after SIGTERM" "" "$(set_members "$set")"
done
