#!/bin/bash
# Measures, in the namespace sandbox of the end-to-end tests, how long the start-up, a save and
# the panel's AdGuard Home restart take with large ip.list files, beside a plain
# `ipset restore` of the same entries into the same sets in the same run (its process start
# included). Cases: 3 policies with 10,000 ranges each, then 1 policy with 100,000 ranges.
# As root: scripts/benchmark-static-ranges.sh [build/pelmora]
source "$(dirname "$0")/../tests/e2e/lib.sh"
e2e_begin "$(readlink -f "${1:-build/pelmora}")"

PANEL=http://127.0.0.1:$PANEL_PORT
PASSWORD=benchmark-password
echo '{"policies": {}}' >"$PELMORA_SANDBOX_STATE"
write_installer_password "$PASSWORD"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# write_ranges COUNT POLICY...: COUNT distinct /32 ranges per policy in ip.list, and the same
# entries as restore lines in $WORK/plain.restore.
write_ranges() {
  local count=$1
  shift
  : >"$IP_LIST"
  : >"$WORK/plain.restore"
  : >"$DOMAIN_CONF"
  local policy n=0
  for policy in "$@"; do
    echo "example-$n.example/$policy,${policy}v6" >>"$DOMAIN_CONF"
    awk -v p="$policy" -v c="$count" -v n="$n" -v list="$IP_LIST" -v plain="$WORK/plain.restore" \
      'BEGIN { print "/" p >>list
               for (i = 0; i < c; i++) {
                 r = sprintf("10.%d.%d.%d/32", n * 16 + int(i / 65536), int(i / 256) % 256, i % 256)
                 print r >>list; print "add " p " " r " timeout 0" >>plain } }'
    n=$((n + 1))
  done
}

# The plain restore of the same entries into the same sets, emptied first.
plain_restore_ms() {
  local policy started
  for policy in "$@"; do ipset flush "$policy"; done
  started=$(now_ms)
  ipset restore -file "$WORK/plain.restore"
  echo $(($(now_ms) - started))
}

measure() {
  local label=$1 started ms
  shift
  write_ranges "$@"
  local count=$1
  shift
  started=$(now_ms)
  start_service
  wait_until 600 "the start-up" started_or_gone
  ms=$(($(now_ms) - started))
  service_running || fail "the service ended during the start-up"
  echo "$label: start-up ${ms} ms (the fixed pause of 500 ms included)"
  wait_panel_listening
  local token
  token=$(panel_login "$PASSWORD")
  local session=(-H "Cookie: authenticated=$token")
  http "${session[@]}" "$PANEL/config"
  cp "$WORK/http.body" "$WORK/config.json"
  started=$(now_ms)
  http -X POST "${session[@]}" -H "Origin: $PANEL" --data-binary "@$WORK/config.json" "$PANEL/save"
  ms=$(($(now_ms) - started))
  assert_text "save status" 200 "$HTTP_STATUS"
  echo "$label: save ${ms} ms (the fixed pause of 500 ms included)"
  started=$(now_ms)
  http "${session[@]}" "$PANEL/agh-restart"
  ms=$(($(now_ms) - started))
  assert_text "AdGuard Home restart status" 200 "$HTTP_STATUS"
  echo "$label: AdGuard Home restart ${ms} ms"
  local entries
  entries=$(for policy in "$@"; do ipset list -t "$policy" | sed -n 's/^Number of entries: //p'; done |
    paste -sd+ | bc)
  assert_text "entries loaded" "$((count * $#))" "$entries"
  stop_service TERM
  echo "$label: plain ipset restore of the same $((count * $#)) entries $(plain_restore_ms "$@") ms"
  for policy in "$@"; do ipset flush "$policy"; done
}

measure "3 policies x 1 range (the sequences without ranges)" 1 P1 P2 P3
measure "3 policies x 10,000 ranges" 10000 P1 P2 P3
measure "1 policy x 100,000 ranges" 100000 Big
