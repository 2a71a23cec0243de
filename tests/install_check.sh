#!/usr/bin/env bash
# What `cmake --install` puts in place, as a desktop sees it: the four programs, the gateway's
# service and example configuration, a menu entry
# that desktop-file-validate accepts, the icon at every hicolor size and as SVG, metainfo that
# appstreamcli accepts, and the man pages.
#   install_check.sh BUILD_DIR
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
root=$dest/usr
fail() { echo "install_check: $*" >&2; exit 1; }
for program in ppmscope ppmscope-cli ppmscope-sim ppmscope-gateway; do
    [ -x "$root/bin/$program" ] || fail "bin/$program missing"
    [ -f "$root/share/man/man1/$program.1" ] || fail "man page of $program missing"
    man -l "$root/share/man/man1/$program.1" >/dev/null 2>&1 || groff -man -Tutf8 -ww \
        "$root/share/man/man1/$program.1" >/dev/null || fail "man page of $program does not format"
done
"$root/bin/ppmscope-cli" --version | grep -q '^ppmscope-cli ' || fail "installed ppmscope-cli does not run"
unit=$root/lib/systemd/system/ppmscope-gateway.service
[ -f "$unit" ] || fail "ppmscope-gateway.service missing"
grep -q '^DynamicUser=yes$' "$unit" && grep -q '^SupplementaryGroups=dialout$' "$unit" ||
    fail "ppmscope-gateway.service does not run as an unprivileged user in dialout"
grep -q '^ExecStart=/usr/bin/ppmscope-gateway ' "$unit" || fail "ppmscope-gateway.service names another program"
for device in ttyUSB ttyACM ttyS ttyAMA ttySC; do
    grep -q "^DeviceAllow=char-$device rw$" "$unit" || fail "ppmscope-gateway.service may not open $device"
done
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID$' "$unit" || fail "ppmscope-gateway.service has no reload"
# Another prefix, another path in the unit.
other=$(mktemp -d)
DESTDIR="$other" cmake --install "$build" --prefix /opt/ppm >/dev/null
grep -q '^ExecStart=/opt/ppm/bin/ppmscope-gateway ' "$other/opt/ppm/lib/systemd/system/ppmscope-gateway.service" ||
    { rm -rf "$other"; fail "installed under /opt/ppm, the unit names another program"; }
rm -rf "$other"
if command -v systemd-analyze >/dev/null; then
    # The unit names /usr/bin; the installed tree is elsewhere, so the check runs on a copy.
    sed "s|/usr/bin/ppmscope-gateway|$root/bin/ppmscope-gateway|g" "$unit" >"$dest/ppmscope-gateway.service"
    if systemd-analyze verify "$dest/ppmscope-gateway.service" 2>&1 |
        grep -v -e 'Failed to ' -e 'lacks both' -e 'is not executable' | grep .; then
        fail "systemd-analyze finds fault with ppmscope-gateway.service"
    fi
fi
"$root/bin/ppmscope-gateway" --config "$root/share/doc/ppmscope/examples/gateway.toml" --check-config \
    --state-dir "$dest" >/dev/null || fail "the example gateway configuration is refused"
desktop-file-validate "$root/share/applications/ppmscope.desktop" || fail "desktop file refused"
grep -q '^Icon=ppmscope$' "$root/share/applications/ppmscope.desktop" || fail "desktop file names another icon"
for size in 16 22 24 32 48 64 128 256; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/ppmscope.png
    [ -f "$png" ] || fail "icon ${size}x${size} missing"
    file "$png" | grep -q "$size x $size" || fail "icon ${size}x${size} has another size: $(file "$png")"
done
[ -f "$root/share/icons/hicolor/scalable/apps/ppmscope.svg" ] || fail "scalable icon missing"
appstreamcli validate --no-net "$root"/share/metainfo/*.metainfo.xml || fail "metainfo refused"
grep -q "<release version=\"$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")\"" \
    "$root"/share/metainfo/*.metainfo.xml || fail "metainfo names another version"
echo "install_check: ok"
