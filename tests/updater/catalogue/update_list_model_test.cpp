/*
 * Drives the list model the way a view and the update check would, and pins how rows are added,
 * sorted, hidden and ticked. The model keeps all rows in one sequence, of which rowCount and data
 * expose the visible front part. applyFilter reorders that sequence, so the tests call it before
 * they address a row by position. Catalogue number and tick must travel with their row through
 * each reordering.
 */
#include "updater/catalogue/update_list_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using updater::UpdateListModel;

namespace {

// A list as the update check leaves it: rows in catalogue order with their verdicts.
class UpdateListModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The model asks its owner through these two callbacks which cells accept edits and how a
        // column sorts. Here only the check box column is editable, and names sort without regard
        // to case.
        list.canEditCell = [](int, int column) { return column == UpdateListModel::CheckColumn; };
        list.sortStyle = [](int column) {
            return column == UpdateListModel::NameColumn ? UpdateListModel::SortStyle::AlphabeticNoCase
                                                         : UpdateListModel::SortStyle::Alphabetic;
        };
        // The numbers have gaps and the names are out of order, so a test can tell by the number
        // whether a row kept its catalogue entry when it moved.
        add(1, "zeta.dll", true);
        add(2, "Alpha.exe", false);
        add(4, "beta.dll", true);
        add(7, "alpha.dll", true);
        add(9, "Gamma.txt", false);
    }

    void add(int number, const char* name, bool offered)
    {
        list.addCatalogueEntry(number, QString::fromUtf8(name), QStringLiteral("1.0"));
        // The first entry reuses the initial empty row and later ones are appended, so in both
        // cases the new entry is the last row. For the first call that is row 0.
        const int row = int(list.allRows().size()) - 1;
        list.setVerdict(row, QStringLiteral("???"), offered, offered ? 1 : 0);
    }

    QStringList visibleNames() const
    {
        QStringList names;
        // rowCount counts the visible rows, so hidden ones do not show up here as they do in
        // allRows.
        for (int row = 0; row < list.rowCount(); ++row)
            names << list.data(list.index(row, UpdateListModel::NameColumn)).toString();
        return names;
    }

    Qt::CheckState checkState(int row) const
    {
        // A row without a check box yields an invalid value, which converts to Unchecked. To tell
        // a missing box from an unticked one, a test must ask isValid instead.
        return list.data(list.index(row, 0), Qt::CheckStateRole).value<Qt::CheckState>();
    }

    UpdateListModel list;
};

TEST_F(UpdateListModelTest, FirstEntryFillsTheInitialEmptyRow)
{
    UpdateListModel fresh;
    // A new model has one empty row, and the first entry fills it. Two entries therefore give two
    // rows, not three.
    EXPECT_EQ(fresh.rowCount(), 1);
    EXPECT_TRUE(fresh.data(fresh.index(0, 1)).toString().isEmpty());
    fresh.addCatalogueEntry(3, QStringLiteral("a.exe"), QStringLiteral("1.0"));
    fresh.addCatalogueEntry(5, QStringLiteral("b.exe"), QStringLiteral("2.0"));
    ASSERT_EQ(fresh.rowCount(), 2);
    EXPECT_EQ(fresh.allRows()[0].catalogueNumber, 3);
    EXPECT_EQ(fresh.allRows()[1].name, QStringLiteral("b.exe"));
    EXPECT_EQ(fresh.data(fresh.index(1, 3)).toString(), QStringLiteral("2.0"));
}

TEST_F(UpdateListModelTest, HidingShowsOnlyOfferedFilesSortedByNameWithoutCase)
{
    list.applyFilter(true);
    EXPECT_EQ(visibleNames(), (QStringList{"alpha.dll", "beta.dll", "zeta.dll"}));
    // Hidden rows stay behind the visible ones and keep their catalogue entry.
    ASSERT_EQ(list.allRows().size(), 5u);
    EXPECT_EQ(list.allRows()[3].name, QStringLiteral("Alpha.exe"));
    EXPECT_EQ(list.allRows()[3].catalogueNumber, 2);
}

TEST_F(UpdateListModelTest, WithoutHidingOfferedRowsComeFirstEachGroupByName)
{
    list.applyFilter(false);
    // By catalogue number the order 1, 2, 4, 7, 9 becomes 7, 4, 1 for the offered rows, followed
    // by 2, 9 for the others.
    EXPECT_EQ(visibleNames(), (QStringList{"alpha.dll", "beta.dll", "zeta.dll", "Alpha.exe", "Gamma.txt"}));
    EXPECT_EQ(list.data(list.index(0, 4)).toString(), QStringLiteral(" Ja"));
    EXPECT_EQ(list.data(list.index(4, 4)).toString(), QStringLiteral(" Nein"));
    EXPECT_EQ(list.allRows()[0].catalogueNumber, 7);
}

TEST_F(UpdateListModelTest, FilterKeepsCheckStatesWithTheirRows)
{
    list.applyFilter(true);
    // Offered rows start out ticked. Position 1 is beta.dll only after the filter has sorted the
    // list, and the rest of the test depends on this change being accepted.
    ASSERT_TRUE(list.setData(list.index(1, 0), Qt::Unchecked, Qt::CheckStateRole)); // beta.dll
    list.applyFilter(false);
    list.applyFilter(true);
    EXPECT_EQ(visibleNames().at(1), QStringLiteral("beta.dll"));
    EXPECT_EQ(checkState(0), Qt::Checked);
    EXPECT_EQ(checkState(1), Qt::Unchecked);
    EXPECT_EQ(checkState(2), Qt::Checked);
}

TEST_F(UpdateListModelTest, OnlyOfferedRowsHaveACheckBoxAndOnlyItIsEditable)
{
    list.applyFilter(false);
    EXPECT_TRUE(list.flags(list.index(0, 0)) & Qt::ItemIsUserCheckable);
    // Row 3 is Alpha.exe, the first row that is not offered. An invalid value makes a Qt view draw
    // no box at all, whereas Unchecked would draw an empty one.
    EXPECT_FALSE(list.data(list.index(3, 0), Qt::CheckStateRole).isValid());
    EXPECT_FALSE(list.flags(list.index(3, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(list.setData(list.index(3, 0), Qt::Checked, Qt::CheckStateRole));
    for (int column = 1; column < UpdateListModel::kColumnCount; ++column) {
        EXPECT_FALSE(list.flags(list.index(0, column)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
        EXPECT_FALSE(list.setData(list.index(0, column), QStringLiteral("x"), Qt::EditRole));
    }
}

TEST_F(UpdateListModelTest, ClickingABoxIsReportedMarkingAllIsNot)
{
    list.applyFilter(true);
    QSignalSpy clicks(&list, &UpdateListModel::checkBoxClicked);
    // Marking all changes the boxes without the signal, so whoever handles single clicks is not
    // called once for each row.
    list.setAllChecked(false);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(list.anyVisibleChecked());
    // Setting the state through setData is what a view does on a click, so this path does emit the
    // signal.
    list.setData(list.index(2, 0), Qt::Checked, Qt::CheckStateRole);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(1).toInt(), 3); // grid row: the header is row 0
    EXPECT_TRUE(list.anyVisibleChecked());
    list.setAllChecked(true);
    EXPECT_EQ(checkState(0), Qt::Checked);
    EXPECT_EQ(checkState(1), Qt::Checked);
}

} // namespace
