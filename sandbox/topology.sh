#!/bin/bash
# The sandbox router's network. usage: topology.sh up | down
#
# Run as root in the router's own network and mount namespaces (tests/e2e/lib.sh and
# sandbox/router.sh make them; this script refuses to run where /opt is not a mount point, so
# it never touches the machine's own network). The router is the caller's namespace; the
# other hosts get network namespaces of their own, named in this mount namespace only:
#
#   client     eth0 192.0.2.2/24 2001:db8:1::2/64, routes through the router
#                |
#   router     br0 192.0.2.1/24 2001:db8:1::1/64 (port lan0), forwarding on;
#              the AdGuard Home stand-in answers DNS on br0
#                up0 198.51.100.1/30 2001:db8:2::1/64 ---- upstream 198.51.100.2 2001:db8:2::2
#                wan 198.51.100.5/30 2001:db8:3::1/64 ---- wan      198.51.100.6 2001:db8:3::2
#                vpn 198.51.100.9/30 2001:db8:4::1/64 ---- vpn      198.51.100.10 2001:db8:4::2
#
#   upstream   a name server (dnsmasq) that knows only these names and answers NXDOMAIN for
#              every other name under .example:
#                video.example  203.0.113.10  2001:db8:99::10
#                news.example   203.0.113.30  2001:db8:99::30
#                plain.example  203.0.113.20  2001:db8:99::20
#   wan, vpn   the router's two exits. Each takes every address of 203.0.113.0/24 and
#              2001:db8:99::/48 as its own and answers TCP port 80 with its name
#              (exit_server.py), so the answer tells which way a connection left.
#
# The router's main table leaves through wan. network.json beside the sandbox state file
# tells routing.py that the router interface Wireguard0 (the policies' default interface)
# is the link to vpn and ISP the link to wan, and tells the AdGuard Home stand-in its
# upstream server; routing.py then gives every policy its rule and table.
#
# "down" ends the processes of those namespaces, removes the namespaces with their links,
# the routing rules and tables and network.json. br0 and its addresses stay.
set -euo pipefail

SANDBOX_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
STATE_FILE=${PELMORA_SANDBOX_STATE:-/opt/var/sandbox/router.json}
STATE_DIR=$(dirname "$STATE_FILE")
NETWORK_FILE=$STATE_DIR/network.json
HOSTS=(client upstream wan vpn)
# shellcheck source=sandbox/alive.sh
source "$SANDBOX_DIR/alive.sh"

die() {
  echo "topology.sh: $*" >&2
  exit 1
}

# Waits up to 5 s for a listening socket (ss filter) in a namespace.
wait_listening() {
  local netns=$1 what=$2 filter=$3 tries=0
  until [[ -n $(ip netns exec "$netns" ss -Hln $filter 2>/dev/null) ]]; do
    ((tries++ < 100)) || die "$what in $netns does not listen"
    sleep 0.05
  done
}

# Starts a program in a namespace, in a session of its own (a Ctrl-C at the terminal is for
# the sandbox to handle, not for its servers), its output appended to a log.
start_in() {
  local netns=$1 log=$2
  shift 2
  ip netns exec "$netns" setsid "$@" </dev/null >>"$STATE_DIR/$log" 2>&1 &
}

# A link from the router (device DEV, addresses A4 A6) to HOST's eth0 (addresses B4 B6).
link() {
  local dev=$1 host=$2 a4=$3 a6=$4 b4=$5 b6=$6
  ip link add "$dev" type veth peer name eth0 netns "$host"
  ip addr add "$a4" dev "$dev"
  ip addr add "$a6" dev "$dev" nodad
  ip link set "$dev" up
  ip -n "$host" addr add "$b4" dev eth0
  ip -n "$host" addr add "$b6" dev eth0 nodad
  ip -n "$host" link set eth0 up
}

