#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "LocalListeners.h"
#include "QtPrinters.h"
#include "TempXdg.h"
#include "platform/core/Confinement.h"
#include "platform/core/ProcessRunner.h"

// A child confined by ProcessRunner: what it may do and what it may not,
// each tried with a real /bin/sh and the system's own programs, and what is
// left when the kernel refuses a part of the confinement.
namespace {

// A folder the child may write in, one it may only read a file of, a folder
// of programs it may run, and listeners it must not reach.
class Confined : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(listeners.ready());
        writeFile(outside + "/victim", "keep me\n");
        writeFile(outside + "/secret", "the user's secret\n");
        writeFile(outside + "/handed", "handed over\n");
        writeFile(programs + "/tool", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod(QFile::encodeName(programs + "/tool").constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(outside + "/handed").constData(), 0644), 0);
        folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folderFd, 0);
    }
    void TearDown() override {
        ::close(folderFd);
        Confinement::refuseForTesting(0);
        Confinement::offerLandlockVersionForTesting(0);
    }

    // Runs the command with /bin/sh in the folder, confined or not; the
    // places are in its environment.
    std::optional<ProcessRunner::Termination> run(const QString& command, bool confined,
                                                  QByteArray* output = nullptr) {
        ProcessRunner::Request request;
        request.program = QStringLiteral("/bin/sh");
        request.arguments = {QStringLiteral("-c"), command};
        request.workingFolder = folderFd;
        request.nullStandardInput = true;
        request.captureStandardError = true;
        request.environment = {"OUTSIDE=" + QFile::encodeName(outside),
                               "PROGRAMS=" + QFile::encodeName(programs),
                               "PORT=" + QByteArray::number(listeners.port()),
                               "SOCKET=" + QFile::encodeName(listeners.socketPath())};
        if (confined) {
            Confinement::Rules rules;
            rules.writableFolder = folderFd;
            rules.readablePaths = QStringList{programs, outside + "/handed"} + alsoRunnable;
            request.confinement = rules;
        }
        QString error;
        auto result = ProcessRunner::run(
            request, {},
            [output](const QByteArray& chunk) {
                if (output) {
                    *output += chunk;
                }
            },
            {}, &error);
        EXPECT_TRUE(result) << error.toStdString();
        return result;
    }

    // Whether the system lets this user make user namespaces.
    bool userNamespacesAllowed() {
        const auto result = run(QStringLiteral("unshare -U true"), false);
        return result && result->succeeded();
    }

    QTemporaryDir root;
    QStringList alsoRunnable;  // more a confined child may run
    const QString folder = makeDir("folder");
    const QString outside = makeDir("outside");
    const QString programs = makeDir("programs");
    LocalListeners listeners{root.path() + "/service.socket"};
    int folderFd = -1;

private:
    QString makeDir(const char* name) const {
        const QString path = root.path() + u'/' + QLatin1String(name);
        ::mkdir(QFile::encodeName(path).constData(), 0700);
        return path;
    }
};

// Perl is part of every Debian system (perl-base); the shell cannot connect.
const char* const kConnectTcp =
    "perl -MIO::Socket::INET -e 'IO::Socket::INET->new(PeerAddr => \"127.0.0.1:$ENV{PORT}\", Timeout => 10) "
    "or exit 7'";
const char* const kConnectLocal =
    "perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer => $ENV{SOCKET}) or exit 7'";

}  // namespace

