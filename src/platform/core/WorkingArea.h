#pragma once

#include <QString>
#include <optional>

#include "platform/core/WorkingFolder.h"

// The working folders of this program's runs: a run takes one, and gives it
// back emptied for the next run, instead of a folder being made and removed
// for every run. Folders given back are kept (a few for each place) until
// the program ends, held under their locks all along.
class WorkingArea {
public:
    // A working folder taken for one run; given back when it goes.
    class Lease {
    public:
        Lease(QString parent, WorkingFolder folder)
            : m_parent(std::move(parent)), m_folder(std::move(folder)) {}
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // Gives the folder back when the run emptied it completely, and
        // removes it otherwise.
        ~Lease();

        WorkingFolder& folder() { return *m_folder; }
        // Empties the folder for the next run (see WorkingFolder::empty).
        WorkingFolder::Removal empty();

    private:
        QString m_parent;
        std::optional<WorkingFolder> m_folder;
        bool m_emptied = false;
        bool m_complete = false;
    };

    // A folder inside parent: one given back earlier, or a new one.
    static std::optional<Lease> take(const QString& parent, QString* error);
};
