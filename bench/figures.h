#pragma once

// The figures of the benchmark: samples, how each compares with its goal, the printed table and the
// JSON of all samples.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace bench {

// The samples of one quantity.
struct Series
{
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    bool empty() const { return values.empty(); }
    double min() const { return values.empty() ? NAN : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? NAN : *std::max_element(values.begin(), values.end()); }
    double median() const
    {
        if (values.empty())
            return NAN;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    QJsonObject json() const
    {
        QJsonArray samples;
        for (double v : values)
            samples.append(v);
        return {{QStringLiteral("min"), min()},
                {QStringLiteral("median"), median()},
                {QStringLiteral("max"), max()},
                {QStringLiteral("samples"), samples}};
    }
};

// One line of the table.
struct Figure
{
    QString id;
    QString title;
    QString unit;
    Series ours;
    QString referenceName; // empty: an absolute figure
    Series reference;
    QString valueName;  // what is compared with the goal: "ratio" or a named value
    double value = NAN; // ratio of the medians, or the absolute value the goal is about
    QString goal;       // as printed
    std::optional<bool> met;
    QString remark;
};


// A figure compared with its yardstick by the ratio of the medians, met when that is at most `goal`.
Figure ratioFigure(QString id, QString title, const Series& ours, QString referenceName, const Series& reference,
                   double goal);

// An absolute figure: the median of `ours`, met when it is at most `goal` (printed as `goalText`).
Figure medianFigure(QString id, QString title, QString unit, const Series& ours, double goal, QString goalText);

// Peak memory (MiB) of runs against those of a yardstick run, met when the largest of ours is less
// than 16 MiB above the smallest of the yardstick's and below 100 MiB.
Figure peakMemoryFigure(QString id, QString title, const Series& ours, QString referenceName, const Series& reference);

// "met", "MISSED" or "reported".
QString statusText(const Figure& figure);

// Prints the table of all figures and their remarks to standard output.
void printTable(const std::vector<Figure>& figures, bool tiny);

// All figures with their samples, as results.json carries them.
QJsonArray figuresJson(const std::vector<Figure>& figures);

} // namespace bench
