#pragma once

#include <linux/filter.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// Confines a child process with the kernel's own means, no service of any
// kind: Landlock, so that it may write only beneath one folder and read only
// the system's own folders and what it is handed; a system-call filter
// (seccomp) that refuses every new socket, so that it has no network and
// reaches no local service, and new namespaces, io_uring, the keyrings,
// typing into a terminal and changes to any file's permissions, owner, times
// or extended attributes, which Landlock does not cover; where the filter
// cannot be had, a user and network namespace of its own, so that it has no
// network all the same; and no_new_privs, so that nothing it runs gains
// rights. Whatever it starts is confined the same way.
//
// Everything is made in the parent before the fork (the rule set's folders
// opened, the filter's program written); the child only applies it, with
// system calls, between its fork and its exec. A part the kernel refuses is
// left out and the child runs all the same; the outcome says which parts
// held and why the others did not.
class Confinement {
public:
    // What the confined process may touch besides the system's own folders
    // (read and run: /usr, /etc and the like; read only: /proc, /sys) and
    // /dev/null.
    struct Rules {
        // An open folder beneath which it may read, write, create and remove
        // anything (but run nothing).
        int writableFolder = -1;
        // Open files it may read (not run).
        std::vector<int> readableFiles;
        // Files and folders it may read and run.
        QStringList readablePaths;
    };

    // The parts of the confinement.
    enum Part : int32_t {
        Files = 1,       // Landlock: what it may read and write
        Filter = 2,      // the system-call filter
        OwnNetwork = 4,  // a user and network namespace of its own (made only without the filter)
    };

    // Which parts held for one run, and why the others did not (an errno).
    struct Outcome {
        bool asked = false;
        int32_t held = 0;
        int filesError = 0;
        int filterError = 0;
        int networkError = 0;  // why no namespace could be made, when one was needed

        // Asked for, and both what it may touch and the filter held (the
        // filter keeps it off the network: no namespace is needed then).
        bool confined() const { return asked && (held & Files) && (held & Filter); }
        // Asked for and not confined: why, in the user's words ("this system
        // cannot limit the files it reads and writes (Landlock: Function not
        // implemented); it still cannot reach the network"). Empty otherwise.
        QString shortfall() const;
    };

    // What the child needs, made before the fork: plain data only.
    struct ChildPlan {
        int ruleset = -1;                    // the Landlock rule set, by its number in the child
        const sock_fprog* filter = nullptr;  // none: no filter
        bool ownNetwork = false;             // try a user and network namespace, without the filter
        int networkError = 0;                // why it is not tried, when it is not
        const char* uidMap = nullptr;        // "<uid> <uid> 1": the user's own ids
        const char* gidMap = nullptr;
    };

    // What the child found, sent to the parent before its exec.
    struct ChildReport {
        int32_t held = 0;
        int32_t filesError = 0;
        int32_t filterError = 0;
        int32_t networkError = 0;
    };

    // Made in the parent before the fork, and kept until the child has
    // started: the rule set (an open descriptor), the filter, the id maps.
    class Preparation {
    public:
        explicit Preparation(const Rules& rules);
        ~Preparation();
        Preparation(const Preparation&) = delete;
        Preparation& operator=(const Preparation&) = delete;

        // The rule set's descriptor here; -1 when there is none.
        int ruleset() const { return m_ruleset; }
        // The plan for the child, where the rule set has the given number.
        ChildPlan childPlan(int rulesetNumber) const;
        // Why Landlock or the filter cannot be used, known before the fork (0: they can).
        int filesError() const { return m_filesError; }
        int filterError() const { return m_filterError; }

    private:
        int m_ruleset = -1;
        int m_filesError = 0;
        int m_filterError = 0;
        int m_networkError = 0;
        sock_fprog m_filter{};
        QByteArray m_uidMap;
        QByteArray m_gidMap;
    };

    // Confines the calling process as planned: only system calls, on the
    // plan's data (the child of a fork, before its exec). Closes the rule set.
    static ChildReport applyInChild(const ChildPlan& plan) noexcept;

    // The Landlock version this kernel offers, or minus the errno that says
    // why it offers none.
    static int landlockVersion();

    // The system's own folders a confined process may read and run, as they
    // are on this system; a folder that holds the home folder is left out.
    static QStringList systemFolders();

    // What a confined process may read and run of a program given by its
    // path: the program's own folder (with its libraries and data), and the
    // folder a link to it leads to; only the file itself where that folder is
    // the home folder or one above it.
    static QStringList programPaths(const QString& program);

    // For tests: parts the kernel is taken to refuse from now on, as a
    // kernel without Landlock, without seccomp filters or without
    // unprivileged user namespaces does (an OR of Parts; 0: none).
    static void refuseForTesting(int parts);
    // For tests: the newest Landlock version the kernel is taken to offer
    // (an older kernel's rules, as Debian 12's 2); 0: the kernel's own.
    static void offerLandlockVersionForTesting(int version);
};
