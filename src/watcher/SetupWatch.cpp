/*
 * Turns settings, file system answers and the companion's presence into a SetupState, and keeps
 * the kernel watches in step with the paths involved. judge() hands a shared Facts to the probe,
 * where gather() fills it; folderCauses() and converterCauses() then read it, or lastKnown()
 * stands in when no answer came. A notification matching a watch point sets request bits and calls
 * the wake, and judgeOnPass() takes those bits to decide whether to judge again. m_judging lets
 * one judgement run at a time, while m_pointsMutex covers the points shared with the
 * notifications' thread.
 */
#include "SetupWatch.h"

#include <QDir>

#include "platform/core/CompanionLookup.h"
#include "platform/core/FileSystem.h"
#include "platform/core/Trash.h"

namespace {

using Problem = SetupState::Problem;

// Where a change to the path shows: its name in its parent folder, or where
// that folder is missing, the next name down in the nearest folder that exists.
std::optional<std::pair<QString, QString>> watchPointFor(const QString& path) {
    QString cleaned = QDir::cleanPath(path);
    // Only an absolute path below the root has a parent folder to watch.
    if (!cleaned.startsWith(u'/') || cleaned == QStringLiteral("/")) {
        return std::nullopt;
    }
    // Climbs one level per round. For /a/b/c/tool where only /a exists, the parents /a/b/c and
    // /a/b fail, then /a is found and the result is (/a, b): the creation of b is the first change
    // that can bring the path back.
    while (true) {
        const qsizetype slash = cleaned.lastIndexOf(u'/');
        // With the only slash in front, as in /tool, left(0) would give an empty parent, so the
        // root is named outright.
        const QString parent = slash == 0 ? QStringLiteral("/") : cleaned.left(slash);
        const QString name = cleaned.mid(slash + 1);
        if (FileSystem::isDirectory(parent)) {
            return std::pair(parent, name);
        }
        if (parent == QStringLiteral("/")) {
            return std::nullopt;
        }
        cleaned = parent;
    }
}

}  // namespace

// What a judgement asks of the file system; filled on the probe's thread.
struct SetupWatch::Facts {
    // Asked about:
    std::optional<QString> folder;
    std::optional<QString> converter;
    QStringList companionFolders;
    // Stays false unless judge() sets it; converterProblem() leaves it so and gets no watch
    // points.
    bool watchPaths = false;
    // Found:
    bool folderExists = false;
    bool folderIsDirectory = false;
    bool folderMayBeListed = false;
    bool folderIsTrash = false;
    bool converterExists = false;
    bool converterIsFile = false;
    bool converterMayRun = false;
    QList<std::pair<std::pair<QString, QString>, unsigned>> points;  // (folder, name), requests
};

SetupWatch::SetupWatch(std::function<void()> wake, Changed changed, bool notifications)
    : m_wake(std::move(wake)), m_changed(std::move(changed)) {
    if (notifications) {
        m_pathWatch = std::make_unique<InotifyWatch>(
            [this](const QList<InotifyWatch::Batch>& batches) { this->changed(batches); });
    }
}

SetupWatch::~SetupWatch() {
    m_pathWatch.reset();  // its thread ends before the rest goes
}

// Runs on the notifications' thread. A batch counts for a point when it concerns the point's
// folder and either names the point or says that the folder as a whole can no longer be relied on.
void SetupWatch::changed(const QList<InotifyWatch::Batch>& batches) {
    unsigned requests = 0;
    {
        std::lock_guard lock(m_pointsMutex);
        for (const InotifyWatch::Batch& batch : batches) {
            for (const WatchPoint& point : std::as_const(m_points)) {
                // The folder itself going takes whatever lived in it along.
                if (point.folder == batch.folder.path &&
                    (batch.folderGone || batch.lost || batch.remounted ||
                     batch.finished.contains(point.name) || batch.changed.contains(point.name))) {
                    requests |= point.requests;
                }
            }
        }
    }
    // The points' lock is released by now, so the wake runs without it. The bits are set before
    // the wake, so that a pass started by it finds them.
    if (requests != 0) {
        m_requests.fetch_or(requests);
        if (m_wake) {
            m_wake();
        }
    }
}

// Sets only PathsChanged: a companion that has already answered is not asked again on this
// account.
void SetupWatch::requestJudgement() {
    m_requests.fetch_or(PathsChanged);
    if (m_wake) {
        m_wake();
    }
}

// The folder is stored before the request is made, so the judgement that follows sees it. While it
// is not empty, judge() puts no question to the probe at all.
void SetupWatch::setFolderNotAnswering(const QString& folder) {
    m_folderNotAnswering.set(folder);
    requestJudgement();
}

