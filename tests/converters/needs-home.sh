#!/bin/sh
# Stand-in converter that keeps a file of its own in the home folder and
# fails when it cannot write it (the shell says why on standard error).
printf 'last run\n' > "$HOME/.needs-home" || exit 1
printf 'input,%s\n' "${1##*/}"
