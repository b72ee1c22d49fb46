#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test
# through ctest: a plain build, then the same tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer.
#   ./test.sh            everything
#   ./test.sh --quick    the plain build only
set -euo pipefail
cd "$(dirname "$0")"

variants=(plain address thread)
if [ "${1:-}" = "--quick" ]; then
    variants=(plain)
fi

scripts/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)
for variant in "${variants[@]}"; do
    sanitize=""
    [ "$variant" = plain ] || sanitize="$variant"
    dir="build/test-$variant"
    echo "=== $variant build ==="
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVIK_WERROR=ON -DQUORVIK_SANITIZE="$sanitize"
    cmake --build "$dir"
    echo "=== $variant tests ==="
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs"
done
echo "All tests passed."
