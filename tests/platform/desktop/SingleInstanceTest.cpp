#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "TempXdg.h"
#include "platform/desktop/SingleInstance.h"

namespace {

bool processEventsUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return condition();
}

int connectTo(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Whether the other end has closed the connection (a read sees its end).
bool isClosed(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Sends a request from another thread, as another program would, while this
// thread serves it from the event loop.
SingleInstance::SendResult sendWhileServing(const QString& key, const QByteArray& request,
                                            QByteArray* answer) {
    auto sent = std::async(std::launch::async, [&] {
        SingleInstance client(key);
        return client.send(request, answer, std::chrono::seconds(20));
    });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return sent.get();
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
    EXPECT_TRUE(processEventsUntil([&] { return shown == 1; }));

    // Another settings file is another program.
    SingleInstance other("/settings/b.conf");
    EXPECT_EQ(other.start(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, ASocketLeftByAProgramThatDiedIsTakenOver) {
    TempXdg xdg;
    QString path;
    {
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
    ASSERT_EQ(::write(fd, "quit\n", 5), 5);
    ::close(fd);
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
    server.setRequestHandler([&](const QByteArray& request) {
        heard.append(request);
        return QByteArray("ok\ncount: 7\n");
    });
    EXPECT_EQ(sendWhileServing("/settings/a.conf", "status\n", &answer),
              SingleInstance::SendResult::Answered);
    EXPECT_EQ(answer, "ok\ncount: 7\n");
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
    EXPECT_TRUE(processEventsUntil(
        [&] { return std::all_of(silent.begin(), silent.end(), [](int fd) { return isClosed(fd); }); }));
    EXPECT_EQ(heard, 1);
    for (int fd : silent) {
        ::close(fd);
    }
    ::close(longWinded);
}
