#!/bin/sh
# Stand-in converter whose worker crashes: it writes part of a CSV, its worker
# ends by a signal, and it exits as a shell reports that, with 128 + the
# signal's number.
printf 'partial,output\n'
ulimit -c 0  # no core file
/bin/sh -c 'kill -SEGV $$'
exit $?
