#!/bin/sh
# Stand-in converter that writes an eight-megabyte CSV: a header, 100,000 rows
# of 80 bytes, then a last row that marks the end.
printf 'header,%s\n' "${1##*/}"
yes 'row,0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567890' | head -c 8000000 || exit 1
printf 'end,of,output\n'
