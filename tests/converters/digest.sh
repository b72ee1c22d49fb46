#!/bin/sh
# Stand-in converter whose CSV tells exactly which bytes it read: the size
# and the SHA-256 of the file it is given.
size=$(wc -c < "$1") || exit 1
sum=$(sha256sum < "$1") || exit 1
printf 'size,%s\nsha256,%s\n' "$size" "${sum%% *}"
