// Idle cost: the program enabled on a folder that does not change, with and
// without the tray shell (the program itself, offscreen and, where Xvfb is
// installed, on a virtual X display with no tray and with an XEmbed tray
// (trayer), against the engine-only host), side by side: the CPU time each
// uses, how often its threads wake up, and its peak resident memory. Each watches a folder of its own with
// 1,000 entries, one in a hundred a flight log already converted, plus one flight log still to convert: its
// CSV appearing shows the watcher really checks, and from then on the folder is unchanged.
//
//   quorvik-bench-idle [--quick] [--seconds N]

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <memory>
#include <thread>
#include <vector>

#include "BenchHome.h"
#include "BenchMachine.h"
#include "BenchReport.h"
#include "FlightLogFolder.h"
#include "ProcessStats.h"
#include "Stopwatch.h"

namespace {

// Targets that the report at the end of main hands to BenchReport next to each measured value. The
// CPU figure is a share of one core: 0.2 % of a 60 s run is 120 ms of CPU time.
constexpr double kCpuTargetPercent = 0.2;
constexpr double kWakeUpTarget = 1.0;  // per second
constexpr double kMemoryTargetMiB = 60.0;
constexpr double kStartDeadlineSeconds = 30.0;
// After the first CSV: the check that made it has ended and the folder is
// unchanged from here on.
constexpr double kSettleSeconds = 2.0;

// One process to measure, with its own home, folder and readings. The unique_ptr members make it
// move-only, which is why add moves it into the vector. The process is declared after the home, so
// it is destroyed first and does not outlive the home it runs in.
struct Variant {
    QString label;
    QString binary;
    bool watches = true;  // false for the bare wake-up
    // Given in seconds. It also decides whether the wake-up target and the ratio to the bare
    // wake-up are reported, since both are kept to variants with 0 here.
    qint64 interval = 0;  // 0: the program's default
    QString display;      // empty: offscreen
    std::unique_ptr<BenchHome> home;
    QString folder;
    QString pendingCsv;
    std::unique_ptr<QProcess> process;
    // The start and end values are running totals of the process, so only their difference says
    // anything about the measured period.
    double cpuAtStart = 0.0;
    double cpuAtEnd = 0.0;
    qint64 wakeUpsAtStart = 0;
    qint64 wakeUpsAtEnd = 0;
    qint64 peakKiB = 0;
    // Set once the pending CSV has appeared, or without a test for the bare wake-up. A variant
    // where it stays false is still measured and reported, with a note added to its line.
    bool alive = false;
};

// Four decimals, because the values are far below one: 1.2 ms of CPU time in 60 s is 0.002 % and
// prints as 0.0020.
QString percent(double value) {
    return QString::number(value, 'f', 4);
}

// A virtual X display of its own (Xvfb), optionally with an XEmbed tray on it.
class VirtualDisplay {
public:
    ~VirtualDisplay() {
        // The tray is stopped first because it is a client of the server's display. A process that
        // was never started is NotRunning and is skipped, so an unused display costs nothing here.
        for (QProcess* process : {&m_tray, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(5000);
            }
        }
    }
    // The display's name, empty when Xvfb could not start.
    QString start(bool withTray) {
        // With -displayfd the server picks a free display number itself and writes it to the given
        // descriptor, here standard output, once it is ready. No number has to be guessed, and two
        // servers can run at once.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24")});
        QByteArray number;
        // The number may arrive in pieces, so a "9" could be the start of "99"; only the newline
        // shows that it is complete. The 30 s limit applies to each wait, and a server that fails
        // to start ends the loop at once.
        while (!number.contains('\n') && m_server.waitForReadyRead(30000)) {
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            return {};
        }
        // Trimming drops the newline, so "99\n" becomes the display name ":99".
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        if (withTray) {
            // The display is set in a copy of the environment that only the tray receives; this
            // process keeps its own DISPLAY.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), m_name);
            m_tray.setProcessEnvironment(environment);
            m_tray.setStandardOutputFile(QProcess::nullDevice());
            m_tray.setStandardErrorFile(QProcess::nullDevice());
            m_tray.start(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                          QStringLiteral("--height"), QStringLiteral("32")});
            // An empty name makes main leave this variant out. The server is already running by
            // then and is stopped by the destructor.
            if (!m_tray.waitForStarted()) {
                return {};
            }
        }
        return m_name;
    }

private:
    QProcess m_server;
    QProcess m_tray;
    QString m_name;
};

}  // namespace

