#!/usr/bin/env bash
# The open popover as a screen reader finds it: the program in a virtual X
# server with an XEmbed tray (trayer), the accessibility bus (at-spi2-core) on
# a private session bus, two flight logs the converter failed on in its list;
# the icon is clicked and tests/e2e/atspi_walk.py walks the popover through
# AT-SPI and tabs through it (see there for what it checks). A picture of the
# popover once Tab has gone round, the focus on its first control again, is
# kept as ARTIFACT_DIR/popover-keyboard.png.
#
#   atspi_popover_e2e.sh PROGRAM FIXTURES_DIR CONVERTERS_DIR ARTIFACT_DIR
#
# Exits 77 (skipped) when the tools are not installed (scripts/install-deps.sh
# test installs them), and under ThreadSanitizer (Qt's own threads are not
# instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
fixtures=$2
converters=$3
artifacts=$4
skip_under_thread_sanitizer
require_tools Xvfb trayer xdotool xwininfo import dbus-run-session
[ -x /usr/libexec/at-spi-bus-launcher ] ||
    { echo "SKIP: at-spi2-core is not installed (scripts/install-deps.sh test installs it)"; exit $SKIP; }
/usr/bin/python3 -c "import pyatspi" 2>/dev/null ||
    { echo "SKIP: python3-pyatspi is not installed (scripts/install-deps.sh test installs it)"; exit $SKIP; }

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"

start_xvfb 1280 800
start_trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false --tint 0x333333

# The accessibility bus, as a desktop session starts it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
wait_for 30 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null 2>&1 || fail "the accessibility bus did not start"

make_home
folder="$HOME/Flight Records"
mkdir -p "$folder"
for record in $(find "$fixtures" -maxdepth 1 -name 'DJIFlightRecord_*.txt' | sort | head -n 2); do
    cp "$record" "$folder/"
done
touch -d '1 minute ago' "$folder"/*.txt
printf '[General]\nfolderWatcherEnabled=true\nverboseLogging=true\nfolderWatcherPollingInterval=3600\n' >"$settings"
printf '\n[folderURLDict]\npath=%s\n\n[conversionUtilityURLDict]\npath=%s\n' "$folder" "$converters/exit-3.sh" >>"$settings"

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset NO_AT_BRIDGE WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_FONT_DPI

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
icon=""
find_icon() { icon=$(program_windows | head -n 1); [ -n "$icon" ]; }
wait_for 60 find_icon || fail "no tray icon appeared"
two_failed() { [ "$(grep -c "convertItem: failed" "$work/program.log")" -ge 2 ]; }
wait_for 60 two_failed || fail "the converter did not fail on both flight logs"

# --- The popover opens from the icon ---------------------------------------------------
read -r ix iy iw ih < <(window_geometry "$icon")
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
popover=""
find_popover() { popover=$(program_windows | grep -vx "$icon" | head -n 1); [ -n "$popover" ]; }
wait_for 30 find_popover || fail "no popover opened"
# Out of the way of the rows, so that none of them waits for the pointer to leave.
read -r px py pw ph < <(window_geometry "$popover")
xdotool mousemove $((px + pw - 2)) $((py + ph - 2))

/usr/bin/python3 "$(dirname "$0")/atspi_walk.py" "$program_pid" "$work" || fail "the popover as a screen reader finds it"

mkdir -p "$artifacts"
read -r px py pw ph < <(window_geometry "$popover")
import -window root -crop "${pw}x${ph}+${px}+${py}" +repage "$artifacts/popover-keyboard.png" ||
    fail "no picture of the popover"
echo "picture: $artifacts/popover-keyboard.png"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
