#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "platform/core/ChildStart.h"

// Confines a child process with the kernel's own means, no service of any
// kind: Landlock, so that it may write only beneath one folder (and make no
// device there) and read only the system's own folders and what it is
// handed; a system-call filter (SystemCallFilter) for what Landlock does not
// cover, the network among it; where the filter cannot be had, a user and
// network namespace of its own, so that it has no network all the same; and
// no_new_privs, so that nothing it runs gains rights. Whatever it starts is
// confined the same way.
//
// Everything is made in the parent before the start (the rule set's folders
// opened, the filter's programs written); the child only applies it, with
// system calls, between its start and its exec (ChildStart). A part the
// kernel refuses is left out and the child runs all the same; the outcome
// says which parts held and why the others did not.
class Confinement {
public:
    // What the confined process may touch besides the system's own folders
    // (read and run: /usr, /etc and the like; read only: /proc, /sys) and
    // /dev/null.
    struct Rules {
        // An open folder beneath which it may read, write, create and remove
        // anything (but run nothing).
        int writableFolder = -1;
        // Files and folders it may read and run.
        QStringList readablePaths;
    };

    // The parts of the confinement.
    enum Part : int32_t {
        Files = ChildStart::Files,    // Landlock: what it may read and write
        Filter = ChildStart::Filter,  // the system-call filter
        OwnNetwork =
            ChildStart::OwnNetwork,  // a user and network namespace of its own (made only without the filter)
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

    // Made in the parent before the start, and kept until the child has
    // started: the rule set (an open descriptor), the filter, the id maps.
    class Preparation {
    public:
        explicit Preparation(const Rules& rules);
        ~Preparation();
        Preparation(const Preparation&) = delete;
        Preparation& operator=(const Preparation&) = delete;

        // The rule set's descriptor here; -1 when there is none.
        int ruleset() const { return m_ruleset; }
        // Fills in the confinement of the child's plan, where the rule set
        // has the given number.
        void planChild(ChildStart::Plan* plan, int rulesetNumber) const;
        // The filter's programs as one file, for a supervisor (-1: none).
        int filterFile() const { return m_filterFile; }
        // Why Landlock or the filter cannot be used, known before the fork (0: they can).
        int filesError() const { return m_filesError; }
        int filterError() const { return m_filterError; }

    private:
        int m_ruleset = -1;
        int m_filesError = 0;
        int m_filterError = 0;
        int m_networkError = 0;
        int m_filterFile = -1;
        const sock_fprog* m_filters = nullptr;
        size_t m_filterCount = 0;
        QByteArray m_uidMap;
        QByteArray m_gidMap;
    };

    // The Landlock version this kernel offers, or minus the errno that says
    // why it offers none.
    static int landlockVersion();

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
