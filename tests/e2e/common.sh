# Shared by the end-to-end scripts: a scratch folder, background processes
# that are stopped at the end, waiting with a deadline, a virtual X server and
# a throw-away home with the companion application present, and the windows
# of the program on the screen.
# Source it after `set -euo pipefail`.

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 40 "$log"; }
    done
    exit 1
}

# Runs a command every tenth of a second until it succeeds or the deadline
# (in seconds) passes. The deadline is kept on the time since boot, which no
# change of the wall clock moves; success is success, whatever the last pause
# returned.
wait_for() {
    local now _
    read -r now _ </proc/uptime
    local deadline=$((${now%.*} + $1))
    shift
    until "$@"; do
        read -r now _ </proc/uptime
        [ "${now%.*}" -lt "$deadline" ] || return 1
        sleep 0.1
    done
    return 0
}

# start_xvfb WIDTH HEIGHT: a virtual screen; DISPLAY points at it.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "$1x$2x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n 1 "$work/display")"
    # The display is named before it always takes clients: wait until one gets through.
    wait_for 30 xwininfo -root >/dev/null 2>&1 || { cat "$work/xvfb.log" >&2; fail "Xvfb does not answer on $DISPLAY"; }
}

# make_home: HOME and the XDG folders in the scratch folder, the companion
# application's desktop entry present, and the settings file's path in $settings.
make_home() {
    export HOME="$work/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
    export XDG_STATE_HOME="$HOME/.local/state"
    export XDG_DATA_DIRS="$work/system-share" XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$XDG_CONFIG_HOME/wendral" "$XDG_DATA_HOME/applications" "$XDG_DATA_DIRS" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    printf '[Desktop Entry]\nType=Application\nName=Quorvik\nExec=quorvik\n' \
        >"$XDG_DATA_HOME/applications/com.wendral.quorvik.desktop"
    settings="$XDG_CONFIG_HOME/wendral/quorvikbuddy.conf"
}

# Windows on the virtual screen.
is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }

# Prints "x y width height" of a window, x and y on the screen.
window_geometry() {
    xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ { x = $NF }
        /Absolute upper-left Y:/ { y = $NF }
        /Width:/ { w = $NF }
        /Height:/ { h = $NF }
        END { print x, y, w, h }'
}

# The program's windows on the screen that are larger than a placeholder.
program_windows() {
    local id w h
    for id in $(xdotool search --classname quorvik-buddy 2>/dev/null); do
        is_viewable "$id" || continue
        read -r _ _ w h < <(window_geometry "$id")
        [ "$w" -gt 4 ] && [ "$h" -gt 4 ] && echo "$id"
    done
    return 0
}
program_window_shown() { [ -n "$(program_windows)" ]; }

# A start without any tray opens the window by itself after a few seconds:
# waits for it and closes it with Escape, as a user would.
close_trayless_window() {
    local window=""
    trayless_window() { window=$(program_windows | head -n 1); [ -n "$window" ]; }
    wait_for 60 trayless_window || fail "no window was opened without a tray"
    xdotool windowfocus "$window" 2>/dev/null || true
    xdotool key Escape || true
    no_program_window() { [ -z "$(program_windows)" ]; }
    wait_for 30 no_program_window || fail "Escape did not close the window opened without a tray"
}

# start_trayer ARG...: an XEmbed tray (trayer) with these arguments, waited for
# until its panel is on the screen. It is started again should it give up at
# once (it has been seen to miss a display that had only just started
# answering).
trayer_arguments=()
trayer_pid=""
trayer_is_up() {
    if [ -z "$trayer_pid" ] || ! kill -0 "$trayer_pid" 2>/dev/null; then
        trayer "${trayer_arguments[@]}" >>"$work/trayer.log" 2>&1 &
        trayer_pid=$!
        pids+=("$trayer_pid")
        return 1
    fi
    xwininfo -root -tree | grep -q '("panel" "trayer")'
}
start_trayer() {
    trayer_arguments=("$@")
    wait_for 30 trayer_is_up || fail "trayer did not start"
}

# settled_shot X Y WIDTH HEIGHT TARGET: a picture of that part of the screen,
# kept once two in a row agree (what was to be drawn has been).
settled_shot() {
    local x=$1 y=$2 w=$3 h=$4 target=$5
    rm -f "$work/last-shot.png"
    shot_settled() {
        import -window root -crop "${w}x${h}+${x}+${y}" +repage "$work/next-shot.png" || return 1
        if [ -f "$work/last-shot.png" ] && cmp -s "$work/last-shot.png" "$work/next-shot.png"; then
            return 0
        fi
        mv "$work/next-shot.png" "$work/last-shot.png"
        return 1
    }
    wait_for 30 shot_settled || fail "the screen did not settle for a picture"
    mv "$work/next-shot.png" "$target"
}
