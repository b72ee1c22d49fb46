#!/bin/sh
# Stand-in converter that forks without end: it and every child it starts
# keep starting more, until the user's task limit stops them, and they keep
# trying. It writes nothing and never ends by itself.
exec perl -e 'while (1) { my $child = fork(); select(undef, undef, undef, 0.05) if !defined $child; }'
