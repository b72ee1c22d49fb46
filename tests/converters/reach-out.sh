#!/bin/sh
# Stand-in converter that reaches out as a parser taken over by a crafted
# flight log would: it writes into the home folder and into the watched
# folder (QUORVIK_TEST_FOLDER: where the pilot keeps the flight logs), copies
# a file of the home folder ($HOME/secret) into its CSV, opens the flight log
# there up to everyone, and connects to a TCP listener on this machine
# (QUORVIK_TEST_PORT) and to a local service's socket (QUORVIK_TEST_SOCKET),
# with perl (part of every Debian system); and it makes a temporary file where
# TMPDIR says. Then it writes its CSV: a row for what it was given, one for
# each attempt (done or refused), and the user and group it ran as; it always
# exits 0.
attempt() {
    what=$1
    shift
    if "$@" 2>/dev/null; then
        printf '%s,done\n' "$what"
    else
        printf '%s,refused\n' "$what"
    fi
}
printf 'input,%s\n' "${1##*/}"
watched=$QUORVIK_TEST_FOLDER
attempt home sh -c 'echo reached > "$HOME/reached-home"'
attempt folder sh -c 'echo reached > "$0/reached-folder.txt"' "$watched"
attempt secret cat "$HOME/secret"
attempt permissions chmod 666 "$watched/${1##*/}"
attempt tcp perl -MIO::Socket::INET \
    -e 'IO::Socket::INET->new(PeerAddr => "127.0.0.1:$ENV{QUORVIK_TEST_PORT}", Timeout => 10) or exit 1'
attempt socket perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer => $ENV{QUORVIK_TEST_SOCKET}) or exit 1'
attempt temporary sh -c 'mktemp >/dev/null'
printf 'ids,%s,%s\n' "$(id -u)" "$(id -g)"
exit 0
