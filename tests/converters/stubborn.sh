#!/bin/sh
# Stand-in converter that ignores SIGTERM and has a child of its own that
# ignores it too; neither ends on its own for two minutes. Both process ids
# go to the file named by QUORVIK_TEST_PIDFILE.
trap '' TERM
sh -c "trap '' TERM; i=0; while [ \$i -lt 1200 ]; do sleep 0.1; i=\$((i + 1)); done" &
printf '%s\n%s\n' "$$" "$!" > "${QUORVIK_TEST_PIDFILE:-/dev/null}"
i=0
while [ $i -lt 1200 ]; do
    sleep 0.1
    i=$((i + 1))
done
