/*
 * Turns benchmark samples into figures with a verdict, then reports them as a text table or as
 * JSON. The builders copy the sample series, derive one value from them and compare it with the
 * goal at once, so a `Figure` is complete when returned and later changes to the caller's series
 * do not reach it. Both reports take the verdict from `statusText` and keep the order of the
 * vector, which keeps table and JSON in step.
 */
#include "bench/figures.h"

#include <QStringList>

#include <cstdio>

namespace bench {

Figure ratioFigure(QString id, QString title, const Series& ours, QString referenceName, const Series& reference,
                   double goal)
{
    Figure figure;
    figure.id = std::move(id);
    figure.title = std::move(title);
    figure.unit = QStringLiteral("ms");
    figure.ours = ours;
    figure.referenceName = std::move(referenceName);
    figure.reference = reference;
    figure.valueName = QStringLiteral("ratio");
    // Medians of 12 and 10 give 1.2, which meets a goal of 1.25. An empty series has a NaN median,
    // which makes the ratio NaN; the comparison below is then false and the figure counts as
    // missed, not as merely reported.
    figure.value = ours.median() / reference.median();
    // The text is rounded to two decimals, but the comparison uses the unrounded goal.
    figure.goal = QStringLiteral("<= %1").arg(goal, 0, 'f', 2);
    figure.met = figure.value <= goal;
    return figure;
}

Figure medianFigure(QString id, QString title, QString unit, const Series& ours, double goal, QString goalText)
{
    Figure figure;
    figure.id = std::move(id);
    figure.title = std::move(title);
    // Must come before `unit` is moved from in the next statement.
    figure.valueName = QStringLiteral("median ") + unit;
    figure.unit = std::move(unit);
    figure.ours = ours;
    figure.value = ours.median();
    figure.goal = std::move(goalText);
    figure.met = figure.value <= goal;
    return figure;
}

Figure peakMemoryFigure(QString id, QString title, const Series& ours, QString referenceName, const Series& reference)
{
    Figure figure;
    figure.id = std::move(id);
    figure.title = std::move(title);
    figure.unit = QStringLiteral("MiB");
    figure.ours = ours;
    figure.referenceName = std::move(referenceName);
    figure.reference = reference;
    figure.valueName = QStringLiteral("difference MiB");
    // Pairs our worst run with the yardstick's best, the strictest choice: runs of 80 to 90
    // against 78 to 85 give 90 - 78 = 12. The result is negative when even our worst run stays
    // below that best one, and this passes the first test.
    figure.value = ours.max() - reference.min();
    figure.goal = QStringLiteral("< 16 MiB apart, ours < 100 MiB");
    figure.met = figure.value < 16 && ours.max() < 100;
    figure.remark = QStringLiteral("difference taken as the largest of ours minus the smallest of the yardstick's runs");
    return figure;
}

QString statusText(const Figure& figure)
{
    // The builders above all set `met`; it stays unset only in a `Figure` filled in without a
    // verdict.
    if (!figure.met.has_value())
        return QStringLiteral("reported");
    return *figure.met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

namespace {

QString triple(const Series& s)
{
    if (s.empty())
        return QStringLiteral("-");
    // The median picks one precision for all three numbers: a median of 12.34 prints as 12.3, one
    // of 250.7 as 251.
    const int precision = s.median() < 100 ? 1 : 0;
    return QStringLiteral("%1 / %2 / %3")
        .arg(s.min(), 0, 'f', precision)
        .arg(s.median(), 0, 'f', precision)
        .arg(s.max(), 0, 'f', precision);
}

} // namespace

void printTable(const std::vector<Figure>& figures, bool tiny)
{
    QStringList header = {QStringLiteral("Figure"),
                          QStringLiteral("ours min / median / max"),
                          QStringLiteral("yardstick min / median / max"),
                          QStringLiteral("value"),
                          QStringLiteral("goal"),
                          QStringLiteral("status")};
    std::vector<QStringList> rows;
    for (const Figure& f : figures) {
        // Cells must follow the order of `header` and not outnumber it, since both index the same
        // `widths`.
        rows.push_back(
            {f.title + QStringLiteral(" [") + f.unit + QLatin1Char(']'), triple(f.ours),
             f.referenceName.isEmpty() ? QStringLiteral("-")
                                       : f.referenceName + QStringLiteral(": ") + triple(f.reference),
             QStringLiteral("%1 %2").arg(f.valueName).arg(f.value, 0, 'f', 3), f.goal, statusText(f)});
    }
    // Each column is as wide as its longest cell, header included, so every row must be built
    // before this point.
    std::vector<int> widths(header.size(), 0);
    for (int i = 0; i < header.size(); ++i)
        widths[size_t(i)] = int(header[i].size());
    for (const QStringList& row : rows)
        for (int i = 0; i < row.size(); ++i)
            widths[size_t(i)] = std::max(widths[size_t(i)], int(row[i].size()));
    // Captures `widths` by reference and pads to it, so it may be called only once the widths are
    // final.
    const auto line = [&](const QStringList& cells) {
        QString text = QStringLiteral("|");
        for (int i = 0; i < cells.size(); ++i)
            text += QLatin1Char(' ') + cells[i].leftJustified(widths[size_t(i)]) + QStringLiteral(" |");
        std::printf("%s\n", qPrintable(text));
    };
    std::printf("\n");
    line(header);
    QStringList rule;
    for (int w : widths)
        rule << QString(w, QLatin1Char('-'));
    line(rule);
    for (const QStringList& row : rows)
        line(row);
    std::printf("\n");
    for (const Figure& f : figures)
        if (!f.remark.isEmpty())
            std::printf("  %s: %s\n", qPrintable(f.id), qPrintable(f.remark));
    if (tiny)
        std::printf("\n  tiny configuration: the sizes are too small for the goals to mean anything.\n");
    // Pushes the table out even when standard output is a buffered pipe or file.
    std::fflush(stdout);
}


QJsonArray figuresJson(const std::vector<Figure>& figures)
{
    QJsonArray result;
    for (const Figure& f : figures) {
        QJsonObject o{{QStringLiteral("id"), f.id},
                      {QStringLiteral("title"), f.title},
                      {QStringLiteral("unit"), f.unit},
                      {QStringLiteral("ours"), f.ours.json()},
                      {QStringLiteral("valueName"), f.valueName},
                      {QStringLiteral("value"), f.value},
                      {QStringLiteral("goal"), f.goal},
                      {QStringLiteral("status"), statusText(f)},
                      {QStringLiteral("remark"), f.remark}};
        // An absolute figure has neither key, so readers must check for their presence.
        if (!f.referenceName.isEmpty()) {
            o.insert(QStringLiteral("referenceName"), f.referenceName);
            o.insert(QStringLiteral("reference"), f.reference.json());
        }
        result.append(o);
    }
    return result;
}

} // namespace bench
