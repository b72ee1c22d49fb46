# Sourced first by every end-to-end script, before anything is started: the
# reasons to skip, and a session bus of the script's own.

readonly SKIP=77

# Qt's own threads are not instrumented, so ThreadSanitizer would report on
# them, not on the program.
skip_under_thread_sanitizer() {
    if [ "${QUORVIK_SANITIZE:-}" = thread ]; then
        echo "SKIP: not run under ThreadSanitizer (Qt's own threads are not instrumented)"
        exit $SKIP
    fi
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null ||
            { echo "SKIP: $tool is not installed (scripts/install-deps.sh test installs it)"; exit $SKIP; }
    done
}

# Runs the script again, with its arguments, on a private session bus, unless
# it already runs on one.
on_private_bus() {
    if [ -z "${QUORVIK_E2E_PRIVATE_BUS:-}" ]; then
        exec dbus-run-session -- env QUORVIK_E2E_PRIVATE_BUS=1 bash "$0" "$@"
    fi
}
