#!/bin/sh
# Stand-in converter that behaves as DJIParseTxt does: hundreds of KB of
# warnings on its standard error for every log, pictures written into its
# working folder, and exit status 1 on a file it cannot read (one shorter
# than its own header says, or no flight record at all). Its CSV is the
# log's format version, its size and its checksum.
# When set, QUORVIK_TEST_CALLS gets one line per run (the log's size) and
# QUORVIK_TEST_WORKDIR the working folder, its mode and what standard input is.
[ -n "$QUORVIK_TEST_CALLS" ] && wc -c < "$1" >> "$QUORVIK_TEST_CALLS"
[ -n "$QUORVIK_TEST_WORKDIR" ] && printf '%s\n%s\n%s\n' "$(pwd)" "$(stat -c %a .)" \
    "$(readlink /proc/self/fd/0)" > "$QUORVIK_TEST_WORKDIR"
yes 'warning: unknown record type, skipped' | head -c 300000 >&2
echo >&2
for i in 1 2 3 4 5 6; do
    printf 'picture %s\n' "$i" > "embedded$i.jpg"
done
size=$(wc -c < "$1") || exit 1
set -- "$1" $(head -c 11 "$1" | od -An -tu1 -v)
if [ $# -ne 12 ] || [ "$6$7$8$9" != "0000" ]; then
    echo "error: cannot read $1: not a flight record" >&2
    exit 1
fi
need=$(( $2 + $3 * 256 + $4 * 65536 + $5 * 16777216 + ${10} + ${11} * 256 ))
if [ "$size" -lt "$need" ]; then
    echo "error: cannot read $1: the file ends early" >&2
    exit 1
fi
printf 'version,%s\nsize,%s\n' "${12}" "$size"
cksum < "$1"
