#!/bin/sh
# Stand-in converter that succeeds without writing anything.
exit 0
