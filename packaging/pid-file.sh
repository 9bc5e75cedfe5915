# shellcheck shell=sh
# What the init script and the netfilter hook know of the service's processes; sourced from
# /opt/lib/pelmora/pid-file.sh, never run. POSIX sh: BusyBox's ash on the router, dash, bash.
# Names that start with an underscore are this file's own scratch variables.

# Alive: its status reads, with a state other than zombie (ended, but its parent may not have
# reaped it yet) or dead. A status that cannot be read belongs to no live process: while a
# process is reaped, its status file may still be there for a moment and fail to read.
alive() {
  grep -q '^State:[[:space:]]*[^ZX[:space:]]' "/proc/$1/status" 2>/dev/null
}

# The process number that FILE holds (blanks dropped); fails when it holds none.
pid_from_file() {
  _pid=$(tr -d ' \t\r\n' 2>/dev/null <"$1") || return 1
  case $_pid in '' | *[!0-9]*) return 1 ;; esac
  echo "$_pid"
}

# The pid of the live pelmora process that PID file FILE names; fails when there is none (a
# stale file names an ended process, or a number that another program has taken since).
pelmora_pid() {
  _pid=$(pid_from_file "$1") || return 1
  alive "$_pid" || return 1
  [ "$(cat "/proc/$_pid/comm" 2>/dev/null)" = pelmora ] || return 1
  echo "$_pid"
}
