#!/bin/sh
# Stand-in converter that writes four megabytes to its standard error (the
# program's own), then a small CSV.
yes 'complaint from the converter' | head -c 4000000 >&2
printf 'input,%s\n' "${1##*/}"
