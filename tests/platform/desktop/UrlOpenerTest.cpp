// Runs on a private session bus (see run-on-private-bus.sh), with a stand-in
// for the desktop's file manager.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QTest>
#include <QUrl>

#include "LogCapture.h"
#include "NotificationsStandIn.h"
#include "platform/desktop/UrlOpener.h"

namespace {

// The file manager as the freedesktop interface offers it, on a connection
// of its own: it notes what it was asked to show.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    FileManagerStandIn() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fileManager")) {}
    ~FileManagerStandIn() override {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fileManager"));
    }
    bool start() {
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                    QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }

    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown << uris; }

private:
    QDBusConnection m_bus;
};

// A desktop without xdg-utils: Qt finds nothing to open a folder with.
class NoLauncher : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        asked << url;
        return false;
    }
    QList<QUrl> asked;
};

}  // namespace

TEST(UrlOpener, ShowInFolderFallsBackToTheFileManagerOverDBus) {
    if (const QString why = notificationTestsCannotRun(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    const QString log =
        QStringLiteral("/home/pilot/Flight Records/DJIFlightRecord_2026-05-01_[10-00-00].txt");
    LogCapture systemLog;
    {
        // No file manager answers either: the system log says why nothing shows.
        NoLauncher opener;
        opener.showInFolder(log);
        EXPECT_EQ(opener.asked, QList<QUrl>{QUrl::fromLocalFile("/home/pilot/Flight Records")});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !systemLog.lines().filter("could not be shown: no program opens folders").isEmpty();
            },
            30000))
            << systemLog.lines().join('\n').toStdString();
    }
    FileManagerStandIn fileManager;
    ASSERT_TRUE(fileManager.start());
    NoLauncher opener;
    opener.showInFolder(log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown.isEmpty(); }, 30000));
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(log).toString(QUrl::FullyEncoded)})
        << "the flight log itself, which the file manager selects in its folder";
    EXPECT_EQ(systemLog.lines().filter("could not be shown").size(), 1) << "said once, for the first";
}

#include "UrlOpenerTest.moc"