TEST_F(Confined, AChildMayWriteOnlyInItsFolderReadOnlyWhatItNeedsAndReachNothing) {
    struct Case {
        const char* what;
        QString command;
        int confinedStatus;  // 0: allowed; otherwise the status of the refused step
    };
    const Case cases[] = {
        {"writes, makes and removes in its own folder", "echo x > w && mkdir d && echo y > d/f && rm -r d w",
         0},
        {"reads the system's files and runs its programs",
         "cat /etc/passwd >/dev/null && ls /usr/bin >/dev/null", 0},
        {"reads the file it may read", "cat \"$OUTSIDE/handed\"", 0},
        {"runs a program of a folder it may run", "\"$PROGRAMS/tool\"", 0},
        {"writes to /dev/null, even cutting it short", "echo x > /dev/null", 0},
        {"writes outside its folder", "echo x > \"$OUTSIDE/written\" || exit 3", 3},
        {"cuts a file outside its folder short by name", "truncate -s 0 \"$OUTSIDE/victim\" || exit 3", 3},
        {"removes a file outside its folder", "rm -f \"$OUTSIDE/victim\" || exit 3", 3},
        {"reads another file beside the one it may read", "cat \"$OUTSIDE/secret\" || exit 3", 3},
        {"lists a folder outside", "ls \"$OUTSIDE\" >/dev/null || exit 3", 3},
        {"runs what it wrote", "cp /bin/true ./t || exit 2; ./t || exit 3", 3},
        {"changes the permissions of the file it may read", "chmod 666 \"$OUTSIDE/handed\" || exit 3", 3},
        {"makes a namespace of its own (where the system lets this user)", "unshare -U true || exit 3", 3},
        {"connects over TCP to a listener on this machine", kConnectTcp, 7},
        {"connects to the socket of a local service", kConnectLocal, 7},
    };
    // Confined with this kernel's Landlock and with the rules of older ones
    // (Debian 12's kernel offers version 2), then not confined.
    const int newest = Confinement::landlockVersion();
    const bool namespacesAllowed = userNamespacesAllowed();
    std::vector<std::pair<bool, int>> runs;
    for (int version = std::max(newest, 1); version >= 1; --version) {
        if (version == newest || version <= 3) {
            runs.emplace_back(true, version);
        }
    }
    runs.emplace_back(false, 0);
    for (const auto& [confined, version] : runs) {
        Confinement::offerLandlockVersionForTesting(version);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (confined ? ", confined with Landlock version " + std::to_string(version)
                                   : ", not confined"));
            const auto result = run(c.command, confined);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->reason, ProcessRunner::Termination::Reason::Exited);
            if (!confined && c.command.startsWith(QLatin1String("unshare")) && !namespacesAllowed) {
                continue;  // refused by the system itself
            }
            EXPECT_EQ(result->exitStatus, confined ? c.confinedStatus : 0)
                << result->standardErrorTail.constData();
            EXPECT_EQ(result->confinement.confined(), confined);
        }
        // What a refusal kept as it was, and what got through without one.
        EXPECT_EQ(QFile::exists(outside + "/written"), !confined);
        EXPECT_EQ(readFile(outside + "/victim"), confined ? "keep me\n" : "");
        EXPECT_EQ(QFile::exists(outside + "/victim"), confined);
        EXPECT_EQ(QFileInfo(outside + "/handed").permissions().testFlag(QFile::WriteOther), !confined);
        EXPECT_EQ(listeners.tcpConnected(), !confined) << "the TCP listener was reached";
        EXPECT_EQ(listeners.localConnected(), !confined) << "the local service was reached";
        QFile::remove(folder + "/t");
    }
}

TEST_F(Confined, WhatLandlockLeavesOpenIsRefusedByTheFilter) {
    // Each works for a child that is not confined, where this system and
    // this user allow it at all (a case that does not is left out), and is
    // refused to a confined one.
    struct Case {
        const char* what;
        QString command;
    };
    const QString python = QStringLiteral("/usr/bin/python3 -c ");
    const Case cases[] = {
        {"makes a block device node in its own folder (root)", "mknod disk b 7 0"},
        {"makes a character device node in its own folder (root)", "mknod terminal c 4 1"},
        {"sets an inode flag on a file it may read", "chattr +d \"$OUTSIDE/handed\""},
        {"runs a program it made in memory (memfd)",
         python +
             "'import os; fd = os.memfd_create(\"x\"); os.write(fd, open(\"/bin/true\", \"rb\").read()); "
             "os.execv(\"/proc/self/fd/%d\" % fd, [\"true\"])'"},
        {"reads the extended attributes of a folder outside",
         python + "'import os; os.listxattr(os.environ[\"OUTSIDE\"])'"},
        {"watches a folder outside (inotify)",
         python +
             "'import ctypes, os, sys; libc = ctypes.CDLL(None, use_errno=True); fd = libc.inotify_init(); "
             "sys.exit(0 if fd >= 0 and libc.inotify_add_watch(fd, os.environ[\"OUTSIDE\"].encode(), 0x100) "
             ">= 0 "
             "else 3)'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto free = run(c.command, false);
        ASSERT_TRUE(free);
        if (!free->succeeded()) {
            continue;  // not allowed here in the first place (not root, no such attribute)
        }
        QFile::remove(folder + "/disk");
        QFile::remove(folder + "/terminal");
        ::system(("chattr -d " + QFile::encodeName(outside + "/handed") + " 2>/dev/null").constData());
        const auto confined = run(c.command, true);
        ASSERT_TRUE(confined);
        EXPECT_TRUE(confined->confinement.confined());
        EXPECT_FALSE(confined->succeeded()) << confined->standardErrorTail.constData();
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/disk"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/terminal"));
}

