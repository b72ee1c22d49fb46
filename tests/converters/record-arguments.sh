#!/bin/sh
# Stand-in converter that writes how many arguments it got and then each one,
# every field ended by a NUL byte, so a test can compare them byte for byte;
# then the content of the file its first argument names.
printf '%s\0' "$#" "$@"
cat "$1"
