#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Quorvik Buddy.
#   ./run.sh           the program, with your own settings
#   ./run.sh --demo    a self-contained demonstration that stops by itself
# With no display at all, the demonstration runs instead.
set -euo pipefail
cd "$(dirname "$0")"

demo=false
if [ "${1:-}" = "--demo" ]; then
    demo=true
    shift
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running the demonstration (./run.sh --demo) instead."
    demo=true
fi

scripts/install-deps.sh build
# One build folder serves the program and the demonstration. A tree already
# built (by an earlier ./run.sh, or the tests' plain build) is brought up to
# date, which takes seconds, instead of building everything again.
dir=build/release
if [ ! -f "$dir/build.ninja" ] && [ -f build/test-plain/build.ninja ]; then
    dir=build/test-plain
fi
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIK_BUILD_TESTS=OFF
fi
cmake --build "$dir" --target quorvik-buddy

if $demo; then
    exec scripts/demo.sh "$dir/src/quorvik-buddy"
fi
exec "$dir/src/quorvik-buddy" "$@"
