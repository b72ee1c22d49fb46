#!/usr/bin/env bash
# Installs the Debian packages a task needs, skipping those already present.
#   scripts/install-deps.sh build   what building and running the program needs
#   scripts/install-deps.sh test    that, plus what the tests need
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
    dpkg-dev file
)
test_packages=(
    libgtest-dev
    xvfb xauth xdotool trayer x11-utils imagemagick
    desktop-file-utils appstream lintian man-db
    dbus dbus-daemon libqt6svg6 haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
    weston qt6-wayland qt6-gtk-platformtheme
    bindfs fuse3
    dosfstools exfatprogs exfat-fuse fusefat
)

case "${1:-build}" in
    build) wanted=("${build_packages[@]}") ;;
    test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
