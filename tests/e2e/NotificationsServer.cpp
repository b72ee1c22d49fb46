// A desktop notification service for the end-to-end tests: it takes the
// service's name on the session bus and writes each notification it is sent
// to a file, one line each, "summary | body" (line breaks in the body written
// as " / "), with its actions after a second " | ".
//
//   quorvik_notifications_server FILE
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "NotificationsStandIn.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QString path = QFile::decodeName(argv[1]);
    NotificationsStandIn service(
        {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    if (!service.isRunning()) {
        std::fprintf(stderr, "cannot take the notification service's name on the session bus\n");
        return 1;
    }
    service.onReceived = [&path](const NotificationsStandIn::Received& received) {
        QFile file(path);
        if (!file.open(QIODevice::Append)) {
            return;
        }
        QString body = received.body;
        body.replace(u'\n', QStringLiteral(" / "));
        file.write((received.summary + QStringLiteral(" | ") + body + QStringLiteral(" | ") +
                    received.actions.join(u','))
                       .toUtf8() +
                   '\n');
    };
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
