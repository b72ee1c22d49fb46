#!/bin/sh
# Stand-in converter that fills the disk under the file QUORVIK_TEST_FILL
# names (that file takes every free byte), then writes eight megabytes of CSV,
# far more than the pipe to the program holds, so the program has to write
# them to the full disk; then it frees the room again and exits 0, as the real
# DJIParseTxt exits 0 when its writes fail.
head -c 1000000000 /dev/zero > "$QUORVIK_TEST_FILL" 2>/dev/null
printf 'header,%s\n' "${1##*/}"
yes 'row,0123456789abcdef0123456789abcdef' 2>/dev/null | head -c 8000000 2>/dev/null
rm -f "$QUORVIK_TEST_FILL"
exit 0
