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

# Shared with the init script; without it (a package half removed) there is nobody to tell.
PID_LIB=/opt/lib/pelmora/pid-file.sh
[ -r "$PID_LIB" ] || exit 0
# shellcheck source=packaging/pid-file.sh
. "$PID_LIB"
pid=$(pelmora_pid /var/run/pelmora.pid) || exit 0
kill -USR1 "$pid" 2>/dev/null
exit 0
