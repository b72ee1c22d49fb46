#!/bin/sh
# Stand-in converter for the soak: the end of the flight log's name says how
# the conversion goes. "_fail.txt" writes part of a CSV and exits 4;
# "_kill-shell.txt" kills the conversion shell; "_crash.txt" ends by a signal;
# any other writes the CSV (a header, then the flight log's bytes) and notes
# the success in QUORVIK_TEST_CALLS.
case "$1" in
*_fail.txt)
    printf 'partial\n'
    exit 4
    ;;
*_kill-shell.txt)
    printf 'partial\n'
    kill -KILL "$PPID"
    exit 9
    ;;
*_crash.txt)
    printf 'partial\n'
    ulimit -c 0  # no core file
    kill -SEGV $$
    exit 9
    ;;
esac
printf 'csv of,%s\n' "${1##*/}"
cat "$1" || exit 1
[ -n "$QUORVIK_TEST_CALLS" ] && printf 'ok\n' >> "$QUORVIK_TEST_CALLS"
exit 0
