#!/usr/bin/env bash
# Builds the whole project and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs every test under them. Fails on any test failure, leak or
# sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan}

bash scripts/deps.sh

start=$SECONDS
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPPM_SANITIZE=ON >/dev/null
ninja -C "$BUILD_DIR" -j"$(nproc)"
built=$((SECONDS - start))

# Reports go to files, one per process: a program a test starts (the window, the simulator)
# may have its stderr swallowed by that test, and its report must count all the same.
reports_dir="$PWD/$BUILD_DIR/sanitizer-reports"
rm -rf "$reports_dir"
mkdir -p "$reports_dir"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports_dir/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports_dir/ubsan"
export QT_QPA_PLATFORM=offscreen

log="$BUILD_DIR/sanitize-ctest.log"
status=0
start=$SECONDS
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)") >"$log" 2>&1 || status=$?
ran=$((SECONDS - start))
reports=$(find "$reports_dir" -type f | wc -l)
summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no test summary")
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then
    grep -E '\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|FAIL!' "$log" | head -20 || true
    for report in "$reports_dir"/*; do
        [ -f "$report" ] || continue
        echo "--- $report"
        head -30 "$report"
    done
    echo "sanitize: FAILED ($summary; $reports sanitizer report(s)); build ${built}s, tests ${ran}s; log: $log"
    exit 1
fi
echo "sanitize: ok ($summary under ASan+UBSan, no sanitizer reports); build ${built}s, tests ${ran}s"