// Touches nothing but the Facts it is given, so it can go on after the judge() that asked has
// given up waiting. Each later question depends on the earlier ones, and what is not asked stays
// false.
void SetupWatch::gather(Facts& facts) {
    if (facts.folder) {
        const QString& folder = *facts.folder;
        // The folder may be a link the user chose: it is followed.
        facts.folderExists = FileSystem::exists(folder);
        facts.folderIsDirectory = facts.folderExists && FileSystem::isDirectory(folder);
        // Listing the names is not enough: without execute permission on the folder, the files in
        // it cannot be reached.
        facts.folderMayBeListed = facts.folderIsDirectory && FileSystem::isExecutable(folder) &&
                                  FileSystem::opensForListing(folder);
        facts.folderIsTrash = facts.folderIsDirectory && Trash::holdsTrashedFiles(folder);
    }
    // A relative path would be looked up from the working folder, so it is not asked about;
    // converterCauses() reports it from its text alone.
    if (facts.converter && facts.converter->startsWith(u'/')) {
        const QString& converter = *facts.converter;
        facts.converterExists = FileSystem::exists(converter);
        facts.converterIsFile = facts.converterExists && FileSystem::isRegularFile(converter);
        facts.converterMayRun = facts.converterIsFile && FileSystem::isExecutable(converter);
    }
    if (!facts.watchPaths) {
        return;
    }
    const auto add = [&facts](const QString& path, unsigned requests) {
        if (const auto point = watchPointFor(path)) {
            facts.points.append({*point, requests});
        }
    };
    for (const std::optional<QString>& path : {facts.folder, facts.converter}) {
        if (!path || !path->startsWith(u'/')) {
            continue;
        }
        add(*path, PathsChanged);
        // Through a link, the file itself may change where the link does not.
        const QString resolved = FileSystem::canonicalPath(*path);
        // An empty result means that the path could not be resolved, and an equal one that no link
        // is involved; either way the point added above is enough.
        if (!resolved.isEmpty() && resolved != QDir::cleanPath(*path)) {
            add(resolved, PathsChanged);
        }
    }
    // A change of the desktop entry sets both bits, and CompanionChanged is the one that makes
    // judgeOnPass() ask the companion again.
    for (const QString& folder : std::as_const(facts.companionFolders)) {
        add(folder + u'/' + QLatin1String(CompanionLookup::kCompanionDesktopId),
            CompanionChanged | PathsChanged);
    }
}

// Gives at most one cause, the most basic first. A plain file at the path exists but never gets
// folderMayBeListed, so it comes out as FolderUnreadable.
QList<SetupState::Cause> SetupWatch::folderCauses(const Facts& facts) {
    if (!facts.folder || facts.folder->isEmpty()) {
        return {{Problem::FolderNotChosen, {}}};
    }
    const QString& folder = *facts.folder;
    if (!facts.folderExists) {
        return {{Problem::FolderMissing, folder}};
    }
    if (!facts.folderMayBeListed) {
        return {{Problem::FolderUnreadable, folder}};
    }
    if (facts.folderIsTrash) {
        return {{Problem::FolderIsTrash, folder}};
    }
    return {};
}

// The full path test has to come before the existence test: gather() skips relative paths, so
// converterExists is false for them and they would be reported as missing.
QList<SetupState::Cause> SetupWatch::converterCauses(const Facts& facts) {
    if (!facts.converter || facts.converter->isEmpty()) {
        return {{Problem::ConverterNotChosen, {}}};
    }
    const QString& converter = *facts.converter;
    if (!converter.startsWith(u'/')) {
        return {{Problem::ConverterNotFullPath, converter}};
    }
    if (!facts.converterExists) {
        return {{Problem::ConverterMissing, converter}};
    }
    if (!facts.converterMayRun) {
        return {{Problem::ConverterNotRunnable, converter}};
    }
    return {};
}

QList<SetupState::Cause> SetupWatch::lastKnown(SetupState::Mend mend,
                                               const std::optional<QString>& path) const {
    Facts facts;
    if (mend == SetupState::Mend::ChooseFolder) {
        facts.folder = path;
        // Without a path the cause follows from the settings alone, and folderCauses() returns
        // before it reads any of the unfilled facts.
        if (!path || path->isEmpty()) {
            return folderCauses(facts);
        }
    } else {
        facts.converter = path;
        if (!path || path->isEmpty() || !path->startsWith(u'/')) {
            return converterCauses(facts);
        }
    }
    QList<SetupState::Cause> known;
    const SetupState before = m_state.get();
    for (const SetupState::Cause& cause : before.causes()) {
        // A cause is carried over only for the same path, so choosing another folder drops the old
        // one's problems. FolderNotAnswering is left out because judge() adds it from
        // m_folderNotAnswering; carried over, it could outlast the wait it stands for.
        if (SetupState::mendFor(cause.problem) == mend && cause.path == *path &&
            cause.problem != Problem::FolderNotAnswering) {
            known.append(cause);
        }
    }
    return known;
}

