#!/bin/sh
# Stand-in converter that reads the flight log it is given only when told to:
# it notes that it has started (QUORVIK_TEST_STARTED), waits for the file
# QUORVIK_TEST_RELEASE, writes what it reads at its argument as its CSV, notes
# that it has read (QUORVIK_TEST_READ), then waits for QUORVIK_TEST_FINISH and
# exits 0. Each wait gives up after about a minute.
wait_for() {
    i=0
    while [ ! -e "$1" ] && [ $i -lt 1200 ]; do
        sleep 0.05
        i=$((i + 1))
    done
}
: > "$QUORVIK_TEST_STARTED"
wait_for "$QUORVIK_TEST_RELEASE"
cat "$1" || exit 1
: > "$QUORVIK_TEST_READ"
wait_for "$QUORVIK_TEST_FINISH"
exit 0
