#!/bin/sh
# Stand-in converter that writes four megabytes and ignores every write
# error, so it reports success even when the disk filled up under it.
yes 'careless,row,0123456789abcdef0123456789abcdef' 2>/dev/null | head -c 4000000 2>/dev/null
exit 0
