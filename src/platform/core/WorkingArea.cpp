/*
 * Reuses working folders between runs. take() moves a kept folder for the same parent out of a
 * shared list into a lease, or makes a new one, so two runs never share a folder. When the lease
 * ends, the folder goes back to the list or is removed. The list is read and changed only under
 * keptMutex.
 */
#include "platform/core/WorkingArea.h"

#include <sys/stat.h>

#include <QFile>
#include <mutex>
#include <vector>

namespace {

// How many folders are kept for each place.
constexpr int kKeptForEachPlace = 2;

struct Kept {
    QString parent;
    WorkingFolder folder;
};

std::mutex keptMutex;
// Removed when the program ends.
std::vector<Kept>& kept() {
    static std::vector<Kept> folders;
    return folders;
}

// Whether the folder's path still names the very folder it holds open.
bool stillThere(const WorkingFolder& folder) {
    struct stat held {};
    struct stat named {};
    // lstat, not stat: a link put in the folder's place must not pass for it.
    return ::fstat(folder.descriptor(), &held) == 0 &&
           ::lstat(QFile::encodeName(folder.path()).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::optional<WorkingArea::Lease> WorkingArea::take(const QString& parent, QString* error) {
    {
        std::lock_guard lock(keptMutex);
        std::vector<Kept>& folders = kept();
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            if (it->parent == parent && stillThere(it->folder)) {
                Lease lease(parent, std::move(it->folder));
                folders.erase(it);
                return lease;
            }
        }
    }
    std::optional<WorkingFolder> made = WorkingFolder::create(parent, error);
    if (!made) {
        return std::nullopt;
    }
    return Lease(parent, std::move(*made));
}

WorkingArea::Lease::Lease(Lease&& other) noexcept
    : m_parent(std::move(other.m_parent)),
      m_folder(std::move(other.m_folder)),
      m_emptied(other.m_emptied),
      m_complete(other.m_complete) {
    // A moved-from optional still holds a value; without the reset the old lease's destructor
    // would put an empty shell (descriptor -1) in the list.
    other.m_folder.reset();
}

WorkingFolder::Removal WorkingArea::Lease::empty() {
    const WorkingFolder::Removal removal = m_folder->empty();
    m_emptied = true;
    m_complete = removal.complete;
    return removal;
}

WorkingArea::Lease::~Lease() {
    if (!m_folder) {
        return;  // moved away
    }
    // After empty() the lease takes the folder as clear, so nothing may be put in it from then on.
    if (!m_emptied) {
        m_complete = m_folder->empty().complete;
    }
    if (!m_complete) {
        m_folder->remove();
        return;
    }
    const QString& parent = m_parent;
    // Locked only after the emptying, which may be slow, so other runs are not held up.
    std::lock_guard lock(keptMutex);
    std::vector<Kept>& folders = kept();
    int forThisPlace = 0;
    for (const Kept& each : folders) {
        forThisPlace += each.parent == parent ? 1 : 0;
    }
    if (forThisPlace < kKeptForEachPlace) {
        folders.push_back(Kept{parent, std::move(*m_folder)});
    }
    // Otherwise it is removed as it goes.
}
