#!/usr/bin/env bash
# Installs the build into a scratch tree and checks what a desktop expects to
# find there, then builds the Debian package and checks it.
#   install-tree.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/root/usr"
expected=(
    bin/quorvik-buddy
    share/applications/com.wendral.quorvikbuddy.desktop
    share/metainfo/com.wendral.quorvikbuddy.metainfo.xml
    share/icons/hicolor/scalable/apps/com.wendral.quorvikbuddy.svg
    share/icons/hicolor/symbolic/apps/com.wendral.quorvikbuddy-symbolic.svg
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/com.wendral.quorvikbuddy.png")
done
for state in idle converting attention off; do
    expected+=("share/icons/hicolor/scalable/status/com.wendral.quorvikbuddy-${state}-symbolic.svg")
done
status=0
for file in "${expected[@]}"; do
    if [ ! -s "$root/$file" ]; then
        echo "missing from the installed tree: $file"
        status=1
    fi
done
[ -x "$root/bin/quorvik-buddy" ] || { echo "the program is not executable"; status=1; }

entry="$root/share/applications/com.wendral.quorvikbuddy.desktop"
desktop-file-validate "$entry" || status=1
grep -qx 'Name=Quorvik Buddy' "$entry" || { echo "desktop entry: wrong Name"; status=1; }
grep -qx 'StartupNotify=false' "$entry" || { echo "desktop entry: StartupNotify"; status=1; }
appstreamcli validate --no-net --pedantic "$root/share/metainfo/com.wendral.quorvikbuddy.metainfo.xml" >/dev/null ||
    appstreamcli validate --no-net "$root/share/metainfo/com.wendral.quorvikbuddy.metainfo.xml" || status=1
for size in 16 48 256; do
    actual=$(identify -format '%wx%h' "$root/share/icons/hicolor/${size}x${size}/apps/com.wendral.quorvikbuddy.png")
    [ "$actual" = "${size}x${size}" ] || { echo "icon ${size}: $actual"; status=1; }
done

# The Debian package: its files and the run-time dependencies it declares.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins libc6 libstdc++6; do
    echo "$depends" | grep -q "$package" || { echo "package does not depend on $package"; status=1; }
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/quorvik-buddy ./usr/share/applications/com.wendral.quorvikbuddy.desktop \
    ./usr/share/icons/hicolor/scalable/apps/com.wendral.quorvikbuddy.svg; do
    echo "$contents" | grep -q " $file\$" || { echo "package lacks $file"; status=1; }
done
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get install --simulate -qq "$deb" >/dev/null || { echo "apt cannot install the package"; status=1; }
fi
[ $status -eq 0 ] && echo "installed tree and package look right"
exit $status
