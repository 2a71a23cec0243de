#!/usr/bin/env bash
# Installs the built .deb on a clean Debian 12 root and starts the three programs from it: the
# package alone must bring everything they need (a build machine has it all anyway, so only a
# clean root tells). Needs root (chroot, mounts) and a minimal root made by debootstrap, e.g.
#   debootstrap --variant=minbase bookworm /var/tmp/bookworm-min
# The root given is copied and left as it is.
#   bash scripts/package-check.sh CLEAN_ROOT [PACKAGE.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:?usage: bash scripts/package-check.sh CLEAN_ROOT [PACKAGE.deb]}
deb=${2:-$(ls build-package/ppmscope_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "package-check: no .deb (run scripts/package.sh first)" >&2; exit 2; }
[ -x "$root/usr/bin/apt-get" ] || { echo "package-check: $root is no Debian root" >&2; exit 2; }

work=$(mktemp -d /var/tmp/ppmscope-package-check.XXXXXX)
cleanup() {
    umount -l "$work/dev/pts" "$work/dev" "$work/proc" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -a "$root/." "$work/"
cp /etc/resolv.conf "$work/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$work/tmp/"
mount -t proc proc "$work/proc"
mount --bind /dev "$work/dev"
# Pseudo-terminals of its own for the virtual sensor.
mount -t devpts devpts "$work/dev/pts" -o newinstance,ptmxmode=0666 ||
    mount --bind /dev/pts "$work/dev/pts"

echo "package-check: installing $(basename "$deb") on a copy of $root" >&2
chroot "$work" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -euo pipefail -c '
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends /tmp/'"$(basename "$deb")"' >/dev/null
    for program in ppmscope ppmscope-cli ppmscope-sim ppmscope-gateway; do
        command -v "$program"
        "$program" --version
    done
    # The window itself, on the virtual sensor, with no display: it must come up and keep
    # running until stopped (timeout ends it with 124).
    set +e
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$(mktemp -d) timeout 5 ppmscope --simulate
    status=$?
    set -e
    [ "$status" -eq 124 ] || { echo "ppmscope --simulate ended with $status" >&2; exit 1; }
    echo "ppmscope --simulate ran until stopped"
    # The command line reads the virtual sensor through a pseudo-terminal.
    ppmscope-sim --link /tmp/co2 >/tmp/sim.out 2>&1 &
    for _ in $(seq 50); do [ -e /tmp/co2 ] && break; sleep 0.1; done
    ppmscope-cli --port /tmp/co2 read
    # The gateway polls it once with its installed example, the port swapped for the sensor.
    sed -e "s|/dev/ttyUSB0|/tmp/co2|" -e "s|address = [34]|address = 1|;0,/address = 1/!s|address = 1|address = 2|" \
        /usr/share/doc/ppmscope/examples/gateway.toml >/tmp/gateway.toml
    set +e
    ppmscope-gateway --config /tmp/gateway.toml --once
    status=$?
    set -e
    # The example names two sensors; the virtual one answers at 1 only: 4.
    [ "$status" -eq 4 ] || { echo "ppmscope-gateway --once ended with $status" >&2; exit 1; }
    [ -f /lib/systemd/system/ppmscope-gateway.service ]
    kill %1
'
echo "package-check: ok" >&2
