#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program's command line. Read before anything graphical exists, so that
// --help, --version, a mistyped option and the options that talk to the
// running program all work without a display.
//
// Started without options the program runs (or, when one is running already,
// opens that one's window). --open, --check-now, --status and --quit are sent
// to the program running for this user and settings file.
class CommandLine {
public:
    enum class Action { Run, Help, Version, UsageError, Open, CheckNow, Status, Quit };

    // Exit statuses of the options that do not start the program.
    enum ExitStatus {
        kSuccess = 0,
        kFailure = 1,     // the running program could not be reached or did not answer
        kUsageError = 2,  // an unknown option, an argument, or two requests at once
        kNotRunning = 3,  // no program is running for this user and settings file
        kRefused = 4,     // the running program refused: --quit while conversions wait,
                          // --check-now while watching is off
    };

    // The arguments as main received them, the program's name first.
    static CommandLine parse(const QStringList& arguments);
    static CommandLine parse(int argc, char* argv[]);

    Action action() const { return m_action; }
    QString errorText() const { return m_errorText; }
    QString helpText() const { return m_helpText; }
    static QString versionText();

    // The request word for the actions that go to the running program.
    QByteArray request() const;

    // Does what every action but Run asks for and returns the exit status.
    // Needs no display: it runs with a QCoreApplication at most.
    int runWithoutDisplay(int argc, char* argv[]) const;

private:
    int sendToRunningProgram(int argc, char* argv[]) const;

    Action m_action = Action::Run;
    QString m_errorText;
    QString m_helpText;
};
