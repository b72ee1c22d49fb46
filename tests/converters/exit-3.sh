#!/bin/sh
# Stand-in converter that writes part of a CSV, then fails.
printf 'partial,output\n'
exit 3
