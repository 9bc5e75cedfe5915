#!/bin/sh
# Builds build/pelmora (and the unit tests), or another preset's tree.
# Usage: scripts/build.sh [default|sanitize|fuzz|tsan]
set -eu
cd "$(dirname "$0")/.."
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
