#include "FlightLogIntake.h"

#include "CandidateRule.h"
#include "ConversionQueue.h"
#include "FlightLogBook.h"
#include "SetupWatch.h"
#include "conversion/ConversionJob.h"
#include "conversion/ConversionRequest.h"
#include "conversion/QVFolderWatcherItem.h"

namespace {

constexpr qsizetype kExtensionLength = 4;  // ".txt"

}  // namespace

FlightLogIntake::Taken FlightLogIntake::take(const QString& folder, Found found, CsvMakers& twins,
                                             const WatcherSettings& settings) {
    const QString& name = found.name;
    if (!CandidateRule::isCandidate(name, found.isDirectory, found.isSymbolicLink)) {
        return Taken::PassedOver;
    }
    if (settings.verboseLogging) {
        m_log(QStringLiteral("Found candidate item: %1").arg(name));
    }
    const QString path = folder + u'/' + name;
    const QString csvPath = folder + u'/' + QVFolderWatcherItem::csvNameFor(name);
    // Two logs whose names differ only in the case of ".txt" make the same
    // CSV: only the first by name is converted, as long as they are two
    // files (on a file system that ignores case every such name is one).
    const CsvMakers::Decision decision = twins.meet(name, &found.attributes);
    for (const QString& twin : decision.newTwins) {
        if (m_book.holdAsTwin(folder + u'/' + twin, csvPath, *decision.first)) {
            m_log(QStringLiteral("Not converting %1: it shares its CSV with %2").arg(twin, *decision.first));
        }
    }
    if (decision.passOver) {
        return Taken::PassedOver;
    }
    // A log converted before, whose CSV is kept, and that the book has
    // nothing to tell of, is done with: most logs of a large folder cost a
    // check nothing but their entries in the listing.
    const bool csvIsKept = keepsCsv(found.csvIsThere, settings);
    if (csvIsKept && !decision.first && m_book.foundWithItsCsv(path)) {
        return Taken::PassedOver;
    }
    if (!found.attributes) {
        found.attributes = FileSystem::attributes(path);
    }
    auto item = std::make_shared<QVFolderWatcherItem>();
    item->setName(name);
    FlightLogBook::Version version;
    if (const std::optional<FileSystem::Attributes>& attributes = found.attributes) {
        item->setSize(attributes->size);
        item->setDateCreated(attributes->created);
        item->setDateModified(attributes->modified);
        version = {attributes->size, attributes->modified, attributes->device, attributes->inode};
    }
    if (!m_book.candidateFound(path, csvPath, version, csvIsKept)) {
        return Taken::PassedOver;  // held back: its next try is at a later check
    }
    // One operation per flight log at most, so its outcome decides when it
    // runs next.
    m_queue.addOperationUnlessPending([convert = m_convert, item] { convert(item); }, name);
    return csvIsKept ? Taken::Looked : Taken::Queued;
}

FlightLogIntake::Taken FlightLogIntake::takeArrival(const QString& folder, const QString& name,
                                                    const WatcherSettings& settings) {
    const QString path = folder + u'/' + name;
    const std::optional<FileSystem::Attributes> attributes = FileSystem::attributes(path);
    if (!attributes) {
        return Taken::PassedOver;  // gone again
    }
    Found found{name, attributes->isDirectory, attributes->isSymbolicLink,
                FileSystem::existsWithoutFollowing(folder + u'/' + QVFolderWatcherItem::csvNameFor(name)),
                attributes};
    // Its twins are the other letter cases of its ".txt" that are there.
    QStringList group{name};
    if (CandidateRule::nameMatches(name)) {
        const QString stem = name.chopped(kExtensionLength);
        for (const char* extension : {".txt", ".txT", ".tXt", ".tXT", ".Txt", ".TxT", ".TXt", ".TXT"}) {
            const QString other = stem + QLatin1String(extension);
            if (other != name && FileSystem::existsWithoutFollowing(folder + u'/' + other)) {
                group << other;
            }
        }
    }
    CsvMakers twins(
        [&folder](const QString& member) { return FileSystem::attributes(folder + u'/' + member); },
        group.size() > 1 ? QHash<QString, QStringList>{{name.chopped(kExtensionLength), group}}
                         : QHash<QString, QStringList>{});
    return take(folder, std::move(found), twins, settings);
}

std::optional<ConversionOutcome> FlightLogIntake::convert(const ConversionRequest& request,
                                                          const WatcherSettings& settings,
                                                          ConversionEvents& events) {
    // A CSV that is there and is to be kept makes this a look that changes
    // nothing: no "converting" for it.
    const bool csvIsThere = FileSystem::existsWithoutFollowing(request.csvPath);
    const bool csvIsKept = keepsCsv(csvIsThere, settings);
    // While the folder or the converter stands in the way, a log waits
    // rather than fail (and use up its tries) for what is no fault of its own.
    if (holdForSetup(request, settings, csvIsKept)) {
        return std::nullopt;
    }
    if (!csvIsKept) {
        // Of two logs that would make the same CSV only the first by name is
        // converted; the other stays as it is.
        if (const std::optional<QString> twin = m_book.twinOf(request.flightLogPath)) {
            if (m_book.holdAsTwin(request.flightLogPath, request.csvPath, *twin)) {
                m_log(QStringLiteral("Not converting %1: it shares its CSV with %2")
                          .arg(request.flightLogPath.section(u'/', -1), *twin));
            }
            return std::nullopt;
        }
        m_book.conversionStarting(request.flightLogPath, request.csvPath, csvIsThere);
    }
    const ConversionOutcome outcome = ConversionJob(request, events).run();
    // A failure may come from the setup going wrong under the run (the
    // converter removed or made unrunnable): judged again, that is no fault
    // of the log's either.
    if (outcome.isFailed() && outcome.cause != ConversionOutcome::Cause::Abandoned) {
        m_setup.judge(settings);
        if (holdForSetup(request, settings, false)) {
            return outcome;
        }
    }
    const QVFolderWatcherItem& item = *request.item;
    const FlightLogBook::Version version{item.size(), item.dateModified(), std::nullopt, std::nullopt};
    m_book.conversionFinished(request.flightLogPath, request.csvPath, version, outcome);
    return outcome;
}

bool FlightLogIntake::holdForSetup(const ConversionRequest& request, const WatcherSettings& settings,
                                   bool csvIsKept) {
    if (!m_setup.state().holdsConversions()) {
        return false;
    }
    // Judged again before a log is held: what was judged may be mended by
    // now, and then the logs held before are taken at once.
    if (m_setup.judge(settings) == SetupWatch::Judged::Mended) {
        m_setupMended();
    }
    const SetupState setup = m_setup.state();
    if (!setup.holdsConversions()) {
        return false;
    }
    if (!csvIsKept) {
        m_book.conversionHeld(request.flightLogPath, request.csvPath,
                              QStringLiteral("waits until this is mended: %1")
                                  .arg(SetupState::describe(*setup.firstHolding())));
    }
    return true;
}
