#!/bin/sh
# Builds build/pelmora (and the unit tests). Usage: scripts/build.sh [default|sanitize]
set -eu
cd "$(dirname "$0")/.."
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
