// Runs an installation run the way the window does, for tests that start it as another user:
//   run_probe <updater folder> <AppPath> <base URL> <user> <password> <row>...
// with each row "<catalogue number>|<name>|<installed>|<offered>". The installer comes from
// zub_zev15.conf in the updater folder, as for the window. Prints the result as JSON: errorCount,
// errorText, installedFiles, log.
#include "updater/core/installation_run.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

class LogView : public updater::InstallationRunView
{
public:
    void appendLog(const QString& text) override { log.append(text); }
    void setOverallProgress(int, int) override {}
    void transferBegin(qint64) override {}
    void transferWork(qint64) override {}
    QJsonArray log;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fputs("usage: run_probe <updater folder> <AppPath> <URL> <user> <password> <row>...\n", stderr);
        return 2;
    }
    updater::InstallationRunSettings settings;
    settings.updaterFolder = args[1];
    settings.appPath = args[2];
    settings.server.url = args[3];
    settings.server.user = args[4];
    settings.server.password = args[5];
    settings.stallTimeoutSeconds = 10;
    settings.installer = updater::loadInstallerLaunch(settings.updaterFolder);

    std::vector<updater::UpdateRow> rows;
    for (qsizetype i = 6; i < args.size(); ++i) {
        const QStringList parts = args[i].split(u'|');
        updater::UpdateRow row;
        row.catalogueNumber = parts.value(0).toInt();
        row.name = parts.value(1);
        row.installed = parts.value(2);
        row.offered = parts.value(3);
        row.hasCheckBox = true;
        row.checked = true;
        rows.push_back(row);
    }
    LogView view;
    updater::InstallationRun run(settings, view);
    const updater::InstallationRunResult result = run.run(rows);
    QJsonObject out;
    out[QStringLiteral("errorCount")] = result.errorCount;
    out[QStringLiteral("errorText")] = result.errorText;
    out[QStringLiteral("installedFiles")] = result.installedFiles;
    out[QStringLiteral("log")] = view.log;
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
