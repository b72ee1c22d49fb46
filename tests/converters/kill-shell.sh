#!/bin/sh
# Stand-in converter whose process is killed by a signal while it works. The
# conversion shell became the converter (exec), so this is the very process
# the program started.
printf 'partial,output\n'
kill -KILL $$
