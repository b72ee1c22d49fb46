#!/bin/sh
# A stand-in for DJIParseTxt, for trying Quorvik Buddy out. It is NOT a DJI
# flight record decoder: it takes one path and writes a small CSV about the
# file (its name, size and first bytes) to standard output, the way a real
# converter writes its CSV.
#
#   sample-converter.sh /path/to/DJIFlightRecord_....txt > out.csv
set -eu
[ $# -eq 1 ] || { echo "usage: $0 FLIGHT_RECORD" >&2; exit 2; }
file=$1
[ -r "$file" ] || { echo "$0: cannot read $file" >&2; exit 1; }
size=$(wc -c < "$file")
head=$(head -c 16 "$file" | od -An -tx1 | tr -d ' \n')
printf 'field,value\n'
printf 'file,"%s"\n' "$(basename "$file" | sed 's/"/""/g')"
printf 'size_bytes,%s\n' "$size"
printf 'first_bytes_hex,%s\n' "$head"
printf 'converter,sample (not a DJI decoder)\n'
