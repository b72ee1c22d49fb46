# Shared by the end-to-end scripts that use a StatusNotifierItem tray (Debian's
# status-notifier-watcher and gtk-sni-tray-standalone) on a private session
# bus. Source it after common.sh.

# The items the watcher holds, one a line, as "service path".
registered_items() {
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
        2>/dev/null | grep -o "'[^']*'" | tr -d "'" | while read -r entry; do
        case "$entry" in
            */*) echo "${entry%%/*} /${entry#*/}" ;;
            *) echo "$entry /StatusNotifierItem" ;;
        esac
    done
}
item=""
find_item() { item=$(registered_items | head -n 1); [ -n "$item" ]; }

item_property() {
    local service path
    read -r service path <<<"$item"
    gdbus call --session --dest "$service" --object-path "$path" \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}

# Asks the tray's way: the item's Activate, as a click on its icon does.
# Two clicks within the desktop's double-click interval (400 ms unless the
# user changed it) are one double click, which leaves an opening popover
# open; so each click here comes at least a second after the one before has
# been answered (the item answers once it has dealt with the click), however
# quickly the machine got there.
last_activation_ms=0
activate_item() {
    local service path
    read -r service path <<<"$item"
    while [ $(($(date +%s%3N) - last_activation_ms)) -lt 1000 ]; do
        sleep 0.05
    done
    gdbus call --session --dest "$service" --object-path "$path" \
        --method org.kde.StatusNotifierItem.Activate 600 20 >/dev/null || return
    last_activation_ms=$(date +%s%3N)
}

# The tray's bar at the top of the screen, once it is on the screen.
tray_bar() {
    local id
    for id in $(xdotool search --onlyvisible --classname gtk-sni-tray-standalone 2>/dev/null); do
        read -r _ y _ _ < <(window_geometry "$id")
        [ "$y" -eq 0 ] && { echo "$id"; return 0; }
    done
    return 1
}

# start_tray [COLOUR]: the watcher, then the host (a bar at the top of the
# screen, in the colour given, else GTK's transparent one), waited for until
# the bar is drawn: a host that is still starting up when an item changes
# has been seen to show a stale copy of the item beside it.
start_tray() {
    status-notifier-watcher >>"$work/watcher.log" 2>&1 &
    watcher_pid=$!
    pids+=("$watcher_pid")
    wait_for 30 gdbus introspect --session --dest org.kde.StatusNotifierWatcher \
        --object-path /StatusNotifierWatcher >/dev/null 2>&1 || fail "the watcher did not start"
    local colour=()
    [ -n "${1:-}" ] && colour=(--color "$1")
    gtk-sni-tray-standalone --top "${colour[@]}" >>"$work/host.log" 2>&1 &
    host_pid=$!
    pids+=("$host_pid")
    wait_for 30 tray_bar >/dev/null || fail "the tray's bar did not appear"
}

stop_tray() {
    kill "$host_pid" "$watcher_pid" 2>/dev/null || true
    wait "$host_pid" "$watcher_pid" 2>/dev/null || true
}

# install_icons ICON_DIR: the program's icons in the user's icon theme, where
# an installed program has them in the system's.
install_icons() {
    local theme="$XDG_DATA_HOME/icons/hicolor"
    mkdir -p "$theme/symbolic/apps" "$theme/48x48/apps"
    printf '[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,symbolic/apps\n\n' >"$theme/index.theme"
    printf '[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n\n' >>"$theme/index.theme"
    printf '[symbolic/apps]\nMinSize=8\nSize=16\nMaxSize=512\nContext=Applications\nType=Scalable\n' >>"$theme/index.theme"
    cp "$1"/com.wendral.quorvikbuddy-*symbolic.svg "$theme/symbolic/apps/"
    cp "$1/com.wendral.quorvikbuddy-48.png" "$theme/48x48/apps/com.wendral.quorvikbuddy.png"
}

# Whether Qt can hand the tray an icon by name (its SVG icon engine is there).
svg_icons_by_name() {
    compgen -G "/usr/lib/*/qt6/plugins/iconengines/libqsvgicon.so" >/dev/null
}
