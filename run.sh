#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Quorvik Buddy.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIK_BUILD_TESTS=OFF
cmake --build build/release
exec build/release/src/quorvik-buddy "$@"
