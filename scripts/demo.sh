#!/usr/bin/env bash
# A one-minute demonstration that needs nothing of yours: a throw-away profile,
# a folder of fake flight records, the sample converter from examples/, and
# the program itself, run until every record has its CSV.
#   scripts/demo.sh BINARY
set -euo pipefail
binary=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)

demo=$(mktemp -d "${TMPDIR:-/tmp}/quorvik-buddy-demo.XXXXXX")
export HOME="$demo/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_DATA_DIRS="$demo/system-share" XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p "$XDG_CONFIG_HOME/wendral" "$XDG_DATA_HOME/applications" "$XDG_DATA_DIRS" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The companion application, as far as Quorvik Buddy can tell.
printf '[Desktop Entry]\nType=Application\nName=Quorvik\nExec=true\n' \
    > "$XDG_DATA_HOME/applications/com.wendral.quorvik.desktop"

# Fake flight records with names like the ones DJI's apps give.
folder="$demo/DJI Flight Records"
mkdir -p "$folder"
records=(
    "DJIFlightRecord_2026-06-01_[09-14-02].txt"
    "DJIFlightRecord_2026-06-01_[11-40-57].txt"
    "DJIFlightRecord_2026-06-02_[17-03-21].txt"
)
for name in "${records[@]}"; do
    printf 'DEMO FLIGHT RECORD - fake content for trying Quorvik Buddy out\n%s\n' "$name" > "$folder/$name"
    head -c 4096 /dev/urandom >> "$folder/$name"
    touch -d '1 minute ago' "$folder/$name"  # a finished copy, not one in progress
done

cat > "$XDG_CONFIG_HOME/wendral/quorvikbuddy.conf" <<CONF
[General]
folderWatcherEnabled=true
verboseLogging=true
folderWatcherPollingInterval=2
deleteFlightLogAfterConverting=true
overwriteExistingCSV=false

[folderURLDict]
path=$folder

[conversionUtilityURLDict]
path=$here/examples/sample-converter.sh
CONF

pids=()
cleanup() {
    # Last started, first ended, each waited for: the program goes before its
    # display does, and never finds the display gone under it.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    # Kept for you to look at, unless asked otherwise (the test suite does).
    [ "${QUORVIK_DEMO_CLEANUP:-0}" = 1 ] && rm -rf "$demo"
    return 0
}
trap cleanup EXIT

# A virtual display with a tray when Xvfb and trayer are installed; offscreen otherwise.
if command -v Xvfb >/dev/null && command -v trayer >/dev/null; then
    # Xvfb picks a free display itself and writes its number once it is ready.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo/display" >/dev/null 2>"$demo/xvfb.log" &
    pids+=($!)
    for _ in $(seq 300); do [ -s "$demo/display" ] && break; sleep 0.1; done
    if [ ! -s "$demo/display" ]; then
        echo "Demo: the virtual display did not start; its log:" >&2
        cat "$demo/xvfb.log" >&2
        exit 1
    fi
    display=":$(head -n 1 "$demo/display")"
    export DISPLAY=$display
    trayer --edge top --align right --widthtype request --height 28 >/dev/null 2>&1 &
    pids+=($!)
    echo "Demo: running on a virtual display ($display) with a tray"
else
    unset DISPLAY WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=offscreen
    echo "Demo: running offscreen (install xvfb and trayer to see a tray)"
fi

"$binary" 2> "$demo/quorvik-buddy.log" &
pids+=($!)

echo "Demo: watching $folder"
deadline=$((SECONDS + 60))
while :; do
    done_count=0
    for name in "${records[@]}"; do
        [ -f "$folder/${name%.txt}_DPT.csv" ] && [ ! -e "$folder/$name" ] && done_count=$((done_count + 1))
    done
    [ "$done_count" -eq "${#records[@]}" ] && break
    if [ $SECONDS -ge $deadline ]; then
        echo "Demo: not every record was converted within a minute; the program's log:" >&2
        cat "$demo/quorvik-buddy.log" >&2
        exit 1
    fi
    sleep 0.5
done

echo
echo "CSV files produced:"
for name in "${records[@]}"; do echo "  $folder/${name%.txt}_DPT.csv"; done
echo "Flight records moved to the Trash:"
for name in "${records[@]}"; do echo "  $XDG_DATA_HOME/Trash/files/$name"; done
echo
echo "One of the CSVs:"
sed 's/^/  /' "$folder/${records[0]%.txt}_DPT.csv"
echo
echo "The program's log: $demo/quorvik-buddy.log"
echo "Everything of this demo is under $demo"
