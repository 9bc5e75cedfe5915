#!/bin/sh
# Builds the fuzz targets (clang 19 with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; preset "fuzz", folder build-fuzz) and runs each over its seed
# corpus in fuzz/corpus/<target>/. As root it first installs the compiler when missing.
#
# Usage: scripts/fuzz.sh [--quick | --long] [target...]
#   --quick  30 s per target with a fixed seed, from the seed corpus alone (the test command)
#   --long   10 minutes per target (FUZZ_SECONDS overrides), going on from the inputs that
#            earlier long runs found (build-fuzz/found/<target>/); then the web client's rules
#            (tests/web/unit/rules.fuzz.test.mjs) as long
# The targets run side by side, as many at a time as there are processors (FUZZ_JOBS overrides).
# A crash or failed property is saved as build-fuzz/crashes/<target>/crash-*; the script then
# ends with status 1 after running the other targets. Keep such an input in the seed corpus
# once the fault is fixed.
set -eu
cd "$(dirname "$0")/.."

mode=quick
case "${1:-}" in
    --quick) shift ;;
    --long) mode=long; shift ;;
esac
if [ "$mode" = quick ]; then seconds="${FUZZ_SECONDS:-30}"; else seconds="${FUZZ_SECONDS:-600}"; fi
targets="${*:-domain_conf_document domain_conf_text ip_list request_fields save_json http_request}"

if ! command -v clang++-19 >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "scripts/fuzz.sh: нет clang++-19; установите его от root: scripts/install-deps.sh clang-19 libclang-rt-19-dev" >&2
        exit 1
    fi
    ./scripts/install-deps.sh clang-19 libclang-rt-19-dev
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

for target in $targets; do
    if [ ! -x "build-fuzz/fuzz/fuzz_$target" ] || [ ! -d "fuzz/corpus/$target" ]; then
        echo "scripts/fuzz.sh: нет цели $target (build-fuzz/fuzz/fuzz_$target, fuzz/corpus/$target)" >&2
        exit 2
    fi
done

# Runs one target and writes its summary line to build-fuzz/<target>.result; status 1 when it
# found something.
run_target() {
    target=$1
    found="build-fuzz/found/$target"
    crashes="build-fuzz/crashes/$target"
    # A quick run starts from the seeds alone, so that every run of the test command is alike.
    if [ "$mode" = quick ]; then rm -rf "$found"; fi
    mkdir -p "$found" "$crashes"
    log="build-fuzz/$target.log"
    # The first folder takes the new inputs; the seed corpus in the repository stays as it is.
    if "build-fuzz/fuzz/fuzz_$target" -seed=1 -max_total_time="$seconds" -timeout=90 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$found" "fuzz/corpus/$target" >"$log" 2>&1; then
        result=ok
    else
        result="FAILED (см. $log)"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "fuzz $target: $result, ${runs:-?} runs in ${seconds} s (${per_second:-?}/s), $coverage" \
        >"build-fuzz/$target.result"
    if [ "$result" != ok ]; then
        grep -m 5 -E 'property failed|ERROR|SUMMARY' "$log" >>"build-fuzz/$target.result" || true
        return 1
    fi
}

# One target per processor at a time: each fuzzer is a single process.
parallel="${FUZZ_JOBS:-$(nproc)}"
status=0
set -- $targets
while [ $# -gt 0 ]; do
    batch=
    while [ $# -gt 0 ] && [ "$(echo $batch | wc -w)" -lt "$parallel" ]; do
        run_target "$1" &
        batch="$batch $!:$1"
        shift
    done
    for job in $batch; do
        wait "${job%%:*}" || status=1
        cat "build-fuzz/${job#*:}.result"
    done
done

# The web client's rules have their own fuzz loop in Node; ctest's web.rules runs it for 10 s
# with the other rule tests, a long run gives it the same time as each target.
if [ "$mode" = long ]; then
    if FUZZ_SECONDS="$seconds" node --test tests/web/unit/rules.fuzz.test.mjs >build-fuzz/rules.log 2>&1; then
        echo "fuzz rules (Node): ok in ${seconds} s"
    else
        echo "fuzz rules (Node): FAILED (см. build-fuzz/rules.log)"
        status=1
    fi
fi
exit $status
