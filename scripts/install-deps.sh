#!/usr/bin/env bash
# Installs what building, testing and running the utility need on Debian 12.
# Installs only what is missing, so a second run costs nothing.
set -euo pipefail

PACKAGES=(
    cmake ninja-build g++ pkg-config python3
    qt6-base-dev libgl1-mesa-dev          # Qt 6 Widgets
    libgtest-dev                          # tests
    xvfb xauth xdotool x11-apps imagemagick fonts-dejavu-core fonts-liberation2  # windows without a desktop, screenshots; Liberation Sans has the width of the dialog font
    openbox x11-utils                     # a real window manager on the virtual display (xprop, xwininfo)
    clang libclang-rt-14-dev              # fuzz targets (libFuzzer)
    dpkg-dev debhelper file               # the .deb package (dpkg-buildpackage, debian/)
    lintian desktop-file-utils appstream devscripts man-db  # Debian's checks of it: lintian, desktop-file-validate, appstreamcli, hardening-check, man
    systemd                               # systemd-analyze verify: the station's example unit
    autopkgtest                           # the package's own test (debian/tests), as Debian runs it
    ansible-core                          # the playbook for many PCs, tried against localhost by the tests
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: everything is installed"
    exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root (missing: ${missing[*]})" >&2; exit 1; }
    SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
