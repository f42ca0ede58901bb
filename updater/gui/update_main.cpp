#include "updater/gui/update_main.h"

#include "ui_update_main.h"

#include "JEL/base/JELBase.h"
#include "JEL/kit/ImageCollection.h"
#include "JEL/kit/KitEvents.h"
#include "platform/exception.h"
#include "platform/shell.h"
#include "platform/special_folders.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/file_names.h"
#include "updater/transfer/file_progress.h"
#include "updater/run/installation_run.h"
#include "updater/channel/installer_client.h"
#include "updater/transfer/threaded_download.h"
#include "updater/run/launch_messages.h"
#include "updater/run/merged_run_view.h"
#include "updater/transfer/cancel_token.h"
#include "updater/transfer/transfer_error.h"
#include "updater/run/run_log.h"
#include "updater/run/update_session.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/catalogue/updater_folders.h"
#include "updater/gui/message_boxes.h"
#include "updater/gui/update_list_look.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMetaObject>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

#include <utility>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this stays a plain global function. It has
// to run before setUpImages, which reads the :/updater/images paths.
static void initUpdaterResources()
{
    Q_INIT_RESOURCE(images);
}

namespace {

using updater::UpdateListModel;

// Counted from the end of a check that offers something. The clean-up of leftovers is queued with
// a delay of 0 at the same moment and so comes due first.
constexpr int kCurlPreloadDelayMs = 200;

// The installation run's view of the window: it writes into the progress page's controls.
class ProgressPage : public updater::InstallationRunView
{
public:
    ProgressPage(TMainForm& form, Ui::TMainForm& ui) : m_form(form), m_ui(ui) {}

    void appendLog(const QString& text) override
    {
        // replace() changes the string in place, hence the copy of the const text. "a\r\nb"
        // becomes "a\nb".
        QString lines = text;
        m_ui.Memo1->appendPlainText(lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
    void setOverallProgress(int position, int maximum) override
    {
        // The maximum goes first because a Qt progress bar ignores a value outside its range: with
        // an old maximum of 10, position 12 would be lost.
        m_ui.ProgressBar1->setMaximum(maximum);
        m_ui.ProgressBar1->setValue(position);
    }
    // Both transfer calls go through the form's handlers. transferBegin has to come first for each
    // file, since the later calls carry only the received bytes and are measured against the size
    // stored here.
    void transferBegin(qint64 expectedBytes) override { m_form.HTTP1WorkBegin(nullptr, 0, expectedBytes); }
    void transferWork(qint64 receivedBytes) override { m_form.HTTP1Work(nullptr, 0, receivedBytes); }

private:
    TMainForm& m_form;
    Ui::TMainForm& m_ui;
};

} // namespace

// Calls its work once the widget it watches has been painted next after arm(), from the event loop
// once that picture is on screen, so that work that need not come first does not hold it back. A
// widget that is not painted within kUnpaintedMs (hidden, covered) gets the call all the same.
// It is installed with the list, before anything else watches it: whoever else watches a paint
// sees it before this work is queued.
class AfterNextPaint : public QObject
{
public:
    static constexpr int kUnpaintedMs = 1000;

    AfterNextPaint(QWidget* widget, QObject* parent) : QObject(parent) { widget->installEventFilter(this); }

