#!/bin/bash
# The service catalogue with a name server that never answers: each of the three attempts
# ends at its own time limit of 5 s, so the panel answers the built-in catalogue in about 15 s,
# not after waiting out the system's resolver at every attempt.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

# A name server that takes every query and answers none: the resolver waits 10 s per query,
# longer than an attempt may take. Started outside this shell's jobs, so that the end of the
# scenario does not wait for it; the scenario's PID namespace takes it down.
(python3 -c 'import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.53", 53))
time.sleep(3600)' &)
printf 'nameserver 127.0.0.53\noptions timeout:10 attempts:1\n' >"$WORK/resolv.conf"
mount --bind "$WORK/resolv.conf" /etc/resolv.conf

write_two_policy_lists
write_installer_password "catalogue"
start_service
wait_service_started
wait_panel_listening
token=$(panel_login catalogue)

step "GET /load-services with a silent name server"
started=$SECONDS
http -H "Cookie: authenticated=$token" "http://127.0.0.1:$PANEL_PORT/load-services"
elapsed=$((SECONDS - started))
assert_answer "/load-services" 200 "application/json" "$(builtin_catalogue_answer)"$'\n'
((elapsed >= 14 && elapsed <= 20)) || fail "/load-services answered after ${elapsed}s, expected about 15s"

stop_service TERM
assert_text "exit status" 0 "$SERVICE_STATUS"
