#!/bin/sh
# Stand-in converter that looks at the file it is given, then starts a child
# that opens it again by the same path and converts it (digest.sh's CSV).
head -c 11 "$1" >/dev/null || exit 1
sh -c 'exec "$1" "$2"' child "$(dirname "$0")/digest.sh" "$1"
