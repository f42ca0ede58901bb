// Runs an installation run the way the window does, for tests that start it as another user:
//   run_probe <updater folder> <AppPath> <base URL> <user> <password> <row>...
// with each row "<catalogue number>|<name>|<installed>|<offered>". The installer comes from
// zub_zev15.conf in the updater folder, as for the window. Prints the result as JSON: errorCount,
// errorText, installedFiles, log, and when the check after the update failed restored, checkFailure
// and restoreNotes. The environment variable ZUB_PROBE_PUBLIC_KEYS, when set, gives the
// publisher keys the catalogue must be signed with; ZUB_PROBE_LISTED_CATALOGUE names the catalogue
// copy (with its ".sig" beside it) that the list came from, handed to the installer as the window does.
//   run_probe --check <updater folder> <local application data folder>
// runs the update check as the window does and prints catalogueFound, rows and proxyPort.
#include "updater/catalogue/expected_content.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/channel/installer_client.h"
#include "updater/run/installation_run.h"

#include <QCoreApplication>
#include <QFile>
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

int check(const QString& updaterFolder, const QString& localAppData)
{
    const auto completeProxyKeys = [updaterFolder] {
        updater::completeProxyKeysThroughInstaller(updaterFolder);
    };
    updater::UpdateListModel list;
    updater::UpdateCheckResult result;
    QJsonObject out;
    try {
        updater::runUpdateCheck({updaterFolder, localAppData}, list, result, completeProxyKeys);
    } catch (const std::exception& error) {
        out[QStringLiteral("error")] = QString::fromUtf8(error.what());
    }
    out[QStringLiteral("catalogueFound")] = result.catalogueFound;
    out[QStringLiteral("rows")] = int(list.allRows().size());
    out[QStringLiteral("proxyPort")] = result.proxy.port;
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--check"))
        return check(args[2], args[3]);
    if (args.size() < 6) {
        std::fputs("usage: run_probe <updater folder> <AppPath> <URL> <user> <password> <row>...\n  row: "
                   "<number>|<name>|<installed>|<offered>[|<SHA256 or ->|<SIZE or ->]\n",
                   stderr);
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
    settings.server.publicKeys = qEnvironmentVariable("ZUB_PROBE_PUBLIC_KEYS");
    const QString listed = qEnvironmentVariable("ZUB_PROBE_LISTED_CATALOGUE");
    if (!listed.isEmpty()) {
        QFile catalogue(listed);
        QFile signature(listed + QStringLiteral(".sig"));
        if (catalogue.open(QIODevice::ReadOnly))
            settings.listedCatalogue = catalogue.readAll();
        if (signature.open(QIODevice::ReadOnly))
            settings.listedSignature = signature.readAll();
    }

    std::vector<updater::UpdateRow> rows;
    for (qsizetype i = 6; i < args.size(); ++i) {
        const QStringList parts = args[i].split(u'|');
        updater::UpdateRow row;
        row.catalogueNumber = parts.value(0).toInt();
        row.name = parts.value(1);
        row.installed = parts.value(2);
        row.offered = parts.value(3);
        // Optional: the texts of the catalogue's SHA256 and SIZE ("-": not given).
        const auto given = [&parts](int index) -> std::optional<QString> {
            if (index >= parts.size() || parts[index] == u"-")
                return std::nullopt;
            return parts[index];
        };
        row.expected = updater::expectedContentOf(row.name, given(4), given(5));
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
    out[QStringLiteral("restored")] = result.restored;
    out[QStringLiteral("checkFailure")] = result.checkFailure;
    out[QStringLiteral("restoreNotes")] = QJsonArray::fromStringList(result.restoreNotes);
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
