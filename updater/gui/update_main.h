#pragma once

#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/transfer/curl_preload.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TMainForm;
}
namespace updater {
class UserMessages;
class UpdateSession;
class CancelToken;
} // namespace updater
class TImageCollection;
class TVirtualImageList;
class AfterNextPaint;

// What the window needs from its surroundings. fromSystem() gives the real folders, message boxes
// and program start; tests pass temporary folders and answer the boxes themselves.
struct MainFormEnvironment
{
    QString updaterFolder; // folder of the updater's executable, ends in a separator
    QString localAppData;  // the user's local application data folder
    QString userStateFolder; // keeps the floor of the user's catalogue copy; empty: its folder does
    QString runLogFile;    // where each installation run's log is appended; empty: nowhere
    // Fetch the catalogue from the server before the check (--fetch-catalogue, as the menu starts
    // the window); a fetch that fails is said in a message box.
    bool fetchCatalogue = false;
    std::shared_ptr<updater::UserMessages> messages;
    std::function<int(const QString& file, const QString& parameters, const QString& folder)> shellExecute;
    // Why the window may not work with these folders: run as root, the environment names a folder
    // that root does not trust (platform::requireRootAloneFolderVariables). Said in a box, and the
    // window closes before it reads or writes anything.
    QString refusedEnvironment;

    static MainFormEnvironment fromSystem();
};

// The updater's only window: the update list, the update button and the progress page. Handlers
// carry the names the rest of the product knows them by; the work is done by the classes of
// updater/catalogue, updater/transfer and updater/run.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMainForm(MainFormEnvironment environment = MainFormEnvironment::fromSystem(),
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    // Starts a program or opens a file through the shell; a failed start is explained in a box.
    void StarteNewProgramm(const QString& Name, const QString& Cmd, const QString& Dir);
    // Starts the main program zub_belegix.exe from the updater folder again.
    void Restart_ZUB();

    updater::UpdateListModel& updateList() { return m_list; }

    // Handlers of the update list and its check boxes.
    void sgCanEditCell(QObject* Sender, int ARow, int ACol, bool& CanEdit);
    void sgCheckBoxClick(QObject* Sender, int ACol, int ARow, bool State);
    void sgGetAlignment(QObject* Sender, int ARow, int ACol, Qt::Alignment& HAlign, Qt::Alignment& VAlign);
    void sgGetFormat(QObject* Sender, int ACol, updater::UpdateListModel::SortStyle& AStyle, QString& APrefix,
                     QString& ASuffix);
    void chkHideNonUpdateableClick();
    void chkMarkAllClick();

    // The installation run and its progress display.
    void UpdateBtnClick();
    void HTTP1WorkBegin(QObject* ASender, int AWorkMode, qint64 AWorkCountMax);
    void HTTP1Work(QObject* ASender, int AWorkMode, qint64 AWorkCount);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void setUpImages();
    void setUpKitControls();
    void setUpList();
    void showError(const QString& text);
    // false: another copy holds it, or it cannot be taken; the window closes. A window that may not
    // hold it (it may not write the installation) goes on without it.
    bool lockInstallation();
    bool finishInterruptedRuns();
    void noteHeldRows(const QStringList& notes);
    bool fetchCatalogueFirst(); // false: the fetch failed or the window was closed; it closes
    void clearLeftovers();      // what an earlier run left behind, once per start

    std::unique_ptr<Ui::TMainForm> ui;
    MainFormEnvironment m_environment;
    updater::UpdateListModel m_list;
    TImageCollection* ImageCollection = nullptr;
    TVirtualImageList* img = nullptr;
    bool m_shown = false;
    // The session the window shows: it holds the installation's lock for as long as the window
    // lives (none where this user may not hold it) and runs every step.
    std::unique_ptr<updater::UpdateSession> m_session;
    bool m_running = false;                  // while a run is under way
    updater::CancelToken* m_fetch = nullptr; // while the catalogue is fetched
    updater::CurlPreload m_curlPreload; // once the list is shown
    AfterNextPaint* m_afterFilledPaint = nullptr; // the leftovers' clean-up, once the filled list is shown

    qint64 WorkCountMax = 0; // expected bytes of the transfer under way
    QString Proxy_IP;
    qint32 Proxy_Port = 0;
    QString Proxy_User;
    QString Proxy_Pass;
    QString URL;
    QString HTTP_USER;
    QString HTTP_PASS;
    QString AppPath;
};
