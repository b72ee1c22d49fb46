#!/bin/sh
# Stand-in converter that works until the file named by QUORVIK_TEST_RELEASE
# appears (or about a minute has passed), then writes a CSV.
# It notes that it has started in QUORVIK_TEST_STARTED when that is set.
[ -n "$QUORVIK_TEST_STARTED" ] && : > "$QUORVIK_TEST_STARTED"
i=0
while [ ! -e "${QUORVIK_TEST_RELEASE:-/nonexistent}" ] && [ $i -lt 1200 ]; do
    sleep 0.05
    i=$((i + 1))
done
printf 'slow,%s\n' "${1##*/}"
