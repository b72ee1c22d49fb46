#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <cstring>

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
