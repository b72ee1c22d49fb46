#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "util/WholeValue.h"

// One flight log found in the watched folder: its name, size and dates as the
// scan saw them, and the two values derived from them, the CSV name and the
// hash that names the item's conversion script. Every field may be absent, and
// each get and set is atomic.
class QVFolderWatcherItem {
public:
    std::optional<QDateTime> dateCreated() const { return m_dateCreated.get(); }
    void setDateCreated(std::optional<QDateTime> value) { m_dateCreated.set(std::move(value)); }

    std::optional<QDateTime> dateModified() const { return m_dateModified.get(); }
    void setDateModified(std::optional<QDateTime> value) { m_dateModified.set(std::move(value)); }

    std::optional<QString> md5Hash() const { return m_md5Hash.get(); }
    void setMd5Hash(std::optional<QString> value) { m_md5Hash.set(std::move(value)); }

    std::optional<QString> name() const { return m_name.get(); }
    void setName(std::optional<QString> value) { m_name.set(std::move(value)); }

    std::optional<qint64> size() const { return m_size.get(); }
    void setSize(std::optional<qint64> value) { m_size.set(value); }

    // The name of the CSV file the conversion writes beside the flight log:
    // the name without its ".txt" (any case) followed by "_DPT.csv". Absent
    // when the name is absent, shorter than five characters or does not end in
    // ".txt".
    std::optional<QString> csvNameForDJIParseTxt() const;
    // The same for a name that ends in ".txt" (in any case).
    static QString csvNameFor(const QString& flightLogName);

    // Computes the hash of the name, size and dates (never the content) and
    // keeps it in md5Hash: 32 lower-case hexadecimal digits.
    void calculateMd5Hash();

private:
    WholeValue<std::optional<QDateTime>> m_dateCreated;
    WholeValue<std::optional<QDateTime>> m_dateModified;
    WholeValue<std::optional<QString>> m_md5Hash;
    WholeValue<std::optional<QString>> m_name;
    WholeValue<std::optional<qint64>> m_size;
};
