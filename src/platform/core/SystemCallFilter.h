#pragma once

#include <linux/filter.h>

#include <array>
#include <cstddef>

// The system-call filter a confined process gets (seccomp), made with
// libseccomp, which knows every architecture's numbers: the calls Landlock
// does not cover are refused, with an error a program can live with.
//
// - No new socket of any kind (EACCES): no network, and none of the user's
//   local services (a session bus could start programs that are not confined).
// - No io_uring (it opens files and sockets past the filter), no namespaces
//   of its own making, no keyrings, no typing into a terminal or a console.
// - No change to any file's permissions, owner, times, extended attributes or
//   inode flags (chattr), and no device nodes.
// - No program of its own making: no execveat (a program run from a
//   descriptor) and no executable memfd (Landlock does not see those).
// - Nothing learnt of other files but what stat says: no extended attributes
//   read by path, no inotify or fanotify watches.
// - Where Landlock cannot (before its version 3), no file cut short by name.
//
// A call newer than the library's tables is refused by its number, for this
// build's own architecture. The programs are made once for each kind and live
// as long as the process, so a child may be handed pointers to them.
class SystemCallFilter {
public:
    static constexpr size_t kMaxPrograms = 2;

    // The filter, as one or two programs the kernel takes one after the other
    // (count 0: none could be made, error says why).
    struct Programs {
        std::array<sock_fprog, kMaxPrograms> programs{};
        size_t count = 0;
        int error = 0;
    };

    static const Programs& programs(bool refuseTruncate);
    // The same programs as one file for the supervising program (FilterFile),
    // made once and kept open; -1 when it cannot be made.
    static int file(bool refuseTruncate);
};
