# shellcheck shell=sh
# Whether a process lives: sourced by the sandbox's scripts and the end-to-end tests, never
# run. POSIX sh, as the AdGuard Home stand-in runs under /bin/sh.

# A zombie has ended too: its parent (often a namespace's first process, busy with something
# else) may not have reaped it yet. _state is this file's own scratch variable.
alive() {
  _state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) &&
    [ -n "$_state" ] && [ "$_state" != Z ]
}
