// zub_bench_window: the updater's window in one process, measured from inside.
//
//   run --folder F --appdata A [--no-display] [--tick-ms 5]
//       opens the window on the installation F (catalogue under A), waits for the filled list and
//       presses "Update starten" half a second later, as a user would: the whole installation run
//       with its progress page, the final box answered at once. A precise timer on the window's thread records the gaps between its ticks.
//       With --no-display the same run is made without the progress page: the list stays shown and
//       nothing reaches the window while the file transfers (the baseline for the display's CPU time).
//   startup --folder F --appdata A --rows R
//       the program's start as main() does it, until the list, filled with at least R rows, has
//       been painted; prints that moment and ends.
//
// Prints one line of JSON. Times in milliseconds, moments ("...Ns") on CLOCK_MONOTONIC.

#include "bench/probe_support.h"

#include "platform/exception.h"
#include "updater/run/installation_run.h"
#include "updater/catalogue/server_settings.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/run/user_messages.h"
#include "updater/gui/update_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// How long the probe looks at the filled list before it presses "Update starten".
constexpr int kReadingMs = 500;

qint64 g_mainNs = 0;        // main() entered: the program is loaded and linked
qint64 g_applicationNs = 0; // the QApplication exists

using bench::CpuTime;
using bench::monotonicNs;
using bench::msBetween;

// Every box is answered at once; the texts are kept to tell success from failure.
class AnsweringMessages : public updater::UserMessages
{
public:
    void information(const QString& text) override { texts << text; }
    void error(const QString& caption, const QString& text) override
    {
        texts << caption + QLatin1String(": ") + text;
    }
    QStringList texts;
};

// Ticks as often as the timer allows and keeps the moment of every tick.
class TickRecorder
{
public:
    explicit TickRecorder(int intervalMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_ticks.push_back(monotonicNs()); });
        m_ticks.reserve(1 << 16);
    }
    void start()
    {
        m_ticks.push_back(monotonicNs());
        m_timer.start();
    }
    void stop()
    {
        m_timer.stop();
        m_ticks.push_back(monotonicNs());
    }

    // The longest gap between two ticks, counting only the part of each gap inside [fromNs, toNs].
    double longestGapMs(qint64 fromNs, qint64 toNs) const
    {
        qint64 longest = 0;
        for (size_t i = 1; i < m_ticks.size(); ++i) {
            const qint64 begin = std::max(m_ticks[i - 1], fromNs);
            const qint64 end = std::min(m_ticks[i], toNs);
            longest = std::max(longest, end - begin);
        }
        return double(longest) / 1e6;
    }
    size_t tickCount() const { return m_ticks.size(); }

private:
    QTimer m_timer;
    std::vector<qint64> m_ticks;
};

// The run's view when the display is switched off: it only notes when the transfer runs.
class SilentView : public updater::InstallationRunView
{
public:
    void appendLog(const QString&) override {}
    void setOverallProgress(int, int) override {}
    void transferBegin(qint64) override { firstNs = monotonicNs(); }
    void transferWork(qint64) override { lastNs = monotonicNs(); }
    qint64 firstNs = 0;
    qint64 lastNs = 0;
};

MainFormEnvironment environmentFor(const QString& folder, const QString& appData,
                                   const std::shared_ptr<AnsweringMessages>& messages)
{
    MainFormEnvironment environment;
    environment.updaterFolder = folder;
    environment.localAppData = appData;
    environment.messages = messages;
    environment.shellExecute = [](const QString&, const QString&, const QString&) { return 42; };
    return environment;
}

