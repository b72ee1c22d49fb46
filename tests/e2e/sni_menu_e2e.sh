#!/usr/bin/env bash
# The tray icon's menu in a GTK StatusNotifierItem tray (gtk-sni-tray, which
# draws the menu from D-Bus as waybar and xfce4-panel do), opened while a
# flight log is being converted, on a private session bus under a virtual X
# server:
#   - the menu shows its four items, "Check now" and "Quit anyway" among
#     them, at their full size, the first time and the second time it opens;
#   - its layout read over D-Bus is the same before and after it opened;
#   - choosing "Open Quorvik Buddy" in it opens the popover.
# Pictures of the open menu are kept in ARTIFACT_DIR as
# tray-menu-<theme>.png (QUORVIK_E2E_DARK=1 for a dark theme and panel).
#
#   sni_menu_e2e.sh PROGRAM ICON_DIR FIXTURES_DIR CONVERTERS_DIR ARTIFACT_DIR
#
# Exits 77 (skipped) when the tools are not installed (scripts/install-deps.sh
# test installs them), and under ThreadSanitizer (Qt's own threads are not
# instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
icons=$2
fixtures=$3
converters=$4
artifacts=$5
skip_under_thread_sanitizer
require_tools Xvfb xdotool xwininfo import dbus-run-session gdbus status-notifier-watcher gtk-sni-tray-standalone
record=$(find "$fixtures" -maxdepth 1 -name 'DJIFlightRecord_*.txt' | sort | head -n 1)
[ -n "$record" ] || { echo "FAIL: no DJI flight record in $fixtures"; exit 1; }

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sni.sh"

start_xvfb 800 400
make_home
# The system's icon themes too (a dark desktop's theme inherits hicolor from there).
export XDG_DATA_DIRS="$XDG_DATA_DIRS:/usr/share"
install_icons "$icons"

# A converter whose run waits until the test lets it end. It notes its runs
# in a file of the test's, outside its working folder: it runs unconfined.
folder="$HOME/Flight Records"
mkdir -p "$folder"
export QUORVIK_TEST_RELEASE="$work/release" QUORVIK_TEST_MENDED="$work/mended" QUORVIK_TEST_CALLS="$work/calls"
: >"$work/calls"
: >"$work/mended"
printf '[General]\nfolderWatcherEnabled=true\nverboseLogging=true\nfolderWatcherPollingInterval=3600\nconfineConverter=false\n' >"$settings"
printf '\n[folderURLDict]\npath=%s\n\n[conversionUtilityURLDict]\npath=%s\n' "$folder" "$converters/gated.sh" >>"$settings"

export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_FONT_DPI
# A GNOME-like desktop: the tray's menu and Qt follow GTK's theme.
export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita
theme=light
panel="#f6f5f4"
if [ "${QUORVIK_E2E_DARK:-0}" = 1 ]; then
    export GTK_THEME=Adwaita:dark
    theme=dark
    panel="#303030"
fi

start_tray "$panel"
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 find_item || fail "the item did not register with the tray"

# --- A conversion runs ----------------------------------------------------------
name=$(basename "$record")
cp "$record" "$folder/$name"
touch -d '1 minute ago' "$folder/$name"
"$program" --check-now >/dev/null || true
wait_for 60 test -s "$work/calls" || fail "the converter did not start"
tooltip_has() { [[ "$(item_property ToolTip)" == *"$1"* ]]; }
wait_for 30 tooltip_has "converting 1 of 1" || fail "the tooltip does not tell of the conversion: $(item_property ToolTip)"

menu_layout() {
    local service path
    read -r service path <<<"$item"
    local menu_path
    menu_path=$(item_property Menu | grep -o "'/[^']*'" | tr -d "'")
    gdbus call --session --dest "$service" --object-path "$menu_path" \
        --method com.canonical.dbusmenu.GetLayout 0 -- -1 '@as []'
}
layout_before=$(menu_layout)
[[ "$layout_before" == *"'label': <'Quit anyway'>"* ]] || fail "no Quit anyway in the menu: $layout_before"
[[ "$layout_before" == *"'label': <'Check now'>"* ]] || fail "no Check now in the menu: $layout_before"

# --- The tray opens the menu, twice ----------------------------------------------
# The item's icon is the first in the bar, at its left end.
read -r _ _ _ bar_height < <(window_geometry "$(tray_bar)")
menu_window=""
find_menu() {
    local id
    menu_window=""
    for id in $(xdotool search --onlyvisible --classname gtk-sni-tray-standalone 2>/dev/null); do
        read -r _ y _ h < <(window_geometry "$id")
        [ "$y" -ge "$bar_height" ] && [ "$h" -gt 10 ] && menu_window=$id
    done
    [ -n "$menu_window" ]
}
open_menu() {
    xdotool mousemove 12 $((bar_height / 2)) click 3
    wait_for 30 find_menu || fail "the tray did not open the menu"
}
mkdir -p "$artifacts"
sizes=()
for time in first second; do
    open_menu
    read -r mx my mw mh < <(window_geometry "$menu_window")
    echo "menu, $time time: ${mw}x${mh} at $mx,$my"
    # Four rows of text: a menu that lost its layout shows a sliver with
    # scroll arrows, or an empty row.
    [ "$mh" -ge 80 ] && [ "$mw" -ge 100 ] || fail "the menu is ${mw}x${mh} the $time time"
    sizes+=("${mw}x${mh}")
    if [ "$time" = first ]; then
        shot="$artifacts/tray-menu-$theme.png"
        settled_screenshot() {
            import -window root -crop "$((mx + mw + 16))x$((my + mh + 16))+0+0" +repage "$work/next.png" || return 1
            if [ -f "$work/last.png" ] && cmp -s "$work/last.png" "$work/next.png"; then
                return 0
            fi
            mv "$work/next.png" "$work/last.png"
            return 1
        }
        wait_for 30 settled_screenshot || fail "the screen did not settle for a picture"
        mv "$work/next.png" "$shot"
        echo "picture: $shot"
        xdotool key Escape
        menu_closed() { ! is_viewable "$menu_window"; }
        wait_for 30 menu_closed || fail "the menu did not close"
    fi
done
[ "${sizes[0]}" = "${sizes[1]}" ] || fail "the menu changed its size: ${sizes[*]}"
[ "$(menu_layout)" = "$layout_before" ] || fail "the menu's layout changed as it opened"

# --- Its first item opens the popover ---------------------------------------------
program_window_shown && fail "a window was shown before the menu was used"
read -r mx my mw mh < <(window_geometry "$menu_window")
xdotool mousemove $((mx + mw / 2)) $((my + mh / 8)) click 1
wait_for 30 program_window_shown || fail "Open Quorvik Buddy did not open the popover"

: >"$work/release"
wait_for 60 sh -c '"$0" --status | grep -q "^converting: 0"' "$program" || fail "the conversion did not end"
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
