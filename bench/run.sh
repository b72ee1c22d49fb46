#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them one after the other:
#   1. scan cost against find(1), with a check that the scan looks up no entry
#      that cannot be a flight log
#   2. conversion overhead against a plain shell loop
#   3. idle cost, with and without the tray shell
#   4. a backlog of 2,000 flight logs
#   5. drop to CSV against an inotifywait loop, and 1,000 flight logs at once
#   6. a converter that chatters on its standard error: the program's own CPU
#      per conversion, and drop to CSV against an inotifywait loop
#   7. a folder of 50,000 converted flight logs: a check against a shell
#      loop (with a count of its stat calls), drop to CSV against an empty
#      folder, and the resident memory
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

# 6. The converter's chatter.
run "$bin/quorvik-bench-chatter" "${quick_flag[@]}"

# 7. A large folder.
run "$bin/quorvik-bench-large" "${quick_flag[@]}"

# A check of a folder of converted flight logs looks each one up once at
# most: one check of 50,000 under strace, counting the stat calls of the
# whole process, less those of the same check of an empty folder.
echo
echo "=== stat check: one check of 50,000 converted flight logs under strace ==="
if command -v strace >/dev/null 2>&1; then
    large=$(mktemp -d "${TMPDIR:-/tmp}/quorvik-bench-large-probe-XXXXXX")
    trap 'rm -f "$log"; rm -rf "$probe" "$large"' EXIT
    "$bin/quorvik-bench-large" --make "$large/full" 50000
    mkdir "$large/empty"
    stat_calls() {
        strace -f -qq -c -U calls,name -e trace=%stat,%fstat -e signal=none -o "$large/count" \
            "$bin/quorvik-bench-large" --check-once "$1" >/dev/null
        awk '$2 == "total" { print $1 }' "$large/count"
    }
    full=$(stat_calls "$large/full")
    empty=$(stat_calls "$large/empty")
    per_log=$(awk -v f="$full" -v e="$empty" 'BEGIN { printf "%.2f", (f - e) / 50000 }')
    echo "stat calls: $full for the check of 50,000 converted flight logs, $empty for an empty folder" |
        tee -a "$log"
    echo "check: a check of 50,000 converted flight logs made $per_log stat calls per flight log (target <= 1, $(
        awk -v p="$per_log" 'BEGIN { print (p <= 1 ? "meets" : "misses") }'))" | tee -a "$log"
else
    echo "strace is not installed: skipped"
fi

echo
echo "=== results ($([ "$quick" = 1 ] && echo quick || echo full) run, $(($(date +%s) - started)) s) ==="
grep -m1 '^machine:' "$log" || true
grep -E '^(ratio|check):' "$log"
