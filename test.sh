#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test
# through ctest: a plain build, then the same tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer.
#   ./test.sh            everything
#   ./test.sh --quick    the plain build only, without the tests labelled
#                        "long" (soak, packaging, end-to-end, many flight logs)
set -euo pipefail
cd "$(dirname "$0")"

variants=(plain address thread)
select=()
case "${1:-}" in
    "") ;;
    --quick)
        variants=(plain)
        select=(-LE long)
        echo "Quick run: the plain build only, leaving out the tests labelled \"long\" (./test.sh runs them all)."
        ;;
    *) echo "usage: ./test.sh [--quick]" >&2; exit 2 ;;
esac

scripts/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)
started=$(date +%s)
for variant in "${variants[@]}"; do
    sanitize=""
    [ "$variant" = plain ] || sanitize="$variant"
    dir="build/test-$variant"
    echo "=== $variant build ==="
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVIK_WERROR=ON -DQUORVIK_SANITIZE="$sanitize"
    cmake --build "$dir"
    echo "=== $variant tests ==="
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -j "$jobs" "${select[@]}"
done
echo "All tests passed ($(( $(date +%s) - started )) s after the packages were in place)."
