#!/usr/bin/env bash
# Installs the Debian packages a task needs, skipping those already present.
#   scripts/install-deps.sh build   what building and running the program needs
#   scripts/install-deps.sh test    that, plus what the tests need
#   scripts/install-deps.sh bench   that, plus what the benchmarks need
# As root it installs with apt-get, as another user through sudo; a user who
# cannot use sudo is told which packages to ask for.
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libseccomp-dev
    dpkg-dev file
)
test_packages=(
    libgtest-dev python3
    xvfb xauth xdotool trayer x11-utils imagemagick
    desktop-file-utils appstream lintian man-db
    dbus dbus-daemon libqt6svg6 haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
    weston qt6-wayland qt6-gtk-platformtheme
    python3-gi gir1.2-gtk-3.0 librsvg2-common at-spi2-core python3-pyatspi
    bindfs fuse3
    dosfstools exfatprogs exfat-fuse fusefat
)
bench_packages=(
    strace inotify-tools
)

case "${1:-build}" in
    build) wanted=("${build_packages[@]}") ;;
    test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
    bench) wanted=("${build_packages[@]}" "${bench_packages[@]}") ;;
    *) echo "usage: $0 build|test|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

cannot_install() {
    echo "These Debian packages are missing, and $1:" >&2
    echo "    ${missing[*]}" >&2
    echo "Install them as root (or ask your administrator to):" >&2
    echo "    apt-get install ${missing[*]}" >&2
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    # sudo without a password, or one that can ask for it on this terminal.
    if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
        as_root=(sudo)
    else
        cannot_install "installing them needs root (sudo is not available to you here)"
    fi
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq || cannot_install "apt-get could not install them"
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || cannot_install "apt-get could not install them"