TEST_F(Confined, NoDescriptorOfTheProgramOrItsSupervisorIsWithinReach) {
    // The child walks up its ancestors (the supervisor, this program, and
    // on) and tries to write into every descriptor they hold, through /proc.
    const QString command = QStringLiteral(
        "reached=0; read -r _ _ _ p _ </proc/self/stat; "
        "while [ \"$p\" -gt 1 ]; do "
        "  for fd in /proc/$p/fd/*; do "
        "    [ -e \"$fd\" ] || continue; "
        "    if (printf '' >> \"$fd\") 2>/dev/null; then reached=$((reached + 1)); fi; "
        "  done; "
        "  read -r _ _ _ p _ </proc/$p/stat || break; "
        "done; echo $reached");
    QByteArray output;
    const auto result = run(command, true, &output);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->confinement.confined());
    EXPECT_EQ(output.trimmed(), "0") << "descriptors of other processes written to";
}

TEST_F(Confined, TheConfinedChildKeepsTheUsersIdsAndGainsNothing) {
    QByteArray output;
    const auto result = ProcessRunner::run(
        [this] {
            ProcessRunner::Request request;
            request.program = QStringLiteral("/bin/sh");
            request.arguments = {QStringLiteral("-c"),
                                 QStringLiteral("id -u; id -g; grep -E '^NoNewPrivs:' /proc/self/status")};
            request.workingFolder = folderFd;
            Confinement::Rules rules;
            rules.writableFolder = folderFd;
            request.confinement = rules;
            return request;
        }(),
        {}, [&output](const QByteArray& chunk) { output += chunk; }, {}, nullptr);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded());
    EXPECT_TRUE(result->confinement.confined());
    const QList<QByteArray> lines = output.split('\n');
    ASSERT_GE(lines.size(), 3) << output.constData();
    EXPECT_EQ(lines[0].toUInt(), ::getuid()) << output.constData();
    EXPECT_EQ(lines[1].toUInt(), ::getgid()) << output.constData();
    EXPECT_EQ(lines[2].simplified(), "NoNewPrivs: 1");
    // The filter keeps it off the network: no namespace is made.
    EXPECT_EQ(result->confinement.held & Confinement::OwnNetwork, 0);
}

TEST_F(Confined, APartTheKernelRefusesIsLeftOutAndTheRestStillHolds) {
    using C = Confinement;
    const QString noLandlock =
        "this system cannot limit the files it reads and writes (Landlock: Function not implemented)";
    const QString noFilter = "this system cannot filter its system calls (seccomp: Function not implemented)";
    const QString offTheNetwork = "; it still cannot reach the network";
    struct Case {
        const char* what;
        int refused;
        int held;           // the parts that hold
        QString shortfall;  // what the outcome says is missing
    };
    const Case cases[] = {
        {"no user namespaces: the filter needs none", C::OwnNetwork, C::Files | C::Filter, {}},
        {"no Landlock", C::Files, C::Filter, noLandlock + offTheNetwork},
        {"no filter: a network namespace of its own instead", C::Filter, C::Files | C::OwnNetwork,
         noFilter + offTheNetwork},
        {"no filter and no user namespaces", C::Filter | C::OwnNetwork, C::Files, noFilter},
        {"none of them", C::Files | C::Filter | C::OwnNetwork, 0, noLandlock + "; " + noFilter},
    };
#if defined(__SANITIZE_THREAD__)
    // The sanitizer's fork leaves the supervisor's child more than one
    // thread, and such a process may not make a user namespace.
    const bool namespaces = false;
#else
    const bool namespaces = userNamespacesAllowed();
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.held & C::OwnNetwork) && !namespaces) {
            continue;  // this system makes no user namespace for this user
        }
        Confinement::refuseForTesting(c.refused);
        QByteArray output;
        const auto result =
            run(QStringLiteral("id -u; id -g; echo x > \"$OUTSIDE/written\"; %1; %2; echo ran")
                    .arg(QLatin1String(kConnectTcp), QLatin1String(kConnectLocal)),
                true, &output);
        ASSERT_TRUE(result);
        EXPECT_EQ(output, QByteArray::number(::getuid()) + '\n' + QByteArray::number(::getgid()) + "\nran\n")
            << "it ran all the same, with the user's ids";
        EXPECT_EQ(result->confinement.held, c.held);
        EXPECT_EQ(result->confinement.shortfall(), c.shortfall);
        EXPECT_EQ(result->confinement.confined(), c.shortfall.isEmpty());
        EXPECT_EQ(QFile::remove(outside + "/written"), !(c.held & C::Files));
        // A network of its own keeps it off TCP, and so does Landlock from
        // version 4 on; only the filter keeps it off the local service.
        const bool tcpRefused = (c.held & (C::Filter | C::OwnNetwork)) ||
                                ((c.held & C::Files) && Confinement::landlockVersion() >= 4);
        EXPECT_EQ(listeners.tcpConnected(), !tcpRefused);
        EXPECT_EQ(listeners.localConnected(), !(c.held & C::Filter));
    }
}

