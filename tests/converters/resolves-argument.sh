#!/bin/sh
# Stand-in converter that resolves the path it is given (readlink -f) and
# works in the folder it leads to, on the file by its name there. Its CSV is
# digest.sh's.
real=$(readlink -f "$1") || exit 1
cd "$(dirname "$real")" || exit 1
exec "$(dirname "$0")/digest.sh" "./$(basename "$real")"
