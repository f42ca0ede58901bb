/*
 * Tests the main window without carrying out an update: its components, the list of offered files,
 * the check boxes, the look, the accessibility interface, the messages at start and the start of
 * the main program. Most tests write a catalogue and settings into the sandbox, call open(), and
 * then look up the components by their object names. Files must be written before open(), because
 * the window reads them while it is being shown. Tests that need no list construct the window
 * directly and leave it hidden. Boxes and program starts are recorded through the test environment
 * instead of really happening.
 */
#include "JEL/kit/JELInfoPanel.h"
#include "tests/updater/gui/form_environment.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/gui/update_main.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MainFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("ZUB-Belegix Onlineupdate"));
    }

    void writeStandardInstallation()
    {
        sandbox.writeCatalogue(
            "[MAIN]\r\nFILE1=zub_belegix.exe\r\nFILE2=Kunden.dll\r\nFILE3=alt.dll\r\n"
            "[FILE1]\r\nVERSION=1.5.1.7\r\n[FILE2]\r\nVERSION=1.0.0.2\r\n[FILE3]\r\nVERSION=1.0\r\n");
        sandbox.writeSettings("[VERSION]\r\nzub_belegix.exe=1.5.1.6\r\nalt.dll=1.0\r\n");
    }

    // Opens the window and waits until the check behind its first showing has run.
    TMainForm& open()
    {
        // The callback reads shellResult when it is called, not when it is created, so a test can
        // change the result after the window is open.
        const MainFormEnvironment environment =
            testEnvironment(sandbox, messages, started, [this] { return shellResult; });
        // A second open() in the same test builds the new window first and then destroys the
        // previous one. Pointers fetched through child() before that are no longer valid.
        form = std::make_unique<TMainForm>(environment);
        form->show();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return *form;
    }

    // Gives null when no component has this name and type, and most callers dereference the result
    // at once. A renamed component therefore crashes the test instead of failing an expectation.
    template <typename T> T* child(const char* name) const
    {
        return form->findChild<T*>(QString::fromUtf8(name));
    }

    // Reads the names in the order of the model. Rows filtered out are missing from the model
    // itself, so there is no need to ask the view which rows it hides.
    QStringList visibleNames() const
    {
        QStringList names;
        auto* model = child<QTableView>("sg")->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, 1).data().toString();
        return names;
    }

    // Toggles the box with the space bar, so no pixel position is needed. The key acts on the
    // current cell, which is why the index and the focus are set first.
    void clickBox(int row)
    {
        auto* sg = child<QTableView>("sg");
        const QModelIndex index = sg->model()->index(row, 0);
        sg->setCurrentIndex(index);
        sg->setFocus();
        QTest::keyClick(sg, Qt::Key_Space);
    }

    Sandbox sandbox;
    std::shared_ptr<ScriptedMessages> messages = std::make_shared<ScriptedMessages>();
    QStringList started;
    // ShellExecute reports success with a value above 32, so 42 stands for a start that worked.
    int shellResult = 42;
    // Declared last and therefore destroyed first, while the members its callbacks refer to still
    // exist.
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, WindowBeforeShowingHasItsComponentsAndOneEmptyRow)
{
    // The window is never shown, so the check behind the first showing does not run and the list
    // still has its single empty row.
    TMainForm window(testEnvironment(sandbox, messages, started, [this] { return shellResult; }));

    for (const char* name :
         {"pnlMain", "pc1", "TabSheet1", "sg", "JELPanel1", "UpdateBtn", "chkHideNonUpdateable", "chkMarkAll",
          "TabSheet2", "Label3", "Label4", "Label5", "Memo1", "ProgressBar1", "PB2"})
        EXPECT_NE(window.findChild<QWidget*>(QString::fromUtf8(name)), nullptr) << name;
    EXPECT_EQ(window.size(), QSize(503, 363));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.findChild<QStackedWidget*>("pc1")->currentWidget()->objectName(),
              QStringLiteral("TabSheet1"));
    EXPECT_TRUE(window.findChild<QCheckBox*>("chkHideNonUpdateable")->isChecked());
    EXPECT_TRUE(window.findChild<QCheckBox*>("chkMarkAll")->isChecked());

    auto* model = window.findChild<QTableView*>("sg")->model();
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->columnCount(), 5);
    const QStringList header = {"", "Datei", "akt. Version", "Version im Web", "Update"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), header[column]);
    EXPECT_EQ(window.findChild<QLabel*>("Label4")->text(), QStringLiteral("aktuelle Datei :"));
}

