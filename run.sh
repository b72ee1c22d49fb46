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
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIK_BUILD_TESTS=OFF
cmake --build build/release

if $demo; then
    exec scripts/demo.sh build/release/src/quorvik-buddy
fi
exec build/release/src/quorvik-buddy "$@"
