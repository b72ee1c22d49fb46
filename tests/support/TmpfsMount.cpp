#include "TmpfsMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <vector>

TmpfsMount::TmpfsMount(const QString& folder, qint64 sizeBytes) : m_folder(folder) {
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("mounting a tmpfs needs root");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_reason =
            QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

TmpfsMount::~TmpfsMount() {
    if (!m_mounted) {
        return;
    }
    const QByteArray path = QFile::encodeName(m_folder);
    // A process the test left running may still hold a file there: then the
    // mount is detached and goes away with that process.
    if (::umount2(path.constData(), 0) != 0) {
        ::umount2(path.constData(), MNT_DETACH);
    }
}

void TmpfsMount::fill(const QString& fileName) const {
    const int fd = ::open(QFile::encodeName(m_folder + u'/' + fileName).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::vector<char> block(65536, 'f');
    // Whole blocks first, then single bytes for the last partial page.
    for (size_t chunk : {block.size(), size_t{1}}) {
        while (::write(fd, block.data(), chunk) > 0) {
        }
    }
    ::close(fd);
}
