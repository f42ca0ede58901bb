#!/usr/bin/env bash
# Builds the Debian package of the updater from the release preset and checks it with lintian.
#   scripts/package.sh          -> build-release/zub-zev15_<version>_<arch>.deb
# Install it with:  sudo apt install ./build-release/zub-zev15_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install_deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target zub_zev15 zub_package_docs
(cd build-release && cpack -G DEB)
deb=$(ls -t build-release/zub-zev15_*.deb | head -n 1)
lintian --fail-on error "$deb"
echo "$deb"
