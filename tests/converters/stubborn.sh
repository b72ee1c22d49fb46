#!/bin/sh
# Stand-in converter that ignores SIGTERM and has a child of its own that
# ignores it too; neither ends on its own for two minutes. Both process ids
# go to the file named by QUORVIK_TEST_PIDFILE.
# (Each reads its id from /proc/self/stat: the conversion may run in a PID
# namespace of its own, where $$ is another number.)
trap '' TERM
read -r self _ </proc/self/stat
echo "$self" >> "${QUORVIK_TEST_PIDFILE:-/dev/null}"
sh -c "trap '' TERM; read -r self _ </proc/self/stat; echo \$self >> \"\${QUORVIK_TEST_PIDFILE:-/dev/null}\";
    i=0; while [ \$i -lt 1200 ]; do sleep 0.1; i=\$((i + 1)); done" &
i=0
while [ -n "$QUORVIK_TEST_PIDFILE" ] && [ "$(wc -l < "$QUORVIK_TEST_PIDFILE")" -lt 2 ] && [ $i -lt 600 ]; do
    sleep 0.01
    i=$((i + 1))
done
i=0
while [ $i -lt 1200 ]; do
    sleep 0.1
    i=$((i + 1))
done
