#!/bin/sh
# Stand-in converter that talks on the standard output the conversion shell
# was started with (the pipe the program reads; while the converter runs, the
# shell's own descriptor 1 is the converter's output, and the process that
# started the shell holds that pipe as its descriptor 1): two megabytes that
# are not UTF-8, then a line of text. Its own standard output, the CSV, gets
# one row.
starter=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$PPID/status")
shell_stdout=/proc/$starter/fd/1
head -c 2000000 /dev/zero | tr '\0' '\377' > "$shell_stdout"
sleep 0.2
printf 'converter says hello\n' > "$shell_stdout"
printf 'input,%s\n' "${1##*/}"
