/*
 * Exercises the start-up handshake that lets one program run per settings file, using real Unix
 * sockets. Most tests hold the primary instance on the test's own thread, so it can accept, read
 * or answer only while that thread pumps the event loop by hand. Its peers are other instances in
 * the same process, raw sockets, clients on a worker thread or separate probe processes. The loops
 * that wait for a condition carry a deadline, so an event that never comes fails the test instead
 * of hanging it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "TempXdg.h"
#include "platform/core/AppPaths.h"
#include "platform/desktop/SingleInstance.h"

namespace {

// Pumps this thread's event loop until the condition holds or 60 seconds are over. The condition
// is tested before the first pump, so one that already holds costs nothing, and once more on
// return, so a change made by the last batch of events counts even if the deadline passed
// meanwhile.
bool processEventsUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!condition() && !deadline.hasExpired()) {
        // This comes back as soon as no events are pending, so the loop polls rather than sleeps;
        // the 50 ms only cap a pass in which events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return condition();
}

// The caller owns the descriptor and closes it. A failed connect is recorded with EXPECT, so the
// test goes on. The kernel completes a connect as soon as the listener's backlog has room, which
// is why this works on the very thread that has yet to run the accepting event loop.
int connectTo(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated.
    // The path has to fit in the remaining bytes to name the intended socket.
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Whether the other end has closed the connection (a read sees its end).
bool isClosed(int fd) {
    pollfd entry{fd, POLLIN, 0};
    // A timeout of 0 makes this a glance, not a wait. A peer's close makes the socket readable, so
    // nothing to read means still connected.
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    char byte = 0;
    // Only a return of 0 is the end of the stream. On Linux a peer that closes with data unread
    // makes the first recv fail with ECONNRESET and a later one return 0, so ask repeatedly, as
    // processEventsUntil does, rather than once.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Sends a request from another thread, as another program would, while this
// thread serves it from the event loop.
SingleInstance::SendResult sendWhileServing(const QString& key, const QByteArray& request,
                                            QByteArray* answer) {
    // The client is made inside the worker, so it belongs to the thread that blocks in send.
    // Capturing by reference works because this function does not return before the worker is
    // done.
    auto sent = std::async(std::launch::async, [&] {
        SingleInstance client(key);
        return client.send(request, answer, std::chrono::seconds(60));
    });
    // Blocking on the future here would starve the primary, whose socket events run on this
    // thread, and send could then only time out. The zero wait merely asks whether the worker has
    // finished.
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return sent.get();
}

// Leaves a socket at the path as a program that was killed does: bound,
// nobody listening.
void leaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    // bind creates the socket file and fails if the path is taken, so the path must be free.
    // Closing the descriptor does not remove the file, and as listen was never called, later
    // connects are refused. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// A probe program: only the single-instance start, saying what it became.
class Probe {
public:
    // start() does not wait for the child, so probes built one after another race each other,
    // which the test of many starts relies on.
    explicit Probe(const QString& key,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        // Has to precede start, which launches the child with it. The default argument is
        // evaluated at each call, so it includes the variables a test has changed by then.
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(QUORVIK_SINGLE_INSTANCE_PROBE), {key});
    }
    // kill only sends the signal; the wait makes sure the child is gone before m_process is
    // destroyed, and before the test's TempXdg, which is declared earlier and so destroyed later.
    ~Probe() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Everything it has said, as lines.
    QStringList lines() {
        // Reading empties the process's own buffer, so the output is gathered in m_output and each
        // call returns the earlier lines again.
        m_output += m_process.readAllStandardOutput();
        return QString::fromLocal8Bit(m_output).split('\n', Qt::SkipEmptyParts);
    }
    // Its first line, the role, once it has said it; empty until then.
    QString role() {
        const QStringList said = lines();
        return said.isEmpty() ? QString() : said.constFirst();
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Waits until every probe has said what it became.
bool waitForRoles(std::vector<std::unique_ptr<Probe>>& probes) {
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!deadline.hasExpired()) {
        bool all = true;
        for (auto& probe : probes) {
            if (probe->role().isEmpty()) {
                all = false;
                // Waiting here also fetches the child's output without an event loop. A probe that
                // has spoken is not waited for, so a pass costs at most about 20 ms for each
                // silent one.
                probe->process().waitForReadyRead(20);
            }
        }
        if (all) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(SingleInstance, ASecondStartAsksTheFirstToShowItself) {
    TempXdg xdg;
    SingleInstance first("/settings/a.conf");
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary) << first.lastError().toStdString();
    EXPECT_TRUE(first.socketPath().startsWith(xdg.root() + "/runtime/"));
    int shown = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++shown; });

    SingleInstance second("/settings/a.conf");
    EXPECT_EQ(second.start(), SingleInstance::Role::AlreadyRunning);
    // The second start ran on this same thread and returned before the first had handled anything,
    // so a hand-over does not depend on a reply. The signal comes only now that events run.
    EXPECT_TRUE(processEventsUntil([&] { return shown == 1; }));

    // Another settings file is another program.
    SingleInstance other("/settings/b.conf");
    EXPECT_EQ(other.start(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, ASocketLeftByAProgramThatDiedIsTakenOver) {
    TempXdg xdg;
    QString path;
    {
        // Never started, only asked for its path, and gone before the stale socket is made there.
        SingleInstance probe("/settings/a.conf");
        path = probe.socketPath();
    }
    // A bound socket nobody listens on any more.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // Makes sure the leftover file is really in place; without it the start below would be an
    // ordinary first start and prove nothing.
    ASSERT_TRUE(QFile::exists(path));

    SingleInstance instance("/settings/a.conf");
    EXPECT_EQ(instance.start(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, OnlyAShowRequestIsHeeded) {
    TempXdg xdg;
    SingleInstance first("/settings/a.conf");
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary);
    int shown = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++shown; });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(first.socketPath()).constData(),
                 sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Written and closed before the event loop has run, so the primary finds the request and the
    // end of the connection waiting together.
    ASSERT_EQ(::write(fd, "quit\n", 5), 5);
    ::close(fd);
    // A genuine request after the unknown one gives the wait below a definite event to end on.
    SingleInstance second("/settings/a.conf");
    EXPECT_EQ(second.start(), SingleInstance::Role::AlreadyRunning);
    EXPECT_TRUE(processEventsUntil([&] { return shown == 1; }));
    EXPECT_EQ(shown, 1) << "the unknown request was ignored";
}

TEST(SingleInstance, RequestsGetTheHandlersAnswer) {
    TempXdg xdg;
    SingleInstance server("/settings/a.conf");
    ASSERT_EQ(server.start(), SingleInstance::Role::Primary);
    QByteArray answer;
    EXPECT_EQ(sendWhileServing("/settings/a.conf", "status\n", &answer),
              SingleInstance::SendResult::Answered);
    EXPECT_EQ(answer, "unknown\n") << "no handler: nothing is understood";

    QList<QByteArray> heard;
    // The handler runs on this thread, inside the processEvents calls of sendWhileServing, so
    // heard needs no lock.
    server.setRequestHandler([&](const QByteArray& request) {
        heard.append(request);
        return QByteArray("ok\ncount: 7\n");
    });
    EXPECT_EQ(sendWhileServing("/settings/a.conf", "status\n", &answer),
              SingleInstance::SendResult::Answered);
    EXPECT_EQ(answer, "ok\ncount: 7\n");
    // The handler gets the request without its line end: "status\n" was sent, "status" arrives.
    // Its own answer travels back unchanged, both lines of it.
    EXPECT_EQ(heard, QList<QByteArray>{"status"});

    // Another settings file: nobody there.
    EXPECT_EQ(sendWhileServing("/settings/b.conf", "status\n", &answer),
              SingleInstance::SendResult::NotRunning);
}

TEST(SingleInstance, SilentOrLongWindedPeersNeverHoldTheProgram) {
    TempXdg xdg;
    SingleInstance server("/settings/a.conf");
    ASSERT_EQ(server.start(), SingleInstance::Role::Primary);
    int heard = 0;
    server.setRequestHandler([&](const QByteArray&) {
        ++heard;
        return QByteArray("ok\n");
    });

    // Peers that connect and say nothing, or half a line.
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connectTo(server.socketPath()));
    }
    ASSERT_EQ(::write(silent[0], "sta", 3), 3);
    // One that goes on and on without a line end.
    const int longWinded = connectTo(server.socketPath());
    const QByteArray flood(SingleInstance::kMaxRequestLength * 4, 'a');
    // This blocking write runs on the thread that would have to read the other end, so the whole
    // flood must fit into the socket's buffer; otherwise the call would not return.
    ASSERT_EQ(::write(longWinded, flood.constData(), static_cast<size_t>(flood.size())), flood.size());

    // Meanwhile a proper request is answered at once.
    QByteArray answer;
    EXPECT_EQ(sendWhileServing("/settings/a.conf", "status\n", &answer),
              SingleInstance::SendResult::Answered);
    EXPECT_EQ(answer, "ok\n");
    EXPECT_EQ(heard, 1);

    // The long-winded one is dropped as soon as it is too long, the silent
    // ones once their time is up; none of them was heard.
    EXPECT_TRUE(processEventsUntil([&] { return isClosed(longWinded); }));
    // The server's time limit for silent peers has to run out within the 60 seconds allowed here,
    // and it can only take effect while the loop is pumped.
    EXPECT_TRUE(processEventsUntil(
        [&] { return std::all_of(silent.begin(), silent.end(), [](int fd) { return isClosed(fd); }); }));
    EXPECT_EQ(heard, 1);
    for (int fd : silent) {
        ::close(fd);
    }
    ::close(longWinded);
}

// Many more silent peers than are served at once: each new one makes the
// one that has waited longest give way, so a request is never kept out.
TEST(SingleInstance, ACrowdOfSilentPeersNeverKeepsARequestOut) {
    TempXdg xdg;
    SingleInstance server("/settings/a.conf");
    ASSERT_EQ(server.start(), SingleInstance::Role::Primary);
    server.setRequestHandler([](const QByteArray&) { return QByteArray("ok\n"); });
    constexpr int kSilent = 200;
    std::vector<int> silent;
    // Connecting happens on a worker because a full backlog makes connect block until the server
    // accepts, which needs this thread's loop. Only the worker touches silent until the future is
    // ready, so no lock is needed.
    auto connecting = std::async(std::launch::async, [&] {
        for (int i = 0; i < kSilent; ++i) {
            silent.push_back(connectTo(server.socketPath()));
        }
    });
    while (connecting.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    for (int i = 0; i < 3; ++i) {
        QByteArray answer;
        EXPECT_EQ(sendWhileServing("/settings/a.conf", "status\n", &answer),
                  SingleInstance::SendResult::Answered);
        EXPECT_EQ(answer, "ok\n");
    }
    // Most of the crowd was let go already; the rest once its time is up.
    EXPECT_TRUE(processEventsUntil(
        [&] { return std::all_of(silent.begin(), silent.end(), [](int fd) { return isClosed(fd); }); }));
    for (int fd : silent) {
        ::close(fd);
    }
}

TEST(SingleInstance, EverySpellingOfTheSettingsFileIsTheSameProgram) {
    TempXdg xdg;
    const QString config = xdg.configHome();
    const QString name = QFileInfo(config).fileName();
    const QString link = xdg.root() + "/link-to-config";
    ASSERT_TRUE(QFile::link(config, link));
    // The settings file need not exist yet.
    ASSERT_FALSE(QFile::exists(AppPaths::settingsFileIn(config)));
    SingleInstance first(AppPaths::settingsFileIn(config));
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary) << first.lastError().toStdString();
    // Each string differs from config yet leads to the same folder. For a folder /t/config the
    // third one reads /t/config/../config, and the last two go through the symbolic link.
    for (const QString& spelling :
         {config + "/", config + "//", config + "/../" + name, config + "/./", link, link + "/"}) {
        SingleInstance again(AppPaths::settingsFileIn(spelling));
        // Comparing the keys as well tells a spelling that was not resolved from a hand-over that
        // failed.
        EXPECT_EQ(again.key(), first.key()) << spelling.toStdString();
        EXPECT_EQ(again.start(), SingleInstance::Role::AlreadyRunning) << spelling.toStdString();
    }
    // The counter-check: a key that ignored the folder altogether would pass the loop above.
    SingleInstance other(AppPaths::settingsFileIn(xdg.makeDir("other-config")));
    EXPECT_EQ(other.start(), SingleInstance::Role::Primary) << "another settings file is another program";
}

TEST(SingleInstance, OfManyStartsOverAStaleSocketExactlyOneRuns) {
    TempXdg xdg;
    const QString key = AppPaths::settingsFileIn(xdg.configHome());
    QString socketPath;
    {
        SingleInstance probe(key);
        socketPath = probe.socketPath();
    }
    leaveStaleSocket(socketPath);
    // A race between starts does not show every time, so it is tried 15 times with 6 processes, 90
    // starts in all.
    constexpr int kRounds = 15;
    constexpr int kStarts = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // In round 0 the file comes from leaveStaleSocket, in later rounds from the probe killed
        // at the end of the round before.
        ASSERT_TRUE(QFileInfo::exists(socketPath)) << "a stale socket is there at every start";
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < kStarts; ++i) {
            probes.push_back(std::make_unique<Probe>(key));
        }
        ASSERT_TRUE(waitForRoles(probes));
        std::vector<Probe*> running;
        for (auto& probe : probes) {
            const QString role = probe->role();
            if (role == "running") {
                running.push_back(probe.get());
            } else {
                EXPECT_EQ(role, "already running");
            }
        }
        // None running is as wrong as two, and the lines below need running.front() to exist.
        ASSERT_EQ(running.size(), 1U);
        // Every other start handed over to the one that runs, and ended.
        for (auto& probe : probes) {
            if (probe.get() != running.front()) {
                EXPECT_TRUE(probe->process().waitForFinished(60000));
                EXPECT_EQ(probe->process().exitCode(), 3);
            }
        }
        QDeadlineTimer deadline(std::chrono::seconds(60));
        // With six starts one runs and five hand over, so five "shown" lines are due. Some may
        // still be on their way when the other probes have already exited.
        while (running.front()->lines().count("shown") < kStarts - 1 && !deadline.hasExpired()) {
            running.front()->process().waitForReadyRead(50);
        }
        EXPECT_EQ(running.front()->lines().count("shown"), kStarts - 1);
        // Killed: it leaves its socket behind for the next round.
        running.front()->process().kill();
        // The next round must not begin while this probe lives, or all of its starts would find a
        // running program and none would become the primary.
        ASSERT_TRUE(running.front()->process().waitForFinished(60000));
    }
}

TEST(SingleInstance, AForeignFolderInTheTemporaryFolderIsRefusedAndStillOnlyOneRuns) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    TempXdg xdg;
    // A variable that is not set gives a null array, one set to nothing an empty one; the isNull
    // test at the end needs that difference to restore the right state.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QString tmp = xdg.makeDir("tmp");
    qputenv("TMPDIR", tmp.toLocal8Bit());
    // With no runtime folder to use, the temporary folder holding the trap below comes into play.
    qunsetenv("XDG_RUNTIME_DIR");
    // Made first by another user (nobody), open to all: a trap.
    const QString foreign = tmp + "/quorvik-buddy-0";
    ASSERT_TRUE(QDir().mkpath(foreign));
    // The mode given by mkpath is narrowed by the umask, so the full 0777 is set explicitly.
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);

    const QString key = AppPaths::settingsFileIn(xdg.configHome());
    SingleInstance first(key);
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary) << first.lastError().toStdString();
    // Checked apart from the role, because the hand-over below needs a socket to connect to as
    // well.
    EXPECT_TRUE(first.isListening()) << first.lastError().toStdString();
    const QString fallback = xdg.configHome() + "/wendral/.quorvikbuddy-instance/";
    // The lock path has its symbolic links resolved, so the expected start is built from the
    // canonical folder; fallback only serves the failure message.
    EXPECT_TRUE(first.lockPath().startsWith(QFileInfo(xdg.configHome()).canonicalFilePath() +
                                            "/wendral/.quorvikbuddy-instance/"))
        << first.lockPath().toStdString() << " not in " << fallback.toStdString();
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link in the folder's place would not pass on
    // the strength of its target.
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(first.lockPath()).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // Another start, in a process of its own, hands over.
    std::vector<std::unique_ptr<Probe>> second;
    second.push_back(std::make_unique<Probe>(key));
    int shown = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++shown; });
    QDeadlineTimer deadline(std::chrono::seconds(60));
    // Both sides need their turn: processEvents lets the primary on this thread take the request,
    // and waitForReadyRead collects what the probe prints.
    while ((second.front()->role().isEmpty() || shown == 0) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.front()->process().waitForReadyRead(20);
    }
    EXPECT_EQ(second.front()->role(), "already running");
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(QDir(foreign).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "nothing of ours in the foreign folder";
    if (savedTmp.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", savedTmp);
    }
}