// Asks the file system on the caller's own thread, without the probe and its time limit, and
// leaves the kept state alone.
std::optional<SetupState::Cause> SetupWatch::converterProblem(const QString& path) {
    Facts facts;
    facts.converter = path;
    gather(facts);
    const QList<SetupState::Cause> causes = converterCauses(facts);
    return causes.isEmpty() ? std::nullopt : std::optional(causes.first());
}

SetupWatch::Judged SetupWatch::judgeOnPass(const WatcherSettings& settings,
                                           const std::function<std::optional<bool>()>& companionInstalled) {
    // Taken before anything is judged, so a change that arrives during the judgement sets its bit
    // anew and is handled on the next pass.
    const unsigned requests = takeRequests();
    const SetupState known = state();
    bool companionKnown = false;
    {
        // Held only for this read: judge() locks the same mutex, which is not recursive.
        std::lock_guard lock(m_judging);
        companionKnown = m_companionInstalled.has_value();
    }
    // With watching off, a known problem is left alone until a request comes; with watching on, it
    // is judged again on each pass.
    if (requests == 0 && companionKnown && known.isJudged() && (!settings.enabled || known.isFine())) {
        return Judged::Same;
    }
    // The companion is asked at the first pass, watching on or off, so that
    // the first look at the program tells what stands in the way first.
    return judge(settings,
                 (requests & CompanionChanged) || !companionKnown ? companionInstalled() : std::nullopt);
}

SetupWatch::Judged SetupWatch::judge(const WatcherSettings& settings,
                                     std::optional<bool> companionInstalled) {
    std::lock_guard lock(m_judging);
    if (companionInstalled) {
        m_companionInstalled = companionInstalled;
    }
    const std::optional<QString> folder =
        settings.folderURL ? std::optional(settings.folderURL->path) : std::nullopt;
    const std::optional<QString> converter =
        settings.conversionUtilityURL ? std::optional(settings.conversionUtilityURL->path) : std::nullopt;
    auto facts = std::make_shared<Facts>();
    facts->folder = folder;
    facts->converter = converter;
    facts->watchPaths = m_pathWatch != nullptr;
    if (facts->watchPaths) {
        facts->companionFolders = CompanionLookup::searchFolders();
    }
    // A folder that a check waits on is not asked about again: the question
    // would only wait too.
    const QString notAnswering = m_folderNotAnswering.get();
    // The question holds what it fills: it may outlive this call.
    const bool answered = notAnswering.isEmpty() && m_probe.ask([facts] { gather(*facts); }, kAnswerWait);

    QList<SetupState::Cause> causes;
    if (!m_companionInstalled.value_or(true)) {
        causes.append({Problem::CompanionMissing, {}});
    }
    // Without an answer (the probe may still fill the facts) nothing of them
    // is read.
    if (!notAnswering.isEmpty()) {
        causes.append({Problem::FolderNotAnswering, notAnswering});
    } else if (answered) {
        causes.append(folderCauses(*facts));
    } else {
        causes.append(lastKnown(SetupState::Mend::ChooseFolder, folder));
    }
    // Folder and converter share one question, so a silent folder also leaves the converter
    // without fresh facts.
    causes.append(answered ? converterCauses(*facts)
                           : lastKnown(SetupState::Mend::ChooseConverter, converter));
    // Only an answered question has finished points to read; otherwise the present watches stay as
    // they are.
    if (answered && m_pathWatch) {
        QList<WatchPoint> points;
        QList<InotifyWatch::Folder> folders;
        for (const auto& [where, requests] : std::as_const(facts->points)) {
            points.append({where.first, where.second, requests});
            // Several names can lie in one folder. Each folder is listed once, which the size
            // comparison below relies on.
            if (!folders.contains(InotifyWatch::Folder{where.first, 0})) {
                folders.append({where.first, 0});
            }
        }
        bool same = false;
        {
            std::lock_guard pointsLock(m_pointsMutex);
            // The new points are in place before the folders are watched, so the first batch from
            // a new folder already finds its point.
            same = std::exchange(m_points, points) == points;
        }
        // Watched again also when a folder went meanwhile (it may be back).
        if (!same || m_pathWatch->watched().size() != folders.size()) {
            m_pathWatch->watch(folders);
        }
    }

    // Only judgements write the state, and they come one at a time.
    const SetupState before = m_state.get();
    SetupState judged(std::move(causes));
    // The judged flag is compared too, so a first judgement without causes still differs from the
    // initial state and is reported as Changed.
    if (before == judged) {
        return Judged::Same;
    }
    m_state.set(judged);
    if (m_changed) {
        // Called with m_judging held, which keeps the states in order; a callback that calls
        // judge() on this thread would deadlock.
        m_changed(judged);
    }
    return before.isJudged() && !before.isFine() && judged.isFine() ? Judged::Mended : Judged::Changed;
}
