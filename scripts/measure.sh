#!/bin/bash
# Measures the service in the namespace sandbox of the end-to-end tests: start-up time and
# number of outside commands for 3 policies with 1,000 static ranges, resident memory of the
# idle service, size of the stripped executable. As root: scripts/measure.sh [build/pelmora]
source "$(dirname "$0")/../tests/e2e/lib.sh"
e2e_begin "$(readlink -f "${1:-build/pelmora}")"

printf 'a.example/P1,P1v6\nb.example/P2,P2v6\nc.example/P3,P3v6\n' >"$DOMAIN_CONF"
{
  echo "/P1"
  for i in $(seq 0 999); do echo "10.$((i / 250)).$((i % 250)).0/24"; done
} >"$IP_LIST"
echo '{"policies": {}}' >"$PELMORA_SANDBOX_STATE"

# First run: the time, with the real tools.
started=$(date +%s%N)
start_service
wait_until 60 "the start-up" console_has_line "Приложение успешно запущено"
finished=$(date +%s%N)
wait_service_started
sleep 1
echo "start-up: $(((finished - started) / 1000000)) ms (the fixed pause of 500 ms included)"
grep -E 'VmRSS|RssAnon|RssFile' "/proc/$SERVICE_PID/status" | tr -s '\t ' ' ' | sed 's/^/idle /'
stop_service TERM

# Second run: the outside commands, counted by wrappers first in PATH.
COUNT_DIR=$WORK/counting-tools
mkdir -p "$COUNT_DIR"
for tool in ipset iptables ip6tables; do
  printf '#!/bin/sh\necho %s >>%s/calls\nexec %s "$@"\n' "$tool" "$WORK" "$(command -v "$tool")" \
    >"$COUNT_DIR/$tool"
  chmod +x "$COUNT_DIR/$tool"
done
export PATH="$COUNT_DIR:$PATH"
: >"$SANDBOX_STATE_DIR/ndmc.log"
: >"$SANDBOX_STATE_DIR/adguardhome.log"
start_service
wait_service_started
sed 's/.*/ndmc/' "$SANDBOX_STATE_DIR/ndmc.log" >>"$WORK/calls"
grep -vx status "$SANDBOX_STATE_DIR/adguardhome.log" | sed 's/.*/S99adguardhome/' >>"$WORK/calls"
echo "outside commands at start-up: $(wc -l <"$WORK/calls")"
sort "$WORK/calls" | uniq -c | sed 's/^ */  /'
stop_service TERM

strip -o "$WORK/pelmora.stripped" "$PELMORA"
echo "stripped executable: $(stat -c %s "$WORK/pelmora.stripped") bytes"
