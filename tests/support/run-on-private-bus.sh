#!/usr/bin/env bash
# Runs a test program on a session bus of its own (dbus-run-session), so it
# meets no notification service but the stand-ins it starts. Skips (77)
# without dbus-run-session.
set -euo pipefail
if ! command -v dbus-run-session >/dev/null; then
    echo "dbus-run-session is not installed: skipped"
    exit 77
fi
exec dbus-run-session --config-file="$(dirname "$0")/private-session-bus.conf" -- "$@"
