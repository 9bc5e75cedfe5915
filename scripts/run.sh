#!/bin/bash
# Runs the service on a sandbox router on this machine: as root, on Debian 12.
#
# Installs what is missing (scripts/install-deps.sh), builds build/pelmora, then starts
# sandbox/router.sh in new mount, network and pid namespaces: the router with the service,
# its stand-ins and default lists, a LAN client, an upstream name server and the exits "wan"
# and "vpn" (sandbox/topology.sh). The panel's port 2000 of the router is published at
# http://127.0.0.1:2000 on this machine through sandbox/relay.py. The service's console log
# streams here; sandbox/client.sh reaches into the sandbox meanwhile.
#
# Ctrl-C (SIGINT) or SIGTERM stops the service with SIGTERM and removes every namespace,
# mount, process and file that the run made. Exit status: the service's.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
POINTER=/run/pelmora-sandbox.pid
PORT=2000

die() {
  echo "scripts/run.sh: $*" >&2
  exit 1
}

[[ $EUID -eq 0 ]] || die "needs root (packages, namespaces, netfilter): sudo $0"

# A Ctrl-C from here on is never lost: before the sandbox exists it keeps it from starting.
STOP=
trap 'STOP=1' INT TERM

./scripts/install-deps.sh
./scripts/build.sh

if [[ -s $POINTER ]] && [[ -e /proc/$(cat "$POINTER")/root/opt/var/sandbox/network.json ]]; then
  die "a sandbox router runs already (pid $(cat "$POINTER"))"
fi
[[ -z $(ss -Hltn "sport = :$PORT") ]] || die "port $PORT is taken on this machine"

WORK=
RELAY_PID=
UNSHARE_PID=
INNER_PID=

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  set +e
  if [[ -n $UNSHARE_PID ]] && kill -0 "$UNSHARE_PID" 2>/dev/null; then
    # Only on a failure of this script: unshare's --kill-child takes the sandbox down.
    kill -KILL "$UNSHARE_PID"
    wait "$UNSHARE_PID" 2>/dev/null
  fi
  if [[ -n $RELAY_PID ]]; then
    kill "$RELAY_PID" 2>/dev/null
    wait "$RELAY_PID" 2>/dev/null
  fi
  [[ -n $INNER_PID && $(cat "$POINTER" 2>/dev/null) == "$INNER_PID" ]] && rm -f "$POINTER"
  [[ -n $WORK ]] && rm -rf "$WORK"
  exit "$status"
}

# Until the sandbox has set up its handlers it ignores signals (the first process of a pid
# namespace does): a stop asked for before then is passed on once it is ready.
forward_stop() {
  STOP=1
  [[ -n $INNER_PID ]] && kill -TERM "$INNER_PID" 2>/dev/null
  return 0
}

trap cleanup EXIT
trap forward_stop INT TERM
[[ -z $STOP ]] || exit 130

WORK=$(mktemp -d /tmp/pelmora-sandbox.XXXXXX)
mkdir "$WORK/opt" "$WORK/run"

# In a session of its own, so that a Ctrl-C at the terminal leaves it to cleanup().
setsid sandbox/relay.py --listen "tcp:127.0.0.1:$PORT" --connect "unix:$WORK/panel.sock" \
  </dev/null &
RELAY_PID=$!

unshare --mount --net --pid --fork --kill-child --mount-proc \
  bash sandbox/router.sh "$WORK" "$REPO/build/pelmora" &
UNSHARE_PID=$!

# The sandbox's first process, as this machine numbers it, is the child of unshare; it
# creates WORK/ready once it handles signals.
inner=
for _ in $(seq 200); do
  kill -0 "$UNSHARE_PID" 2>/dev/null || break
  if [[ -z $inner ]]; then
    inner=$(cat "/proc/$UNSHARE_PID/task/$UNSHARE_PID/children" 2>/dev/null || true)
    inner=${inner%% *}
  fi
  [[ -n $inner && -e $WORK/ready ]] && break
  sleep 0.05
done
if [[ -n $inner && -e $WORK/ready ]]; then
  INNER_PID=$inner
  echo "$INNER_PID" >"$POINTER"
  [[ -z $STOP ]] || forward_stop
elif kill -0 "$UNSHARE_PID" 2>/dev/null; then
  die "the sandbox did not start"
fi

status=0
while kill -0 "$UNSHARE_PID" 2>/dev/null; do
  status=0
  wait "$UNSHARE_PID" || status=$?
done
UNSHARE_PID=
exit "$status"
