/*
 * Turns the arguments into exactly one action and, for an action other than Run, carries it out on
 * the terminal and yields the exit status. Parsing comes first and prints nothing: it leaves the
 * action, the help text and any error text in the object, and the later steps only read them.
 * Help, version and usage errors are answered on the spot. The four requests travel as one line
 * over the single-instance channel, and the first line of the answer decides the exit status.
 * Results go to stdout and complaints to stderr, so a script can capture the status lines unmixed.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "RemoteRequests.h"
#include "platform/core/AppPaths.h"
#include "platform/desktop/SingleInstance.h"

namespace {

constexpr char kProgram[] = "quorvik-buddy";

const char kDescription[] =
    "Watches one folder for DJI flight records and turns each one into a CSV file\n"
    "beside it, with your DJIParseTxt converter. Started without options it runs in\n"
    "the system tray, or opens the window of the one already running. The options\n"
    "--open, --check-now, --status and --quit talk to the program already running\n"
    "for this user and settings file.";

// These numbers repeat the ExitStatus values in the header by hand, so a change to one needs the
// same change to the other.
const char kExitStatus[] =
    "\nExit status:\n"
    "  0  done (--status: the status was printed)\n"
    "  1  the running program could not be reached or did not answer\n"
    "  2  an unknown option, an argument, or more than one request\n"
    "  3  no program is running for this user and settings file\n"
    "  4  the running program refused: --quit while conversions wait,\n"
    "     --check-now while watching the folder is off\n"
    "\nSee quorvik-buddy(1) for the files, settings and environment it uses.\n";

// The text is converted to the locale's encoding and written by length, never as a format string,
// so a percent sign in it is harmless.
void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// The options Qt's own graphical start-up takes (-platform, -display, -style,
// -session, ...), accepted and left for it; a session manager restarts the
// program with -session.
void addQtOptions(QCommandLineParser& parser) {
    // Each of these must be declared as taking a value: otherwise "-platform offscreen" would
    // leave "offscreen" behind as a positional argument, and parse() would end in a usage error.
    const char* const withValue[] = {
        "platform", "platformpluginpath", "platformtheme", "plugin",      "display", "style", "stylesheet",
        "session",  "qwindowgeometry",    "qwindowtitle",  "qwindowicon", "name"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // A plain switch: declared with a value, it would swallow the argument after it.
    QCommandLineOption reverse(QStringLiteral("reverse"));
    reverse.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(reverse);
}

// The value of "key: value" in an answer, or an empty string.
QString answerValue(const QList<QByteArray>& lines, const char* key) {
    // With the colon and the space in the prefix, a key does not match a longer key that begins
    // with it. The first matching line wins, and a key with nothing after it looks the same as a
    // missing one.
    const QByteArray prefix = QByteArray(key) + ": ";
    for (const QByteArray& line : lines) {
        if (line.startsWith(prefix)) {
            return QString::fromUtf8(line.mid(prefix.size()));
        }
    }
    return {};
}

}  // namespace

CommandLine CommandLine::parse(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return parse(arguments);
}

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    // Qt's own options come with a single dash. In this mode "-platform" is one long option
    // instead of the letters p, l, a and so on; it also makes "-open" mean the same as "--open".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption open(QStringLiteral("open"),
                                  QStringLiteral("Show the running program's window."));
    const QCommandLineOption checkNow(QStringLiteral("check-now"),
                                      QStringLiteral("Make the running program check the folder now."));
    const QCommandLineOption status(
        QStringLiteral("status"),
        QStringLiteral("Print the running program's status line and its counts, one \"key: value\" a line."));
    const QCommandLineOption quit(
        QStringLiteral("quit"), QStringLiteral("Quit the running program; refused while conversions wait."));
    parser.addOptions({help, version, open, checkNow, status, quit});
    addQtOptions(parser);

    CommandLine commandLine;
    // Qt's own usage line names a placeholder when no application object
    // exists yet: it is replaced by the program's name.
    QString text = parser.helpText();
    // Everything up to the first line break is dropped and the rest kept. Without a line break
    // indexOf gives -1, the cut starts at 0 and the whole text stays.
    text = QStringLiteral("Usage: %1 [option]\n").arg(QString::fromLatin1(kProgram)) +
           text.mid(text.indexOf(QLatin1Char('\n')) + 1) + QString::fromLatin1(kExitStatus);
    commandLine.m_helpText = text;

    // The parser skips the first entry as the program's name, so an empty list is given one and
    // ends as Run. parse() reports a failure by its result, where process() would print and exit
    // by itself.
    const bool parsed =
        parser.parse(arguments.isEmpty() ? QStringList{QString::fromLatin1(kProgram)} : arguments);
    // Help, then version, win over requests and stray arguments: "--help --quit" shows the help
    // and sends nothing. An option the parser does not know still wins over both, since parsed is
    // false then.
    if (parsed && parser.isSet(help)) {
        commandLine.m_action = Action::Help;
        return commandLine;
    }
    if (parsed && parser.isSet(version)) {
        commandLine.m_action = Action::Version;
        return commandLine;
    }
    // Set ahead of the two checks below so that their early returns carry it; it goes back to Run
    // once both have passed.
    commandLine.m_action = Action::UsageError;
    if (!parsed) {
        commandLine.m_errorText = parser.errorText();
        return commandLine;
    }
    if (!parser.positionalArguments().isEmpty()) {
        commandLine.m_errorText = QStringLiteral("Unexpected argument '%1': the program takes options only.")
                                      .arg(parser.positionalArguments().constFirst());
        return commandLine;
    }
    const QList<QPair<const QCommandLineOption*, Action>> requests = {{&open, Action::Open},
                                                                      {&checkNow, Action::CheckNow},
                                                                      {&status, Action::Status},
                                                                      {&quit, Action::Quit}};
    // Counts different requests, not occurrences: "--open --open" gives 1 and is accepted, while
    // "--open --quit" gives 2 and the action picked in the loop is replaced by UsageError.
    int given = 0;
    commandLine.m_action = Action::Run;
    for (const auto& [option, action] : requests) {
        if (parser.isSet(*option)) {
            commandLine.m_action = action;
            ++given;
        }
    }
    if (given > 1) {
        commandLine.m_action = Action::UsageError;
        commandLine.m_errorText =
            QStringLiteral("Give only one of --open, --check-now, --status and --quit.");
    }
    return commandLine;
}

QString CommandLine::versionText() {
    return QStringLiteral("%1 %2\n").arg(QString::fromLatin1(kProgram), QStringLiteral(QUORVIK_VERSION));
}

// Empty for the actions that are not sent. The line break that ends a request is added by the
// sender.
QByteArray CommandLine::request() const {
    switch (m_action) {
        case Action::Open:
            return SingleInstance::kOpenRequest;
        case Action::CheckNow:
            return RemoteRequests::kCheckNowRequest;
        case Action::Status:
            return RemoteRequests::kStatusRequest;
        case Action::Quit:
            return RemoteRequests::kQuitRequest;
        default:
            return {};
    }
}

int CommandLine::runWithoutDisplay(int argc, char* argv[]) const {
    switch (m_action) {
        case Action::Help:
            print(stdout, m_helpText);
            return kSuccess;
        case Action::Version:
            print(stdout, versionText());
            return kSuccess;
        case Action::UsageError:
            // Both values go into one arg() call, which fills the places in a single pass: a "%1"
            // the user typed, quoted in the error text, is left as it is.
            print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                              .arg(QString::fromLatin1(kProgram), m_errorText));
            return kUsageError;
        case Action::Run:
            return kFailure;  // not for this path: the program itself runs
        // Only the four requests get here, so request() is not empty in the call below.
        default:
            return sendToRunningProgram(argc, argv);
    }
}

int CommandLine::sendToRunningProgram(int argc, char* argv[]) const {
    // QCoreApplication keeps a reference to argc, which as a parameter outlives it. It is built
    // before the path is worked out and the channel used, and needs no display.
    QCoreApplication application(argc, argv);
    SingleInstance channel(AppPaths::settingsFile());
    QByteArray answer;
    // Only Answered leaves the switch without returning, so the code after it can rely on an
    // answer having come.
    switch (channel.send(request() + '\n', &answer)) {
        case SingleInstance::SendResult::NotRunning:
            print(stderr, QStringLiteral("Quorvik Buddy is not running.\n"));
            return kNotRunning;
        case SingleInstance::SendResult::NoAnswer:
            print(stderr, QStringLiteral("Quorvik Buddy is running but did not answer.\n"));
            return kFailure;
        case SingleInstance::SendResult::Unavailable:
            print(stderr, QStringLiteral("Cannot reach Quorvik Buddy: %1.\n").arg(channel.lastError()));
            return kFailure;
        case SingleInstance::SendResult::Answered:
            break;
    }
    // Splitting an empty answer still gives one empty entry, so takeFirst() has something to take;
    // that word matches neither case and ends in the failure at the bottom.
    QList<QByteArray> lines = answer.split('\n');
    const QByteArray word = lines.takeFirst();
    if (word == RemoteRequests::kOk) {
        // The lines after the first are printed as they came. The other requests succeed without
        // output, and their exit status alone tells it.
        if (m_action == Action::Status) {
            print(stdout, QString::fromUtf8(answer.mid(answer.indexOf('\n') + 1)));
        }
        return kSuccess;
    }
    if (word == RemoteRequests::kRefused) {
        print(stderr, answerValue(lines, RemoteRequests::kMessageKey) + QLatin1Char('\n'));
        // The hint is optional: without this test a refusal that brings none would print a blank
        // line.
        if (const QString hint = answerValue(lines, RemoteRequests::kHintKey); !hint.isEmpty()) {
            print(stderr, hint + QLatin1Char('\n'));
        }
        return kRefused;
    }
    print(stderr, QStringLiteral("Quorvik Buddy did not understand the request (a different version may be "
                                 "running).\n"));
    return kFailure;
}
