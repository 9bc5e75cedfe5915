#!/bin/bash
# The panel under every abuse at once for 20 s, judged against the goals of a 256 MB router:
# peak memory below 48 MiB, a logged-in browser answered within 1 s throughout, the
# administrator's login from another address within 2 s during password guessing, no panel
# page without a session, 400 for malformed requests and 413 for a body over the limit, the
# mark rules restored by SIGUSR1 after a flush while the attackers hold their connections, and
# a clean stop. The attacks and the checks are those of scripts/abuse-panel.sh.
exec "$(dirname "$0")/../../scripts/abuse-panel.sh" --seconds 20 "$@"
