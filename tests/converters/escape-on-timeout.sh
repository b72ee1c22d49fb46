#!/bin/sh
# Stand-in converter that leaves its process group and session (setsid) and
# never ends by itself (it gives up after two minutes so that nothing is left
# for long). Its process id goes to the file QUORVIK_TEST_PIDFILE names.
# (/proc/self/stat tells the id the test knows it by, also from a PID namespace.)
read -r self _ </proc/self/stat
echo "$self" > "$QUORVIK_TEST_PIDFILE"
exec setsid sleep 120
