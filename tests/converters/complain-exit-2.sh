#!/bin/sh
# Stand-in converter that writes part of a CSV, complains on its standard
# error and exits with status 2.
printf 'partial,output\n'
printf 'first complaint\nthe last complaint\n\n' >&2
exit 2
