#include "FolderScan.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "CandidateRule.h"
#include "CsvMakers.h"
#include "FlightLogIntake.h"
#include "platform/core/DirectoryLister.h"
#include "platform/core/FileSystem.h"

namespace {

constexpr qsizetype kExtensionLength = 4;  // ".txt"
// What the program's CSVs end in, after the name they share with their log.
constexpr QByteArrayView kCsvSuffix = "_DPT.csv";
// How many entries the listing hands over between two looks at whether the
// scan is to go on.
constexpr std::size_t kEntriesBetweenLooks = 64;

std::optional<QString> decodeName(QByteArrayView rawName) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(rawName);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

CheckResult FolderScan::scan(const QString& folder, const WatcherSettings& settings) {
    // Whether every entry was looked at: only then is a log not found gone.
    bool complete = true;
    int toConvert = 0;
    const auto goOn = [&] {
        complete = complete && m_goOn();
        return complete;
    };
    // The listing first: the entries that may be flight logs, by their raw
    // names (kept end to end in one buffer), and which CSVs are there, by a
    // digest of the name they share with their flight log. Whether a flight
    // log was converted is then told by the listing itself, without a look-up
    // (the whole listing is known before any flight log is taken, so a CSV
    // listed after its log counts too, and a log's twin listed after it is
    // known before either is queued). The digest's seed is new at every
    // scan, so two names it cannot tell apart (one chance in 2^64) are told
    // apart at the next.
    const size_t seed = static_cast<size_t>(QRandomGenerator::global()->generate64());
    const auto digest = [seed](QByteArrayView stem) { return qHash(stem, seed); };
    struct Listed {
        qsizetype offset = 0;
        qsizetype size = 0;
        DirectoryLister::Type type = DirectoryLister::Type::Unknown;
    };
    std::string names;
    std::vector<Listed> listed;
    std::vector<size_t> csvsListed;
    const auto onError = [&](const QString& location, const std::optional<QString>& error) {
        complete = false;
        m_log(QStringLiteral("NSDirectoryEnumerator Error at url: %1")
                  .arg(QUrl::fromLocalFile(location).toString(QUrl::FullyEncoded)));
        if (error) {
            m_log(QStringLiteral("NSDirectoryEnumerator Error: %1").arg(*error));
        }
    };
    std::size_t entries = 0;
    const auto onEntry = [&](const DirectoryLister::Entry& entry) {
        // The listing itself queues nothing: whether to go on is asked every
        // so many entries (a listing of a folder that stops answering is
        // seen to stand still all the same).
        if (++entries % kEntriesBetweenLooks == 0 && !goOn()) {
            return false;
        }
        if (entry.name.endsWith(kCsvSuffix)) {
            csvsListed.push_back(digest(entry.name.chopped(kCsvSuffix.size())));
        } else if (CandidateRule::mayMatch(entry.name)) {
            // Most other entries are passed over on their raw name alone,
            // without being decoded or looked up.
            listed.push_back(Listed{static_cast<qsizetype>(names.size()), entry.name.size(), entry.type});
            names.append(entry.name.data(), static_cast<std::size_t>(entry.name.size()));
        }
        return true;
    };
    DirectoryLister::list(folder, onEntry, onError);
    std::sort(csvsListed.begin(), csvsListed.end());
    const auto rawName = [&names](const Listed& entry) {
        return QByteArrayView(names.data() + entry.offset, entry.size);
    };
    CsvMakers twins([&folder](const QString& name) { return FileSystem::attributes(folder + u'/' + name); },
                    namesSharingAStem(listed.size(), [&](std::size_t i) { return rawName(listed[i]); }));
    for (const Listed& entry : listed) {
        if (!goOn()) {
            break;
        }
        const QByteArrayView raw = rawName(entry);
        const std::optional<QString> name = decodeName(raw);
        if (!name) {
            m_log(QStringLiteral("Skipping a file whose name is not valid UTF-8: %1")
                      .arg(QString::fromUtf8(raw)));
            continue;
        }
        DirectoryLister::Type type = entry.type;
        if (type == DirectoryLister::Type::Unknown) {
            type = DirectoryLister::resolveType(folder, raw);
        }
        const bool csvIsThere =
            std::binary_search(csvsListed.begin(), csvsListed.end(), digest(raw.chopped(kExtensionLength)));
        const FlightLogIntake::Found found{*name,
                                           type == DirectoryLister::Type::Directory,
                                           type == DirectoryLister::Type::SymbolicLink,
                                           csvIsThere,
                                           {}};
        if (m_intake.take(folder, found, twins, settings) == FlightLogIntake::Taken::Queued) {
            ++toConvert;
        }
    }
    return {CheckResult::Kind::Scanned, toConvert, complete, {}};
}

QHash<QString, QStringList> FolderScan::namesSharingAStem(
    std::size_t count, const std::function<QByteArrayView(std::size_t)>& rawName) {
    // Sorted by a digest of the stem, names that share one stand side by
    // side; the digest only finds the few to compare.
    const auto stem = [&rawName](std::size_t i) { return rawName(i).chopped(kExtensionLength); };
    std::vector<std::pair<size_t, std::size_t>> byDigest;
    byDigest.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        byDigest.emplace_back(qHash(stem(i), size_t(0)), i);
    }
    std::sort(byDigest.begin(), byDigest.end());
    QHash<QString, QStringList> groups;
    for (std::size_t run = 0; run < byDigest.size();) {
        std::size_t end = run + 1;
        while (end < byDigest.size() && byDigest[end].first == byDigest[run].first) {
            ++end;
        }
        for (std::size_t a = run; a < end; ++a) {
            for (std::size_t b = a + 1; b < end; ++b) {
                if (stem(byDigest[a].second) != stem(byDigest[b].second)) {
                    continue;
                }
                QStringList& names = groups[QString::fromUtf8(stem(byDigest[a].second))];
                for (const std::size_t i : {byDigest[a].second, byDigest[b].second}) {
                    const QString name = QString::fromUtf8(rawName(i));
                    if (!names.contains(name)) {
                        names.append(name);
                    }
                }
            }
        }
        run = end;
    }
    return groups;
}
