#!/bin/sh
# Stand-in converter that works until the file named by QUORVIK_TEST_RELEASE
# appears (or about a minute has passed), then fails. It notes each run in
# QUORVIK_TEST_CALLS and that it has started in QUORVIK_TEST_STARTED.
[ -n "$QUORVIK_TEST_CALLS" ] && printf '%s\n' "$1" >> "$QUORVIK_TEST_CALLS"
[ -n "$QUORVIK_TEST_STARTED" ] && : > "$QUORVIK_TEST_STARTED"
i=0
while [ ! -e "${QUORVIK_TEST_RELEASE:-/nonexistent}" ] && [ $i -lt 1200 ]; do
    sleep 0.05
    i=$((i + 1))
done
echo "cannot read ${1##*/}" >&2
exit 1
