#!/bin/sh
# Stand-in converter that always fails, saying why on standard error. Records
# each run when QUORVIK_TEST_CALLS names a file.
if [ -n "$QUORVIK_TEST_CALLS" ]; then
    printf '%s\n' "$1" >> "$QUORVIK_TEST_CALLS"
fi
echo "cannot read $1" >&2
exit 1
