#!/usr/bin/env bash
# Installs the build into a scratch tree and checks what a desktop expects to
# find there, then builds the Debian package, has lintian check it, unpacks it
# and runs what it holds.
#   install-tree.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/root/usr"
expected=(
    bin/quorvik-buddy
    libexec/quorvik-buddy/quorvik-supervise
    share/applications/com.wendral.quorvikbuddy.desktop
    share/metainfo/com.wendral.quorvikbuddy.metainfo.xml
    share/icons/hicolor/scalable/apps/com.wendral.quorvikbuddy.svg
    share/icons/hicolor/symbolic/apps/com.wendral.quorvikbuddy-symbolic.svg
    share/man/man1/quorvik-buddy.1.gz
    share/doc/quorvik-buddy/copyright
    share/doc/quorvik-buddy/changelog.gz
    share/doc/quorvik-buddy/examples/sample-converter.sh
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
for file in share/man/man1/quorvik-buddy.1.gz share/doc/quorvik-buddy/changelog.gz; do
    # gzip -9 with no name or time stamp inside: the flags byte is 0, the time 0.
    header=$(od -An -tx1 -N10 "$root/$file" | tr -d ' \n')
    [ "${header:6:10}" = "0000000000" ] || { echo "$file: carries a name or a time stamp ($header)"; status=1; }
    [ "${header:16:2}" = "02" ] || { echo "$file: not compressed with gzip -9 ($header)"; status=1; }
done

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
    grep -q "$package" <<<"$depends" || { echo "package does not depend on $package"; status=1; }
done
# Nothing beyond what the program needs is pulled in: xdg-utils (and the Perl
# packages it recommends) is only suggested.
# Qt's SVG reader, for the theme icons, is the one thing it recommends.
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "libqt6svg6" ] || { echo "package recommends: $recommends"; status=1; }
grep -q xdg-utils <<<"$depends" && { echo "package depends on xdg-utils"; status=1; }
[ "$(dpkg-deb -f "$deb" Suggests)" = "xdg-utils" ] || { echo "package does not suggest xdg-utils"; status=1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$(zcat "$root/share/doc/quorvik-buddy/changelog.gz" | sed -n '1s/.*(\(.*\)).*/\1/p')" ] ||
    { echo "the changelog's version is not the package's"; status=1; }
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/quorvik-buddy ./usr/share/applications/com.wendral.quorvikbuddy.desktop \
    ./usr/share/icons/hicolor/scalable/apps/com.wendral.quorvikbuddy.svg \
    ./usr/share/man/man1/quorvik-buddy.1.gz ./usr/share/doc/quorvik-buddy/copyright \
    ./usr/share/doc/quorvik-buddy/changelog.gz; do
    grep -q " $file\$" <<<"$contents" || { echo "package lacks $file"; status=1; }
done

# What a Debian reviewer runs first: no error and no warning, pedantic
# notes included in what is shown.
if command -v lintian >/dev/null; then
    findings=$(lintian --display-info --pedantic --display-experimental "$deb" 2>/dev/null || true)
    echo "$findings" | grep -v -e "^N:" -e "^$" | sed "s/^/lintian: /" || true
    if grep -q '^[EW]: ' <<<"$findings"; then
        echo "lintian reports errors or warnings"
        status=1
    fi
else
    echo "lintian is not installed (scripts/install-deps.sh test installs it)"
    status=1
fi

# Unpacked into a scratch root: the program is stripped, runs without any
# display, and its manual page renders and lists the options the program has.
dpkg-deb -x "$deb" "$scratch/unpacked"
program="$scratch/unpacked/usr/bin/quorvik-buddy"
manpage="$scratch/unpacked/usr/share/man/man1/quorvik-buddy.1.gz"
readelf -S "$program" | grep -Eq '\.(symtab|debug_info)' && { echo "the packaged program is not stripped"; status=1; }
version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" --version) ||
    { echo "quorvik-buddy --version failed"; status=1; }
[ "$version" = "quorvik-buddy $(dpkg-deb -f "$deb" Version)" ] || { echo "--version says: $version"; status=1; }
help=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" --help) || { echo "--help failed"; status=1; }
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manpage" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "man reports: $warnings"; status=1; }
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$manpage" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT SETTINGS EXAMPLES; do
    grep -q "^$section\$" <<<"$rendered" || { echo "manual page lacks $section"; status=1; }
done
options_of() { grep -oE '(^|[^a-zA-Z0-9-])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u; }
in_help=$(echo "$help" | options_of)
in_manual=$(echo "$rendered" | sed -n '/^OPTIONS$/,/^EXIT STATUS$/p' | options_of)
in_readme=$(sed -n '/^## Command line$/,/^## /p' "$(dirname "$0")/../../README.md" | options_of)
[ "$in_help" = "$in_manual" ] || { echo "--help lists $(echo $in_help), the manual page $(echo $in_manual)"; status=1; }
[ "$in_help" = "$in_readme" ] || { echo "--help lists $(echo $in_help), the README $(echo $in_readme)"; status=1; }
keys=$(sed -n 's/^ *{"\([A-Za-z]*\)", Type::.*/\1/p' \
    "$(dirname "$0")/../../src/preferences/Preferences.cpp")
[ -n "$keys" ] || { echo "no settings keys found in Preferences.cpp"; status=1; }
for key in $keys; do
    grep -q "^\.B.* \[\?$key\]\?" <<<"$(zcat "$manpage")" || { echo "manual page lacks the setting $key"; status=1; }
done
# The packaged program converts: it finds its supervisor where the package put it.
QUORVIK_DEMO_CLEANUP=1 "$(dirname "$0")/../../scripts/demo.sh" "$program" >/dev/null ||
    { echo "the packaged program did not convert the demonstration's records"; status=1; }
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get install --simulate -qq "$deb" >/dev/null || { echo "apt cannot install the package"; status=1; }
fi
# The README's Install section installs what building takes, as the script does.
source_dir="$(dirname "$0")/../.."
readme_packages=$(sed -n '/^## Install$/,/^## /s/^sudo apt-get install \([a-z].*\)/\1/p' "$source_dir/README.md" | head -1)
build_packages=$(sed -n '/^build_packages=(/,/^)/p' "$source_dir/scripts/install-deps.sh" | sed '1d;$d')
for package in $build_packages; do
    grep -q " $package " <<<" $readme_packages " || { echo "README's Install section lacks $package"; status=1; }
done
[ -n "$build_packages" ] || { echo "no build packages found in scripts/install-deps.sh"; status=1; }

[ $status -eq 0 ] && echo "installed tree and package look right"
exit $status
