#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and benchmark on a fresh Debian 12
# machine. Idempotent: apt is skipped when all are present. Packages are installed without their
# recommendations, so everything that is used is listed here (scripts/check_install_deps.sh, run by
# the tests, checks that the list covers what a configured build uses).
#   scripts/install_deps.sh          installs what is missing
#   scripts/install_deps.sh --list   prints the list, one package a line
set -euo pipefail

packages=(
    # compilers and build tools (binutils: objdump reads libcurl's file name)
    build-essential binutils cmake ninja-build pkg-config
    # Qt 6: widgets, SQL, SVG, tests; the Designer plugin needs the tools and the OpenGL widgets
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev
    # loaded at run time: SQLite driver, SVG icons, offscreen platform of the widget tests
    libqt6sql6-sqlite libqt6svg6 libqt6gui6
    # libcurl; libcrypto checks catalogue signatures and download digests
    libcurl4-openssl-dev libssl-dev
    # libzstd decodes patches and compressed files; the zstd tool makes patches in the tests
    libzstd-dev zstd
    # (libgmock-dev: GTest's CMake package reads its files whenever they are installed)
    libgtest-dev libgmock-dev
    # fuzzing of the text helpers: clang with its libFuzzer and sanitizer runtimes
    clang libclang-rt-14-dev
    # local servers of the tests and benchmarks: nginx, an HTTP proxy, certificates, curl as yardstick,
    # nghttp2 for the HTTP/2 server that misbehaves on purpose
    nginx-light tinyproxy-bin openssl curl libnghttp2-dev
    # the Debian package of the updater and its test (dpkg-deb comes with dpkg, gzip is essential);
    # dpkg-buildflags gives every build Debian's hardening flags, hardening-check checks the package's
    dpkg-dev lintian file devscripts
    # the package test checks the service and timer with systemd-analyze, the polkit actions with
    # xmllint against polkitd's document type
    systemd libxml2-utils polkitd
    # the window's stand-in for Segoe UI, and the virtual display of demo.sh
    fonts-liberation2 shared-mime-info xvfb xauth
    # the tests of the desktop notices: a private session bus with a notification server (dunst) on
    # the virtual display
    dbus-daemon dunst
)

if [[ "${1:-}" == "--list" ]]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# nginx-light's package starts a system-wide server; the tests start their own on loopback.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nginx 2>/dev/null; then
    $SUDO systemctl stop nginx || true
fi
