#!/bin/sh
# Stand-in converter that is killed (SIGKILL) while it works, as the system's
# out-of-memory killer would; the conversion script's shell has become it.
printf 'partial,output\n'
kill -KILL $$
