# shellcheck shell=bash
# The router that the service expects at its fixed paths, for the local run (router.sh) and
# the end-to-end tests (tests/e2e/lib.sh); sourced, never run. The caller is root in mount and
# network namespaces of its own, and sets up its own teardown.
#   /opt and /var/run       WORK/opt and WORK/run, bind-mounted
#   lo, br0                 up; br0 (a bridge) holds 192.0.2.1/24
#   /opt/etc/init.d/S99adguardhome   the AdGuard Home stand-in
#   PATH                    sandbox/bin first, so the service runs the ndmc stand-in
#   127.0.0.1:79            the RCI stand-in, started by sandbox_start_rci

SANDBOX_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SANDBOX_STATE_DIR=/opt/var/sandbox
ADGUARD_SCRIPT=/opt/etc/init.d/S99adguardhome
export PELMORA_SANDBOX_STATE=$SANDBOX_STATE_DIR/router.json
export PYTHONDONTWRITEBYTECODE=1
# shellcheck source=sandbox/alive.sh
source "$SANDBOX_DIR/alive.sh"

# Called as a plain command, so that the caller's set -e stops at the first failing step.
sandbox_layout() {
  local work=$1
  mount --bind "$work/opt" /opt
  # /var/run is a symbolic link to /run on Debian: the mount lands on /run.
  mount --bind "$work/run" /var/run
  touch /var/run/.sandbox-probe
  if [[ ! -e $work/run/.sandbox-probe ]]; then
    echo "sandbox layout: /var/run is not $work/run after the bind mount" >&2
    return 1
  fi
  rm /var/run/.sandbox-probe

  ip link set lo up
  ip link add br0 type bridge
  ip addr add 192.0.2.1/24 dev br0
  ip link set br0 up

  mkdir -p /opt/etc/AdGuardHome /opt/etc/init.d "$SANDBOX_STATE_DIR"
  ln -s "$SANDBOX_DIR/adguardhome/S99adguardhome" "$ADGUARD_SCRIPT"
  export PATH="$SANDBOX_DIR/bin:$PATH"
  if [[ $(command -v ndmc) != "$SANDBOX_DIR/bin/ndmc" ]]; then
    echo "sandbox layout: ndmc is $(command -v ndmc), not the stand-in in $SANDBOX_DIR/bin" >&2
    return 1
  fi
}

sandbox_port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Starts the RCI stand-in (RCI_PID) in a session of its own (a Ctrl-C at the terminal is for
# the caller to handle), its complaints appended to LOG; waits up to SECONDS (default 5) for it
# to answer on port 79 and fails when it does not.
sandbox_start_rci() {
  local log=$1 seconds=${2:-5} deadline
  setsid "$SANDBOX_DIR/rci_server.py" --state "$PELMORA_SANDBOX_STATE" </dev/null 2>>"$log" &
  # shellcheck disable=SC2034 # for the caller's teardown
  RCI_PID=$!
  deadline=$((SECONDS + seconds))
  until sandbox_port_open 79; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
