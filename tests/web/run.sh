#!/bin/bash
# The panel in a real browser: Debian's chromium, driven by playwright-core under Node's own
# test runner (tests/web/*.test.mjs), against the real executable in the sandbox router of the
# end-to-end tests (tests/e2e/lib.sh). Run as root: tests/web/run.sh /path/to/pelmora
#
# Before entering the namespaces it installs the test's npm packages (npm ci) when they are
# missing or older than package-lock.json. Inside them it lays out, besides what e2e_begin
# makes:
#   203.0.113.80 on lo      the test's own web servers (started by the tests): HTTPS on 443
#                           for raw.githubusercontent.com (the service's catalogue address)
#                           and lists.example, plain HTTP on 80 for lists.example
#   /etc/hosts              those two names at 203.0.113.80 (a private mount)
#   /opt/etc/ssl/certs/ca-certificates.crt
#                           a test CA made here (tests/support/test_ca.sh), which the service
#                           trusts; the servers' certificate is signed by it
# then starts the service and runs the tests, chromium included, in the same namespaces: the
# browser talks to http://127.0.0.1:2000 there and reaches nothing else.
#
# Screenshots go to web-screenshots/ beside the executable (the build directory). To run some
# of the test files only, name them in PELMORA_WEB_TESTS (e.g. "login.test.mjs").
# Exit status: 0 passed, 1 failed, 77 cannot run here (not root).
source "$(dirname "$0")/../e2e/lib.sh"
E2E_NAME=web
WEB_DIR=$(cd "$(dirname "$0")" && pwd)

if [[ -z ${PELMORA_E2E_INSIDE:-} && $EUID -eq 0 ]]; then
  for tool in node npm chromium openssl; do
    command -v "$tool" >/dev/null || fail "no $tool here: scripts/install-deps.sh installs it"
  done
  # npm ci writes node_modules/.package-lock.json: an older one means another lock file.
  if [[ ! $WEB_DIR/node_modules/.package-lock.json -nt $WEB_DIR/package-lock.json ]]; then
    step "npm ci"
    (cd "$WEB_DIR" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci failed"
  fi
fi

e2e_begin "$@"

SCREENSHOTS=$(dirname "$PELMORA")/web-screenshots
TEST_ADDRESS=203.0.113.80
TEST_HOSTS=(raw.githubusercontent.com lists.example)

step "test CA, server certificate, names and address of the test servers"
mkdir -p "$WORK/tls" "$WORK/home" "$WORK/tmp" /opt/etc/ssl/certs
"$E2E_DIR/../support/test_ca.sh" ca "$WORK/tls" web
"$E2E_DIR/../support/test_ca.sh" server "$WORK/tls" web server "${TEST_HOSTS[@]/#/DNS:}"
cp "$WORK/tls/web-ca.crt" /opt/etc/ssl/certs/ca-certificates.crt
printf '127.0.0.1 localhost\n::1 localhost\n%s %s\n' "$TEST_ADDRESS" "${TEST_HOSTS[*]}" >"$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts
ip addr add "$TEST_ADDRESS/32" dev lo

# The start-up's lists; each test file lays out its own before it begins.
cp "$SANDBOX_DIR/defaults/domain.conf" "$DOMAIN_CONF"
write_installer_password "start-up password"

start_service
wait_service_started
wait_panel_listening

step "browser tests"
mkdir -p "$SCREENSHOTS"
cd "$WEB_DIR"
read -r -a files <<<"${PELMORA_WEB_TESTS:-$(echo ./*.test.mjs)}"
status=0
env HOME="$WORK/home" TMPDIR="$WORK/tmp" \
  PANEL_URL="http://127.0.0.1:$PANEL_PORT" \
  SCREENSHOT_DIR="$SCREENSHOTS" \
  TEST_ADDRESS="$TEST_ADDRESS" TLS_DIR="$WORK/tls" \
  node --test --test-concurrency=1 --test-reporter=spec "${files[@]}" || status=$?
service_running || fail "the service ended during the browser tests"
((status == 0)) || fail "browser tests failed (node --test exit status $status)"
step "screenshots in $SCREENSHOTS"
