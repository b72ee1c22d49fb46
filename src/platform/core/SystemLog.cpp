/*
 * Turns a message into one escaped line, sends it to syslog and to standard error, then passes the
 * unescaped message to the observer, if one is set. The first write opens the log and sets the
 * line prefix. The copy on standard error chooses its way of writing once, from what kind of file
 * it finds there, and counts the lines that did not go through. One mutex guards that copy and its
 * count, another the observer.
 */
#include "platform/core/SystemLog.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::once_flag openOnce;
std::mutex observerMutex;
SystemLog::Observer observer;

// The copy on standard error.
class StandardErrorCopy {
public:
    // Runs once, when standardError() is first called, and the kind found then holds for the rest
    // of the process.
    StandardErrorCopy() {
        struct stat info {};
        if (::fstat(STDERR_FILENO, &info) != 0) {
            m_kind = Kind::None;
        } else if (S_ISSOCK(info.st_mode)) {
            m_kind = Kind::Socket;
        } else if (S_ISFIFO(info.st_mode)) {
            // A description of the pipe of our own, so that not waiting on it
            // changes nothing for anyone else who shares standard error.
            m_fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            m_kind = m_fd >= 0 ? Kind::Pipe : Kind::Plain;
        }
    }

    void write(const QByteArray& line) {
        std::lock_guard lock(m_mutex);
        if (m_kind == Kind::None) {
            return;
        }
        // Earlier losses are reported before the new line. After 3 lost lines, a notice that fails
        // loses the new line too and makes it 4; one that gets through sets the count to 0 and the
        // line follows.
        if (m_dropped > 0) {
            const QByteArray notice = m_prefix + QByteArray::number(m_dropped) +
                                      " log lines were not written to standard error, it was full\n";
            if (!writeWhole(notice)) {
                ++m_dropped;
                return;
            }
            m_dropped = 0;
        }
        if (!writeWhole(m_prefix + line + '\n')) {
            ++m_dropped;
        }
    }

    // Takes no lock, because SystemLog::write() calls it only inside call_once, before the first
    // line goes out.
    void setPrefix(const QByteArray& prefix) { m_prefix = prefix; }

private:
    enum class Kind { Plain, Pipe, Socket, None };

    // Writes all of it, or (when it would have to wait) as much as goes at
    // once; a line cut short is ended so the next one starts on its own.
    bool writeWhole(const QByteArray& data) {
        qsizetype written = 0;
        while (written < data.size()) {
            const ssize_t n = put(data.constData() + written, static_cast<size_t>(data.size() - written));
            if (n > 0) {
                written += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (written > 0) {
                    put("\n", 1);
                }
                return false;
            }
        }
        return true;
    }

    ssize_t put(const char* data, size_t size) {
        switch (m_kind) {
            case Kind::Socket:
                // MSG_DONTWAIT applies to this call alone and leaves the shared socket as it is;
                // MSG_NOSIGNAL gives an error in place of SIGPIPE when the other end is gone.
                return ::send(STDERR_FILENO, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            case Kind::Pipe:
                return ::write(m_fd, data, size);
            case Kind::Plain:
                return ::write(STDERR_FILENO, data, size);
            case Kind::None:
                break;
        }
        return -1;
    }

    std::mutex m_mutex;
    Kind m_kind = Kind::Plain;
    int m_fd = -1;
    qint64 m_dropped = 0;
    QByteArray m_prefix;
};

StandardErrorCopy& standardError() {
    static StandardErrorCopy copy;
    return copy;
}

}  // namespace

QString SystemLog::escaped(const QString& message) {
    QString text;
    text.reserve(message.size());
    for (const QChar c : message) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            text += QLatin1String("\\n");
        } else if (u == u'\t') {
            text += QLatin1String("\\t");
        } else if (u == u'\r') {
            text += QLatin1String("\\r");
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            // Two hex digits up to 0xff and four above it: 0x7f becomes \x7f, 0x2028 becomes
            // \x2028.
            text +=
                QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), u > 0xff ? 4 : 2, 16, QLatin1Char('0'));
        } else {
            text += c;
        }
    }
    return text;
}

void SystemLog::write(const QString& message) {
    std::call_once(openOnce, [] {
        // openlog() may keep the pointer it is given, so the name must live as long as logging
        // does, as a literal does.
        openlog("quorvik-buddy", LOG_PID, LOG_USER);
        standardError().setPrefix("quorvik-buddy[" + QByteArray::number(::getpid()) + "]: ");
    });
    const QByteArray utf8 = escaped(message).toUtf8();
    syslog(LOG_NOTICE, "%s", utf8.constData());
    standardError().write(utf8);

    // Held while the observer runs, so setObserver() waits for a call in progress. The observer
    // must not call write() or setObserver() itself, since this mutex is not recursive.
    std::lock_guard lock(observerMutex);
    if (observer) {
        observer(message);
    }
}

void SystemLog::setObserver(Observer newObserver) {
    std::lock_guard lock(observerMutex);
    observer = std::move(newObserver);
}
