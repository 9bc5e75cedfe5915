#!/bin/bash
# Runs a command in which 64-bit ARM executables run as themselves under qemu-aarch64-static:
#
#   tests/release/with-aarch64-binfmt.sh COMMAND [ARGUMENT...]     (as root)
#
# The command runs as root of a new user namespace, with a binfmt_misc mounted there. Since
# Linux 6.7 such a mount is the namespace's own instance: the emulator is registered in it
# only, and the machine's binfmt_misc is never touched. With the flag F the kernel opens the
# emulator at registration, so it runs whatever the mounts of the command look like. An
# executable started by its path keeps its own name as the process name (/proc/PID/comm),
# which a wrapper script that execs the emulator would not.
#
# Every user and group id maps to itself, and setgroups stays allowed: programs of the
# sandbox that change their groups (dnsmasq) work as they do outside.
set -euo pipefail

die() {
  echo "with-aarch64-binfmt: $*" >&2
  exit 1
}

(($# > 0)) || {
  echo "usage: $0 COMMAND [ARGUMENT...]" >&2
  exit 2
}

if [[ -z ${PELMORA_BINFMT_INSIDE:-} ]]; then
  ((EUID == 0)) || die "needs root"
  qemu=$(command -v qemu-aarch64-static) || die "qemu-aarch64-static is missing (Debian package qemu-user-static)"
  # The new namespace's process waits until its id maps are written from here.
  PELMORA_BINFMT_INSIDE=$qemu unshare --user --mount --propagation private bash -c '
    until [[ -n $(</proc/self/uid_map) && -n $(</proc/self/gid_map) ]]; do sleep 0.01; done
    exec bash "$@"' bash "$0" "$@" &
  child=$!
  own=$(readlink /proc/self/ns/user)
  tries=0
  while [[ $(readlink "/proc/$child/ns/user" 2>/dev/null || echo "$own") == "$own" ]]; do
    ((++tries < 500)) || die "unshare did not make a user namespace"
    sleep 0.01
  done
  echo '0 0 4294967295' >"/proc/$child/uid_map"
  echo '0 0 4294967295' >"/proc/$child/gid_map"
  status=0
  wait "$child" || status=$?
  exit "$status"
fi

binfmt=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc "$binfmt" ||
  die "cannot mount a binfmt_misc of this user namespace on $binfmt (Linux 6.7 or newer needed; this is $(uname -r))"
# The ELF header of a 64-bit little-endian AArch64 executable, fixed or position-independent
# (e_type 2 or 3).
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s\n' ":pelmora-aarch64:M::$magic:$mask:$PELMORA_BINFMT_INSIDE:F" >"$binfmt/register" ||
  die "registering $PELMORA_BINFMT_INSIDE in the namespace's binfmt_misc failed"
unset PELMORA_BINFMT_INSIDE
exec "$@"