// Calls the two transfer handlers directly, without a server. Sizes of 3 GiB (3221225472 bytes) do
// not fit into the int values of a progress bar, so the test compares the filled share and leaves
// the scale of the bar open.
TEST_F(MainFormTest, FileProgressShowsTrueKilobytesAndKeepsTheBarInRange)
{
    TMainForm window(testEnvironment(sandbox, messages, started, [this] { return shellResult; }));
    auto* bar = window.findChild<QProgressBar*>("PB2");
    auto* label = window.findChild<QLabel*>("Label4");
    constexpr qint64 kGiB = qint64(1) << 30;
    // Marks the unused half of a step. It cannot be 0, because a begin of 0 is a real case here: a
    // transfer whose size is not announced.
    constexpr qint64 kNone = -1;
    // Each step announces a transfer (begin) or reports the bytes received so far (work).
    struct Step
    {
        qint64 begin;
        qint64 work;
        const char* label;
        double filled; // share of the bar that shows as filled
        bool barHasRange;
    };
    // Kilobytes are bytes / 1024 rounded down: 1000000 gives 976 and 2500000 gives 2441, while the
    // bar shows 1000000 / 2500000 = 0.4. The 1000-byte file shows that the bar does not follow the
    // rounded label: at 500 bytes the text still says 0 kB, yet the bar is half full.
    const Step steps[] = {
        {3 * kGiB, kNone, "aktuelle Datei : 0 kB von 3145728 kB empfangen", 0.0, true},
        {kNone, 3 * kGiB / 2, "aktuelle Datei : 1572864 kB von 3145728 kB empfangen", 0.5, true},
        {kNone, 3 * kGiB, "aktuelle Datei : 3145728 kB von 3145728 kB empfangen", 1.0, true},
        // the next file starts again at 0
        {2500000, kNone, "aktuelle Datei : 0 kB von 2441 kB empfangen", 0.0, true},
        {kNone, 1000000, "aktuelle Datei : 976 kB von 2441 kB empfangen", 0.4, true},
        {1000, kNone, "aktuelle Datei : 0 kB von 0 kB empfangen", 0.0, true},
        {kNone, 500, "aktuelle Datei : 0 kB von 0 kB empfangen", 0.5, true},
        {kNone, 1000, "aktuelle Datei : 0 kB von 0 kB empfangen", 1.0, true},
        // no size announced: the bar has no range, the received kilobytes still count
        {0, kNone, "aktuelle Datei : 0 kB von 0 kB empfangen", 0.0, false},
        {kNone, 5000, "aktuelle Datei : 4 kB von 0 kB empfangen", 0.0, false},
    };
    for (const Step& step : steps) {
        // The byte count of the step, printed with a failed expectation to show which row of the
        // table it came from.
        const qint64 at = step.begin != kNone ? step.begin : step.work;
        if (step.begin != kNone)
            window.HTTP1WorkBegin(nullptr, 0, step.begin);
        else
            window.HTTP1Work(nullptr, 0, step.work);
        EXPECT_EQ(label->text(), QString::fromUtf8(step.label)) << at;
        EXPECT_EQ(bar->minimum(), 0) << at;
        // With minimum and maximum both 0 a QProgressBar shows a busy indicator. Skipping the rest
        // also avoids dividing by that 0.
        if (!step.barHasRange) {
            EXPECT_EQ(bar->maximum(), 0) << at;
            continue;
        }
        ASSERT_GT(bar->maximum(), 0) << at;
        EXPECT_DOUBLE_EQ(double(bar->value()) / bar->maximum(), step.filled) << at;
    }
}

