#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, builds the programs in Release into
# build-package/ (or $BUILD_DIR) and runs CPack there. The .deb's library dependencies come
# from dpkg-shlibdeps. Install it with: sudo apt install ./build-package/ppmscope_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh dpkg-dev file
BUILD_DIR=${BUILD_DIR:-build-package}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
ninja -C "$BUILD_DIR" -j"$(nproc)" programs icons
(cd "$BUILD_DIR" && cpack -G DEB)
ls "$BUILD_DIR"/ppmscope_*.deb
