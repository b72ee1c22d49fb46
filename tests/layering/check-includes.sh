#!/usr/bin/env bash
# Dependencies between the folders of src/ run one way:
#   shell -> watcher -> conversion -> platform, with preferences and util below
#   the watcher. Each folder may include only the folders listed for it here.
#   tests/layering/check-includes.sh SRC_DIR
set -euo pipefail
src=$1

declare -A allowed=(
    [util]=""
    [platform/core]="platform/core util"
    [platform/desktop]="platform/desktop platform/core util"
    [preferences]="preferences platform/core util"
    [conversion]="conversion platform/core util"
    [watcher]="watcher conversion preferences platform/core util"
    [shell]="shell watcher preferences platform/desktop platform/core util"
)

status=0
for folder in "${!allowed[@]}"; do
    [ -d "$src/$folder" ] || continue
    while IFS= read -r line; do
        file=${line%%:*}
        included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
        case "$included" in
            */*) ;;
            *) continue ;;  # a header of the same folder
        esac
        target=${included%/*}
        [ "${target%%/*}" = platform ] || target=${target%%/*}
        if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
            echo "not allowed: $file includes \"$included\" ($folder -> $target)"
            status=1
        fi
    done < <(grep -HE '^#include "' "$src/$folder"/*.h "$src/$folder"/*.cpp 2>/dev/null || true)
done
# Every folder of src/ with sources is one of the above.
while IFS= read -r dir; do
    folder=${dir#"$src"/}
    if [ -z "${allowed[$folder]+set}" ] && compgen -G "$dir/*.[ch]*" >/dev/null; then
        echo "a folder the rules do not know: $folder"
        status=1
    fi
done < <(find "$src" -mindepth 1 -type d)
[ "$status" -eq 0 ] && echo "every include follows the one-way rule"
exit "$status"
