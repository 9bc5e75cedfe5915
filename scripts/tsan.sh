#!/bin/sh
# The ThreadSanitizer run, as root: builds the service and the unit tests with
# -fsanitize=thread in build-tsan/, then runs there the unit tests and the panel's end-to-end
# stress (concurrent saves, AdGuard Home restarts and SIGUSR1 while requests stream). A data
# race ends the test that meets it with ThreadSanitizer's report.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/tsan.sh: нужны права root (пакеты, сетевые пространства имён)" >&2
    exit 1
fi

./scripts/install-deps.sh
./scripts/build.sh tsan
ctest --preset tsan --parallel 2
