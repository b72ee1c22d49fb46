#!/usr/bin/env bash
# A StatusNotifierItem tray (the kind KDE Plasma, GNOME's AppIndicator
# extension and waybar show) that starts after the program, as a panel does
# that is started late at login, and that restarts later, on a private session
# bus under a virtual X server:
#   - the program runs without an icon until the tray is there (its window
#     opens by itself meanwhile, and is closed), then its item registers
#     within seconds;
#   - the item's icon name, title and tooltip read back over D-Bus;
#   - the tray's Activate opens the popover;
#   - the tray (watcher and host) restarted: the item registers again.
#
#   sni_tray_e2e.sh PROGRAM ICON_DIR
#
# ICON_DIR holds the program's icons, installed here into a private icon theme.
# Exits 77 (skipped) when the tools are not installed (scripts/install-deps.sh
# test installs them), and under ThreadSanitizer (Qt's own threads are not
# instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
icons=$2
skip_under_thread_sanitizer
require_tools Xvfb xdotool xwininfo dbus-run-session gdbus status-notifier-watcher gtk-sni-tray-standalone

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sni.sh"

start_xvfb 1280 800
make_home
printf '[General]\nfolderWatcherEnabled=false\nverboseLogging=true\nfolderWatcherPollingInterval=60\n' >"$settings"

install_icons "$icons"

export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME

# --- The program first, no tray anywhere ---------------------------------------
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 grep -q "No system tray is available yet" "$work/program.log" || fail "no line about the missing tray"
# A few seconds without a tray open the window; it is closed again.
close_trayless_window

# --- Then the tray: the item registers -----------------------------------------
start_tray
wait_for 30 find_item || fail "the item did not register with the tray"
echo "registered: $item"
grep -q "A system tray has appeared" "$work/program.log" || fail "no line about the tray"

title=$(item_property Title)
[ "$title" = "(<'Quorvik Buddy'>,)" ] || fail "title: $title"
tooltip=$(item_property ToolTip)
[[ "$tooltip" == *"'Quorvik Buddy"*"watching is off"* ]] || fail "tooltip: $tooltip"
icon_name=$(item_property IconName)
if svg_icons_by_name; then
    # Watching is switched off in these settings.
    [ "$icon_name" = "(<'com.wendral.quorvikbuddy-off-symbolic'>,)" ] || fail "icon name: $icon_name"
else
    echo "Qt's SVG icon engine is not installed (libqt6svg6): the icon goes by picture, not by name"
    [ "$icon_name" = "(<''>,)" ] || fail "icon name: $icon_name"
fi

# --- Activate opens the popover ------------------------------------------------
program_window_shown && fail "a window was shown before the item was activated"
activate_item || fail "Activate failed"
wait_for 30 program_window_shown || fail "Activate did not open the popover"

# --- The tray restarts: the item registers again -------------------------------
stop_tray
wait_for 30 grep -q "The system tray has gone away" "$work/program.log" || fail "the tray's going was not noticed"
start_tray
wait_for 30 find_item || fail "the item did not register again after the tray restarted"
echo "registered again: $item"
[ "$(item_property Title)" = "(<'Quorvik Buddy'>,)" ] || fail "the item that came back is not the program's"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
