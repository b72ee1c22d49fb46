#!/bin/sh
# Stand-in converter that chatters as DJIParseTxt does on a real record: about
# 80,000 short lines on its standard error, each line a write of its own,
# then the flight log itself on its standard output as the CSV.
# QUORVIK_CHATTER_LINES sets how many lines (80,000 by default).
# The lines go to a second opening of descriptor 2 in append mode: awk's own
# /dev/stderr would write them a character at a time.
awk -v lines="${QUORVIK_CHATTER_LINES:-80000}" 'BEGIN {
    for (i = 1; i <= lines; i++) {
        printf "warning: record %d: unknown record type, skipped\n", i >> "/dev/fd/2"
        fflush("/dev/fd/2")
    }
}' || exit 1
exec cat "$1"
