/*
 * Makes a FAT or exFAT file system in an image file and mounts it through a FUSE program, for as
 * long as the object lives. The constructor checks what it needs, creates and formats the image,
 * mounts it and waits until the kernel's mount table shows it. On any failure it stops early and
 * leaves the cause in m_reason. The destructor undoes whatever was reached, in reverse: unmount,
 * detach the loop device, delete the image. runTool runs the outside programs, and isMountedNow
 * serves both the wait and the clean-up.
 */
#include "FatImageMount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <vector>

extern char** environ;

namespace {

// Runs a tool to its end (posix_spawn and waitpid, as the FUSE helpers do);
// its standard output, or nothing when it failed.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments, QString* why) {
    int output[2];
    // Close-on-exec keeps the pipe's own descriptors out of the tool. The copy that adddup2 makes
    // as its standard output does not carry the flag and stays open.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        *why = QStringLiteral("no pipe for %1").arg(program);
        return std::nullopt;
    }
    // Owns the bytes that argv points into, so it must stay unchanged until the tool has been
    // spawned.
    std::vector<QByteArray> encoded{QFile::encodeName(program)};
    for (const QString& argument : arguments) {
        encoded.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& argument : encoded) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Returns an error number instead of setting errno; anything but 0 means that no child was
    // started.
    const int spawned = ::posix_spawnp(&pid, encoded[0].constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    QByteArray text;
    char chunk[4096];
    // Reads to the end before waiting, as a tool that filled the pipe would otherwise block for
    // ever. The end comes only because the parent has closed its own writing end.
    for (ssize_t got = 0; spawned == 0 && (got = ::read(output[0], chunk, sizeof chunk)) != 0;) {
        if (got > 0) {
            text.append(chunk, got);
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(output[0]);
    int status = 0;
    // The order of the tests matters: after a failed spawn pid is still -1, and waitpid would take
    // that as any child of this process.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = QStringLiteral("%1 failed").arg(program);
        return std::nullopt;
    }
    return text;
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
    // With folders given, findExecutable searches those and not PATH, which often lacks the sbin
    // folders for ordinary users.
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
    // Setting the length is enough to give mkfs a device of that size; no data is written here.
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
        // losetup prints the device's path and a line break, so "/dev/loop0\n" becomes
        // "/dev/loop0". It is stored before the mount is tried, so that the destructor detaches it
        // even if mounting fails.
        m_loopDevice = QString::fromLocal8Bit(device->trimmed());
        if (!runTool(mounter, {m_loopDevice, m_mountPoint}, &m_reason)) {
            return;
        }
    } else if (!runTool(mounter, {QStringLiteral("-o"), QStringLiteral("rw+"), m_image, m_mountPoint},
                        &m_reason)) {
        return;
    }
    // The mount program's success does not prove that the mount is already visible, so the table
    // is polled until it is.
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
    // Asks the mount table rather than m_mounted, since a mount may turn up after the constructor
    // gave up. If the plain unmount fails, for instance because a file is open, the lazy one takes
    // the mount point away at once.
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
            // A space is 32, octal 40, and is written "\040"; the padding to three digits matters
            // for it and for a tab, "\011".
            point += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        } else {
            point += c;
        }
    }
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fifth field is the mount point, and the file system type follows the lone hyphen.
        // The size check also passes over the empty piece after the last line break.
        if (fields.size() > 4 && fields[4] == point && line.contains(" - fuse")) {
            return true;
        }
    }
    return false;
}
