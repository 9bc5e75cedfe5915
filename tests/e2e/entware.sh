# shellcheck shell=bash
# The router's Entware side for the scenarios of the package's scripts; sourced after lib.sh,
# inside e2e_begin's namespaces:
#   /opt/bin        BusyBox's shell and applets, first in the scripts' search path, as on the
#                   router; a stand-in logger; the ndmc stand-in
#   /opt            the package's files at their installed paths, the service given to the
#                   scenario as /opt/sbin/pelmora
#   /proc/uptime    a file of the scenario's own (set_uptime), so that "booting" is a choice
# (entware_begin); entware_tools alone lays out /opt/bin, for a scenario whose package manager
# installs the files.
# The stand-in logger keeps the service's console lines (`logger -t pelmora`) in $WORK/stdout,
# where lib.sh's console helpers read them (another tag loses them), and every other message
# in $WORK/syslog.

PACKAGING_DIR=$(cd "$E2E_DIR/../../packaging" && pwd)
BUSYBOX=$(command -v busybox) || fail "busybox is missing (Debian package busybox)"
SH=/opt/bin/sh
INIT=/opt/etc/init.d/S99pelmora
CONF=/opt/etc/pelmora.conf
HOOK=/opt/etc/ndm/netfilter.d/100-pelmora.sh
PID_LIB=/opt/lib/pelmora/pid-file.sh
RETRY_PID_FILE=/var/run/pelmora.retry.pid
LOG_FILE=/opt/var/log/pelmora.log

# The router's tools in /opt/bin: BusyBox's applets, the stand-in logger and the ndmc
# stand-in. The scenario's own search path is left as it is.
entware_tools() {
  mkdir -p /opt/bin
  local applet
  for applet in sh awk cat chmod date grep head kill mkdir mv rm sed sleep tail tr; do
    ln -s "$BUSYBOX" "/opt/bin/$applet"
  done
  cat >/opt/bin/logger <<EOF
#!/bin/sh
if [ "\$1" = -t ]; then
  [ "\$2" = pelmora ] || exit 1
  exec cat >>"$WORK/stdout"
fi
echo "\$*" >>"$WORK/syslog"
EOF
  chmod 755 /opt/bin/logger
  : >"$WORK/stdout"
  : >"$WORK/syslog"
  # ndmc is in the router's own /bin; here the stand-in, in a directory of the scripts' path.
  ln -s "$SANDBOX_DIR/bin/ndmc" /opt/bin/ndmc
}

entware_begin() {
  mkdir -p /opt/sbin /opt/etc/ndm/netfilter.d /opt/lib/pelmora /opt/var/log
  entware_tools
  export PATH="/opt/bin:$PATH"

  install -m 0755 "$PELMORA" /opt/sbin/pelmora
  install -m 0755 "$PACKAGING_DIR/S99pelmora" "$INIT"
  install -m 0644 "$PACKAGING_DIR/pid-file.sh" "$PID_LIB"
  install -m 0644 "$PACKAGING_DIR/pelmora.conf" "$CONF"
  install -m 0755 "$PACKAGING_DIR/netfilter-hook.sh" "$HOOK"

  : >"$WORK/uptime"
  mount --bind "$WORK/uptime" /proc/uptime
  set_uptime 3600
}

# A zombie that stays one (its parent never reaps it): its pid in ZOMBIE, the parent's in
# ZOMBIE_PARENT, which the scenario ends.
start_zombie() {
  rm -f "$WORK/zombie.pid.new"
  bash -c "sleep 0.1 & echo \$! >'$WORK/zombie.pid.new'; exec sleep 600" &
  ZOMBIE_PARENT=$!
  wait_until 5 "the zombie's pid" test -s "$WORK/zombie.pid.new"
  ZOMBIE=$(cat "$WORK/zombie.pid.new")
  wait_until 5 "the zombie" grep -q '^State:[[:space:]]*Z' "/proc/$ZOMBIE/status"
}

set_uptime() {
  printf '%s.25 %s.50\n' "$1" "$(($1 * 2))" >"$WORK/uptime"
}

# Runs the init script under BusyBox's shell: its output (without the final line feed) in
# INIT_OUTPUT, its exit status in INIT_STATUS.
run_init() {
  INIT_STATUS=0
  # A stop that takes too long leaves a trace of where the service waited.
  local watcher= pid
  if [[ $1 == stop || $1 == restart ]] && pid=$(tr -d '\n' <"$PID_FILE" 2>/dev/null) && [[ -n $pid ]]; then
    watch_process "$pid" &
    watcher=$!
  fi
  INIT_OUTPUT=$("$SH" "$INIT" "$@" 2>&1) || INIT_STATUS=$?
  if [[ -n $watcher ]]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
}

# Checks the output and the exit status of the init script's last run.
assert_init() {
  local what=$1 status=$2 output=$3
  assert_text "$what: output" "$output" "$INIT_OUTPUT"
  assert_text "$what: exit status" "$status" "$INIT_STATUS"
}

# The init script's copy of the latest start-up's lines ends with its last line.
start_up_finished() {
  grep -qxF "${STARTUP_LINES[-1]}" /var/run/pelmora.start.log
}

# The pid that the PID file names; the scenario's SERVICE_PID for lib.sh's helpers.
service_pid_from_file() {
  SERVICE_PID=$(tr -d '\n' <"$PID_FILE")
}

# Every live process named pelmora, one pid a line.
pelmora_processes() {
  local status pid
  for status in /proc/[0-9]*/status; do
    grep -qx 'Name:[[:space:]]*pelmora' "$status" 2>/dev/null || continue
    pid=${status#/proc/}
    pid=${pid%/status}
    if alive "$pid"; then echo "$pid"; fi
  done
}

retrier_running() {
  [[ -s $RETRY_PID_FILE ]] && alive "$(cat "$RETRY_PID_FILE")"
}

# The lines that the init script wrote to the system log since the scenario last took them.
take_syslog() {
  cat "$WORK/syslog"
  : >"$WORK/syslog"
}

# The rules and sets that the cleanup leaves: only the global restore rules, empty sets.
assert_cleaned_up() {
  local tool set
  for tool in iptables ip6tables; do
    assert_text "$tool mangle PREROUTING after the cleanup" \
      "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" "$(chain "$tool")"
  done
  for set in PolicyA PolicyAv6 PolicyB PolicyBv6; do
    assert_text "members of $set after the cleanup" "" "$(set_members "$set")"
  done
}