TEST_F(MainFormTest, ShowingListsOfferedFilesAndEnablesTheButton)
{
    writeStandardInstallation();
    open();
    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("ZUB-Belegix Onlineupdate 32Bit (") +
                                       QString() /* the test program carries no version resource */ +
                                       QStringLiteral(") - © ") +
                                       QString::fromUtf8(updater::defaults::kVendorName));
    EXPECT_EQ(visibleNames(), (QStringList{"Kunden.dll", "zub_belegix.exe"}));
    auto* model = child<QTableView>("sg")->model();
    // Row 0 is Kunden.dll, which has no entry in the settings, so its installed version is shown
    // as question marks.
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("???"));
    EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("1.5.1.6"));
    EXPECT_EQ(model->index(1, 4).data().toString(), QStringLiteral(" Ja"));
    EXPECT_FALSE(model->index(1, 4).data(Qt::DecorationRole).isNull());
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(child<QAbstractButton>("UpdateBtn")->isEnabled());
    // writeStandardInstallation() writes no [UPDATE] section, so these keys were added by the
    // window when it started.
    EXPECT_TRUE(sandbox.settings().contains(
        "[UPDATE]\r\nPROXY_PORT=3128\r\nPROXY_IP=\r\nPROXY_USER=\r\nPROXY_PASS=\r\n"));

    // Hiding off shows the file without update behind the offered ones.
    child<QCheckBox>("chkHideNonUpdateable")->click();
    // alt.dll would come first by name, but it stands last because files with an update are listed
    // before those without.
    EXPECT_EQ(visibleNames(), (QStringList{"Kunden.dll", "zub_belegix.exe", "alt.dll"}));
    // No check state at all means that the row has no box, which differs from an unticked one.
    EXPECT_FALSE(model->index(2, 0).data(Qt::CheckStateRole).isValid());
}

