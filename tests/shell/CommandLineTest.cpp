/*
 * Starts the real program as separate processes and checks what a shell would see: exit status,
 * standard output and standard error. Most tests hold one long-lived ProgramRun while runOptions
 * starts short-lived second processes whose requests reach the first over a Unix socket. Settings
 * and environment variables have to be in place before the long-lived program starts. Log lines
 * and polled --status values, not fixed sleeps, tell a test when the program has reached the
 * wanted state. The expected exit statuses are 0 for success, 2 for a mistake in the options, 3
 * when no program can be reached and 4 when the running one refuses. The last two tests run the
 * program as another user, and so need root.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>

#include "ProgramRun.h"
#include "TempXdg.h"
#include "WatchingSettings.h"
#include "platform/core/AppPaths.h"
#include "platform/desktop/SingleInstance.h"
#include "preferences/Preferences.h"

// The program's options as a user types them in a terminal: the real program,
// the requests sent to a real running one, the exit statuses a script sees.

namespace {

// What one finished run left behind. The -1 marks a run that has not been made yet, so it cannot
// pass for any of the statuses the tests expect.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// A terminal with no display at all: were a graphical application object
// made, Qt would stop the program for want of an X server.
QProcessEnvironment terminalEnvironment() {
    QProcessEnvironment environment = ProgramRun::headlessEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    return environment;
}

// Blocks until the process ends, so use it only with options that make the program exit; a program
// that has to stay up is held as a ProgramRun by the test. The words of inFront go before the
// program's path, which is how the last tests put setpriv there.
Outcome runOptions(const QStringList& arguments,
                   const QProcessEnvironment& environment = terminalEnvironment(),
                   const QString& program = programBinary(), const QStringList& inFront = {}) {
    ProgramRun run(arguments, environment, program, inFront);
    Outcome outcome;
    outcome.status = run.waitForExit();
    outcome.out = run.standardOutput();
    outcome.err = run.output();
    return outcome;
}

std::string describe(const Outcome& outcome) {
    return ("status " + QString::number(outcome.status) + "\nstdout:\n" + outcome.out + "\nstderr:\n" +
            outcome.err)
        .toStdString();
}

// The value of "key: value" in the output of --status, or an empty string.
QString valueOf(const QString& status, const QString& key) {
    // Matches the key only at the start of a line and together with its colon and space, so a key
    // that is merely the beginning of a longer one does not match. For "waiting: 1" the key has 7
    // letters, and mid(9) leaves "1". The first matching line wins, and a missing key cannot be
    // told from an empty value.
    for (const QString& line : status.split('\n')) {
        if (line.startsWith(key + ": ")) {
            return line.mid(key.size() + 2);
        }
    }
    return {};
}

// Polls --status until the key holds the value.
bool waitForStatus(const QString& key, const QString& value, QString* last) {
    // Every turn starts a whole process and waits for it, which is the only pause between polls.
    // The deadline is looked at between runs, so the last run may end after the 60 seconds. A
    // status other than 0, such as 3 while the program is still starting, just leads to another
    // try. On failure the caller prints the last answer, which is overwritten each turn.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!deadline.hasExpired()) {
        const Outcome status = runOptions({"--status"});
        *last = describe(status).c_str();
        if (status.status == 0 && valueOf(status.out, key) == value) {
            return true;
        }
    }
    return false;
}

// Writes the settings the next program reads when it starts, so it has to be called before the
// ProgramRun is made. The interval is in seconds. An empty folder or converter leaves that setting
// at its default.
void storeSettings(const TempXdg& xdg, bool enabled, qint64 interval, const QString& folder = {},
                   const QString& converter = {}) {
    WatcherSettings settings;
    settings.enabled = enabled;
    settings.verboseLogging = true;
    settings.folderPollingInterval = interval;
    if (!folder.isEmpty()) {
        settings.folderURL = LocationRecord{folder, std::nullopt};
    }
    if (!converter.isEmpty()) {
        settings.conversionUtilityURL = LocationRecord{converter, std::nullopt};
    }
    // Confinement of the converter is on unless standInsReportToTheTest() answers true.
    settings.confineConverter = !standInsReportToTheTest();
    Preferences(xdg.settings()).save(settings);
}

}  // namespace

TEST(CommandLine, HelpAndVersionWorkWithNoDisplayAtAll) {
    TempXdg xdg;
    for (const char* option : {"--help", "-h"}) {
        const Outcome help = runOptions({option});
        EXPECT_EQ(help.status, 0) << describe(help);
        // Help goes to standard output with status 0, and standard error has to stay empty, so
        // that piping the help to a pager shows all of it.
        EXPECT_TRUE(help.out.startsWith("Usage: quorvik-buddy [option]\n")) << describe(help);
        for (const char* listed :
             {"--version", "--open", "--check-now", "--status", "--quit", "Exit status:"}) {
            EXPECT_TRUE(help.out.contains(listed)) << listed << "\n" << describe(help);
        }
        EXPECT_FALSE(help.out.contains("--platform")) << "Qt's own options stay out of the help";
        EXPECT_TRUE(help.err.isEmpty()) << describe(help);
    }
    for (const char* option : {"--version", "-v"}) {
        const Outcome version = runOptions({option});
        EXPECT_EQ(version.status, 0) << describe(version);
        // Compares the whole output, so one extra line or a missing newline fails. The version is
        // a string macro set by the build and joined to the literals beside it.
        EXPECT_EQ(version.out, QStringLiteral("quorvik-buddy " QUORVIK_VERSION "\n")) << describe(version);
    }
    // The Qt option has to be taken out together with its value: were "offscreen" left over, it
    // would count as a stray argument and end the run with status 2.
    const Outcome withQtOptions = runOptions({"-platform", "offscreen", "--version"});
    EXPECT_EQ(withQtOptions.status, 0) << describe(withQtOptions);
}

TEST(CommandLine, MistakesGetAClearMessageAndStatus2) {
    TempXdg xdg;
    // Each message is compared as a beginning, right after the "quorvik-buddy: " prefix. That is
    // why some entries stop in the middle of a sentence. The option is named without its dashes,
    // as in 'bogus' for --bogus. The last case repeats --open beside a different request, so it
    // does not settle what a repeated --open alone would do.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"-x"}, "Unknown option 'x'."},
        {{"--status=now"}, "Unexpected value after '--status'."},
        {{"stray"}, "Unexpected argument 'stray'"},
        {{"--status", "--quit"}, "Give only one of --open, --check-now, --status and --quit."},
        {{"--open", "--open", "--check-now"}, "Give only one of"},
    };
    for (const auto& [arguments, message] : cases) {
        const Outcome outcome = runOptions(arguments);
        EXPECT_EQ(outcome.status, 2) << arguments.join(' ').toStdString() << "\n" << describe(outcome);
        EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("quorvik-buddy: ") + message)) << describe(outcome);
        EXPECT_TRUE(outcome.err.contains("Try 'quorvik-buddy --help' for more information."))
            << describe(outcome);
        // Nothing may reach standard output on a mistake, or a script capturing it would take the
        // complaint for an answer.
        EXPECT_TRUE(outcome.out.isEmpty()) << describe(outcome);
    }
}

TEST(CommandLine, RequestsWithNoProgramRunningExitWithStatus3) {
    TempXdg xdg;
    // All four requests have to fail alike. Were --open to start a program instead of only asking
    // for one, the requests after it and the last --status would no longer get 3.
    for (const char* option : {"--status", "--open", "--check-now", "--quit"}) {
        const Outcome outcome = runOptions({option});
        EXPECT_EQ(outcome.status, 3) << option << "\n" << describe(outcome);
        EXPECT_EQ(outcome.err, "Quorvik Buddy is not running.\n") << describe(outcome);
        EXPECT_TRUE(outcome.out.isEmpty()) << describe(outcome);
    }
    // Nothing was started by asking.
    EXPECT_EQ(runOptions({"--status"}).status, 3);
}

TEST(CommandLine, StatusCheckNowOpenAndQuitReachTheRunningProgram) {
    TempXdg xdg;
    xdg.installCompanion();
    const QString folder = xdg.makeDir("logs");
    // An hour between checks: only the first pass and --check-now check.
    storeSettings(xdg, true, 3600, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"));
    ProgramRun program;
    const QString checking = "FolderWatcher: Checking for changes in: " + folder;
    // Waits for the first pass to be logged, because the status line below has to carry a
    // last-checked time and the check asked for later is counted as the second one.
    ASSERT_TRUE(program.waitForOutput(checking)) << program.output().toStdString();

    const Outcome status = runOptions({"--status"});
    ASSERT_EQ(status.status, 0) << describe(status);
    EXPECT_TRUE(valueOf(status.out, "status").startsWith("0 files converted, last checked "))
        << describe(status);
    EXPECT_EQ(valueOf(status.out, "watching"), "on") << describe(status);
    EXPECT_EQ(valueOf(status.out, "converted"), "0") << describe(status);
    EXPECT_EQ(valueOf(status.out, "converting"), "0") << describe(status);
    EXPECT_EQ(valueOf(status.out, "waiting"), "0") << describe(status);
    EXPECT_FALSE(status.out.contains("problem:")) << "all is well: no problem line\n" << describe(status);
    // Guards the format that scripts, and valueOf here, depend on: lower-case letters or hyphens,
    // a colon, a space, then the value. "still-arriving: 0" fits, "Waiting: 0" would not. Skipping
    // empty parts drops the piece after the final newline.
    for (const QString& line : status.out.split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.contains(QRegularExpression("^[a-z-]+: ")))
            << "not key: value: " << line.toStdString();
    }

    const Outcome checkNow = runOptions({"--check-now"});
    EXPECT_EQ(checkNow.status, 0) << describe(checkNow);
    // The 2 asks for a second occurrence of the same line. With 3600 seconds between checks, a
    // second one within the wait can only come from --check-now.
    EXPECT_TRUE(program.waitForOutput(checking, 2)) << "a second check came at once\n"
                                                    << program.output().toStdString();

    // A crowd of connections that say nothing, held open, never keeps a
    // request from the command line unanswered.
    const QString socketPath = SingleInstance(AppPaths::settingsFile()).socketPath();
    // Keeps the descriptors so that all 200 connections stay open while the requests below are
    // made.
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and at most one byte less than the array is copied, so the path
        // always ends in a zero byte. A socket path is limited to 108 bytes on Linux, and a longer
        // one would be cut and not lead to the program.
        std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(),
                     sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        silent.push_back(fd);
    }
    for (const char* option : {"--status", "--check-now"}) {
        const Outcome outcome = runOptions({option});
        EXPECT_EQ(outcome.status, 0) << option << " among silent connections\n" << describe(outcome);
    }
    // Closed only after both requests were answered; closing sooner would take away the crowd the
    // test is about.
    for (const int fd : silent) {
        ::close(fd);
    }

#if !defined(__SANITIZE_THREAD__)
    // The popover is painted by Qt's own threads, which ThreadSanitizer cannot
    // follow (see ProgramTest); the hand-over is covered by the other builds.
    const Outcome open = runOptions({"--open"});
    EXPECT_EQ(open.status, 0) << describe(open);
    EXPECT_TRUE(program.waitForOutput("Another start of Quorvik Buddy asked for its window"))
        << program.output().toStdString();
#endif

    // Comes last because it ends the program. Both sides are checked: the asking process exits
    // with 0, and so does the one that was asked.
    const Outcome quit = runOptions({"--quit"});
    EXPECT_EQ(quit.status, 0) << describe(quit);
    EXPECT_EQ(program.waitForExit(), 0) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains("Quit asked for from the command line"))
        << program.output().toStdString();
    EXPECT_EQ(runOptions({"--status"}).status, 3) << "gone, and its socket with it";
}

TEST(CommandLine, CheckNowIsRefusedWhileWatchingIsOff) {
    TempXdg xdg;
    xdg.installCompanion();
    // No folder or converter is set, since nothing is to be checked. The short interval of 2
    // seconds makes no difference while watching is off.
    storeSettings(xdg, false, 2);
    // Qt's own options are left for Qt.
    ProgramRun program({"-platform", "offscreen"});
    ASSERT_TRUE(program.waitForOutput("FolderWatcher: isDisabled")) << program.output().toStdString();

    const Outcome checkNow = runOptions({"--check-now"});
    // Status 4 means that a running program was reached and said no, while 3 means that there was
    // none to ask. A script can tell the two apart, and the reason is on standard error.
    EXPECT_EQ(checkNow.status, 4) << describe(checkNow);
    EXPECT_EQ(checkNow.err, "Not checked: watching the folder is off\n") << describe(checkNow);
    const Outcome status = runOptions({"--status"});
    EXPECT_EQ(valueOf(status.out, "watching"), "off") << describe(status);
    EXPECT_TRUE(valueOf(status.out, "status").startsWith("0 files converted")) << describe(status);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(CommandLine, QuitIsRefusedWhileConversionsWaitAndAcceptedAfter) {
    TempXdg xdg;
    xdg.installCompanion();
    const QString folder = xdg.makeDir("logs");
    for (const char* name :
         {"DJIFlightRecord_2019-02-11_[17-09-49].txt", "DJIFlightRecord_2019-02-27_[16-36-24].txt"}) {
        writeFile(folder + "/" + name, QByteArray(512, 'x'));
        ageFile(folder + "/" + name, 30);
    }
    const QString started = xdg.root() + "/started";
    const QString release = xdg.root() + "/release";
    // Set in the test's own environment only while the ProgramRun is made, so that this program
    // and the converters it starts inherit them. They are unset right afterwards so that the later
    // runOptions processes do not get them.
    qputenv("QUORVIK_TEST_STARTED", started.toUtf8());
    qputenv("QUORVIK_TEST_RELEASE", release.toUtf8());
    storeSettings(xdg, true, 3600, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/slow.sh"));
    ProgramRun program;
    qunsetenv("QUORVIK_TEST_STARTED");
    qunsetenv("QUORVIK_TEST_RELEASE");

    QString last;
    // Conversions run one at a time. Of the two logs one is being converted and the other waits,
    // so "waiting" reaches 1 only once both are queued and the first has been taken up.
    ASSERT_TRUE(waitForStatus("waiting", "1", &last)) << last.toStdString() << program.output().toStdString();
    const Outcome busy = runOptions({"--status"});
    EXPECT_EQ(valueOf(busy.out, "converting"), "1") << describe(busy);

    const Outcome refused = runOptions({"--quit"});
    EXPECT_EQ(refused.status, 4) << describe(refused);
    const QStringList said = refused.err.split('\n', Qt::SkipEmptyParts);
    // An assertion that ends the test, because said[1] below would be out of range if there were
    // fewer than two lines.
    ASSERT_EQ(said.size(), 2) << describe(refused);
    EXPECT_EQ(said[0], "App not quit, conversion queue is busy");
    EXPECT_TRUE(said[1].startsWith("To quit anyway, choose \u201cQuit anyway\u201d in the tray icon's menu"))
        << describe(refused);
    EXPECT_EQ(program.process().state(), QProcess::Running);

    // The release file is made only after the busy state and the refusal were seen. Made earlier,
    // it could let the queue empty before --quit was asked.
    writeFile(release, "");
    ASSERT_TRUE(waitForStatus("converted", "2", &last))
        << last.toStdString() << program.output().toStdString();
    // The second log may be counted as converted before the program has gone idle, and --quit is
    // refused while the queue is busy. So idleness is waited for as well.
    ASSERT_TRUE(waitForStatus("converting", "0", &last)) << last.toStdString();
    EXPECT_EQ(valueOf(runOptions({"--status"}).out, "waiting"), "0");
    const Outcome quit = runOptions({"--quit"});
    EXPECT_EQ(quit.status, 0) << describe(quit);
    EXPECT_EQ(program.waitForExit(), 0) << program.output().toStdString();
}

TEST(CommandLine, StatusCountsFlightLogsNotTheLooksAtLogsWhoseCsvIsKept) {
    TempXdg xdg;
    xdg.installCompanion();
    const QString folder = xdg.makeDir("logs");
    const QStringList toConvert = {"DJIFlightRecord_2019-03-01_[10-00-00].txt",
                                   "DJIFlightRecord_2019-03-02_[10-00-00].txt"};
    for (const QString& name : toConvert) {
        writeFile(folder + "/" + name, QByteArray(512, 'x'));
        ageFile(folder + "/" + name, 30);
    }
    storeSettings(xdg, true, 3600, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/slow.sh"));
    const QString release = xdg.root() + "/release";
    qputenv("QUORVIK_TEST_RELEASE", release.toUtf8());
    ProgramRun program;
    qunsetenv("QUORVIK_TEST_RELEASE");
    QString last;
    // The first log has to be in conversion before more files are added, so that everything found
    // later queues up behind it.
    ASSERT_TRUE(waitForStatus("converting", "1", &last))
        << last.toStdString() << program.output().toStdString();

    // While the first conversion works, three logs turn up whose CSVs are
    // there already: each is queued for a look, none is a log to convert.
    const QStringList kept = {"DJIFlightRecord_2019-04-01_[10-00-00].txt",
                              "DJIFlightRecord_2019-04-02_[10-00-00].txt",
                              "DJIFlightRecord_2019-04-03_[10-00-00].txt"};
    for (const QString& name : kept) {
        writeFile(folder + "/" + name, QByteArray(512, 'x'));
        ageFile(folder + "/" + name, 30);
        // The CSV's name is the log's with the ending replaced:
        // "DJIFlightRecord_2019-04-01_[10-00-00].txt" gives
        // "DJIFlightRecord_2019-04-01_[10-00-00]_DPT.csv".
        writeFile(folder + "/" + QString(name).replace(".txt", "_DPT.csv"), "kept,csv\n");
    }
    // A check that starts proves the one before it has finished queueing.
    const QString checking = "FolderWatcher: Checking for changes in: " + folder;
    QDeadlineTimer deadline(std::chrono::seconds(60));
    // Three check lines are needed: the first pass at the start, a second check that finds the new
    // logs, and a third whose start shows that the second is through. A request need not bring a
    // new line within the 2 seconds, so the result of the wait is ignored and the loop counts
    // again and asks again until the deadline.
    while (program.countInOutput(checking) < 3 && !deadline.hasExpired()) {
        ASSERT_EQ(runOptions({"--check-now"}).status, 0);
        program.waitForOutput(checking, program.countInOutput(checking) + 1, std::chrono::seconds(2));
    }
    ASSERT_GE(program.countInOutput(checking), 3) << program.output().toStdString();
    // Shows that the kept logs really were found. Without this, a "waiting" of 1 could simply mean
    // that the checks had missed them.
    for (const QString& name : kept) {
        ASSERT_TRUE(program.output().contains("Found candidate item: " + name))
            << program.output().toStdString();
    }

    const Outcome busy = runOptions({"--status"});
    EXPECT_EQ(valueOf(busy.out, "converting"), "1") << describe(busy);
    // Two logs need converting: one is at work, so one waits. If the three looks were counted too,
    // the value would be 4.
    EXPECT_EQ(valueOf(busy.out, "waiting"), "1") << "one log waits, the looks do not count\n"
                                                 << describe(busy);

    writeFile(release, "");
    ASSERT_TRUE(waitForStatus("converted", "2", &last))
        << last.toStdString() << program.output().toStdString();
    ASSERT_TRUE(waitForStatus("waiting", "0", &last)) << last.toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(CommandLine, StatusCountsTheFlightLogsThatFailed) {
    TempXdg xdg;
    xdg.installCompanion();
    const QString folder = xdg.makeDir("logs");
    for (const QString name : {"DJIFlightRecord_bad1.txt", "DJIFlightRecord_bad2.txt"}) {
        writeFile(folder + "/" + name, "not a flight record\n");
        ageFile(folder + "/" + name, 30);
    }
    storeSettings(xdg, true, 3600, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/count-and-fail.sh"));
    ProgramRun program;

    QString last;
    ASSERT_TRUE(waitForStatus("failed", "2", &last)) << last.toStdString() << program.output().toStdString();
    const Outcome status = runOptions({"--status"});
    // The failed part stands between the converted count and the time of the last check. With no
    // failures it is left out, as the earlier test of a fresh program expects.
    EXPECT_TRUE(valueOf(status.out, "status").startsWith("0 files converted, 2 failed, last checked "))
        << describe(status);
    // A failed log is counted once, under "failed", and not also as parked or still arriving.
    EXPECT_EQ(valueOf(status.out, "parked"), "0") << describe(status);
    EXPECT_EQ(valueOf(status.out, "still-arriving"), "0") << describe(status);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

namespace {

// A home, a runtime folder and a copy of the program that belong to another
// user, who can reach nothing of the test's own.
class OtherUser {
public:
    // Needs root, since it gives files away. If the user does not exist or the temporary folder
    // could not be made, it returns early and ready() stays false, so callers have to check that
    // first. QTemporaryDir makes a folder only its owner may enter; it is opened to 0755 so that
    // the other user can pass through to the folders inside, which are then closed to everyone but
    // that user.
    explicit OtherUser(const char* name) {
        const passwd* entry = ::getpwnam(name);
        if (!entry || !m_dir.isValid()) {
            return;
        }
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        for (const char* folder : {"home", "config", "data", "runtime", "tmp"}) {
            QDir().mkpath(m_dir.path() + "/" + folder);
            own(m_dir.path() + "/" + folder, 0700);
        }
        m_program = m_dir.path() + "/quorvik-buddy";
        QFile::copy(programBinary(), m_program);
        own(m_program, 0755);
        m_ready = true;
    }

    bool ready() const { return m_ready; }
    QString program() const { return m_program; }
    QString path(const char* folder) const { return m_dir.path() + "/" + folder; }
    // The command that changes user before the program starts. Changing the user and group ids
    // alone would leave root's supplementary groups in place, so they are cleared as well. The
    // closing "--" ends setpriv's own options, so that the program's path and options after it are
    // passed on untouched.
    QStringList inFront() const {
        return {"setpriv", "--reuid=" + QString::number(m_uid), "--regid=" + QString::number(m_gid),
                "--clear-groups", "--"};
    }
    // setpriv leaves the environment alone, so without these the program would look for its
    // settings, data and socket in the places of the user running the test. Both the long-lived
    // program and each request sent to it need this same environment, or they would not meet.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = ProgramRun::headlessEnvironment();
        environment.insert("HOME", path("home"));
        environment.insert("XDG_CONFIG_HOME", path("config"));
        environment.insert("XDG_DATA_HOME", path("data"));
        environment.insert("XDG_RUNTIME_DIR", path("runtime"));
        environment.insert("TMPDIR", path("tmp"));
        return environment;
    }

private:
    void own(const QString& path, mode_t mode) const {
        const QByteArray encoded = QFile::encodeName(path);
        if (::chown(encoded.constData(), m_uid, m_gid) != 0 || ::chmod(encoded.constData(), mode) != 0) {
            ADD_FAILURE() << "cannot hand " << encoded.constData() << " over";
        }
    }

    // Deleted with its contents when the object goes. The tests declare the OtherUser before their
    // ProgramRun, so the program object is destroyed before the folder it uses.
    QTemporaryDir m_dir{QDir::tempPath() + "/other-user-XXXXXX"};
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_program;
    bool m_ready = false;
};

// Connects to the socket directly and sends a request; returns what came back.
QByteArray askDirectly(const QString& socketPath, const QByteArray& request) {
    // Goes round the program's own client, so only the running program's check of its peer stands
    // between the request and an answer.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The program may have closed on us before the request goes out.
        ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
        // Limits each read to 30 seconds of silence, so that a program which neither answers nor
        // closes cannot hang the test.
        timeval wait{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char chunk[512];
        ssize_t received = 0;
        // Collects the answer in pieces until the other side closes, or until a read fails or
        // times out.
        while ((received = ::read(fd, chunk, sizeof chunk)) > 0) {
            answer.append(chunk, received);
        }
    } else {
        // Differs from an empty answer, so a test that expects silence cannot pass merely because
        // nothing was listening.
        answer = "(no connection)";
    }
    ::close(fd);
    return answer;
}

}  // namespace

TEST(CommandLine, AnotherUsersProgramIsNotReachable) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a program as another user needs root";
    }
    OtherUser other("nobody");
    ASSERT_TRUE(other.ready());
    ProgramRun theirs({}, other.environment(), other.program(), other.inFront());
    // Their program is up, and answers its own user.
    QString socketPath;
    QDeadlineTimer deadline(std::chrono::seconds(60));
    // Looks for the socket in the folder itself, because its name is not known here. Qt lists
    // sockets only when asked for system files, hence the filter. The loop also stops if the
    // program ends early, and the wait of 50 milliseconds for output serves as the pause between
    // looks.
    while (socketPath.isEmpty() && !deadline.hasExpired() && theirs.process().state() == QProcess::Running) {
        const QStringList sockets = QDir(other.path("runtime")).entryList({"*.socket"}, QDir::System);
        socketPath = sockets.isEmpty() ? QString() : other.path("runtime") + "/" + sockets.constFirst();
        theirs.process().waitForReadyRead(50);
    }
    ASSERT_FALSE(socketPath.isEmpty()) << theirs.output().toStdString();
    // The same request from their own user is answered, so the refusals further down come from who
    // is asking and not from a program that is not ready.
    const Outcome own = runOptions({"--status"}, other.environment(), other.program(), other.inFront());
    EXPECT_EQ(own.status, 0) << describe(own);
    EXPECT_EQ(valueOf(own.out, "watching"), "off") << describe(own);

    // From here on we are root, with our own home.
    TempXdg xdg;
    EXPECT_EQ(runOptions({"--status"}).status, 3) << "our own runtime folder holds no program";
    // Even pointed at their runtime folder and their settings file, it is
    // not taken: the folder is not ours.
    QProcessEnvironment theirPlaces = terminalEnvironment();
    // Both are needed to aim at the same socket: its path is worked out from the settings file,
    // and it lies in the runtime folder.
    for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
        theirPlaces.insert(variable, other.environment().value(variable));
    }
    const Outcome pointed = runOptions({"--status"}, theirPlaces);
    // A folder owned by someone else is treated as if no program were running, hence 3 and not 4.
    EXPECT_EQ(pointed.status, 3) << describe(pointed);
    EXPECT_FALSE(pointed.out.contains("watching")) << describe(pointed);
    // And a peer of another user that reaches the socket all the same (root
    // may enter any folder) is closed on without a word.
    EXPECT_EQ(askDirectly(socketPath, "status\n"), QByteArray()) << theirs.output().toStdString();
    EXPECT_EQ(askDirectly(socketPath, "quit\n"), QByteArray());
    EXPECT_EQ(theirs.process().state(), QProcess::Running) << "their program did not quit for us";

    // Only their own user can end it, which also shows that it still answers after the refused
    // requests.
    const Outcome quit = runOptions({"--quit"}, other.environment(), other.program(), other.inFront());
    EXPECT_EQ(quit.status, 0) << describe(quit);
    EXPECT_EQ(theirs.waitForExit(), 0) << theirs.output().toStdString();
}

TEST(CommandLine, APrivateRuntimeFolderClosedToWritingFallsBackAndStillHandsOver) {
    // Root is needed to become another user, and the other user is needed because root could write
    // to the folder whatever its mode says.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a program as another user needs root";
    }
    OtherUser other("nobody");
    ASSERT_TRUE(other.ready());
    // Theirs alone, but closed to writing, the owner included.
    ASSERT_EQ(::chmod(QFile::encodeName(other.path("runtime")).constData(), 0500), 0);
    // Started only after the folder was closed. Mode 0500 lets the owner list and enter it but
    // make nothing there, so the program has to find another place for its lock.
    ProgramRun theirs({}, other.environment(), other.program(), other.inFront());
    ASSERT_TRUE(theirs.waitForOutput(
        "Not using XDG_RUNTIME_DIR for the single-instance lock: nothing can be made in " +
        other.path("runtime")))
        << theirs.output().toStdString();
    // It runs, and a later start of theirs reaches it.
    Outcome status;
    QDeadlineTimer deadline(std::chrono::seconds(60));
    // The fallback place is not known here, so the test asks through the program instead of
    // looking for a socket file. Asking first and testing afterwards makes sure that status holds
    // a real run. The loop goes on while the program is still starting, and gives up if it ends or
    // the time is over.
    do {
        status = runOptions({"--status"}, other.environment(), other.program(), other.inFront());
    } while (status.status != 0 && !deadline.hasExpired() && theirs.process().state() == QProcess::Running);
    EXPECT_EQ(status.status, 0) << describe(status) << theirs.output().toStdString();
    EXPECT_EQ(valueOf(status.out, "watching"), "off") << describe(status);
    // Quitting takes the same way through the fallback place, so a request that changes something
    // gets through there as well as one that only reads.
    const Outcome quit = runOptions({"--quit"}, other.environment(), other.program(), other.inFront());
    EXPECT_EQ(quit.status, 0) << describe(quit);
    EXPECT_EQ(theirs.waitForExit(), 0) << theirs.output().toStdString();
}