    void arm(std::function<void()> work)
    {
        m_work = std::move(work);
        QTimer::singleShot(kUnpaintedMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_work) {
            watched->removeEventFilter(this);
            // Queued: the paint is drawn and flushed first.
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fire()
    {
        if (std::function<void()> work = std::exchange(m_work, nullptr))
            work();
    }
    std::function<void()> m_work;
};

MainFormEnvironment MainFormEnvironment::fromSystem()
{
    MainFormEnvironment environment;
    environment.updaterFolder = platform::executableFolder();
    environment.localAppData = platform::specialFolderPath(platform::SpecialFolder::LocalAppData);
    environment.userStateFolder = updater::userStateFolder();
    environment.runLogFile = updater::defaultRunLogPath();
    environment.messages = std::make_shared<MessageBoxes>();
    environment.shellExecute = &platform::shellExecute;
    try {
        platform::requireRootAloneFolderVariables();
    } catch (const platform::Exception& refused) {
        environment.refusedEnvironment = refused.message();
    }
    return environment;
}

// The order of the steps matters. Images come before setUpKitControls, which hands both image
// lists to the controls, and setupUi comes before everything that touches ui. Missing messages or
// shellExecute are filled in first, so the rest of the class can call them without a check.
TMainForm::TMainForm(MainFormEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      ui(std::make_unique<Ui::TMainForm>()), m_environment(std::move(environment))
{
    initUpdaterResources();
    if (!m_environment.messages)
        m_environment.messages = std::make_shared<MessageBoxes>();
    // Only the real message boxes take an owner window; another implementation of the messages,
    // such as one that answers by itself, is left as it is.
    if (auto* boxes = dynamic_cast<MessageBoxes*>(m_environment.messages.get()))
        boxes->setOwner(this);
    if (!m_environment.shellExecute)
        m_environment.shellExecute = &platform::shellExecute;
    // Restart_ZUB joins this folder and the program's name without adding a separator.
    m_environment.updaterFolder = updater::withTrailingSeparator(m_environment.updaterFolder);

    setObjectName(QStringLiteral("MainForm"));
    // The window and the kit ask for Segoe UI; where it is not installed, a sans-serif font of about
    // its width stands in (looked up directly instead of through the system's font fallback).
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    // Set before setUpList, which derives the bold header font from font().
    QFont formFont(QStringLiteral("Segoe UI"));
    formFont.setPixelSize(12);
    setFont(formFont);
    setUpImages();
    ui->setupUi(this);
    setUpKitControls();
    setUpList();

    // The boxes' handlers run on every change of their state, not only on a mouse click.
    KitEvents::set(ui->chkHideNonUpdateable, KitEvents::OnClick,
                   [this](QObject*) { chkHideNonUpdateableClick(); });
    KitEvents::set(ui->chkMarkAll, KitEvents::OnClick, [this](QObject*) { chkMarkAllClick(); });
    connect(ui->UpdateBtn, &QAbstractButton::clicked, this, &TMainForm::UpdateBtnClick);

    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::setUpImages()
{
    // The order of the add calls gives the indexes: internet-download is 0, and both the window
    // icon and the panel's header image ask for 0. A new image belongs at the end.
    ImageCollection = new TImageCollection(this);
    ImageCollection->setObjectName(QStringLiteral("ImageCollection"));
    ImageCollection->add(QStringLiteral("internet-download"),
                         QStringLiteral(":/updater/images/internet-download.svg"));
    ImageCollection->add(QStringLiteral("symbol-forbidden"),
                         QStringLiteral(":/updater/images/symbol-forbidden.svg"));
    ImageCollection->add(QStringLiteral("symbol-ok"), QStringLiteral(":/updater/images/symbol-ok.svg"));
    // Drawn by the collection's own renderer: a QIcon of the file would load Qt's icon plugins first.
    setWindowIcon(ImageCollection->icon(0));

    // This list has its own order, different from the collection's: internet-download is first
    // there and third here. The order must match the updater::Image constants, because the button
    // and the list's image callback pick their pictures by them.
    img = new TVirtualImageList(this);
    img->setObjectName(QStringLiteral("img"));
    img->setImageCollection(ImageCollection);
    img->add(QStringLiteral("symbol-forbidden"));  // updater::ImageForbidden
    img->add(QStringLiteral("symbol-ok"));         // updater::ImageOk
    img->add(QStringLiteral("internet-download")); // updater::ImageDownload
}

void TMainForm::setUpKitControls()
{
    QFont headerFonts(QStringLiteral("Segoe UI"));
    headerFonts.setPixelSize(11);
    ui->pnlMain->setCaptionFont(headerFonts);
    ui->pnlMain->setStatusBarFont(headerFonts);
    ui->pnlMain->setHeaderImageCollection(ImageCollection);
    ui->pnlMain->setHeaderImageIndex(0); // "internet-download"
    ui->JELPanel1->setImages(img);
    ui->UpdateBtn->setImages(img);
    ui->UpdateBtn->setImageIndex(updater::ImageDownload);

    // A copy of the button's present appearance is changed and set back as a whole further down,
    // so whatever is not assigned here keeps its value.
    TGlowButtonAppearance look = ui->UpdateBtn->Appearance();
    const QColor face(0xF3, 0xF7, 0xFB), hot(0xAB, 0xD5, 0xFD), checked(0xAC, 0xB8, 0xC1),
        disabled(0xDF, 0xDF, 0xDF);
    look.BorderColor = QColor(0xB3, 0xB0, 0xAD);
    look.BorderColorHot = look.BorderColorDown = look.BorderColorChecked = look.BorderColorFocused =
        QColor(0x3F, 0x84, 0xBB);
    look.BorderColorCheckedHot = QColor(0x4A, 0x78, 0xB0);
    look.Color = look.ColorTo = look.ColorMirror = look.ColorMirrorTo = face;
    look.ColorHot = look.ColorHotTo = look.ColorMirrorHot = look.ColorMirrorHotTo = hot;
    // Pressed and hovered share one face colour and one border colour; a press shows no colour
    // change of its own.
    look.ColorDown = look.ColorDownTo = look.ColorMirrorDown = look.ColorMirrorDownTo = hot;
    look.ColorChecked = look.ColorCheckedTo = look.ColorMirrorChecked = look.ColorMirrorCheckedTo = checked;
    look.ColorDisabled = look.ColorDisabledTo = look.ColorMirrorDisabled = look.ColorMirrorDisabledTo =
        disabled;
    look.GradientHot = look.GradientMirrorHot = vcl::ggVertical;
    look.GradientDown = look.GradientMirrorDown = vcl::ggVertical;
    look.GradientChecked = look.GradientMirrorChecked = vcl::ggVertical;
    look.TextColorChecked = Qt::white;
    look.TextColorHot = look.TextColorDown = QColor(0x25, 0x24, 0x23);
    ui->UpdateBtn->setAppearance(look);
    QFont notes(QStringLiteral("Segoe UI"));
    notes.setPixelSize(11);
    ui->UpdateBtn->setNotesFont(notes);
}

void TMainForm::setUpList()
{
    m_list.canEditCell = [this](int row, int column) {
        bool canEdit = true;
        sgCanEditCell(ui->sg, row, column, canEdit);
        return canEdit;
    };
    m_list.cellAlignment = [this](int row, int column) {
        Qt::Alignment horizontal = Qt::AlignLeft;
        Qt::Alignment vertical = Qt::AlignVCenter;
        sgGetAlignment(ui->sg, row, column, horizontal, vertical);
        return horizontal | vertical;
    };
    m_list.sortStyle = [this](int column) {
        auto style = UpdateListModel::SortStyle::Alphabetic;
        QString prefix;
        QString suffix;
        sgGetFormat(ui->sg, column, style, prefix, suffix);
        return style;
    };
    m_list.image = [this](int index) { return QVariant::fromValue(img->icon(index)); };

    ui->sg->setModel(&m_list);
    m_afterFilledPaint = new AfterNextPaint(ui->sg->viewport(), this);
    updater::look::applyUpdateListLook(ui->sg);
    ui->sg->setIconSize(img->size());
    static constexpr int kWidths[UpdateListModel::kColumnCount] = {22, 166, 103, 102, 78};
    QHeaderView* header = ui->sg->horizontalHeader();
    header->setFixedHeight(22);
    QFont headerFont = font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    for (int column = 0; column < UpdateListModel::kColumnCount; ++column)
        header->resizeSection(column, kWidths[column]);
    connect(&m_list, &UpdateListModel::checkBoxClicked, this,
            [this](int column, int row, bool checked) { sgCheckBoxClick(ui->sg, column, row, checked); });
}

void TMainForm::FormCreate()
{
    // The array is sized by kColumnCount: a column without a heading here would leave a null
    // pointer, which fromUtf16 turns into an empty string.
    static const char16_t* const kHeader[UpdateListModel::kColumnCount] = {u"", u"Datei", u"akt. Version",
                                                                           u"Version im Web", u"Update"};
    for (int column = 0; column < UpdateListModel::kColumnCount; ++column)
        m_list.setHeaderData(column, Qt::Horizontal, QString::fromUtf16(kHeader[column]));

    // The page control never shows tabs: the program alone switches pages.
    ui->pc1->setCurrentWidget(ui->TabSheet1);

    setFixedSize(503, 383 - 20);
}

// Show events come again, for instance when a hidden window is shown once more; m_shown keeps the
// centring and the whole start-up sequence to the first one.
void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // The window's own centre is subtracted from that of the free screen area. With 1920 x 1040
    // free at the origin the centres are (959, 519) and (251, 181), so the window moves to (708,
    // 338).
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
    // The check runs once the window is on screen; it may close the window again at once.
    QMetaObject::invokeMethod(this, &TMainForm::FormShow, Qt::QueuedConnection);
}

void TMainForm::FormShow()
{
    TJELBase::SetApplicationTitle(this,
                                  QStringLiteral("- © ") + QString::fromUtf8(updater::defaults::kVendorName));
    if (!m_environment.refusedEnvironment.isEmpty()) {
        ui->UpdateBtn->setEnabled(false);
        showError(m_environment.refusedEnvironment);
        close();
        return;
    }
    m_session = std::make_unique<updater::UpdateSession>(updater::UpdateSessionSettings{
        {m_environment.updaterFolder, m_environment.localAppData, m_environment.userStateFolder},
        m_environment.runLogFile});
    if (!lockInstallation())
        return;
    if (!finishInterruptedRuns())
        return;
    if (m_environment.fetchCatalogue && !fetchCatalogueFirst())
        return;

    try {
        const auto completeProxyKeys = [folder = m_session->updaterFolder()] {
            updater::runOnWorker([&folder] { updater::completeProxyKeysThroughInstaller(folder); });
        };
        m_session->check(m_list, completeProxyKeys);
    } catch (const updater::CatalogueRefused& refused) {
        // A catalogue that fails its signature, serial or expiry check: nothing is listed or fetched.
        AppPath = m_session->checked().appPath;
        ui->UpdateBtn->setEnabled(false);
        showError(refused.message());
        close();
        return;
    } catch (const std::exception& error) {
        // A refused write to ZUB15.cfg ends the check; the list stays as far as it was filled and
        // nothing can be started.
        AppPath = m_session->checked().appPath;
        ui->UpdateBtn->setEnabled(false);
        showError(platform::messageOf(error));
        return;
    }
    const updater::UpdateCheckResult& result = m_session->checked();
    AppPath = result.appPath;
    if (!result.catalogueFound) {
        clearLeftovers();
        close();
        return;
    }
    // What the check read, as the product knows it; the run takes its settings from the session.
    URL = result.server.url;
    HTTP_USER = result.server.user;
    HTTP_PASS = result.server.password;
    Proxy_Port = result.proxy.port;
    Proxy_IP = result.proxy.host;
    Proxy_User = result.proxy.user;
    Proxy_Pass = result.proxy.password;

    ui->UpdateBtn->setEnabled(result.anyOffered);
    noteHeldRows(result.notes);
    chkHideNonUpdateableClick();
    if (result.anyOffered) {
        // What an earlier run left behind is cleared once the filled list has been painted (a run
        // that starts before clears it first); the download library is loaded beside it.
        m_afterFilledPaint->arm([this] { clearLeftovers(); });
        QTimer::singleShot(kCurlPreloadDelayMs, this, [this] { m_curlPreload.start(); });
    } else {
        clearLeftovers();
        m_environment.messages->information(QStringLiteral("Zurzeit kein Update verfügbar!"));
        close();
    }
}

bool TMainForm::fetchCatalogueFirst()
{
    const QString explanation = ui->Label1->text();
    ui->Label1->setText(QStringLiteral("Die Updateliste wird vom Server geholt …"));
    ui->UpdateBtn->setEnabled(false);
    updater::CancelToken cancel;
    std::exception_ptr failure;
    m_fetch = &cancel;
    try {
        updater::runOnWorker([&] { m_session->fetchCatalogue(&cancel); });
    } catch (...) {
        failure = std::current_exception();
    }
    m_fetch = nullptr; // from here on the window closes at once
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const updater::TransferCancelled&) {
        close();
        return false;
    } catch (const std::exception& error) {
        showError(QStringLiteral("Die Updateliste kann nicht vom Server geholt werden:\r\n%1")
                      .arg(platform::messageOf(error)));
        close();
        return false;
    }
    ui->Label1->setText(explanation);
    return true;
}

// Not ours to hold (a user's window on a root-owned installation): the run's file steps go through
// the installer, which takes the lock for its session.
bool TMainForm::lockInstallation()
{
    std::optional<QString> holder;
    try {
        holder = m_session->lock();
    } catch (const std::exception& error) {
        showError(platform::messageOf(error));
        close();
        return false;
    }
    if (holder) {
        m_environment.messages->information(*holder);
        close();
        return false;
    }
    return true;
}

// What a killed run or restore left is finished before the window lists anything; the log says what
// was done.
bool TMainForm::finishInterruptedRuns()
{
    try {
        // Nothing to finish, as at most starts: no worker and no wait in an event loop, which would
        // paint the window once before its list is filled.
        if (!m_session->hasUnsettledRun())
            return true;
        QStringList notes;
        updater::runOnWorker([&] { notes = m_session->recover(); });
        for (const QString& note : notes)
            ui->Memo1->appendPlainText(note);
    } catch (const std::exception& error) {
        ui->UpdateBtn->setEnabled(false);
        showError(platform::messageOf(error));
        close();
        return false;
    }
    return true;
}

// A release taken back on this seat is listed unticked; the log says why, and a person may tick it.
// A release whose stages have not reached this seat yet is ticked all the same (asking is choosing),
// one its publisher halted is not; the log says when the seat's turn comes.
void TMainForm::noteHeldRows(const QStringList& notes)
{
    for (const QString& note : updater::listNotes(m_list.allRows(), notes, updater::NoteAudience::Window))
        ui->Memo1->appendPlainText(note);
}

void TMainForm::showError(const QString& text)
{
    m_environment.messages->error(QCoreApplication::applicationName(), text);
}

void TMainForm::sgCanEditCell(QObject*, int, int ACol, bool& CanEdit)
{
    CanEdit = ACol == UpdateListModel::CheckColumn;
}

// Which box changed does not matter. Only visible rows count, because UpdateBtnClick hands just
// those to the run: a ticked but hidden row alone must not enable the button.
void TMainForm::sgCheckBoxClick(QObject*, int, int, bool)
{
    ui->UpdateBtn->setEnabled(m_list.anyVisibleChecked());
}

void TMainForm::sgGetAlignment(QObject*, int, int ACol, Qt::Alignment& HAlign, Qt::Alignment&)
{
    if (ACol == UpdateListModel::CheckColumn)
        HAlign = Qt::AlignHCenter;
}

// Only the name column ignores case when sorting, so "b.dll" comes before "C.dll"; the other
// columns keep the style set by the caller.
void TMainForm::sgGetFormat(QObject*, int ACol, UpdateListModel::SortStyle& AStyle, QString&, QString&)
{
    if (ACol == UpdateListModel::NameColumn)
        AStyle = UpdateListModel::SortStyle::AlphabeticNoCase;
}

void TMainForm::chkHideNonUpdateableClick()
{
    // Repainting is held back while rows come and go. The guard turns it on again even if
    // applyFilter throws; otherwise the list would stay frozen.
    ui->sg->setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { ui->sg->setUpdatesEnabled(true); });
    m_list.applyFilter(ui->chkHideNonUpdateable->isChecked());
}

void TMainForm::chkMarkAllClick()
{
    m_list.setAllChecked(ui->chkMarkAll->isChecked());
}

// The expected size is kept because HTTP1Work receives only the bytes so far.
void TMainForm::HTTP1WorkBegin(QObject*, int, qint64 AWorkCountMax)
{
    WorkCountMax = AWorkCountMax;
    // Qt's progress bars count in int, while a transfer counts in 64 bits: 3,000,000,000 bytes
    // would not fit. The bar therefore gets the maximum and position that fileProgress works out.
    const updater::FileProgress progress = updater::fileProgress(WorkCountMax, 0);
    ui->PB2->setRange(0, progress.barMaximum);
    ui->PB2->setValue(progress.barPosition);
    ui->Label4->setText(progress.label);
}

void TMainForm::HTTP1Work(QObject*, int, qint64 AWorkCount)
{
    const updater::FileProgress progress = updater::fileProgress(WorkCountMax, AWorkCount);
    ui->PB2->setValue(progress.barPosition);
    ui->Label4->setText(progress.label);
    ui->Label4->update();
}

void TMainForm::clearLeftovers()
{
    m_session->cleanUp(m_list); // once per session; a later call does nothing
}

void TMainForm::UpdateBtnClick()
{
    if (m_running || !m_session)
        return;
    ui->UpdateBtn->setEnabled(false);
    ui->pc1->setCurrentWidget(ui->TabSheet2);
    QCoreApplication::processEvents();

    ProgressPage page(*this, *ui);
    updater::MergedRunView perFrame(page);
    const std::vector<updater::UpdateRow> rows(m_list.allRows().begin(),
                                               m_list.allRows().begin() + m_list.visibleRowCount());
    m_running = true;
    // The record grows with the files of the run: it is written beside the window's event loop.
    const updater::InstallationRunResult result =
        m_session->run(rows, perFrame, [&perFrame](const std::function<void()>& append) {
            perFrame.flush();
            updater::runOnWorker(append);
        });
    m_running = false;
    perFrame.flush();

    if (!result.cancelled) {
        m_environment.messages->information(updater::InstallationRun::finalMessage(result));
        if (result.errorCount != 0)
            Restart_ZUB();
    }
    close();
}

void TMainForm::StarteNewProgramm(const QString& Name, const QString& Cmd, const QString& Dir)
{
    // As with ShellExecute in Windows, failure comes back as a code, not as an exception. Only
    // values above the limit mean success; the limit itself already counts as an error.
    const int code = m_environment.shellExecute(Name, Cmd, Dir);
    if (code > updater::kShellExecuteSuccessAbove)
        return;
    m_environment.messages->error(QString::fromUtf16(updater::kLaunchProblemCaption),
                                  updater::launchErrorText(code));
}

void TMainForm::Restart_ZUB()
{
    const QString folder = m_environment.updaterFolder;
    StarteNewProgramm(folder + QString::fromUtf16(updater::names::kMainProgram), QString(), folder);
}

void TMainForm::FormCloseQuery(bool&)
{
    // Closing is always allowed.
}

void TMainForm::FormClose() {}

void TMainForm::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    if (m_running) {
        // A run under way stops its transfer cleanly first; the window closes when it has ended.
        m_session->requestCancel();
        event->ignore();
        return;
    }
    if (m_fetch) {
        // So does the fetch of the catalogue.
        m_fetch->cancel();
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}
