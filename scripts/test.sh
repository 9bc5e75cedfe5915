#!/bin/sh
# Runs every test on a fresh Debian 12 machine, as root: installs what is missing, builds
# the service and the tests (also with AddressSanitizer and UndefinedBehaviorSanitizer),
# then runs the unit tests and the end-to-end tests of the real executable in private
# namespaces.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/test.sh: нужны права root (пакеты, сетевые пространства имён)" >&2
    exit 1
fi

./scripts/install-deps.sh

./scripts/build.sh default
ctest --preset default --output-on-failure

./scripts/build.sh sanitize
# The end-to-end tests already ran on the release build; the sanitizer run covers the units.
ctest --preset sanitize --output-on-failure --label-exclude "^(e2e|web)$"

# Fuzz targets: built with clang 19 and run 30 s each with a fixed seed (scripts/fuzz.sh).
./scripts/fuzz.sh --quick
