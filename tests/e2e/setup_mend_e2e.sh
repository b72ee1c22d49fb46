#!/usr/bin/env bash
# A converter nobody may run and twelve flight logs, seen the way a user sees
# it: on a StatusNotifierItem tray (private session bus, virtual X server),
# with a stand-in for the desktop's notification service.
#   - one notification says the converter cannot be run; nothing fails;
#   - the tray's tooltip says it, and the popover opens with a banner that
#     names it and offers Choose converter… (a picture of it is kept);
#   - `chmod +x` on the converter: all twelve convert at once, with an hour
#     between checks, and one more notification says so;
#   - --status has a problem line while the converter cannot run, and none after.
# Pictures of the popover with the banner, light or dark, go to ARTIFACT_DIR.
#
#   setup_mend_e2e.sh PROGRAM NOTIFICATIONS_SERVER ICON_DIR FIXTURES_DIR ARTIFACT_DIR
#
# Exits 77 (skipped) when the tools are not installed (scripts/install-deps.sh
# test installs them), and under ThreadSanitizer (Qt's own threads are not
# instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
server=$2
icons=$3
fixtures=$4
artifacts=$5
skip_under_thread_sanitizer
require_tools Xvfb xdotool xwininfo import dbus-run-session gdbus status-notifier-watcher gtk-sni-tray-standalone
mapfile -t records < <(find "$fixtures" -maxdepth 1 -name 'DJIFlightRecord_*.txt' | sort)
[ "${#records[@]}" -gt 0 ] || { echo "FAIL: no DJI flight record in $fixtures"; exit 1; }

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sni.sh"

start_xvfb 1280 800
make_home
export XDG_DATA_DIRS="$XDG_DATA_DIRS:/usr/share"
install_icons "$icons"

# Twelve real flight records, old enough to be taken at once; a converter
# that writes a small CSV, but that nobody may run yet.
folder="$HOME/Flight Records"
converter="$HOME/bin/DJIParseTxt"
mkdir -p "$folder" "$HOME/bin"
for i in $(seq 0 11); do
    name=$(printf 'DJIFlightRecord_2019-02-27_[16-%02d-24].txt' "$i")
    cp "${records[$((i % ${#records[@]}))]}" "$folder/$name"
    touch -d '1 hour ago' "$folder/$name"
done
printf '#!/bin/sh\nprintf "time,lat,lon\\n0,46.1,7.2\\n"\n' >"$converter"
chmod 644 "$converter"
# An hour between checks: only the mend brings the check that converts.
printf '[General]\nfolderWatcherEnabled=true\nverboseLogging=true\nfolderWatcherPollingInterval=3600\n' >"$settings"
printf '\n[folderURLDict]\npath=%s\n\n[conversionUtilityURLDict]\npath=%s\n' "$folder" "$converter" >>"$settings"

notified="$work/notifications"
: >"$notified"
"$server" "$notified" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
wait_for 30 grep -q ready "$work/server.out" || fail "the notification stand-in did not start"

export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_FONT_DPI
export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita
panel="#f6f5f4"
if [ "${QUORVIK_E2E_DARK:-0}" = 1 ]; then
    export GTK_THEME=Adwaita:dark
    panel="#303030"
fi

start_tray "$panel"
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 find_item || fail "the item did not register with the tray"

tooltip_has() { [[ "$(item_property ToolTip)" == *"$1"* ]]; }
notifications() { wc -l <"$notified"; }
notifications_at_least() { [ "$(notifications)" -ge "$1" ]; }
status_value() { "$program" --status | sed -n "s/^$1: //p"; }
csvs() { find "$folder" -name '*_DPT.csv' | wc -l; }
csvs_are() { [ "$(csvs)" -eq "$1" ]; }
no_problem_line() { [ -z "$(status_value problem)" ]; }

# --- One notification; the tooltip tells; nothing fails ------------------------
wait_for 60 notifications_at_least 1 || fail "no notification came"
expected="The converter cannot be run | $converter / Flight logs wait until this is mended. | open,Open Quorvik Buddy"
[ "$(head -n 1 "$notified")" = "$expected" ] || fail "the notification: $(head -n 1 "$notified")"
wait_for 30 tooltip_has "the converter cannot be run" || fail "the tooltip does not tell: $(item_property ToolTip)"
[ "$(status_value problem)" = "the converter cannot be run: $converter" ] ||
    fail "--status: $("$program" --status)"
[ "$(status_value failed)" = 0 ] && [ "$(status_value parked)" = 0 ] || fail "--status: $("$program" --status)"
[ "$(csvs)" -eq 0 ] || fail "a CSV while the converter cannot run"

# --- The popover opens with the banner; a picture of it ------------------------
xdotool mousemove 15 28
activate_item || fail "Activate failed"
popover=""
find_popover() { popover=$(program_windows | head -n 1); [ -n "$popover" ]; }
wait_for 30 find_popover || fail "Activate did not open the popover"
read -r px py pw ph < <(window_geometry "$popover")
echo "popover: ${pw}x${ph} at $px,$py"
mkdir -p "$artifacts"
theme=light
[ "${QUORVIK_E2E_DARK:-0}" = 1 ] && theme=dark
shot="$artifacts/setup-banner-$theme.png"
settled_screenshot() {
    import -window root -crop "$((px + pw + 16))x$((py + ph + 16))+0+0" +repage "$work/next.png" || return 1
    if [ -f "$work/last.png" ] && cmp -s "$work/last.png" "$work/next.png"; then
        return 0
    fi
    mv "$work/next.png" "$work/last.png"
    return 1
}
wait_for 30 settled_screenshot || fail "the screen did not settle for a picture"
mv "$work/next.png" "$shot"
echo "picture: $shot"

# --- Mended: all twelve at once, and one summary -------------------------------
chmod 755 "$converter"
wait_for 60 csvs_are 12 || fail "converted $(csvs) of 12 after the mend"
wait_for 60 notifications_at_least 2 || fail "no summary of the conversions"
[ "$(sed -n 2p "$notified")" = "12 flight logs converted |  | " ] || fail "the summary: $(sed -n 2p "$notified")"
wait_for 30 no_problem_line || fail "--status still has a problem line: $("$program" --status)"
[ "$(status_value converted)" = 12 ] || fail "--status: $("$program" --status)"
wait_for 30 tooltip_has "12 converted" || fail "the tooltip: $(item_property ToolTip)"
[ "$(notifications)" -eq 2 ] || fail "$(notifications) notifications: $(cat "$notified")"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