int run(const QString& folder, const QString& appData, bool display, int tickMs)
{
    const auto messages = std::make_shared<AnsweringMessages>();
    TMainForm form(environmentFor(folder, appData, messages));
    form.show();
    auto* button = form.findChild<QAbstractButton*>(QStringLiteral("UpdateBtn"));
    auto* fileBar = form.findChild<QProgressBar*>(QStringLiteral("PB2"));
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label4"));
    // The check runs once the window is on screen; wait until it has filled the list.
    const auto filled = [&form] {
        const auto& rows = form.updateList().allRows();
        return !rows.empty() && !rows.front().name.isEmpty();
    };
    QElapsedTimer waiting;
    waiting.start();
    while (!filled() && waiting.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    if (!filled() || !button->isEnabled()) {
        std::fprintf(stderr, "zub_bench_window: the list offers nothing: %s\n",
                     qPrintable(messages->texts.join(u'|')));
        return 1;
    }

    // A user reads the list before pressing the button; the window does its idle work meanwhile.
    waiting.restart();
    while (waiting.elapsed() < kReadingMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    qint64 firstProgressNs = 0;
    qint64 lastProgressNs = 0;
    int progressUpdates = 0;
    QObject::connect(fileBar, &QProgressBar::valueChanged, [&](int) {
        lastProgressNs = monotonicNs();
        if (firstProgressNs == 0)
            firstProgressNs = lastProgressNs;
        ++progressUpdates;
    });

    TickRecorder ticks(tickMs);
    ticks.start();
    const CpuTime cpuStart = CpuTime::now();
    const double windowThreadStart = bench::threadCpuMs();
    const qint64 startNs = monotonicNs();
    bool ok = false;
    if (display) {
        button->click(); // the whole run; the window closes at its end
        ok = messages->texts == QStringList{QStringLiteral("Das Update wurde fehlerfrei verarbeitet.")};
    } else {
        updater::InstallationRunSettings settings;
        settings.updaterFolder = folder;
        settings.appPath = updater::installationFolder(folder, appData);
        settings.server = updater::loadServerSettings(folder);
        SilentView view;
        updater::InstallationRun installation(settings, view);
        const auto& rows = form.updateList().allRows();
        const auto result =
            installation.run({rows.begin(), rows.begin() + form.updateList().visibleRowCount()});
        ok = result.errorCount == 0 && result.installedFiles > 0;
        if (!ok)
            messages->texts << QStringLiteral("%1 of %2 rows installed, %3 errors%4: %5")
                                   .arg(result.installedFiles)
                                   .arg(form.updateList().visibleRowCount())
                                   .arg(result.errorCount)
                                   .arg(result.cancelled ? QStringLiteral(", cancelled") : QString(),
                                        result.errorText);
        firstProgressNs = view.firstNs;
        lastProgressNs = view.lastNs;
    }
    const qint64 endNs = monotonicNs();
    const CpuTime cpu = CpuTime::now() - cpuStart;
    const double windowThreadMs = bench::threadCpuMs() - windowThreadStart;
    ticks.stop();

    bench::emitResult(
        {{QStringLiteral("ok"), ok},
         {QStringLiteral("display"), display},
         {QStringLiteral("runMs"), msBetween(startNs, endNs)},
         {QStringLiteral("transferMs"), msBetween(firstProgressNs, lastProgressNs)},
         {QStringLiteral("cpuUserMs"), cpu.userMs},
         {QStringLiteral("cpuSystemMs"), cpu.systemMs},
         {QStringLiteral("windowThreadCpuMs"), windowThreadMs},
         {QStringLiteral("vmHwmKb"), bench::procStatusKb("VmHWM")},
         {QStringLiteral("longestGapTransferMs"), ticks.longestGapMs(firstProgressNs, lastProgressNs)},
         {QStringLiteral("longestGapRunMs"), ticks.longestGapMs(startNs, endNs)},
         {QStringLiteral("ticks"), qint64(ticks.tickCount())},
         {QStringLiteral("progressUpdates"), progressUpdates},
         {QStringLiteral("label"), label->text()},
         {QStringLiteral("messages"), QJsonArray::fromStringList(messages->texts)}});
    return ok ? 0 : 1;
}

// Reports the first paint of the list once it holds its rows.
class FilledListWatcher : public QObject
{
public:
    FilledListWatcher(TMainForm& form, int rows) : m_form(form), m_rows(rows) {}
    qint64 formNs = 0;
    qint64 firstPaintNs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && firstPaintNs == 0)
            firstPaintNs = monotonicNs();
        if (event->type() == QEvent::Paint && !m_seen && m_form.updateList().rowCount() >= m_rows) {
            m_seen = true;
            // Runs once this paint has been drawn and flushed.
            QTimer::singleShot(0, [this] {
                bench::emitResult({{QStringLiteral("shownNs"), monotonicNs()},
                                   {QStringLiteral("mainNs"), g_mainNs},
                                   {QStringLiteral("applicationNs"), g_applicationNs},
                                   {QStringLiteral("formNs"), formNs},
                                   {QStringLiteral("firstPaintNs"), firstPaintNs}});
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TMainForm& m_form;
    int m_rows;
    bool m_seen = false;
};

int startup(const QString& folder, const QString& appData, int rows)
{
    const auto messages = std::make_shared<AnsweringMessages>();
    TMainForm MainForm(environmentFor(folder, appData, messages));
    FilledListWatcher watcher(MainForm, rows);
    watcher.formNs = monotonicNs();
    MainForm.findChild<QTableView*>(QStringLiteral("sg"))->viewport()->installEventFilter(&watcher);
    QTimer::singleShot(10000, [&messages] {
        std::fprintf(stderr, "zub_bench_window: the list was not shown: %s\n",
                     qPrintable(messages->texts.join(u'|')));
        QCoreApplication::exit(1);
    });
    MainForm.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    g_mainNs = monotonicNs();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZUB-Belegix Onlineupdate"));
    g_applicationNs = monotonicNs();

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("run or startup"));
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("updater folder"),
                                    QStringLiteral("F"));
    const QCommandLineOption appData(QStringLiteral("appdata"), QStringLiteral("local app data"),
                                     QStringLiteral("A"));
    const QCommandLineOption noDisplay(QStringLiteral("no-display"),
                                       QStringLiteral("run without the progress page"));
    const QCommandLineOption tick(QStringLiteral("tick-ms"), QStringLiteral("timer interval"),
                                  QStringLiteral("ms"), QStringLiteral("5"));
    const QCommandLineOption rows(QStringLiteral("rows"), QStringLiteral("rows of the list"),
                                  QStringLiteral("R"), QStringLiteral("1"));
    parser.addOptions({folder, appData, noDisplay, tick, rows});
    parser.process(application);

    const QString mode = parser.positionalArguments().value(0);
    try {
        if (mode == QLatin1String("run"))
            return run(parser.value(folder), parser.value(appData), !parser.isSet(noDisplay),
                       parser.value(tick).toInt());
        if (mode == QLatin1String("startup"))
            return startup(parser.value(folder), parser.value(appData), parser.value(rows).toInt());
    } catch (const platform::Exception& error) {
        std::fprintf(stderr, "zub_bench_window: %s\n", qPrintable(error.message()));
        return 1;
    }
    std::fprintf(stderr, "zub_bench_window: unknown mode \"%s\"\n", qPrintable(mode));
    return 2;
}
