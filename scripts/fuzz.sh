#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs each for a
# bounded time on a scratch copy of its seed corpus in fuzz/corpus/.
#   scripts/fuzz.sh [seconds-per-target]      (default 60)
# Fails on any crash, leak, timeout or sanitizer report; the input that did it is kept
# under build-fuzz/findings/. FUZZ_TARGETS="fuzz_commset ..." runs a subset.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
TARGETS=${FUZZ_TARGETS:-"fuzz_oncomm fuzz_commset fuzz_commports fuzz_simframing"}

bash scripts/deps.sh clang libclang-rt-14-dev

start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPPM_FUZZ=ON >/dev/null
# shellcheck disable=SC2086
ninja -C "$BUILD_DIR" -j"$(nproc)" $TARGETS
echo "fuzz: targets built in $((SECONDS - start))s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

work="$BUILD_DIR/fuzz-run"
findings="$BUILD_DIR/findings"
mkdir -p "$findings"
failed=0
for target in $TARGETS; do
    corpus="$work/$target"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    # The fuzzer adds what it finds to its first corpus directory: a scratch copy, so
    # the committed seeds stay as they are.
    cp fuzz/corpus/"$target"/* "$corpus"/
    log="$work/$target.log"
    seeds=$(find "$corpus" -type f | wc -l)
    status=0
    "$BUILD_DIR/fuzz/$target" "$corpus" -max_total_time="$SECONDS_PER_TARGET" -timeout=25 \
        -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    grown=$(find "$corpus" -type f | wc -l)
    # A sanitizer that reports and carries on would not change the exit status.
    if [ "$status" -ne 0 ] ||
        grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|property broken' "$log"; then
        failed=1
        what=$(grep -m1 -oE 'ERROR: [A-Za-z]+: [a-z-]+|runtime error: .*|property broken: .*' "$log" || true)
        artifact=$(grep -m1 -o "Test unit written to .*" "$log" | sed 's/Test unit written to //' || true)
        echo "$target: FAILED (exit $status) ${what:-see log}; input: ${artifact:-none}; log: $log"
    else
        echo "$target: ok, ${runs:-?} runs in ${SECONDS_PER_TARGET}s, coverage ${cov:-?}, corpus $seeds -> $grown"
    fi
done
echo "fuzz: $([ "$failed" -eq 0 ] && echo ok || echo FAILED), $((SECONDS - start))s in all"
exit "$failed"
