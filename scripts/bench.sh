#!/usr/bin/env bash
# Measures ppmscope: round trips against the virtual sensor and against libmodbus, paced
# round trips at 9600 and 19200 baud, start-up, a polling soak, and the gateway with 100
# sensors on 4 lines. Installs what is
# missing, builds Release into build-bench/ (or $BUILD_DIR) and prints the figures.
# Not part of the test suite. See bench/README.md.
#
#   bash scripts/bench.sh [--soak-seconds N] [-n N] [--rounds N] [--wire-n N] [--startup-runs N]
#                         [--gateway-seconds N]
#                         [--only compare|cli|wire|scan|startup|network|listen|modbus-server|soak|charts|gateway|floods]
set -euo pipefail
cd "$(dirname "$0")/.."

soak_seconds=600   # "循环" soak; the default is ten minutes
n=20000            # round trips per run of the unpaced comparison
rounds=3           # runs of each side, alternating
wire_n=300         # round trips per paced setting
startup_runs=20
gateway_seconds=60 # each of the gateway's three runs
only=""
while [ $# -gt 0 ]; do
    case "$1" in
    --soak-seconds) soak_seconds=$2; shift 2 ;;
    -n) n=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --wire-n) wire_n=$2; shift 2 ;;
    --startup-runs) startup_runs=$2; shift 2 ;;
    --gateway-seconds) gateway_seconds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

bash scripts/deps.sh libmodbus-dev hyperfine qt6-charts-dev libqt6opengl6-dev mosquitto-clients
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPPM_BENCH=ON >/dev/null
ninja -C "$BUILD_DIR" ppmscope-bench ppmscope-chartbench ppmscope ppmscope-sim ppmscope-cli \
    ppmscope-gateway >/dev/null

bench=$BUILD_DIR/bench/ppmscope-bench
app=$BUILD_DIR/src/app/ppmscope
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

run() { [ -z "$only" ] || [ "$only" = "$1" ]; }
# A part that went wrong (a lost reply, a failed start) is reported and the rest still runs.
status=0
part() { "$@" || { status=1; echo "(this part reported a failure)"; }; echo; }

echo "== Machine"
echo "cpus $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
     "RAM $(free -g | awk '/^Mem:/ {print $2}') GiB, kernel $(uname -r)," \
     "Qt $(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null)," \
     "libmodbus $(pkg-config --modversion libmodbus 2>/dev/null || echo none)"
echo "load: $(uptime | sed 's/.*load average/load average/')"
echo

if run compare; then part "$bench" compare -n "$n" --rounds "$rounds" --phases; fi
if run cli; then part "$bench" cli -n "$n" --rounds "$rounds"; fi
if run wire; then part "$bench" wire -n "$wire_n" --phases; fi
if run scan; then part "$bench" scan --rounds "$rounds"; fi
if run startup; then
    part "$bench" startup --runs "$startup_runs"
    if command -v hyperfine >/dev/null; then
        # The real program has no "shown" signal; --help ends it once it is loaded and the
        # options are parsed, before the QApplication (and its platform plugin) exists.
        part hyperfine -N --warmup 3 --runs 30 --style basic "$app --help"
    fi
fi
if run network; then part "$bench" network -n 1000 --rounds "$rounds"; fi
if run listen; then part "$bench" listen -n 30000 --rounds "$rounds"; fi
if run modbus-server; then part "$bench" modbus-server -n 2000 --rounds "$rounds"; fi
if run soak; then part "$bench" soak --seconds "$soak_seconds"; fi
if run floods; then part "$bench" floods --seconds 10; fi
if run charts; then part "$BUILD_DIR/bench/charts/ppmscope-chartbench" 15; fi
# Debian's own interpreter: the script needs nothing beyond its standard library.
if run gateway; then part /usr/bin/python3 bench/gateway_bench.py "$BUILD_DIR" --seconds "$gateway_seconds"; fi
exit "$status"
