#!/bin/bash
# The release test, as root on Debian 12: builds the release with scripts/release.sh (what is
# built already is reused) and runs on it
#
#   tests/release/smoke.sh build-release/aarch64/pelmora    under qemu-aarch64-static
#   tests/release/smoke.sh build-release/x86_64/pelmora     natively
#   tests/release/package.sh build-release/x86_64/pelmora   the .ipk, its layout and its scripts
#
# Usage: scripts/release-test.sh [--no-build] [--e2e]
#   --no-build  test what build-release/ holds
#   --e2e       also run every end-to-end scenario of tests/e2e/ on both release executables:
#               the x86_64 one natively, the aarch64 one under qemu-aarch64-static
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
missing=()
for package in busybox qemu-user-static; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [[ -n $build ]]; then ./scripts/release.sh; fi
set +e

tests=(
  "tests/release/smoke.sh build-release/aarch64/pelmora"
  "tests/release/smoke.sh build-release/x86_64/pelmora"
  "tests/release/package.sh build-release/x86_64/pelmora"
)
if [[ -n $e2e ]]; then
  # The scenarios start the executable they are given: for the aarch64 one, a script that runs
  # it under the emulator in the same process.
  wrapper_dir=$(mktemp -d -t aarch64-under-qemu.XXXXXX)
  trap 'rm -rf "$wrapper_dir"' EXIT
  printf '#!/bin/sh\nexec %s %s "$@"\n' "$(command -v qemu-aarch64-static)" \
    "$PWD/build-release/aarch64/pelmora" >"$wrapper_dir/pelmora"
  chmod 755 "$wrapper_dir" "$wrapper_dir/pelmora"
  for scenario in tests/e2e/*.sh; do
    [[ $scenario == */lib.sh ]] && continue
    # Emulated, the service starts and answers a few times slower than natively.
    tests+=("$scenario build-release/x86_64/pelmora"
            "env E2E_TIME_SCALE=3 $scenario $wrapper_dir/pelmora")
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
