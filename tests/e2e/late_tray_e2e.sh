#!/usr/bin/env bash
# A tray that comes after the program, as with a panel that starts late at
# login: the program runs without an icon, says so once (its window opens by
# itself meanwhile), and shows its icon as soon as the tray is there.
#
#   late_tray_e2e.sh PROGRAM
#
# Exits 77 (skipped) when Xvfb, trayer or the X tools are not installed, and
# under ThreadSanitizer (Qt's own X11 threads are not instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
skip_under_thread_sanitizer
require_tools Xvfb trayer xdotool xwininfo

source "$(dirname "$0")/common.sh"

icon_shown() {
    local id
    for id in $(xdotool search --classname quorvik-buddy 2>/dev/null); do
        xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && return 0
    done
    return 1
}

start_xvfb 1280 800

make_home
printf '[General]\nfolderWatcherEnabled=true\nverboseLogging=true\nfolderWatcherPollingInterval=2\n' \
    >"$settings"
export DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME

# The program first, with no tray anywhere: it watches all the same.
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 grep -q "No system tray is available yet" "$work/program.log" || fail "no line about the missing tray"
wait_for 30 grep -q "FolderWatcher: No folder specified" "$work/program.log" || fail "the watcher did not run"
# Without a tray the window opens by itself after a few seconds; closed
# again, nothing of the program is on the screen.
close_trayless_window
icon_shown && fail "an icon was shown with no tray"

# Then the tray.
trayer --edge top --align right --widthtype request --height 32 --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 60 icon_shown || fail "no icon appeared after the tray did"
grep -q "A system tray has appeared" "$work/program.log" || fail "no line about the tray"
[ "$(grep -c "No system tray is available yet" "$work/program.log")" -eq 1 ] || fail "the missing tray was reported more than once"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
