#!/usr/bin/env bash
# On Wayland (weston), with a StatusNotifierItem tray on a private session bus
# (the tray's bar itself runs on a virtual X server): the tray's click opens
# the program's window and a second click closes it; the window has no frame,
# so no buttons to minimise or maximise it, and keeps its size; another window
# taking the focus closes it.
#
#   wayland_tray_e2e.sh PROGRAM
#
# Exits 77 (skipped) when weston, Qt's Wayland platform or the tray's tools
# are not installed (scripts/install-deps.sh test installs them), and under
# ThreadSanitizer (Qt's own threads are not instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
skip_under_thread_sanitizer
require_tools Xvfb xdotool xwininfo weston weston-terminal dbus-run-session gdbus status-notifier-watcher gtk-sni-tray-standalone
if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null; then
    echo "SKIP: Qt's Wayland platform is not installed (qt6-wayland; scripts/install-deps.sh test installs it)"
    exit $SKIP
fi

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sni.sh"

start_xvfb 1280 800
make_home
printf '[General]\nfolderWatcherEnabled=false\nverboseLogging=true\nfolderWatcherPollingInterval=60\n' >"$settings"
export NO_AT_BRIDGE=1 GTK_A11Y=none
start_tray

weston --backend=x11-backend.so --use-pixman --width=1024 --height=700 --socket=quorvik-e2e \
    --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 30 test -S "$XDG_RUNTIME_DIR/quorvik-e2e" || fail "weston did not start"

# The program on Wayland only, its requests and events logged.
env -u DISPLAY -u QT_QPA_PLATFORMTHEME WAYLAND_DISPLAY=quorvik-e2e QT_QPA_PLATFORM=wayland \
    WAYLAND_DEBUG=client "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 find_item || fail "the item did not register with the tray"

windows_made() { grep -c "get_toplevel" "$work/program.log" || true; }
windows_gone() { grep -cE " -> xdg_toplevel@[0-9]+\.destroy\(\)" "$work/program.log" || true; }
made_are() { [ "$(windows_made)" -eq "$1" ]; }
gone_are() { [ "$(windows_gone)" -eq "$1" ]; }

# --- A click opens the window: no frame, a fixed size ----------------------------
activate_item || fail "Activate failed"
wait_for 30 made_are 1 || fail "the click did not open the window"
toplevel=$(grep -o 'new id xdg_toplevel@[0-9]*' "$work/program.log" | tail -n 1 | grep -o 'xdg_toplevel@[0-9]*')
wait_for 30 grep -q "$toplevel.set_max_size" "$work/program.log" || fail "the window has no size limits"
min=$(grep -o "$toplevel.set_min_size([0-9]*, [0-9]*)" "$work/program.log" | tail -n 1 | grep -o '([0-9, ]*)')
max=$(grep -o "$toplevel.set_max_size([0-9]*, [0-9]*)" "$work/program.log" | tail -n 1 | grep -o '([0-9, ]*)')
[ "$min" = "$max" ] || fail "the window can be resized (and so maximised): $min to $max"
# A frame drawn around the content would make the window larger than it.
wait_for 30 grep -q "set_window_geometry" "$work/program.log" || fail "the window has no geometry"
geometry=$(grep -o "set_window_geometry(0, 0, [0-9]*, [0-9]*)" "$work/program.log" | tail -n 1 | grep -o '[0-9]*, [0-9]*)')
[ "($geometry" = "$min" ] || fail "the window has a frame: its geometry is ($geometry, its content $min"

# --- A second click closes it ---------------------------------------------------------
activate_item || fail "Activate failed"
wait_for 30 gone_are 1 || fail "the second click did not close the window"
made_are 1 || fail "the second click opened another window"

# --- Another window taking the focus closes it ------------------------------------------
activate_item || fail "Activate failed"
wait_for 30 made_are 2 || fail "the third click did not open the window again"
# The compositor gives the new window the keyboard ("activated" is state 4).
toplevel=$(grep -o 'new id xdg_toplevel@[0-9]*' "$work/program.log" | tail -n 1 | grep -o 'xdg_toplevel@[0-9]*')
wait_for 30 grep -q "$toplevel.configure([0-9]*, [0-9]*, array\[[1-9]" "$work/program.log" ||
    fail "the window was not activated"
env -u DISPLAY WAYLAND_DISPLAY=quorvik-e2e weston-terminal >"$work/terminal.log" 2>&1 &
pids+=($!)
wait_for 30 gone_are 2 || fail "the window stayed open when the terminal took the focus"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
