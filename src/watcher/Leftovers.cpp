#include "Leftovers.h"

#include <QStringList>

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
    if (m_clearedIn != watchedFolder) {
        m_clearedIn = watchedFolder;
        tell(OutputFile::removeStale(watchedFolder), watchedFolder);
    }
}
