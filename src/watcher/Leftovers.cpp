/*
 * Deletes files that earlier runs left behind and logs the names removed. A check calls clear()
 * before its scan; two remembered values keep repeated checks of the same folder from clearing
 * again. removeScripts() uses neither of them and leaves the reporting to its caller.
 */
#include "Leftovers.h"

#include <QRegularExpression>
#include <QStringList>

#include "platform/core/DirectoryLister.h"
#include "platform/core/FileSystem.h"
#include "platform/core/OutputFile.h"
#include "platform/core/SystemLog.h"
#include "platform/core/WorkingFolder.h"

namespace {

void tell(const QStringList& names, const QString& where) {
    if (!names.isEmpty()) {
        SystemLog::write(QStringLiteral("FolderWatcher: Removed what an earlier run left in %1: %2")
                             .arg(where, names.join(QStringLiteral(", "))));
    }
}

}  // namespace

void Leftovers::clear(const std::optional<QString>& scriptsFolder, const QString& watchedFolder) {
    if (!m_scriptsCleared) {
        m_scriptsCleared = true;
        if (scriptsFolder) {
            tell(WorkingFolder::removeStale(*scriptsFolder), *scriptsFolder);
        }
    }
    // Only the last folder is remembered: watching A, then B, then A again clears A twice.
    if (m_clearedIn != watchedFolder) {
        m_clearedIn = watchedFolder;
        tell(OutputFile::removeStale(watchedFolder), watchedFolder);
    }
}

QStringList Leftovers::removeScripts(const QString& scriptsFolder) {
    // A script's name is the hex MD5 digest of its flight log's item, then ".sh".
    static const QRegularExpression scriptName(QStringLiteral("^[0-9a-f]{32}\\.sh$"));
    // Names are gathered first and deleted once the listing has ended, so the folder does not
    // change while it is being read.
    QStringList scripts;
    DirectoryLister::list(
        scriptsFolder,
        [&](const DirectoryLister::Entry& entry) {
            const QString name = QString::fromUtf8(entry.name.data(), entry.name.size());
            // An entry of unknown type passes too; the name then decides alone.
            if (entry.type != DirectoryLister::Type::Directory && scriptName.match(name).hasMatch()) {
                scripts.append(name);
            }
            return true;
        },
        [](const QString&, const std::optional<QString>&) {});
    QStringList removed;
    for (const QString& name : scripts) {
        // A script that cannot be removed is left out of the result, and the loop goes on.
        QString error;
        if (FileSystem::removeFile(scriptsFolder + u'/' + name, &error)) {
            removed.append(name);
        }
    }
    return removed;
}
