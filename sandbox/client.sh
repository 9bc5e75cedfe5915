#!/bin/bash
# Runs things in the sandbox router's network (sandbox/topology.sh):
#
#   client.sh dig NAME [TYPE] [DIG OPTIONS...]
#                   asks the router's DNS server (the AdGuard Home stand-in at 192.0.2.1) from
#                   the LAN client, as `dig @192.0.2.1 ...`
#   client.sh fetch NAME|ADDRESS [-6]
#                   from the LAN client: resolves NAME through the router (its IPv4 address,
#                   or its IPv6 address with -6), connects to TCP port 80 of the address and
#                   prints which exit answered, e.g. "video.example 203.0.113.10: vpn"
#   client.sh shell     a shell on the LAN client
#   client.sh router COMMAND...
#                   runs COMMAND on the router (e.g. `ipset list Pelmora1st`, `ip rule`)
#
# Works inside the sandbox's namespaces (the end-to-end tests) and, as root, from the machine
# while scripts/run.sh runs: it then enters the sandbox through the pid in
# /run/pelmora-sandbox.pid. Exit status 1 when a name does not resolve or no exit answers.
set -euo pipefail

POINTER=/run/pelmora-sandbox.pid
ROUTER_DNS=192.0.2.1

die() {
  echo "client.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '2,17s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

# Inside the sandbox /opt is its own and the network description is there.
inside_sandbox() {
  mountpoint -q /opt && [[ -e /opt/var/sandbox/network.json ]]
}

on_client() {
  ip netns exec client "$@"
}

need_dig() {
  command -v dig >/dev/null || die "dig is missing (Debian package bind9-dnsutils)"
}

valid_name() {
  [[ $1 =~ ^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_.])?$ ]]
}

valid_address() {
  [[ $1 =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ || ($1 == *:* && $1 =~ ^[0-9A-Fa-f:.]+$) ]]
}

fetch() {
  local target=${1:-} type=A address answer label
  [[ $# -eq 1 || ($# -eq 2 && $2 == -6) ]] || usage
  [[ ${2:-} == -6 ]] && type=AAAA
  if valid_address "$target"; then
    address=$target
    label=$address
  elif valid_name "$target"; then
    need_dig
    address=$(on_client dig +short +time=2 +tries=2 "@$ROUTER_DNS" "$target" "$type" |
      grep -E '^[0-9A-Fa-f.:]+$' | grep -m 1 "$([[ $type == A ]] && echo '\.' || echo ':')") ||
      die "$target has no $type record"
    label="$target $address"
  else
    die "not a name or an address: $target"
  fi
  # The address travels as an argument, never as part of the script.
  answer=$(on_client timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/80" && head -n 1 <&3' _ "$address") ||
    die "no answer from $address"
  printf '%s: %s\n' "$label" "$answer"
}

main() {
  local command=${1:-}
  [[ -n $command ]] || usage
  shift
  case $command in
    dig)
      [[ $# -ge 1 ]] || usage
      need_dig
      on_client dig "@$ROUTER_DNS" "$@"
      ;;
    fetch) fetch "$@" ;;
    shell) on_client bash ;;
    router)
      [[ $# -ge 1 ]] || usage
      "$@"
      ;;
    *) usage ;;
  esac
}

[[ $# -ge 1 && $1 != -h && $1 != --help ]] || usage
if inside_sandbox; then
  main "$@"
  exit
fi
[[ $EUID -eq 0 ]] || die "needs root (it enters the sandbox's namespaces)"
[[ -s $POINTER ]] || die "no sandbox runs: start one with scripts/run.sh"
pid=$(cat "$POINTER")
# A stale pid might name another process now: the sandbox's own /opt tells.
[[ $pid =~ ^[0-9]+$ && -e /proc/$pid/root/opt/var/sandbox/network.json ]] ||
  die "no sandbox runs: start one with scripts/run.sh"
# The sandbox's pid namespace too, so that pids read inside (/var/run/pelmora.pid) are right.
exec nsenter --target "$pid" --mount --net --pid --wd="$PWD" -- "$(readlink -f "$0")" "$@"
