#!/usr/bin/python3
# Stand-in converter that first closes every descriptor above standard error,
# as careful programs do, then opens files of its own (which take the lowest
# numbers free, 3 and 4), and only then reads the file it was given by its
# path. Its CSV is digest.sh's.
import hashlib
import os
import sys

os.closerange(3, 1024)
own = [open(sys.argv[0], "rb"), open(os.devnull, "rb")]
with open(sys.argv[1], "rb") as log:
    data = log.read()
sys.stdout.write("size,%d\nsha256,%s\n" % (len(data), hashlib.sha256(data).hexdigest()))
