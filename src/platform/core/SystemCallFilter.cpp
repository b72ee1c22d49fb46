#include "platform/core/SystemCallFilter.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/core/FilterFile.h"

namespace {

#ifndef MFD_NOEXEC_SEAL
constexpr unsigned kMfdNoexecSeal = 0x0008U;
#else
constexpr unsigned kMfdNoexecSeal = MFD_NOEXEC_SEAL;
#endif

// The namespaces a clone may not make.
constexpr uint64_t kNewNamespaces[] = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                       CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET};

// Calls refused whatever their arguments, and the error they give.
struct Refused {
    const char* name;
    int error;
};

const Refused kRefused[] = {
    {"socket", EACCES},
    {"io_uring_setup", ENOSYS},
    {"io_uring_enter", ENOSYS},
    {"io_uring_register", ENOSYS},
    // clone3's flags are in memory the filter cannot read: answered as
    // unknown, so the C library falls back to clone, whose flags it reads.
    {"clone3", ENOSYS},
    {"unshare", EPERM},
    {"setns", EPERM},
    {"add_key", ENOSYS},
    {"request_key", ENOSYS},
    {"keyctl", ENOSYS},
    {"chmod", EPERM},
    {"fchmod", EPERM},
    {"fchmodat", EPERM},
    {"fchmodat2", EPERM},
    {"chown", EPERM},
    {"chown32", EPERM},
    {"fchown", EPERM},
    {"fchown32", EPERM},
    {"fchownat", EPERM},
    {"lchown", EPERM},
    {"lchown32", EPERM},
    {"utime", EPERM},
    {"utimes", EPERM},
    {"futimesat", EPERM},
    {"utimensat", EPERM},
    {"utimensat_time64", EPERM},
    {"setxattr", EPERM},
    {"lsetxattr", EPERM},
    {"fsetxattr", EPERM},
    {"removexattr", EPERM},
    {"lremovexattr", EPERM},
    {"fremovexattr", EPERM},
    {"setxattrat", EPERM},
    {"removexattrat", EPERM},
    {"file_setattr", EPERM},
    // Reading attributes by path, and watching files, would tell names and
    // contents of folders Landlock keeps it out of.
    {"getxattr", ENOTSUP},
    {"lgetxattr", ENOTSUP},
    {"listxattr", ENOTSUP},
    {"llistxattr", ENOTSUP},
    {"getxattrat", ENOTSUP},
    {"listxattrat", ENOTSUP},
    {"inotify_init", ENOSYS},
    {"inotify_init1", ENOSYS},
    {"fanotify_init", ENOSYS},
    // A program run from a descriptor (a memfd, say) is one Landlock does
    // not see; the C library's fexecve falls back to /proc/self/fd, which it does.
    {"execveat", ENOSYS},
};

// Calls newer than some library's tables, by their number (the same on every
// architecture since 424).
struct RefusedByNumber {
    const char* name;
    int number;
    int error;
};
const RefusedByNumber kRefusedByNumber[] = {
    {"setxattrat", 463, EPERM},    {"getxattrat", 464, ENOTSUP}, {"listxattrat", 465, ENOTSUP},
    {"removexattrat", 466, EPERM}, {"file_setattr", 469, EPERM},
};

// ioctl requests refused: typing into a terminal or a console, and inode
// flags (immutable, append only) or project attributes set through a file.
const unsigned long kRefusedIoctls[] = {TIOCSTI, TIOCLINUX, FS_IOC_SETFLAGS, FS_IOC32_SETFLAGS,
                                        FS_IOC_FSSETXATTR};

using Context = std::unique_ptr<void, void (*)(scmp_filter_ctx)>;

Context newContext(uint32_t badArchitecture) {
    Context context(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (context && seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH, badArchitecture) != 0) {
        context.reset();
    }
    return context;
}

// Refuses the call when its arguments match (none: always). Returns 0 or the
// library's error (a negative errno). A name the library does not know for
// any architecture of the filter is left to the numbers' program.
int refuse(scmp_filter_ctx context, const char* name, int error,
           std::initializer_list<scmp_arg_cmp> when = {}) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) {
        return 0;
    }
    const int result = seccomp_rule_add_array(context, SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), number,
                                              static_cast<unsigned>(when.size()), when.begin());
    // A call one architecture of the filter does not have is no error.
    return result == -EDOM ? 0 : result;
}

