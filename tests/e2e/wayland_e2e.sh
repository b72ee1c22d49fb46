#!/usr/bin/env bash
# On Wayland, with a compositor (weston) and no tray at all: the program runs
# and opens its window by itself within seconds, a window of its own whose app
# id is the desktop entry's name; Escape closes it, and a second start opens
# it again.
#
#   wayland_e2e.sh PROGRAM
#
# Weston runs on its X11 backend inside a virtual X server, so that xdotool
# can type into it. Exits 77 (skipped) when weston, Qt's Wayland platform or
# the X tools are not installed (scripts/install-deps.sh test installs them),
# and under ThreadSanitizer (Qt's own threads are not instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
skip_under_thread_sanitizer
require_tools Xvfb xdotool weston
if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null; then
    echo "SKIP: Qt's Wayland platform is not installed (qt6-wayland; scripts/install-deps.sh test installs it)"
    exit $SKIP
fi

source "$(dirname "$0")/common.sh"

start_xvfb 1280 800
make_home
printf '[General]\nfolderWatcherEnabled=false\nverboseLogging=true\nfolderWatcherPollingInterval=60\n' >"$settings"

weston --backend=x11-backend.so --use-pixman --width=1024 --height=700 --socket=quorvik-e2e \
    --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 30 test -S "$XDG_RUNTIME_DIR/quorvik-e2e" || fail "weston did not start"

# The program on Wayland only: no X display, no session bus, so no tray.
on_wayland=(env -u DISPLAY -u QT_QPA_PLATFORMTHEME
    WAYLAND_DISPLAY=quorvik-e2e QT_QPA_PLATFORM=wayland DBUS_SESSION_BUS_ADDRESS=disabled:)

# The Wayland requests and events of the first start are logged.
"${on_wayland[@]}" WAYLAND_DEBUG=client "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 grep -q "No system tray is available yet" "$work/program.log" || fail "the program did not start"

# --- Without a tray the window opens by itself -------------------------------------
wait_for 30 grep -q 'set_app_id("com.wendral.quorvikbuddy")' "$work/program.log" ||
    fail "no window with the app id com.wendral.quorvikbuddy"
grep -q "No system tray has come: the Quorvik Buddy window is opened instead" "$work/program.log" ||
    fail "the window opened without its reason"
toplevel=$(grep -o 'xdg_toplevel@[0-9]*\.set_app_id' "$work/program.log" | tail -n 1 | cut -d. -f1)
grep -q "$toplevel.set_title(\"Quorvik Buddy\")" "$work/program.log" || fail "the window has no title"

# --- Escape closes it ----------------------------------------------------------
# The compositor gives the new window the keyboard ("activated" is state 4).
# Object ids are used again once free: only the log from the given byte on
# is read.
log_since() { tail -c "+$1" "$work/program.log"; }
close_with_escape() {
    activated() { log_since "$2" | grep "$1.configure([0-9]*, [0-9]*, array\[[1-9]" >/dev/null; }
    wait_for 30 activated "$1" "$2" || fail "the window was not activated"
    xdotool mousemove 500 350
    xdotool key Escape
    destroyed() { log_since "$2" | grep " -> $1.destroy()" >/dev/null; }
    wait_for 30 destroyed "$1" "$2" || fail "Escape did not close the window"
}
close_with_escape "$toplevel" 1

# --- A second start opens it again ------------------------------------------------
since=$(($(stat -c %s "$work/program.log") + 1))
"${on_wayland[@]}" "$program" >"$work/second.log" 2>&1 || fail "the second start failed"
grep -q "already running" "$work/second.log" || fail "the second start did not find the first"
second_window() { log_since "$since" | grep 'set_app_id("com.wendral.quorvikbuddy")' >/dev/null; }
wait_for 30 second_window || fail "the second start did not open the window"
toplevel=$(log_since "$since" | grep -o 'xdg_toplevel@[0-9]*\.set_app_id' | tail -n 1 | cut -d. -f1)
close_with_escape "$toplevel" "$since"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
