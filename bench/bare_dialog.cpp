// zub_bench_bare_dialog: the yardstick for the updater's start. A plain Qt dialog with one table of
// R rows and the update list's five columns, filled before it is shown; prints the moment its
// filled table has been painted (CLOCK_MONOTONIC) and ends.

#include "bench/probe_support.h"

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// File scope because main() takes these stamps and the captureless lambda in PaintWatcher reads
// them later, from the event loop.
qint64 g_mainNs = 0;
qint64 g_applicationNs = 0;

class PaintWatcher : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first paint counts. Later ones pass through untouched, so a single result is
        // printed.
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // The filter runs before the viewport handles the paint, so the stamp is taken in a
            // zero timer, which fires only once control is back in the event loop.
            QTimer::singleShot(0, [] {
                bench::emitResult({{QStringLiteral("shownNs"), bench::monotonicNs()},
                                   {QStringLiteral("mainNs"), g_mainNs},
                                   {QStringLiteral("applicationNs"), g_applicationNs}});
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char* argv[])
{
    g_mainNs = bench::monotonicNs();
    QApplication application(argc, argv);
    g_applicationNs = bench::monotonicNs();
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* table = new QTableWidget(rows, 5, &dialog);
    table->setHorizontalHeaderLabels({QString(), QStringLiteral("Datei"), QStringLiteral("akt. Version"),
                                      QStringLiteral("Version im Web"), QStringLiteral("Update")});
    for (int row = 0; row < rows; ++row) {
        auto* check = new QTableWidgetItem;
        check->setCheckState(Qt::Checked);
        table->setItem(row, 0, check);
        table->setItem(
            row, 1,
            new QTableWidgetItem(QStringLiteral("datei%1.bin").arg(row + 1, 3, 10, QLatin1Char('0'))));
        table->setItem(row, 2, new QTableWidgetItem(QStringLiteral("1.5.0.%1").arg(row)));
        table->setItem(row, 3, new QTableWidgetItem(QStringLiteral("1.5.1.%1").arg(row)));
        table->setItem(row, 4, new QTableWidgetItem(QStringLiteral(" Ja")));
    }
    // The numbers are padded to three digits, so text order equals row order up to datei999.bin.
    table->sortItems(1);
    layout->addWidget(table);
    dialog.resize(503, 363);

    PaintWatcher watcher;
    // An item view paints its rows on the viewport, so a filter on the table itself would miss
    // them. It has to be installed before show(), or the first paint could go unseen.
    table->viewport()->installEventFilter(&watcher);
    dialog.show();
    return QApplication::exec();
}
