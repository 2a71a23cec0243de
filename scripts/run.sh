#!/usr/bin/env bash
# Installs what is missing, builds, and launches ppmscope against its built-in virtual sensor.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || extra=(xvfb xauth)
bash scripts/deps.sh "${extra[@]}"
# Only the programs (the target "programs"); scripts/test.sh builds the tests.
bash scripts/build.sh programs
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/src/app/ppmscope --simulate "$@"
fi
echo "No display found: starting ppmscope on a virtual X display (xvfb-run)." >&2
exec xvfb-run -a build/src/app/ppmscope --simulate "$@"
