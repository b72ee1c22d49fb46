#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them one after the other:
#   1. scan cost against find(1), with a check that the scan looks up no entry
#      that cannot be a flight log
#   2. conversion overhead against a plain shell loop
#   3. idle cost, with and without the tray shell
#   4. a backlog of 2,000 flight logs
#   5. drop to CSV against an inotifywait loop, and 200 flight logs at once
# Each prints the machine it ran on and its ratios, one per line starting with
# "ratio:"; all ratios are repeated at the end.
#
#   bench/run.sh           the full run (about ten minutes)
#   bench/run.sh --quick   shorter runs (under five minutes)
#
# Temporary folders go to $TMPDIR (default /tmp); its file system is part of
# every result. Nothing here is run by ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

started=$(date +%s)
# strace counts the scan's file-system calls; inotifywait is the reference of
# the drop benchmark.
scripts/install-deps.sh bench

dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIK_WERROR=ON \
    -DQUORVIK_BUILD_TESTS=OFF -DQUORVIK_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir"
bin="$dir/bench"

log=$(mktemp "${TMPDIR:-/tmp}/quorvik-bench-results-XXXXXX")
trap 'rm -f "$log"' EXIT
run() {
    echo
    echo "=== $* ==="
    "$@" | tee -a "$log"
}

quick_flag=()
[ "$quick" = 1 ] && quick_flag=(--quick)

# 1. Scan cost.
run "$bin/quorvik-bench-scan" "${quick_flag[@]}"

# The scan must not look up entries that cannot be flight logs: one scan of a
# folder of 10,000 entries under strace, counting every call that takes a path
# inside the folder. Only the flight logs (looked up by the scan) and their
# CSVs (looked up by the conversion, which finds them and does nothing) may
# appear; the folder's other 9,800 entries, near misses, a folder and a
# symbolic link named like flight logs among them, must not.
echo
echo "=== stat check: one scan of 10,000 entries under strace ==="
if command -v strace >/dev/null 2>&1; then
    probe=$(mktemp -d "${TMPDIR:-/tmp}/quorvik-bench-probe-XXXXXX")
    trap 'rm -f "$log"; rm -rf "$probe"' EXIT
    "$bin/quorvik-bench-scan" --make "$probe/folder" 10000 >/dev/null
    strace -f -qq -e trace=%file -e signal=none -o "$probe/trace" \
        "$bin/quorvik-bench-scan" --scan-once "$probe/folder" >/dev/null
    folder="$probe/folder/"
    grep -F "\"$folder" "$probe/trace" | sed -e "s|.*\"$folder\\([^\"]*\)\".*|\\1|" >"$probe/paths" || true
    # The names FlightLogFolder gives the flight logs and their CSVs.
    log_name='^DJIFlightRecord_2024-06-01_\[10-00-00\]_[0-9]+\.txt$'
    csv_name='^DJIFlightRecord_2024-06-01_\[10-00-00\]_[0-9]+_DPT\.csv$'
    logs=$(grep -cE "$log_name" "$probe/paths" || true)
    csvs=$(grep -cE "$csv_name" "$probe/paths" || true)
    others=$(grep -vE "$log_name|$csv_name" "$probe/paths" | grep -vc '^$' || true)
    echo "calls on the 100 flight logs: $logs; on their 100 CSVs: $csvs; on the 9,800 other entries: $others" |
        tee -a "$log"
    echo "check: the scan looked up $others of the 9,800 entries that cannot be flight logs (target 0, $(
        [ "$others" = 0 ] && echo meets || echo misses))" | tee -a "$log"
else
    echo "strace is not installed: skipped"
fi

# 2. Conversion overhead.
run "$bin/quorvik-bench-conversion" "${quick_flag[@]}"

# 3. Idle cost.
run "$bin/quorvik-bench-idle" "${quick_flag[@]}"

# 4. Backlog.
run "$bin/quorvik-bench-backlog" "${quick_flag[@]}"

# 5. Drop to CSV.
if command -v inotifywait >/dev/null 2>&1; then
    run "$bin/quorvik-bench-react" "${quick_flag[@]}"
else
    echo "inotifywait is not installed: the drop benchmark is skipped"
fi

echo
echo "=== results ($([ "$quick" = 1 ] && echo quick || echo full) run, $(($(date +%s) - started)) s) ==="
grep -m1 '^machine:' "$log" || true
grep -E '^(ratio|check):' "$log"
