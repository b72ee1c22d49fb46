#!/bin/sh
# Stand-in converter that talks on the conversion shell's own standard output
# (the pipe the program reads): two megabytes that are not UTF-8, then a line
# of text. Its own standard output, the CSV, gets one row.
shell_stdout=/proc/$PPID/fd/1
head -c 2000000 /dev/zero | tr '\0' '\377' > "$shell_stdout"
sleep 0.2
printf 'converter says hello\n' > "$shell_stdout"
printf 'input,%s\n' "$1"
