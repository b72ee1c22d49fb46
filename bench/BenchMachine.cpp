/*
 * Collects facts about the machine from /proc and system calls and joins them into one line. The
 * text queries fall back to an "unknown" wording instead of failing, so describe() can be printed
 * without checks. The file system lookup resolves the path first and then searches the mount table
 * for the closest mount point above it.
 */
#include "BenchMachine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QByteArray readAll(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Mount points in /proc/self/mountinfo escape blanks and backslashes as octal.
QString unescapeMountField(const QByteArray& field) {
    QByteArray result;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A blank is written as \040: the three digits read as octal give 32, and i += 3 plus the
        // loop's own step passes all four characters. A backslash without three characters after
        // it is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            result.append(static_cast<char>(field.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else {
            result.append(field[i]);
        }
    }
    return QString::fromUtf8(result);
}

}  // namespace

QString BenchMachine::cpuModel() {
    for (const QByteArray& line : readAll("/proc/cpuinfo").split('\n')) {
        if (line.startsWith("model name")) {
            const qsizetype colon = line.indexOf(':');
            return QString::fromUtf8(line.mid(colon + 1)).trimmed();
        }
    }
    return QStringLiteral("unknown CPU");
}

int BenchMachine::cores() {
    return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
}

QString BenchMachine::kernel() {
    struct utsname name {};
    if (::uname(&name) != 0) {
        return QStringLiteral("unknown kernel");
    }
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromUtf8(name.sysname), QString::fromUtf8(name.release),
             QString::fromUtf8(name.machine));
}

QString BenchMachine::fileSystemOf(const QString& path) {
    // Symbolic links are resolved because the table lists real mount points. For a path that does
    // not exist this is empty, and then only the root mount matches.
    const QString target = QFileInfo(path).canonicalFilePath();
    QString bestMount;
    QString bestType = QStringLiteral("unknown file system");
    for (const QByteArray& line : readAll("/proc/self/mountinfo").split('\n')) {
        // id parent major:minor root mount-point options ... - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the "-" varies, so type and source are found
        // relative to it: in "36 35 98:0 / /data rw - ext4 /dev/vda rw" it is field 6, the type 7
        // and the source 8.
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size()) {
            continue;
        }
        const QString mount = unescapeMountField(fields[4]);
        // The added slash keeps /data from claiming /database; "/" needs its own case because "//"
        // would match nothing.
        const bool holds =
            target == mount || mount == QLatin1String("/") || target.startsWith(mount + QLatin1Char('/'));
        // With equal lengths the later entry wins, which is the one mounted over the earlier.
        if (holds && mount.size() >= bestMount.size()) {
            bestMount = mount;
            bestType = QStringLiteral("%1 on %2 (mounted at %3)")
                           .arg(QString::fromUtf8(fields[separator + 1]),
                                QString::fromUtf8(fields[separator + 2]), mount);
        }
    }
    return bestType;
}

QString BenchMachine::describe(const QString& temporaryFolder) {
    return QStringLiteral("machine: %1, %2 cores, %3; temporary folder %4 is %5")
        .arg(cpuModel(), QString::number(cores()), kernel(), temporaryFolder, fileSystemOf(temporaryFolder));
}