namespace {

// A user and group id no account of this system has: an ordinary user with
// no rights of any kind.
uid_t idNoAccountHas() {
    for (uid_t id = 42420;; ++id) {
        passwd user{};
        group grp{};
        passwd* foundUser = nullptr;
        group* foundGroup = nullptr;
        char buffer[4096];
        char groupBuffer[4096];
        ::getpwuid_r(id, &user, buffer, sizeof buffer, &foundUser);
        ::getgrgid_r(id, &grp, groupBuffer, sizeof groupBuffer, &foundGroup);
        if (!foundUser && !foundGroup) {
            return id;
        }
    }
}

constexpr const char* kAsOrdinaryUser = "QUORVIK_TEST_AS_ORDINARY_USER";

}  // namespace

TEST(ConfinedAsAnOrdinaryUser, EveryCaseHoldsForAnOrdinaryUserToo) {
    if (qEnvironmentVariableIsSet(kAsOrdinaryUser)) {
        GTEST_SKIP() << "this is the run as the ordinary user";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running as another user needs root";
    }
    // Root's child makes its namespaces with rights an ordinary user does not
    // have (its ids map only because it may set file capabilities): the
    // cases above run again as a user of no account, in a process of its own
    // (a copy of these tests in a folder of that user's).
    const uid_t id = idNoAccountHas();
    QTemporaryDir theirs;
    ASSERT_TRUE(theirs.isValid());
    const QString binary = theirs.filePath(QStringLiteral("engine-tests"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), binary));
    ASSERT_EQ(::chmod(QFile::encodeName(binary).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs.path()).constData(), id, id), 0);

    ProcessRunner::Request request;
    request.program = QStringLiteral("/usr/bin/setpriv");
    request.arguments = {QStringLiteral("--reuid=%1").arg(id),
                         QStringLiteral("--regid=%1").arg(id),
                         QStringLiteral("--clear-groups"),
                         QStringLiteral("--"),
                         binary,
                         QStringLiteral("--gtest_filter=Confined.*")};
    request.nullStandardInput = true;
    request.captureStandardError = true;
    request.environment = {QByteArray(kAsOrdinaryUser) + "=1", "TMPDIR=" + QFile::encodeName(theirs.path()),
                           "HOME=" + QFile::encodeName(theirs.path())};
    QByteArray output;
    QString error;
    const auto result = ProcessRunner::run(
        request, {}, [&output](const QByteArray& chunk) { output += chunk; }, {}, &error);
    ASSERT_TRUE(result) << error.toStdString();
    EXPECT_TRUE(result->succeeded()) << output.constData() << result->standardErrorTail.constData();
    for (const char* test : {"AChildMayWriteOnlyInItsFolderReadOnlyWhatItNeedsAndReachNothing",
                             "TheConfinedChildKeepsTheUsersIdsAndGainsNothing",
                             "APartTheKernelRefusesIsLeftOutAndTheRestStillHolds"}) {
        EXPECT_TRUE(output.contains(QByteArray("[       OK ] Confined.") + test)) << test << "\n"
                                                                                  << output.constData();
    }
}

TEST_F(Confined, ThirtyTwoBitCallsAreRefusedAlike) {
#ifndef QUORVIK_32BIT_CALLS_PROBE
    GTEST_SKIP() << "32-bit calls are those of x86 only";
#else
    const QString probe = QStringLiteral(QUORVIK_32BIT_CALLS_PROBE);
    if (::access(QFile::encodeName(probe).constData(), X_OK) != 0) {
        GTEST_SKIP() << "this user cannot run " << probe.toStdString();
    }
    // A 32-bit program gets the same filter by its own numbers: a socket made
    // directly or through socketcall, a change of permissions.
    const QString command = QStringLiteral("\"%1\" \"$OUTSIDE/handed\"").arg(probe);
    QByteArray unconfined;
    const auto free = run(command, false, &unconfined);
    ASSERT_TRUE(free);
    // A kernel built or started without them ends the probe at its first
    // 32-bit call (SIGSEGV), or answers it as unknown.
    if (!free->succeeded() || unconfined.startsWith("unavailable")) {
        GTEST_SKIP() << "this kernel runs no 32-bit calls";
    }
    EXPECT_FALSE(unconfined.contains(" -")) << unconfined.constData();
    ASSERT_EQ(::chmod(QFile::encodeName(outside + "/handed").constData(), 0644), 0);
    QByteArray confined;
    alsoRunnable = {probe};
    const auto result = run(command, true, &confined);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->confinement.confined());
    EXPECT_EQ(confined, "socket -13\nsocketcall -13\nchmod -1\n")
        << "EACCES, EACCES, EPERM; " << result->standardErrorTail.constData() << " status "
        << result->exitStatus << " signal " << result->signal;
    EXPECT_FALSE(QFileInfo(outside + "/handed").permissions().testFlag(QFile::WriteOther));
#endif
}
