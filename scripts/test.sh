#!/bin/sh
# Runs every test on a fresh Debian 12 machine, as root: installs what is missing, builds
# the service and the tests (at -O3, and again with AddressSanitizer and
# UndefinedBehaviorSanitizer), then runs the unit tests and the end-to-end tests of the real
# executable in private namespaces, the unit tests of the sanitizer build, and each fuzz target
# for 30 s, two at a time. It prints the time of each stage.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/test.sh: нужны права root (пакеты, сетевые пространства имён)" >&2
    exit 1
fi

started=$(date +%s)
stage() { echo "scripts/test.sh: $(($(date +%s) - started)) s: $*"; }

./scripts/install-deps.sh
# The fuzz targets' compiler (scripts/fuzz.sh).
./scripts/install-deps.sh clang-19 libclang-rt-19-dev

stage "installed"
./scripts/build.sh default
stage "built at -O3"

# The end-to-end and browser tests mostly wait on the service: the sanitizer build and then the
# fuzz targets compile meanwhile at the lowest priority, so that the tests keep the processor
# when they want it.
sanitize_log=build/sanitize-build.log
(nice -n 19 ./scripts/build.sh sanitize && nice -n 19 ./scripts/build.sh fuzz) >"$sanitize_log" 2>&1 &
sanitize_build=$!

# Each end-to-end scenario runs in namespaces of its own, so they run side by side, with twice
# the usual time to wait for each step; the ones that judge response times run alone
# (tests/CMakeLists.txt).
tests_status=0
E2E_TIME_SCALE=2 ctest --preset default --output-on-failure --parallel 3 || tests_status=$?
stage "unit, end-to-end and browser tests done"

build_status=0
wait "$sanitize_build" || build_status=$?
if [ "$build_status" -ne 0 ]; then
    cat "$sanitize_log" >&2
    echo "scripts/test.sh: the sanitizer or fuzz build failed (log: $sanitize_log)" >&2
    exit 1
fi
stage "sanitizer and fuzz builds done"
[ "$tests_status" -eq 0 ] || exit "$tests_status"

# The end-to-end tests already ran on the -O3 build; the sanitizer run covers the units.
ctest --preset sanitize --output-on-failure --parallel 2 --label-exclude "^(e2e|web)$"
stage "sanitizer unit tests done"

# Fuzz targets, built above with clang 19: each runs 30 s with a fixed seed (scripts/fuzz.sh).
./scripts/fuzz.sh --quick
stage "fuzz targets done"
