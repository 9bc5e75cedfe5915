#!/bin/bash
# The release test, as root on Debian 12: builds the release with scripts/release.sh (what is
# built already is reused) and runs on it
#
#   the size budget of the aarch64 executable (6,000,000 bytes: a router's storage)
#   tests/release/smoke.sh build-release/aarch64/pelmora     under qemu-aarch64-static
#   tests/release/smoke.sh build-release/x86_64/pelmora      natively
#   tests/release/package.sh build-release/aarch64/pelmora   the release's .ipk through install,
#       start, upgrade and removal with Entware's opkg; the installed aarch64 executable runs as
#       itself through a binfmt_misc of the test's own user namespace
#       (tests/release/with-aarch64-binfmt.sh)
#
# Usage: scripts/release-test.sh [--no-build] [--e2e]
#   --no-build  test what build-release/ holds
#   --e2e       also run every end-to-end scenario of tests/e2e/ on both release executables:
#               the x86_64 one natively, the aarch64 one under qemu-aarch64-static (through
#               tests/release/with-aarch64-binfmt.sh, so that it runs as itself)
set -uo pipefail
cd "$(dirname "$0")/.."

build=1
e2e=
for arg in "$@"; do
  case $arg in
    --no-build) build= ;;
    --e2e) e2e=1 ;;
    *)
      echo "usage: $0 [--no-build] [--e2e]" >&2
      exit 2
      ;;
  esac
done
if [[ $EUID -ne 0 ]]; then
  echo "scripts/release-test.sh: нужны права root (пакеты, сетевые пространства имён)" >&2
  exit 1
fi

set -e
./scripts/install-deps.sh
./scripts/install-deps.sh qemu-user-static
if [[ -n $build ]]; then ./scripts/release.sh; fi

# Entware's opkg for the package test, built from the shared folder's source.
opkg_tool=${PELMORA_OPKG_TOOL:-}
for candidate in "$opkg_tool" ../shared/tools/opkg /work/shared/tools/opkg; do
  if [[ -n $candidate && -x $candidate/build.sh ]]; then
    opkg_tool=$candidate
    break
  fi
done
[[ -x $opkg_tool/build.sh ]] || {
  echo "scripts/release-test.sh: no opkg tool (shared/tools/opkg beside the repository, /work/shared/tools/opkg or PELMORA_OPKG_TOOL)" >&2
  exit 1
}
"$opkg_tool/build.sh" build-release/opkg
shopt -s nullglob
ipks=(build-release/pelmora_*.ipk)
shopt -u nullglob
if ((${#ipks[@]} != 1)); then
  echo "scripts/release-test.sh: no single build-release/pelmora_*.ipk: build it with scripts/release.sh" >&2
  exit 1
fi
set +e

size_budget=6000000
check_size() {
  local size
  size=$(stat -c %s build-release/aarch64/pelmora) || return 1
  echo "build-release/aarch64/pelmora: $size bytes (budget $size_budget)"
  ((size <= size_budget))
}

tests=(
  check_size
  "tests/release/smoke.sh build-release/aarch64/pelmora"
  "tests/release/smoke.sh build-release/x86_64/pelmora"
  # Emulated, the service starts and answers a few times slower than natively.
  "env PELMORA_OPKG=$PWD/build-release/opkg/opkg PELMORA_IPK=${ipks[0]} E2E_TIME_SCALE=3
   tests/release/with-aarch64-binfmt.sh tests/release/package.sh build-release/aarch64/pelmora"
)
if [[ -n $e2e ]]; then
  for scenario in tests/e2e/*.sh; do
    # The sourced helpers (lib.sh, entware.sh) are not executable.
    [[ -x $scenario ]] || continue
    tests+=("$scenario build-release/x86_64/pelmora"
            "env E2E_TIME_SCALE=3 tests/release/with-aarch64-binfmt.sh $scenario build-release/aarch64/pelmora")
  done
fi

passed=0
failed=0
failures=()
for test in "${tests[@]}"; do
  started=$SECONDS
  # shellcheck disable=SC2086
  if $test; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$test")
  fi
  echo "   ($((SECONDS - started)) s: $test)"
done
for test in "${failures[@]+"${failures[@]}"}"; do echo "FAILED: $test"; done
echo "$passed passed, $failed failed"
((failed == 0))
