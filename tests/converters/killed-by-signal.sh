#!/bin/sh
# Stand-in converter that crashes: it writes part of a CSV, then ends by a
# signal of its own (the shell then exits with 128 + the signal's number).
printf 'partial,output\n'
ulimit -c 0  # no core file
kill -SEGV $$
