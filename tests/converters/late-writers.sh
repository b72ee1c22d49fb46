#!/bin/sh
# Stand-in converter that leaves writers behind: one in a session of its own
# (setsid) and one whose parent ends at once (a double fork). Each holds the
# converter's output and means to write a late line into it a few seconds
# after the converter has written its CSV and exited 0. Their process ids go
# to the file QUORVIK_TEST_PIDFILE names.
# (Each reads its id from /proc/self/stat: the conversion may run in a PID
# namespace of its own, where $$ is another number.)
setsid sh -c 'read -r self _ </proc/self/stat; echo $self >> "$QUORVIK_TEST_PIDFILE"; sleep 5
    echo late,from a session of its own' &
sh -c 'sh -c "read -r self _ </proc/self/stat; echo \$self >> \"\$QUORVIK_TEST_PIDFILE\"; sleep 5
    echo late,from a double fork" &'
i=0
while [ "$(cat "$QUORVIK_TEST_PIDFILE" 2>/dev/null | wc -l)" -lt 2 ] && [ $i -lt 6000 ]; do
    sleep 0.01
    i=$((i + 1))
done
printf 'input,%s\n' "${1##*/}"
exit 0
