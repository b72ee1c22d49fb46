#!/bin/sh
# Stand-in converter whose shell is killed by a signal while it works.
printf 'partial,output\n'
kill -KILL "$PPID"
