#!/bin/sh
# Stand-in converter for the soak: the flight log's first word says how the
# conversion goes. "ok" writes the CSV (the log's content behind a header) and
# notes the success in QUORVIK_TEST_CALLS; "fail" writes part of a CSV and
# exits 4; "kill-shell" kills the conversion shell; "crash" ends by a signal.
read -r how rest < "$1" || exit 1
case "$how" in
ok)
    printf 'csv of,%s\n' "$1"
    cat "$1" || exit 1
    [ -n "$QUORVIK_TEST_CALLS" ] && printf 'ok\n' >> "$QUORVIK_TEST_CALLS"
    exit 0
    ;;
fail)
    printf 'partial\n'
    exit 4
    ;;
kill-shell)
    printf 'partial\n'
    kill -KILL "$PPID"
    ;;
crash)
    printf 'partial\n'
    ulimit -c 0  # no core file
    kill -SEGV $$
    ;;
esac
exit 9
