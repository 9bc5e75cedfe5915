#!/bin/sh
# The router runs the scripts of /opt/etc/ndm/netfilter.d after it has rebuilt one of its
# netfilter tables, with the tool in $type (iptables or ip6tables) and the table in $table.
# A rebuilt mangle table has lost Pelmora's mark rules: SIGUSR1 makes the service put them
# back. The service is found through its PID file and must be a live pelmora process.

[ "$table" = mangle ] || exit 0
case "$type" in
  iptables | ip6tables) ;;
  *) exit 0 ;;
esac

pid=$(tr -d ' \t\r\n' 2>/dev/null </var/run/pelmora.pid) || exit 0
case $pid in '' | *[!0-9]*) exit 0 ;; esac
grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null && exit 0
[ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pelmora ] || exit 0
kill -USR1 "$pid" 2>/dev/null
exit 0