TEST_F(MainFormTest, ButtonFollowsTheBoxesButNotMarkAll)
{
    writeStandardInstallation();
    open();
    auto* button = child<QAbstractButton>("UpdateBtn");
    // Two files are offered and both start ticked. Clearing one leaves the other, so the button
    // stays enabled until the second is cleared as well.
    clickBox(0);
    EXPECT_TRUE(button->isEnabled());
    clickBox(1);
    EXPECT_FALSE(button->isEnabled());
    clickBox(1);
    EXPECT_TRUE(button->isEnabled());

    // Mark all clears and checks every box but leaves the button as it is.
    auto* markAll = child<QCheckBox>("chkMarkAll");
    markAll->click();
    EXPECT_TRUE(button->isEnabled());
    auto* model = child<QTableView>("sg")->model();
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Mark all left every box clear with the button enabled. Ticking and clearing one box by hand
    // makes the window judge the button again, and now it is disabled.
    clickBox(0);
    clickBox(0); // all clear by hand: disabled
    EXPECT_FALSE(button->isEnabled());
    // The reverse case: the boxes are ticked again, yet the button stays disabled because mark all
    // does not touch it.
    markAll->click();
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(MainFormTest, BoxesFollowEveryChangeOfTheirStateNotOnlyClicks)
{
    writeStandardInstallation();
    open();
    auto* hide = child<QCheckBox>("chkHideNonUpdateable");
    auto* markAll = child<QCheckBox>("chkMarkAll");
    // Uses the action that assistive software triggers, so no mouse or key event is involved. The
    // ASSERT leaves only the lambda, which is allowed because it returns nothing.
    auto toggle = [](QWidget* box) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    auto* model = child<QTableView>("sg")->model();
    auto checkStates = [model] {
        return QList<int>{model->index(0, 0).data(Qt::CheckStateRole).toInt(),
                          model->index(1, 0).data(Qt::CheckStateRole).toInt()};
    };

    // A screen reader or voice control unticks "Ohne Update ausblenden": the row without update shows.
    toggle(hide);
    EXPECT_FALSE(hide->isChecked());
    EXPECT_EQ(visibleNames(), (QStringList{"Kunden.dll", "zub_belegix.exe", "alt.dll"}));
    // setChecked() emits toggled() but not clicked(), so a handler connected to clicked() alone
    // would miss this change.
    hide->setChecked(true);
    EXPECT_EQ(visibleNames(), (QStringList{"Kunden.dll", "zub_belegix.exe"}));

    toggle(markAll);
    EXPECT_EQ(checkStates(), (QList<int>{Qt::Unchecked, Qt::Unchecked}));
    markAll->setChecked(true);
    EXPECT_EQ(checkStates(), (QList<int>{Qt::Checked, Qt::Checked}));
}

TEST_F(MainFormTest, ListAndHeaderHaveTheirColoursAndFonts)
{
    writeStandardInstallation();
    open();
    auto* sg = child<QTableView>("sg");
    auto* model = sg->model();
    // Selection and current cell are put on different cells, so that each look can be checked
    // without the other.
    const QModelIndex selected = model->index(1, 3);
    const QModelIndex active = model->index(0, 1);
    sg->selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell and leaves the selection made in the line above as it is.
    sg->selectionModel()->setCurrentIndex(active, QItemSelectionModel::NoUpdate);
    sg->clearFocus(); // no focus frame in the pictures

    auto cellPicture = [sg](const QModelIndex& index) {
        // visualRect() is given in viewport coordinates, so the picture has to be taken from the
        // viewport and not from the whole view.
        return sg->viewport()->grab(sg->visualRect(index)).toImage();
    };
    // A pixel of the cell's background: right of the text, half-way down.
    auto background = [](const QImage& cell) { return cell.pixelColor(cell.width() - 4, cell.height() / 2); };
    // Counts the pixels that satisfy the predicate. The exact shapes of the letters differ between
    // systems, so the test compares amounts of ink instead of whole pictures.
    auto count = [](const QImage& cell, auto predicate) {
        int n = 0;
        for (int y = 0; y < cell.height(); ++y)
            for (int x = 0; x < cell.width(); ++x)
                n += predicate(cell.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    auto dark = [](const QColor& c) { return c.lightness() < 128; };

    // Selection: blue with white text.
    const QImage selectedCell = cellPicture(selected);
    EXPECT_EQ(background(selectedCell), QColor(0x26A0DA));
    EXPECT_GT(count(selectedCell, [](const QColor& c) { return c == QColor(Qt::white); }), 0);

    // Active cell: its own grey, bold text (more ink than the same text drawn plainly).
    const QImage activeCell = cellPicture(active);
    EXPECT_EQ(background(activeCell), QColor(0xF5F6F7));
    const int boldInk = count(activeCell, dark);
    // Moves the current cell one row down, so the same text in the same cell can be drawn once
    // more in plain type.
    sg->selectionModel()->setCurrentIndex(model->index(1, 1), QItemSelectionModel::NoUpdate);
    const QImage plainCell = cellPicture(active);
    EXPECT_EQ(background(plainCell), QColor(Qt::white));
    // Bold has to give over a fifth more dark pixels: with 100 in the plain picture, more than 120
    // are needed.
    EXPECT_GT(boldInk, count(plainCell, dark) * 6 / 5);

    // Grid lines along the right and bottom edge of a cell, the border around the list.
    const QImage viewport = sg->viewport()->grab().toImage();
    const QRect cell = sg->visualRect(model->index(0, 2));
    // QRect::right() and bottom() name the last pixel inside the cell, so the grid line lies one
    // pixel further out.
    EXPECT_EQ(viewport.pixelColor(cell.right() + 1, cell.center().y()), QColor(0xDADBDC));
    EXPECT_EQ(viewport.pixelColor(cell.center().x(), cell.bottom() + 1), QColor(0xDADBDC));
    // Taken from the whole view this time, because the border lies outside the viewport.
    const QImage list = sg->grab().toImage();
    EXPECT_EQ(list.pixelColor(0, list.height() / 2), QColor(0xE2E3E4));
    EXPECT_EQ(list.pixelColor(list.width() / 2, list.height() - 1), QColor(0xE2E3E4));

    // The header row: white smoke, bold, grid lines between its cells.
    QHeaderView* header = sg->horizontalHeader();
    const QImage headerPicture = header->grab().toImage();
    EXPECT_EQ(headerPicture.pixelColor(header->sectionViewportPosition(0) + 3, 3), QColor(0xF5F5F5));
    // One pixel before the start of section 1 is the last column of section 0, where the line
    // between the two is drawn.
    EXPECT_EQ(headerPicture.pixelColor(header->sectionViewportPosition(1) - 1, 10), QColor(0xDADBDC));
    EXPECT_TRUE(header->font().bold());

    // The header panel's caption and status bar: Segoe UI, 11 pixels.
    auto* pnlMain = child<TJELInfoPanel>("pnlMain");
    for (const QFont& font : {pnlMain->CaptionFont(), pnlMain->StatusBarFont()}) {
        EXPECT_EQ(font.family(), QStringLiteral("Segoe UI"));
        EXPECT_EQ(font.pixelSize(), 11);
    }
}

TEST_F(MainFormTest, NothingNewerSaysSoAndCloses)
{
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
    // Starts as true, so the expectation below can hold only if the box appeared and the button
    // was disabled at that moment.
    bool buttonEnabledAtMessage = true;
    messages->onBox = [&](const ScriptedMessages::Box&) {
        buttonEnabledAtMessage = child<QAbstractButton>("UpdateBtn")->isEnabled();
    };
    open();
    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].kind, QStringLiteral("information"));
    EXPECT_EQ(messages->boxes[0].text, QStringLiteral("Zurzeit kein Update verfügbar!"));
    EXPECT_FALSE(buttonEnabledAtMessage);
    EXPECT_FALSE(form->isVisible());
}

// No catalogue is written and fetching is not switched on, so there is nothing to list. The window
// closes without a box, unlike with a catalogue that exists but cannot be read.
TEST_F(MainFormTest, MissingCatalogueClosesWithoutAWord)
{
    open();
    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, RefusedSettingsWriteIsShownAndNothingCanStart)
{
    // The settings file is deliberately not created. The window is expected to report that it
    // cannot write ZUB15.cfg, and to keep the button disabled.
    sandbox.writeCatalogue("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    open();
    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(messages->boxes[0].text.endsWith(QStringLiteral("ZUB15.cfg kann nicht geschrieben werden")));
    EXPECT_FALSE(child<QAbstractButton>("UpdateBtn")->isEnabled());
}

TEST_F(MainFormTest, UnreadableFilesAreShownAsErrorsNamingThem)
{
    // A catalogue in UTF-16 without byte-order mark is no "nothing to do".
    const QString catalogueText = QStringLiteral("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");
    // utf16() delivers units of two bytes, so the length in bytes is twice size(). Each ASCII
    // character then carries a zero byte, which is why the content is not taken for text.
    sandbox.writeCatalogue(
        QByteArray(reinterpret_cast<const char*>(catalogueText.utf16()), catalogueText.size() * 2));
    open();
    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(messages->boxes[0].text.startsWith(
        QStringLiteral("Die Datei %1zub_zev15.ini kann nicht gelesen werden: Sie enthält keinen Text")
            .arg(sandbox.catalogueFolder())))
        << messages->boxes[0].text.toStdString();
    EXPECT_FALSE(child<QAbstractButton>("UpdateBtn")->isEnabled());

    // A folder in the place of ZUB15.cfg cannot be read; it is not a refused write.
    sandbox.writeCatalogue(catalogueText.toUtf8());
    QDir().mkpath(sandbox.updaterFolder() + "ZUB15.cfg");
    // The list still holds the box of the first window, which would spoil the count after the
    // second open().
    messages->boxes.clear();
    open();
    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(
        messages->boxes[0].text,
        QStringLiteral("Die Datei %1ZUB15.cfg kann nicht gelesen werden: Dort liegt keine Datei, sondern "
                       "ein Ordner, eine Pipe oder ein Gerät.")
            .arg(sandbox.updaterFolder()));
    EXPECT_FALSE(child<QAbstractButton>("UpdateBtn")->isEnabled());
}

// Reads list, button and check box through the interface that screen readers use. The positions
// follow the sorted list: row 0 is Kunden.dll and row 1 is zub_belegix.exe.
TEST_F(MainFormTest, ListAndControlsAreAccessible)
{
    writeStandardInstallation();
    open();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(child<QTableView>("sg"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->columnCount(), 5);
    EXPECT_EQ(table->tableInterface()->rowCount(), 2);
    EXPECT_EQ(table->tableInterface()->columnDescription(1), QStringLiteral("Datei"));
    QAccessibleInterface* name = table->tableInterface()->cellAt(1, 1);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(QAccessible::Name), QStringLiteral("zub_belegix.exe"));
    QAccessibleInterface* box = table->tableInterface()->cellAt(0, 0);
    ASSERT_NE(box, nullptr);
    // A tick box drawn in a cell has to be announced as one, so both the ability to be ticked and
    // the current tick are checked.
    EXPECT_TRUE(box->state().checkable);
    EXPECT_TRUE(box->state().checked);

    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(child<QAbstractButton>("UpdateBtn"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Update starten"));
    QAccessibleInterface* markAll = QAccessible::queryAccessibleInterface(child<QCheckBox>("chkMarkAll"));
    EXPECT_EQ(markAll->text(QAccessible::Name), QStringLiteral("Alle markieren"));
}

TEST_F(MainFormTest, RestartStartsTheMainProgramFromTheUpdaterFolderWithoutParameters)
{
    MainFormEnvironment environment = testEnvironment(sandbox, messages, started, [] { return 42; });
    QStringList calls;
    // Replaces the recorder of testEnvironment(), which drops the parameters. This has to happen
    // before the window is constructed from the environment.
    environment.shellExecute = [&calls](const QString& file, const QString& parameters,
                                        const QString& folder) {
        calls << QStringList{file, parameters, folder}.join(u'|');
        return 42;
    };
    TMainForm window(environment);
    window.Restart_ZUB();
    // The two adjacent bars enclose the empty parameter string, so the record reads file, nothing,
    // folder.
    EXPECT_EQ(calls, QStringList{sandbox.updaterFolder() + "zub_belegix.exe||" + sandbox.updaterFolder()});
    EXPECT_TRUE(messages->boxes.empty());
}

TEST_F(MainFormTest, ListSortsFileNamesWithoutRegardToCase)
{
    // The names mix upper and lower case on purpose. A comparison by character code would give
    // Alpha, Gamma, beta, zeta, because capital letters come before small ones.
    sandbox.writeCatalogue(
        "[MAIN]\r\nFILE1=beta.dll\r\nFILE2=Alpha.dll\r\nFILE3=zeta.dll\r\nFILE4=Gamma.dll\r\n"
        "[FILE1]\r\nVERSION=1\r\n[FILE2]\r\nVERSION=1\r\n[FILE3]\r\nVERSION=1\r\n"
        "[FILE4]\r\nVERSION=1\r\n");
    // With empty settings no file has an installed version, so all four are offered and appear in
    // the list.
    sandbox.writeSettings("");
    open();
    EXPECT_EQ(visibleNames(), (QStringList{"Alpha.dll", "beta.dll", "Gamma.dll", "zeta.dll"}));
}

TEST_F(MainFormTest, FailedStartIsExplainedInABoxProblem)
{
    writeStandardInstallation();
    open();
    // All these codes are 32 or less, the range in which ShellExecute reports failure. 0, 2 and 3
    // have texts of their own, while 26, 31 and -1 fall back to the general text with the number
    // added.
    const std::pair<int, const char*> cases[] = {
        {2, "Datei wurde nicht gefunden."},
        {3, "Verzeichnis wurde nicht gefunden."},
        {26, "Unbekannter Fehler Code :26"},
        {31, "Unbekannter Fehler Code :31"},
        {-1, "Unbekannter Fehler Code :-1"},
        {0, "Zu wenig Speicher, ausführbare Datei war zerstört, Relokationswerte waren ungültig"}};
    for (const auto& [code, text] : cases) {
        messages->boxes.clear();
        // The open window picks up the new code at its next start attempt, so one window serves
        // all cases.
        shellResult = code;
        form->Restart_ZUB();
        ASSERT_EQ(messages->boxes.size(), 1u) << code;
        EXPECT_EQ(messages->boxes[0].caption, QStringLiteral("Problem"));
        EXPECT_EQ(messages->boxes[0].text, QString::fromUtf8(text));
    }
}

} // namespace
