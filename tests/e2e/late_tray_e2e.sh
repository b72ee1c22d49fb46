#!/usr/bin/env bash
# A tray that comes after the program, as with a panel that starts late at
# login: the program runs without an icon, says so once, and shows its icon as
# soon as the tray is there.
#
#   late_tray_e2e.sh PROGRAM
#
# Exits 77 (skipped) when Xvfb, trayer or the X tools are not installed, and
# under ThreadSanitizer (Qt's own X11 threads are not instrumented).
set -euo pipefail

readonly SKIP=77
program=$1
if [ "${QUORVIK_SANITIZE:-}" = thread ]; then
    echo "SKIP: not run under ThreadSanitizer (Qt's own threads are not instrumented)"
    exit $SKIP
fi
for tool in Xvfb trayer xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $SKIP; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$work/program.log" ] && tail -n 40 "$work/program.log"
    exit 1
}
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
icon_shown() {
    local id
    for id in $(xdotool search --classname quorvik-buddy 2>/dev/null); do
        xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && return 0
    done
    return 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_DIRS="$work/system-share" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/wendral" "$XDG_DATA_HOME/applications" "$XDG_DATA_DIRS" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[Desktop Entry]\nType=Application\nName=Quorvik\n' >"$XDG_DATA_HOME/applications/com.wendral.quorvik.desktop"
printf '[General]\nfolderWatcherEnabled=true\nverboseLogging=true\nfolderWatcherPollingInterval=2\n' \
    >"$XDG_CONFIG_HOME/wendral/quorvikbuddy.conf"
export DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME

# The program first, with no tray anywhere: it watches all the same.
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 grep -q "No system tray is available yet" "$work/program.log" || fail "no line about the missing tray"
wait_for 30 grep -q "FolderWatcher: No folder specified" "$work/program.log" || fail "the watcher did not run"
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
