#!/bin/sh
# Stand-in converter that never finishes on its own (it gives up after two
# minutes so that nothing is left behind for long). It writes its process id
# to the file named by QUORVIK_TEST_PIDFILE, so a test can end it by its id.
printf 'partial,output\n'
# (/proc/self/stat tells the id the test knows it by, also from a PID namespace.)
read -r self _ </proc/self/stat
[ -n "$QUORVIK_TEST_PIDFILE" ] && echo "$self" > "$QUORVIK_TEST_PIDFILE"
exec sleep 120
