#!/bin/bash
# The main window's soak against the libmodbus poller at the same period, in alternating rounds
# (the side that runs first changes every round), and the medians of what each round gives:
# CPU of one core, the ratio to the peer of the same round, send to shown against the peer's
# read.
#   bash bench/soak_against_peer.sh [BUILD_DIR] [SECONDS] [ROUNDS] [extra soak options...]
# e.g. bash bench/soak_against_peer.sh build 30 5, or ... build 30 5 --monitor
set -euo pipefail
build=${1:-build-bench}
seconds=${2:-30}
rounds=${3:-5}
shift $(($# < 3 ? $# : 3))
bench=$build/bench/ppmscope-bench
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

soak() { # side: peer or window
    local side=$1
    echo "round $r $side load $(cut -d' ' -f1 /proc/loadavg)"
    if [ "$side" = peer ]; then
        "$bench" soak --seconds "$seconds" --peer
    else
        "$bench" soak --seconds "$seconds" --main-window "$@"
    fi 2>&1 | grep -E '^(reply latency|CPU \((tool|peer)|replies lost|reads ok)' || true
}

for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then order="peer window"; else order="window peer"; fi
    for side in $order; do soak "$side" "$@" | tee -a "$log"; done
done

awk '
    /^round/ { side = $3; round = $2; load[round " " side] = $5 }
    /^reply latency/ { for (i = 1; i <= NF; ++i) if ($i == "p50") p50[round " " side] = $(i + 1) }
    /^CPU/ { for (i = 1; i <= NF; ++i) if ($i == "%") cpu[round " " side] = $(i - 1) }
    function median(a, n,   i, j, t) {
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
        print ""
        print "round  load peer/window  CPU peer  window  ratio  p50 peer  send to shown  ratio"
        for (r = 1; r <= '"$rounds"'; ++r) {
            pk = r " peer"; wk = r " window"
            if (!(pk in cpu) || !(wk in cpu) || cpu[pk] <= 0 || p50[pk] <= 0) continue
            ++n
            ratio[n] = cpu[wk] / cpu[pk]; lat[n] = p50[wk] / p50[pk]
            pc[n] = cpu[pk]; wc[n] = cpu[wk]; pl[n] = p50[pk]; wl[n] = p50[wk]
            printf "%5d  %5s / %-6s  %7.2f %%  %5.2f %%  %4.2fx  %6.3f ms  %9.3f ms  %5.2f\n",
                   r, load[pk], load[wk], cpu[pk], cpu[wk], ratio[n], p50[pk], p50[wk], lat[n]
        }
        if (n == 0) { print "no complete round"; exit 1 }
        printf "median               %7.2f %%  %5.2f %%  %4.2fx  %6.3f ms  %9.3f ms  %5.2f\n",
               median(pc, n), median(wc, n), median(ratio, n), median(pl, n), median(wl, n),
               median(lat, n)
    }' "$log"
