#!/usr/bin/env bash
# Builds the Debian package of the updater with the package preset (an optimised build of exactly what
# the package installs) and checks it with lintian.
#   scripts/package.sh                    -> build-package/zub-zev15_<version>_<arch>.deb
#   scripts/package.sh --build-dir DIR   the same in another build folder (the package test uses a
#                                         fresh one); prints the package's path last
#   scripts/package.sh --trust FILE      ships FILE (zub_catalogue trust-init) as zub_zev15.trust
# Install it with:  sudo apt install ./build-package/zub-zev15_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-package
trust=
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build-dir) [[ -n "${2:-}" ]] || { echo "usage: scripts/package.sh [--build-dir DIR] [--trust FILE]" >&2; exit 2; }
                     build=$2; shift 2 ;;
        --trust) [[ -n "${2:-}" ]] || { echo "usage: scripts/package.sh [--build-dir DIR] [--trust FILE]" >&2; exit 2; }
                 trust=$(realpath "$2"); shift 2 ;;
        *) echo "usage: scripts/package.sh [--build-dir DIR] [--trust FILE]" >&2; exit 2 ;;
    esac
done

./scripts/install_deps.sh
cmake --preset package -B "$build" -DZUB_TRUST_FILE="$trust" >/dev/null
cmake --build "$build" -j "$(nproc)" --target zub_package_contents
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/zub-zev15_*.deb | head -n 1)
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "$deb"
