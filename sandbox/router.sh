#!/bin/bash
# The sandbox router with the service: the first process of the router's own mount, network
# and pid namespaces. scripts/run.sh starts it as
#   unshare --mount --net --pid --fork --kill-child --mount-proc sandbox/router.sh WORK PELMORA
# with WORK a private directory of the machine (it gets opt/, run/, panel.sock and the file
# ready once this script handles signals) and PELMORA the service's executable.
#
# It lays out the router that the service expects (layout.sh: /opt and /var/run from WORK,
# br0, the stand-ins of sandbox/ first in PATH, the RCI stand-in on 127.0.0.1:79), the default
# lists of sandbox/defaults/ and a panel password file with a new random password, which it
# prints; brings up the network of topology.sh; relays the panel's port 2000 to WORK/panel.sock; and
# runs the service in the foreground of the sandbox, its console log on this script's output.
#
# SIGTERM (scripts/run.sh turns a Ctrl-C into it; SIGINT counts too where it is not ignored,
# as it is for a background job of a script) stops the service with SIGTERM; when the service
# has ended, for whatever reason, AdGuard Home, the RCI stand-in, the relay and the network are taken down, the mounts
# are undone and the script ends with the service's exit status.
set -euo pipefail
umask 022

# shellcheck source=sandbox/layout.sh
source "$(dirname "${BASH_SOURCE[0]}")/layout.sh"
PASSWORD_FILE=/opt/etc/AdGuardHome/pmlogin.scrt

die() {
  echo "router.sh: $*" >&2
  exit 1
}

[[ $# -eq 2 ]] || die "usage: $0 WORK_DIR PELMORA"
[[ $$ -eq 1 ]] || die "not the first process of its own namespaces (see scripts/run.sh)"
WORK=$1
PELMORA=$2
[[ -d $WORK/opt && -d $WORK/run ]] || die "$WORK lacks opt/ and run/"
[[ -x $PELMORA ]] || die "no executable at $PELMORA"

STOP=
TOLD=
SERVICE_PID=
RCI_PID=
RELAY_PID=

# A signal before the service runs only keeps it from starting. A stop may be asked for
# more than once: the service is told once.
on_signal() {
  STOP=1
  if [[ -n $SERVICE_PID && -z $TOLD ]] && alive "$SERVICE_PID"; then
    TOLD=1
    kill -TERM "$SERVICE_PID"
  fi
}

teardown() {
  local status=$?
  trap - EXIT INT TERM
  set +e
  if [[ -n $SERVICE_PID ]] && alive "$SERVICE_PID"; then
    kill -TERM "$SERVICE_PID"
    wait "$SERVICE_PID"
  fi
  [[ -x $ADGUARD_SCRIPT ]] && "$ADGUARD_SCRIPT" stop >/dev/null
  for pid in $RELAY_PID $RCI_PID; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  mountpoint -q /opt && "$SANDBOX_DIR/topology.sh" down
  mountpoint -q /var/run && umount /var/run
  mountpoint -q /opt && umount /opt
  echo "Sandbox router stopped."
  exit "$status"
}

trap on_signal INT TERM
trap teardown EXIT
# scripts/run.sh passes signals on from here: until now this process ignored them.
: >"$WORK/ready"

sandbox_layout "$WORK"
cp "$SANDBOX_DIR/defaults/domain.conf" "$SANDBOX_DIR/defaults/ip.list" /opt/etc/AdGuardHome/
password=$(python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
# The installer's form: the password's bytes in Base64.
(umask 077 && printf '%s' "$password" | base64 >"$PASSWORD_FILE")

"$SANDBOX_DIR/topology.sh" up

setsid "$SANDBOX_DIR/relay.py" --listen "unix:$WORK/panel.sock" --connect tcp:127.0.0.1:2000 \
  </dev/null 2>>"$SANDBOX_STATE_DIR/relay.log" &
RELAY_PID=$!
sandbox_start_rci "$SANDBOX_STATE_DIR/rci.log" || die "the RCI stand-in does not answer on port 79"

[[ -z $STOP ]] || exit 0
cat <<EOF
Sandbox router is up.
  Panel:     http://127.0.0.1:2000   password: $password
  LAN:       client 192.0.2.2 behind the router's br0 192.0.2.1; exits "wan" and "vpn"
  Lists:     /opt/etc/AdGuardHome/domain.conf, ip.list (policy Pelmora1st: video.example,
             203.0.113.128/25, 2001:db8:99:100::/56)
  Try:       sudo sandbox/client.sh dig video.example
             sudo sandbox/client.sh fetch video.example
             sudo sandbox/client.sh fetch plain.example
             sudo sandbox/client.sh router ipset list Pelmora1st
  Stop:      Ctrl-C
Console log of the service:
EOF

# A session of its own, so that a Ctrl-C at the terminal reaches this script only, which
# turns it into SIGTERM; SIGINT back at its default action, which a background job lacks.
setsid env --default-signal=INT,QUIT "$PELMORA" </dev/null &
SERVICE_PID=$!
[[ -z $STOP ]] || on_signal
while alive "$SERVICE_PID"; do
  wait "$SERVICE_PID" || true
done
status=0
wait "$SERVICE_PID" || status=$?
echo "The service ended with status $status."
exit "$status"
