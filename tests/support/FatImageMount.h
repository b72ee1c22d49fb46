#pragma once

#include <QString>

// A real FAT file system, as on an SD card or a USB drive, mounted over a
// folder for the life of the object: an image file made with mkfs.exfat or
// mkfs.vfat and mounted through FUSE (exfat-fuse on a loop device, or
// fusefat), as the kernel here may have no driver of its own for it. Names
// on it keep their letter case but are found in any case. Needs root,
// /dev/fuse and the tools; when one is missing, mounted() is false and
// reason() says why, and the test skips. The end unmounts and lets the loop
// device go, whatever happened.
class FatImageMount {
public:
    enum class Kind { ExFat, Vfat };

    FatImageMount(Kind kind, const QString& mountPoint, qint64 sizeBytes = 64 * 1024 * 1024);
    ~FatImageMount();

    FatImageMount(const FatImageMount&) = delete;
    FatImageMount& operator=(const FatImageMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& reason() const { return m_reason; }

private:
    bool isMountedNow() const;

    QString m_mountPoint;
    QString m_image;
    QString m_loopDevice;
    bool m_mounted = false;
    QString m_reason;
};
