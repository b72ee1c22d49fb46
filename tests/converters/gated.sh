#!/bin/sh
# Stand-in converter that holds each run until the file named by
# QUORVIK_TEST_RELEASE appears (or five minutes have passed), then fails,
# saying why on standard error, unless the file named by QUORVIK_TEST_MENDED
# exists: then it writes a CSV. Each run adds a line to the file named by
# QUORVIK_TEST_CALLS.
[ -n "$QUORVIK_TEST_CALLS" ] && printf '%s\n' "$1" >> "$QUORVIK_TEST_CALLS"
i=0
while [ ! -e "${QUORVIK_TEST_RELEASE:-/nonexistent}" ] && [ $i -lt 3000 ]; do
    sleep 0.1
    i=$((i + 1))
done
if [ -e "${QUORVIK_TEST_MENDED:-/nonexistent}" ]; then
    printf 'time,lat,lon\n0,46.1,7.2\n'
    exit 0
fi
echo "cannot open the record's key file" >&2
exit 3