up() {
  mkdir -p "$STATE_DIR"
  for host in "${HOSTS[@]}"; do
    ip netns add "$host"
    ip -n "$host" link set lo up
  done

  sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
  # Answers of a connection that left through vpn come back on vpn, while the main table
  # would send their source out through wan: strict source checks would drop them.
  sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0

  ip link show br0 >/dev/null 2>&1 || ip link add br0 type bridge
  ip addr replace 192.0.2.1/24 dev br0
  ip addr replace 2001:db8:1::1/64 dev br0 nodad
  ip link set br0 up
  ip link add lan0 type veth peer name eth0 netns client
  ip link set lan0 master br0 up
  ip -n client addr add 192.0.2.2/24 dev eth0
  ip -n client addr add 2001:db8:1::2/64 dev eth0 nodad
  ip -n client link set eth0 up
  ip -n client route add default via 192.0.2.1
  ip -n client -6 route add default via 2001:db8:1::1

  link up0 upstream 198.51.100.1/30 2001:db8:2::1/64 198.51.100.2/30 2001:db8:2::2/64
  link wan wan 198.51.100.5/30 2001:db8:3::1/64 198.51.100.6/30 2001:db8:3::2/64
  link vpn vpn 198.51.100.9/30 2001:db8:4::1/64 198.51.100.10/30 2001:db8:4::2/64
  ip route add default via 198.51.100.6 dev wan
  ip -6 route add default via 2001:db8:3::2 dev wan
  for conf in /proc/sys/net/ipv4/conf/*/rp_filter; do echo 0 >"$conf"; done

  for exit in wan vpn; do
    ip -n "$exit" route add local 203.0.113.0/24 dev lo
    ip -n "$exit" -6 route add local 2001:db8:99::/48 dev lo
  done
  ip -n wan route add default via 198.51.100.5
  ip -n wan -6 route add default via 2001:db8:3::1
  ip -n vpn route add default via 198.51.100.9
  ip -n vpn -6 route add default via 2001:db8:4::1

  local dnsmasq
  dnsmasq=$(command -v dnsmasq || PATH=/usr/sbin:/sbin command -v dnsmasq) || die "no dnsmasq"
  start_in upstream upstream-dns.out "$dnsmasq" --keep-in-foreground --conf-file=/dev/null \
    --no-resolv --no-hosts --bind-interfaces --listen-address=198.51.100.2,2001:db8:2::2 \
    --pid-file= --user=root --log-facility="$STATE_DIR/upstream-dns.log" --log-queries \
    --local=/example/ \
    --host-record=video.example,203.0.113.10,2001:db8:99::10 \
    --host-record=news.example,203.0.113.30,2001:db8:99::30 \
    --host-record=plain.example,203.0.113.20,2001:db8:99::20
  for exit in wan vpn; do
    start_in "$exit" "exit-$exit.log" "$SANDBOX_DIR/exit_server.py" "$exit"
  done
  wait_listening upstream "the name server" "-u sport = :53"
  wait_listening wan "the exit server" "-t sport = :80"
  wait_listening vpn "the exit server" "-t sport = :80"

  cat >"$NETWORK_FILE.tmp" <<'EOF'
{
  "upstream_dns": ["198.51.100.2"],
  "links": {
    "Wireguard0": {"device": "vpn", "gateway4": "198.51.100.10", "gateway6": "2001:db8:4::2"},
    "ISP": {"device": "wan", "gateway4": "198.51.100.6", "gateway6": "2001:db8:3::2"}
  }
}
EOF
  mv "$NETWORK_FILE.tmp" "$NETWORK_FILE"
  "$SANDBOX_DIR/routing.py" sync
}

# Ends the processes of one namespace: TERM, then KILL after 2 s.
stop_processes() {
  local netns=$1 pids pid tries=0
  pids=$(ip netns pids "$netns" 2>/dev/null) || return 0
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do
    while alive "$pid"; do
      if ((tries++ == 40)); then kill -KILL "$pid" 2>/dev/null || true; fi
      sleep 0.05
    done
  done
}

down() {
  local host
  for host in "${HOSTS[@]}"; do
    [[ -e /var/run/netns/$host ]] || continue
    stop_processes "$host"
    ip netns del "$host"
  done
  rm -f "$NETWORK_FILE"
  "$SANDBOX_DIR/routing.py" clear
  # ip netns made its directory a mount point of this mount namespace; an empty one goes, so
  # that the caller can remove the directory beneath it.
  if mountpoint -q /var/run/netns && [[ -z $(ls -A /var/run/netns) ]]; then
    umount /var/run/netns
  fi
}

[[ $EUID -eq 0 ]] || die "needs root"
mountpoint -q /opt || die "refused: /opt is not the sandbox's own (not a mount point)"
case ${1:-} in
  up) up ;;
  down) down ;;
  *)
    echo "usage: $0 up|down" >&2
    exit 2
    ;;
esac
