#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "SetupState.h"
#include "platform/core/FileSystemProbe.h"
#include "platform/core/InotifyWatch.h"
#include "preferences/WatcherSettings.h"
#include "util/WholeValue.h"

// Judges the setup (SetupState) and watches what it depends on.
//
// A judgement is a handful of questions to the file system about the folder
// and the converter, asked on a probe of their own: a folder on a file system
// that stopped answering holds the probe, never the caller, and what was last
// known of the folder and the converter stands meanwhile. Whether the folder
// answers, the watcher's checks tell (a check that no longer moves on waits
// for it). The companion's presence is what the watcher's delegate last said.
//
// The kernel's notifications for the names the setup depends on (the folder
// and the converter in their parent folders, the companion's desktop entry
// in the applications folders; where one is missing, the nearest folder
// above it that exists) make a judgement due: the watch's wake is called,
// and takeRequests() tells what changed. So a converter made runnable, a
// folder put back or the companion installed is seen at once.
class SetupWatch {
public:
    enum Request : unsigned {
        PathsChanged = 1U << 0,      // the folder, the converter, or the settings
        CompanionChanged = 1U << 1,  // the applications folders: ask the companion again
    };

    // What a judgement came to.
    enum class Judged {
        Same,     // nothing changed
        Changed,  // the state is another one
        Mended,   // and nothing stands in the way any more, where something did
    };
    using Changed = std::function<void(const SetupState& state)>;

    // wake is called, from the notifications' thread, when a judgement is due;
    // changed, with each new state, in the order they were judged (from the
    // thread that judged). Without notifications nothing is watched
    // (judgements come only when asked).
    SetupWatch(std::function<void()> wake, Changed changed, bool notifications = true);
    ~SetupWatch();
    SetupWatch(const SetupWatch&) = delete;
    SetupWatch& operator=(const SetupWatch&) = delete;

    // Judges anew from the settings and the companion's presence (none: as
    // last known; before it is first known it counts as present). Any
    // thread, one judgement at a time.
    Judged judge(const WatcherSettings& settings, std::optional<bool> companionInstalled = std::nullopt);
    // On a pass of the polling loop: judges when something it depends on
    // changed, at the first pass, and while a problem holds the work up
    // (watching on), so that a mend is seen within a pass also where no
    // notification tells of it. The companion is asked (none: no answer)
    // until it has answered once, and again when the applications folders
    // changed.
    Judged judgeOnPass(const WatcherSettings& settings,
                       const std::function<std::optional<bool>()>& companionInstalled);
    SetupState state() const { return m_state.get(); }

    // Asks for a judgement (the settings changed); the wake is called.
    void requestJudgement();
    // Whether the folder answers, as the watcher's checks find it: a check
    // that waits on the folder it was started for (empty: the folder answers)
    // makes that folder "does not answer" until the check ends. A judgement
    // is asked for.
    void setFolderNotAnswering(const QString& folder);
    // The requests made since the last call (Request bits); clears them.
    unsigned takeRequests() { return m_requests.exchange(0); }

    // What would stand in the way of a converter at the path, if anything:
    // not a full path, missing, or not a program this user may run.
    static std::optional<SetupState::Cause> converterProblem(const QString& path);

    // How long a judgement waits for the file system before it takes the
    // folder as not answering.
    static constexpr std::chrono::milliseconds kAnswerWait{2000};

private:
    struct Facts;
    // On the probe's thread: everything a judgement needs from the file system.
    static void gather(Facts& facts);
    static QList<SetupState::Cause> folderCauses(const Facts& facts);
    static QList<SetupState::Cause> converterCauses(const Facts& facts);
    // Without an answer from the file system: what the settings alone tell,
    // else what was last known of the same path.
    QList<SetupState::Cause> lastKnown(SetupState::Mend mend, const std::optional<QString>& path) const;

    std::function<void()> m_wake;
    Changed m_changed;
    std::mutex m_judging;
    std::optional<bool> m_companionInstalled;  // guarded by m_judging
    WholeValue<QString> m_folderNotAnswering;  // empty: it answers
    FileSystemProbe m_probe;
    WholeValue<SetupState> m_state;
    std::atomic<unsigned> m_requests{0};
    // A name of interest in a folder, and the requests a change of it makes.
    struct WatchPoint {
        QString folder;
        QString name;
        unsigned requests = 0;
        friend bool operator==(const WatchPoint&, const WatchPoint&) = default;
    };
    // On the watch's thread: what the kernel told of the folders watched.
    void changed(const QList<InotifyWatch::Batch>& batches);

    std::mutex m_pointsMutex;
    QList<WatchPoint> m_points;                 // guarded by m_pointsMutex
    std::unique_ptr<InotifyWatch> m_pathWatch;  // last: its thread calls the members above
};
