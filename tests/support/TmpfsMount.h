#pragma once

#include <QString>

// A small tmpfs mounted over a folder for the life of the object, so a test
// can fill a disk for real. Mounting needs root; when it cannot be done,
// mounted() is false and reason() says why, and the test skips.
class TmpfsMount {
public:
    TmpfsMount(const QString& folder, qint64 sizeBytes);
    ~TmpfsMount();

    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& reason() const { return m_reason; }

    // Writes a file that takes all the space that is left.
    void fill(const QString& fileName) const;

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_reason;
};
