// A program that does only what the real one does at its start to keep to one
// running program per settings file, and says what it became on standard
// output: "running" (then "shown" for every later start that asked for its
// window, until SIGTERM), "already running" or "unavailable". Many of them
// can be started at once, quickly, in every build.
#include <QCoreApplication>
#include <cstdio>

#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/TerminationSignals.h"

namespace {

void say(const QString& line) {
    std::fputs(line.toLocal8Bit().append('\n').constData(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: quorvik_single_instance_probe SETTINGS-FILE\n", stderr);
        return 2;
    }
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application,
                     &QCoreApplication::quit);
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    const auto withError = [&instance](const char* word) {
        return instance.lastError().isEmpty() ? QString::fromLatin1(word)
                                              : QString::fromLatin1(word) + ": " + instance.lastError();
    };
    switch (instance.start()) {
        case SingleInstance::Role::Primary:
            QObject::connect(&instance, &SingleInstance::activationRequested, [] { say("shown"); });
            say(withError("running"));
            return QCoreApplication::exec();
        case SingleInstance::Role::AlreadyRunning:
            say(withError("already running"));
            return 3;
        case SingleInstance::Role::Unavailable:
            say(withError("unavailable"));
            return 4;
    }
    return 2;
}
