#!/usr/bin/env bash
# Dependencies between the folders of src/ run one way:
#   shell -> watcher -> conversion -> platform, with preferences and util below
#   the watcher. Each folder may include only the folders listed for it here.
# One find and one awk read every source, whatever the machine's load.
#   tests/layering/check-includes.sh SRC_DIR
set -euo pipefail
src=${1%/}

rules='
util:
platform/core: platform/core util
platform/desktop: platform/desktop platform/core util
platform/supervisor: platform/core
preferences: preferences platform/core util
conversion: conversion platform/core util
watcher: watcher conversion preferences platform/core util
shell: shell watcher preferences platform/desktop platform/core util
'

find "$src" -mindepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
    RULES="$rules" SRC="$src" xargs -0 awk '
    BEGIN {
        n = split(ENVIRON["RULES"], lines, "\n")
        for (i = 1; i <= n; ++i) {
            if (lines[i] !~ /:/) continue
            folder = lines[i]; sub(/:.*/, "", folder)
            list = lines[i]; sub(/^[^:]*:/, "", list)
            allowed[folder] = " " list " "
        }
        prefix = ENVIRON["SRC"] "/"
        status = 0
    }
    FNR == 1 {
        folder = substr(FILENAME, length(prefix) + 1)
        if (!sub(/\/[^\/]*$/, "", folder)) folder = "."
        if (!(folder in allowed) && !(folder in unknown)) {
            unknown[folder] = 1
            print "a folder the rules do not know: " folder
            status = 1
        }
    }
    /^#include "/ {
        included = $0
        sub(/^#include "/, "", included)
        sub(/".*/, "", included)
        if (included !~ /\//) next  # a header of the same folder
        target = included
        sub(/\/[^\/]*$/, "", target)
        if (target !~ /^platform\//) sub(/\/.*/, "", target)
        if (folder in allowed && index(allowed[folder], " " target " ") == 0) {
            printf "not allowed: %s includes \"%s\" (%s -> %s)\n", FILENAME, included, folder, target
            status = 1
        }
    }
    END {
        if (status == 0) print "every include follows the one-way rule"
        exit status
    }' || exit 1
