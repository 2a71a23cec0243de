#!/usr/bin/env bash
# Installs the Debian packages ppmscope needs to build, run and test; quick when all are there.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
          qt6-svg-dev libqcustomplot-dev
          qt6-serialport-dev qt6-l10n-tools qt6-tools-dev qt6-translations-l10n libgl-dev fonts-noto-cjk
          fonts-dejavu-core fonts-dejavu-extra libcsv-dev librsvg2-bin
          desktop-file-utils appstream file groff-base
          ser2net libtomlplusplus-dev libmosquitto-dev mosquitto openssl libsqlite3-dev
          qt6-httpserver-dev qt6-websockets-dev python3 python3-prometheus-client poppler-utils
          fonts-wqy-microhei python3-pymodbus python3-serial-asyncio mbpoll "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
    # The tests start their own ser2net on 127.0.0.1; the package's service, which listens in
    # front of the machine's serial ports, is not wanted just because the tests need the binary.
    if [[ " ${missing[*]} " == *" ser2net "* ]] && [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now ser2net >/dev/null 2>&1 || true
    fi
    # Likewise mosquitto: the gateway's tests start their own broker on 127.0.0.1.
    if [[ " ${missing[*]} " == *" mosquitto "* ]] && [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now mosquitto >/dev/null 2>&1 || true
    fi
fi