// The filter for the calls the library knows, on every architecture this
// build runs programs of.
Context knownCalls(bool refuseTruncate, int* error) {
    // Calls of an architecture the filter does not cover (x32 on x86_64)
    // are answered as unknown.
    Context context = newContext(SCMP_ACT_ERRNO(ENOSYS));
    if (!context) {
        *error = ENOMEM;
        return context;
    }
#if defined(__x86_64__)
    // 32-bit programs run on x86_64 with numbers of their own.
    if (const int added = seccomp_arch_add(context.get(), SCMP_ARCH_X86); added != 0 && added != -EEXIST) {
        *error = -added;
        return Context(nullptr, seccomp_release);
    }
#endif
    int failed = 0;
    const auto note = [&failed](int result) {
        if (failed == 0 && result != 0) {
            failed = -result;
        }
    };
    for (const Refused& call : kRefused) {
        note(refuse(context.get(), call.name, call.error));
    }
    if (refuseTruncate) {
        note(refuse(context.get(), "truncate", EACCES));
        note(refuse(context.get(), "truncate64", EACCES));
    }
    for (const uint64_t flag : kNewNamespaces) {
        note(refuse(context.get(), "clone", EPERM, {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)}));
    }
    // The kernel reads only the low 32 bits of an ioctl's request.
    for (const unsigned long request : kRefusedIoctls) {
        note(refuse(context.get(), "ioctl", EPERM, {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, request)}));
    }
    for (const mode_t kind : {S_IFCHR, S_IFBLK}) {
        note(refuse(context.get(), "mknod", EPERM, {SCMP_A1(SCMP_CMP_MASKED_EQ, S_IFMT, kind)}));
        note(refuse(context.get(), "mknodat", EPERM, {SCMP_A2(SCMP_CMP_MASKED_EQ, S_IFMT, kind)}));
    }
    // A memfd must be sealed against running before it is made (older
    // kernels know no such seal: there, none is made at all).
    note(refuse(context.get(), "memfd_create", ENOSYS, {SCMP_A1(SCMP_CMP_MASKED_EQ, kMfdNoexecSeal, 0)}));
    if (failed != 0) {
        *error = failed;
        return Context(nullptr, seccomp_release);
    }
    return context;
}

// The calls newer than the library's tables, by number, for this build's
// own architecture; every other architecture passes through untouched.
Context newerCalls(int* error) {
    Context context = newContext(SCMP_ACT_ALLOW);
    if (!context) {
        *error = ENOMEM;
        return context;
    }
    bool any = false;
    for (const RefusedByNumber& call : kRefusedByNumber) {
        if (seccomp_syscall_resolve_name(call.name) != __NR_SCMP_ERROR) {
            continue;  // in the filter of known calls
        }
        if (const int result = seccomp_rule_add(
                context.get(), SCMP_ACT_ERRNO(static_cast<uint32_t>(call.error)), call.number, 0);
            result != 0) {
            *error = -result;
            return Context(nullptr, seccomp_release);
        }
        any = true;
    }
    return any ? std::move(context) : Context(nullptr, seccomp_release);
}

// The program the library made, as the kernel takes it; kept for the
// process's life.
bool exportTo(scmp_filter_ctx context, std::vector<sock_filter>* code, int* error) {
    // Exported through a pipe, which the program easily fits in.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = errno;
        return false;
    }
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    const int exported = seccomp_export_bpf(context, ends[1]);
    ::close(ends[1]);
    std::vector<char> bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(ends[0]);
    if (exported != 0 || bytes.empty() || bytes.size() % sizeof(sock_filter) != 0) {
        *error = exported != 0 ? -exported : EINVAL;
        return false;
    }
    code->resize(bytes.size() / sizeof(sock_filter));
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(code->data()));
    return true;
}

struct Made {
    std::array<std::vector<sock_filter>, SystemCallFilter::kMaxPrograms> code;
    SystemCallFilter::Programs programs;
};

Made make(bool refuseTruncate) {
    Made made;
    int error = 0;
    const Context known = knownCalls(refuseTruncate, &error);
    const Context newer = error == 0 ? newerCalls(&error) : Context(nullptr, seccomp_release);
    if (error != 0 || !known) {
        made.programs.error = error != 0 ? error : ENOTSUP;
        return made;
    }
    for (const Context* context : {&known, &newer}) {
        if (!*context) {
            continue;
        }
        std::vector<sock_filter>& code = made.code[made.programs.count];
        if (!exportTo(context->get(), &code, &error)) {
            made.programs = {};
            made.programs.error = error;
            return made;
        }
        made.programs.programs[made.programs.count++] =
            sock_fprog{static_cast<unsigned short>(code.size()), code.data()};
    }
    return made;
}

}  // namespace

const SystemCallFilter::Programs& SystemCallFilter::programs(bool refuseTruncate) {
    static const Made withTruncate = make(true);
    static const Made withoutTruncate = make(false);
    return refuseTruncate ? withTruncate.programs : withoutTruncate.programs;
}

int SystemCallFilter::file(bool refuseTruncate) {
    static const int withTruncate = FilterFile::make(programs(true));
    static const int withoutTruncate = FilterFile::make(programs(false));
    return refuseTruncate ? withTruncate : withoutTruncate;
}