// Homes and folders are prepared first, then every variant is launched, and all are measured over
// one shared sleep, so load on the machine affects them alike. Returns 2 for wrong arguments, 1
// when a variant cannot be started and 0 once the report is written.
int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    double seconds = 60.0;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--quick")) {
            seconds = 20.0;
        } else if (arguments[i] == QLatin1String("--seconds") && i + 1 < arguments.size()) {
            // Stepping i consumes the number, so it is not read as an option. Options apply from
            // left to right: "--quick --seconds 5" measures for 5 s, the other order for 20 s. A
            // last --seconds without a number ends in the usage line.
            seconds = arguments[++i].toDouble();
        } else {
            BenchReport::line(QStringLiteral("usage: quorvik-bench-idle [--quick] [--seconds N]"));
            return 2;
        }
    }

    // The order of the entries matters: the report reads the first two as the shell and the engine
    // at the default interval, and the last as the bare wake-up.
    std::vector<Variant> variants;
    const auto add = [&](const QString& label, const char* binary, qint64 interval,
                         const QString& display = {}) {
        Variant variant;
        variant.label = label;
        variant.binary = QString::fromLocal8Bit(binary);
        variant.interval = interval;
        variant.display = display;
        variants.push_back(std::move(variant));
    };
    add(QStringLiteral("with the tray shell, default interval (60 s)"), QUORVIK_BUDDY_BINARY, 0);
    add(QStringLiteral("engine only, default interval (60 s)"), QUORVIK_ENGINE_HOST_BINARY, 0);
    add(QStringLiteral("with the tray shell, 1 s interval"), QUORVIK_BUDDY_BINARY, 1);
    add(QStringLiteral("engine only, 1 s interval"), QUORVIK_ENGINE_HOST_BINARY, 1);
    // On X11: with no tray at all, and with an XEmbed tray.
    VirtualDisplay bare;
    // Both displays are declared at this level so that their servers run until main ends; inside
    // the block below they would stop before the programs were even launched.
    VirtualDisplay withTray;
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        const QString display = bare.start(false);
        if (!display.isEmpty()) {
            add(QStringLiteral("with the tray shell on X11 with no tray, default interval"),
                QUORVIK_BUDDY_BINARY, 0, display);
        }
        if (!QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
            const QString trayDisplay = withTray.start(true);
            if (!trayDisplay.isEmpty()) {
                add(QStringLiteral("with the tray shell on X11 in an XEmbed tray, default interval"),
                    QUORVIK_BUDDY_BINARY, 0, trayDisplay);
            }
        }
    }
    // Has to be added last, because the next line changes the entry at the back and the report
    // takes its floor from there.
    add(QStringLiteral("a bare wake-up once a second"), QUORVIK_BENCH_TICK_BINARY, 0);
    variants.back().watches = false;

    for (Variant& variant : variants) {
        // The bare wake-up gets a home too, since the launch below takes every variant's
        // environment from its home.
        variant.home = std::make_unique<BenchHome>(QStringLiteral("idle"));
        if (!variant.watches) {
            continue;
        }
        variant.home->installCompanion();
        const QString converter =
            variant.home->writeScript(QStringLiteral("cat-converter"), "#!/bin/sh\nexec cat \"$1\"\n");
        variant.folder = variant.home->makeDir(QStringLiteral("flight logs"));
        FlightLogFolder::fill(variant.folder, 1000, true);
        // One more flight log, not yet converted.
        const QString pending = QStringLiteral("DJIFlightRecord_2024-07-01_[09-00-00].txt");
        FlightLogFolder::addFlightLogAs(variant.folder, pending, 4096);
        // The log's name without .txt, plus _DPT.csv. The wait after the launch looks for exactly
        // this path.
        variant.pendingCsv =
            variant.folder + QStringLiteral("/DJIFlightRecord_2024-07-01_[09-00-00]_DPT.csv");
        WatcherSettings settings = BenchHome::watching(variant.folder, converter);
        settings.folderPollingInterval = Preferences::effectivePollingInterval(variant.interval);
        variant.home->storeSettings(settings);
    }

    BenchReport::line(BenchMachine::describe(variants.front().home->root()));
    BenchReport::line(
        QStringLiteral("idle cost: %1 s on an unchanged folder of 1,000 entries, all side by "
                       "side; CPU time from each process's CPU clock, wake-ups from its threads' "
                       "voluntary context switches")
            .arg(seconds));

    for (Variant& variant : variants) {
        QProcessEnvironment environment = variant.home->environment();
        // Both are removed first so that no variant ends up on the desktop session the benchmark
        // was started from. DISPLAY comes back only for a variant with a virtual display.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (variant.display.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("DISPLAY"), variant.display);
        }
        variant.process = std::make_unique<QProcess>();
        variant.process->setProcessEnvironment(environment);
        variant.process->setStandardOutputFile(QProcess::nullDevice());
        variant.process->setStandardErrorFile(QProcess::nullDevice());
        variant.process->start(variant.binary, {});
        if (!variant.process->waitForStarted()) {
            BenchReport::line(QStringLiteral("could not start %1").arg(variant.binary));
            // Leaving here destroys the variants, and the QProcess destructor kills those already
            // running.
            return 1;
        }
    }

    // Wait for every watcher's first conversion, then let it settle.
    Stopwatch started;
    for (Variant& variant : variants) {
        if (!variant.watches) {
            variant.alive = true;
            continue;
        }
        // The stopwatch is shared, so the deadline counts from the end of the launches and not per
        // variant: if the first takes 12 s, the next has 18 s left. Once the time is up, the loop
        // is skipped and the test below still decides.
        while (!QFileInfo::exists(variant.pendingCsv) && started.elapsedSeconds() < kStartDeadlineSeconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        variant.alive = QFileInfo::exists(variant.pendingCsv);
        if (!variant.alive) {
            BenchReport::line(QStringLiteral("  %1: no conversion within %2 s, is the watcher running?")
                                  .arg(variant.label)
                                  .arg(kStartDeadlineSeconds));
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    for (Variant& variant : variants) {
        const auto pid = static_cast<pid_t>(variant.process->processId());
        variant.cpuAtStart = ProcessStats::cpuSeconds(pid);
        variant.wakeUpsAtStart = ProcessStats::wakeUps(pid);
    }
    Stopwatch measured;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The real length of the sleep, which can exceed the requested one, is what the rates are
    // divided by.
    const double elapsed = measured.elapsedSeconds();
    // The readings are taken before terminate, so the work of shutting down is not counted as idle
    // cost.
    for (Variant& variant : variants) {
        const auto pid = static_cast<pid_t>(variant.process->processId());
        variant.cpuAtEnd = ProcessStats::cpuSeconds(pid);
        variant.wakeUpsAtEnd = ProcessStats::wakeUps(pid);
        variant.peakKiB = ProcessStats::peakResidentKiB(pid);
        variant.process->terminate();
    }
    // All have been asked to stop by now, so they shut down at the same time. One that takes over
    // 10 s is killed and then waited for again.
    for (Variant& variant : variants) {
        if (!variant.process->waitForFinished(10000)) {
            variant.process->kill();
            variant.process->waitForFinished();
        }
    }

    // For example, 0.03 s of CPU time and 45 wake-ups in 60 s print as 30.00 ms, 0.0500 % and 0.75
    // wake-ups a second.
    for (const Variant& variant : variants) {
        const double cpu = variant.cpuAtEnd - variant.cpuAtStart;
        BenchReport::line(
            QStringLiteral("  %1: CPU %2 ms in %3 s = %4 % of one core; %5 wake-ups a second; "
                           "peak resident %6 MiB%7")
                .arg(variant.label)
                .arg(cpu * 1e3, 0, 'f', 2)
                .arg(elapsed, 0, 'f', 1)
                .arg(percent(100.0 * cpu / elapsed))
                .arg(static_cast<double>(variant.wakeUpsAtEnd - variant.wakeUpsAtStart) / elapsed, 0, 'f', 2)
                .arg(static_cast<double>(variant.peakKiB) / 1024.0, 0, 'f', 1)
                .arg(variant.alive ? QString() : QStringLiteral(" (no check seen)")));
    }
    const Variant& floor = variants.back();
    const double floorCpu = floor.cpuAtEnd - floor.cpuAtStart;
    for (const Variant& variant : variants) {
        if (!variant.watches) {
            continue;
        }
        const double cpu = variant.cpuAtEnd - variant.cpuAtStart;
        BenchReport::share(QStringLiteral("idle CPU, %1").arg(variant.label), 100.0 * cpu / elapsed,
                           kCpuTargetPercent, QStringLiteral("% of one core"));
        // With a 1 s interval the polling alone comes to about the target rate, so only the
        // default interval is held to it.
        if (variant.interval == 0) {
            BenchReport::ratio(QStringLiteral("idle wake-ups a second, %1").arg(variant.label),
                               static_cast<double>(variant.wakeUpsAtEnd - variant.wakeUpsAtStart) / elapsed,
                               kWakeUpTarget);
        }
        BenchReport::share(QStringLiteral("idle peak memory, %1").arg(variant.label),
                           static_cast<double>(variant.peakKiB) / 1024.0, kMemoryTargetMiB,
                           QStringLiteral("MiB"));
    }
    for (const Variant& variant : variants) {
        // The CPU time of the bare wake-up is the divisor, so nothing is printed when it did not
        // grow. With 30 ms against 10 ms the ratio is 3.00.
        if (!variant.watches || variant.interval != 0 || floorCpu <= 0) {
            continue;
        }
        BenchReport::line(QStringLiteral("ratio: idle CPU, %1 / a bare wake-up once a second = %2")
                              .arg(variant.label)
                              .arg((variant.cpuAtEnd - variant.cpuAtStart) / floorCpu, 0, 'f', 2));
    }
    // These positions rely on the first two calls of add, which differ only in the binary. The
    // difference is signed and would print as negative if the engine alone peaked higher.
    const Variant& tray = variants[0];
    const Variant& engine = variants[1];
    BenchReport::line(
        QStringLiteral("  the tray shell adds %1 MiB of peak resident memory to the engine's %2 MiB")
            .arg(static_cast<double>(tray.peakKiB - engine.peakKiB) / 1024.0, 0, 'f', 1)
            .arg(static_cast<double>(engine.peakKiB) / 1024.0, 0, 'f', 1));
    return 0;
}
