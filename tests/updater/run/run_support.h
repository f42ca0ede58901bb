#pragma once

#include "updater/run/installation_run.h"

#include <QList>
#include <QPair>
#include <QStringList>

// What the installation-run tests share: a view that records what the run shows on the progress
// page, and a row of the update list as the check leaves it for a file with an update.
class RecordingView : public updater::InstallationRunView
{
public:
    void appendLog(const QString& text) override { log << text; }
    void setOverallProgress(int position, int maximum) override
    {
        overall << QPair<int, int>(position, maximum);
    }
    void transferBegin(qint64 expected) override { begins << expected; }
    void transferWork(qint64 received) override { lastWork = received; }
    void transferTally(const updater::TransferTally& tally) override { tallies << tally; }
    void retryWait(const QString& note) override { waits << note; }

    QStringList log;
    QList<updater::TransferTally> tallies;
    QStringList waits;
    QList<QPair<int, int>> overall;
    QList<qint64> begins;
    qint64 lastWork = -1;
};

inline updater::UpdateRow row(int catalogueNumber, const QString& name, const QString& installed,
                              const QString& offered, bool checked = true)
{
    updater::UpdateRow r;
    r.catalogueNumber = catalogueNumber;
    r.name = name;
    r.installed = installed;
    r.offered = offered;
    r.hasCheckBox = true;
    r.checked = checked;
    return r;
}
