#include "FolderScan.h"

#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

#include "CandidateRule.h"
#include "CsvMakers.h"
#include "QVFolderWatcher.h"
#include "conversion/QVFolderWatcherItem.h"
#include "platform/core/DirectoryLister.h"
#include "platform/core/FileSystem.h"

namespace {

constexpr qsizetype kExtensionLength = 4;  // ".txt"

std::optional<QString> decodeName(QByteArrayView rawName) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(rawName);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

void FolderScan::enumerateFolderContents(std::stop_token stop) {
    m_watcher.setEnumerating(true);
    const std::optional<QString> folder = m_watcher.folderURL();
    FlightLogBook& flightLogs = m_watcher.flightLogs();
    flightLogs.scanStarted(m_watcher.folderPollingInterval());
    // Whether every entry was looked at: only then is a log not found gone.
    bool complete = folder.has_value();
    int toConvert = 0;
    if (folder) {
        const auto attributesOf = [&folder](const QString& name) {
            return FileSystem::attributes(*folder + u'/' + name);
        };
        CsvMakers csvMakers(attributesOf);
        const auto onError = [&](const QString& location, const std::optional<QString>& error) {
            complete = false;
            m_watcher.log(QStringLiteral("NSDirectoryEnumerator Error at url: %1")
                              .arg(QUrl::fromLocalFile(location).toString(QUrl::FullyEncoded)));
            if (error) {
                m_watcher.log(QStringLiteral("NSDirectoryEnumerator Error: %1").arg(*error));
            }
        };
        const auto onEntry = [&](const DirectoryLister::Entry& entry) {
            m_watcher.noteCheckProgress();
            if (!m_watcher.enabled() || stop.stop_requested()) {
                complete = false;
                return false;
            }
            // Most entries are passed over on their raw name alone, without
            // being decoded or looked up.
            if (!CandidateRule::mayMatch(entry.name)) {
                return true;
            }
            const std::optional<QString> name = decodeName(entry.name);
            if (!name) {
                m_watcher.log(QStringLiteral("Skipping a file whose name is not valid UTF-8: %1")
                                  .arg(QString::fromUtf8(entry.name)));
                return true;
            }
            DirectoryLister::Type type = entry.type;
            if (type == DirectoryLister::Type::Unknown) {
                type = DirectoryLister::resolveType(*folder, entry.name);
            }
            if (!CandidateRule::isCandidate(*name, type == DirectoryLister::Type::Directory,
                                            type == DirectoryLister::Type::SymbolicLink)) {
                return true;
            }
            m_watcher.log(QStringLiteral("Found candidate item: %1").arg(*name));
            const QString path = *folder + u'/' + *name;
            const QString csvPath = *folder + u'/' + QVFolderWatcherItem::csvNameFor(*name);
            // Two logs whose names differ only in the case of ".txt" make the
            // same CSV: only the first by name is converted. They are two
            // entries of the listing and two files (a device and inode each),
            // never a name probed in other letter cases: on a file system that
            // ignores case (FAT, exFAT) every such name finds the log itself.
            std::optional<FileSystem::Attributes> attributes;
            const CsvMakers::Decision twins = csvMakers.meet(*name, &attributes);
            if (twins.second) {
                if (flightLogs.holdAsTwin(*folder + u'/' + *twins.second, csvPath, *twins.first)) {
                    m_watcher.log(QStringLiteral("Not converting %1: it shares its CSV with %2")
                                      .arg(*twins.second, *twins.first));
                }
                if (twins.passOver) {
                    return true;
                }
            }
            // Whether its CSV is there is the one look-up most flight logs
            // cost: one converted before, with nothing to tell, is done with.
            const bool csvWillBeKept =
                !m_watcher.overwriteExistingCSV() &&
                DirectoryLister::existsBeside(
                    entry, entry.name.chopped(kExtensionLength).toByteArray() + "_DPT.csv");
            if (csvWillBeKept && !twins.first && flightLogs.foundWithItsCsv(path)) {
                return true;
            }
            if (!attributes) {
                attributes = FileSystem::attributes(path);
            }
            auto item = std::make_shared<QVFolderWatcherItem>();
            item->setName(*name);
            FlightLogBook::Version version;
            if (attributes) {
                item->setSize(attributes->size);
                item->setDateCreated(attributes->created);
                item->setDateModified(attributes->modified);
                version = {attributes->size, attributes->modified, attributes->device, attributes->inode};
            }
            if (!flightLogs.candidateFound(path, csvPath, version, csvWillBeKept)) {
                return true;  // held back: its next try is at a later check
            }
            if (!csvWillBeKept) {
                ++toConvert;
            }
            // A flight log whose earlier operation is still waiting, or
            // running, is not queued again: one operation per flight log at
            // most, so its outcome decides when it runs next.
            m_watcher.conversionQueue().addOperationUnlessPending(
                [watcher = &m_watcher, item] { watcher->convertItem(item); }, *name);
            return true;
        };
        DirectoryLister::list(*folder, onEntry, onError);
    }
    flightLogs.scanFinished(complete);
    m_watcher.setEnumerating(false);
    m_watcher.tellCheckFinished({CheckResult::Kind::Scanned, toConvert, complete, {}});
}
