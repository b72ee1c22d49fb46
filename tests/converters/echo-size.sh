#!/bin/sh
# Stand-in converter: writes a small CSV naming the file it is given (the last
# part of its one argument, which is the flight log's own name) and that
# file's size. Also records how it was called when QUORVIK_TEST_CALLS names a
# file.
if [ -n "$QUORVIK_TEST_CALLS" ]; then
    printf '%s\n' "$#:$1" >> "$QUORVIK_TEST_CALLS"
fi
size=$(wc -c < "$1") || exit 1
printf 'input,%s\nsize,%s\n' "${1##*/}" "$size"
