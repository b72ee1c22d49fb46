#include "FatImageMount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace {

// Runs a tool to its end; its standard output, or nothing when it failed.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments, QString* why) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *why = QStringLiteral("%1 failed: %2")
                   .arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

}  // namespace

FatImageMount::FatImageMount(Kind kind, const QString& mountPoint, qint64 sizeBytes)
    : m_mountPoint(mountPoint), m_image(mountPoint + QStringLiteral(".img")) {
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("mounting a file system image needs root");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        m_reason = QStringLiteral("no /dev/fuse");
        return;
    }
    const bool exfat = kind == Kind::ExFat;
    const QString mkfs = QStandardPaths::findExecutable(exfat ? "mkfs.exfat" : "mkfs.vfat",
                                                        {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    const QString mounter = QStandardPaths::findExecutable(exfat ? "mount.exfat-fuse" : "fusefat",
                                                           {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (mkfs.isEmpty() || mounter.isEmpty()) {
        m_reason = exfat ? QStringLiteral(
                               "mkfs.exfat or exfat-fuse is not installed (Debian packages exfatprogs "
                               "and exfat-fuse)")
                         : QStringLiteral(
                               "mkfs.vfat or fusefat is not installed (Debian packages dosfstools and "
                               "fusefat)");
        return;
    }
    QFile image(m_image);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(sizeBytes)) {
        m_reason = QStringLiteral("cannot make the image %1").arg(m_image);
        return;
    }
    image.close();
    if (!runTool(mkfs, {m_image}, &m_reason)) {
        return;
    }
    if (exfat) {
        // exfat-fuse mounts a block device only.
        const auto device = runTool(QStringLiteral("losetup"),
                                    {QStringLiteral("--find"), QStringLiteral("--show"), m_image}, &m_reason);
        if (!device) {
            return;
        }
        m_loopDevice = QString::fromLocal8Bit(device->trimmed());
        if (!runTool(mounter, {m_loopDevice, m_mountPoint}, &m_reason)) {
            return;
        }
    } else if (!runTool(mounter, {QStringLiteral("-o"), QStringLiteral("rw+"), m_image, m_mountPoint},
                        &m_reason)) {
        return;
    }
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!isMountedNow()) {
        if (deadline.hasExpired()) {
            m_reason = QStringLiteral("the image did not appear at %1").arg(m_mountPoint);
            return;
        }
        QThread::msleep(20);
    }
    m_mounted = true;
}

FatImageMount::~FatImageMount() {
    const QByteArray point = QFile::encodeName(m_mountPoint);
    if (isMountedNow() && ::umount2(point.constData(), 0) != 0) {
        ::umount2(point.constData(), MNT_DETACH);
    }
    if (!m_loopDevice.isEmpty()) {
        QString ignored;
        // The FUSE daemon lets the device go once it has ended: try for a while.
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!runTool(QStringLiteral("losetup"), {QStringLiteral("--detach"), m_loopDevice}, &ignored) &&
               !deadline.hasExpired()) {
            QThread::msleep(50);
        }
    }
    QFile::remove(m_image);
}

bool FatImageMount::isMountedNow() const {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The table writes white space and backslashes in octal.
    QByteArray point;
    for (const char c : QFile::encodeName(m_mountPoint)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            point += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        } else {
            point += c;
        }
    }
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == point && line.contains(" - fuse")) {
            return true;
        }
    }
    return false;
}
