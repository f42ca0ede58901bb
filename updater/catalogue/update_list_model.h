#pragma once

#include "updater/catalogue/deliveries.h"
#include "updater/catalogue/expected_content.h"
#include "updater/catalogue/rollout_turn.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

namespace updater {

// One catalogue file in the update list.
struct UpdateRow
{
    QString name;             // column 1: file name as the catalogue gives it
    QString installed;        // column 2: installed version text, or "???"
    QString offered;          // column 3: version text the catalogue offers
    QString verdict;          // column 4: " Ja" or " Nein" (empty until compared)
    int imageIndex = -1;      // column 4: image of the window's image list, -1 none
    bool hasCheckBox = false; // column 0: only offered files have a check box
    bool checked = false;
    // The offered release was taken back on this seat (release_holds.h): offered, but not ticked.
    bool held = false;
    int catalogueNumber = 0;    // n of the catalogue entry FILE<n>; 0 for the initial empty row
    ExpectedContent expected{}; // what the catalogue says about the file's bytes
    Deliveries deliveries{};    // patches and a compressed file the catalogue offers beside the file
    RolloutStages stages{};     // the stages in which the release reaches the seats (rollout_turn.h)
    // This seat's turn in those stages: a deferred row is not installed unattended. The window
    // ticks a waiting row all the same (asking is choosing) and leaves a halted one unticked.
    RolloutTurn turn{};
};

// The update list: five columns (check box, "Datei", "akt. Version", "Version im Web", "Update").
// Rows keep their texts, image and check state together when sorted. Hidden rows always lie behind
// the visible ones, so the model shows the visible rows as rows 0..rowCount()-1 and keeps the
// hidden ones after them (allRows()).
class UpdateListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        CheckColumn = 0,
        NameColumn = 1,
        InstalledColumn = 2,
        OfferedColumn = 3,
        VerdictColumn = 4
    };
    static constexpr int kColumnCount = 5;
    enum class SortStyle { Alphabetic, AlphabeticNoCase };

    explicit UpdateListModel(QObject* parent = nullptr);

    // Hooks through which the window answers the list's questions (editable cell, alignment, sort
    // style) and provides the images of its image list.
    std::function<bool(int row, int column)> canEditCell;
    std::function<Qt::Alignment(int row, int column)> cellAlignment;
    std::function<SortStyle(int column)> sortStyle;
    std::function<QVariant(int imageIndex)> image;

    // Fills the list from a catalogue entry: the first entry takes the initial empty row, every
    // further one appends a row.
    void addCatalogueEntry(int catalogueNumber, const QString& name, const QString& offered,
                           const ExpectedContent& expected = {}, const Deliveries& deliveries = {},
                           const RolloutStages& stages = {});
    // Sets the compare result of a row (index into allRows()).
    // A held row keeps its check box but starts unticked.
    void setVerdict(int row, const QString& installed, bool offered, int imageIndex, bool held = false);
    // Sets this seat's turn in the release's stages (row: index into allRows()). A halted release
    // of an offered row starts unticked.
    void setTurn(int row, const RolloutTurn& turn);

    const std::vector<UpdateRow>& allRows() const { return m_rows; }
    int visibleRowCount() const { return m_visibleCount; }
    const UpdateRow& visibleRow(int row) const { return m_rows.at(size_t(row)); }

    // Shows all rows, sorts by column 4 then column 1 (ascending), then hides the rows without a
    // check box when asked to.
    void applyFilter(bool hideRowsWithoutCheckBox);
    // Checks or clears the boxes of all visible rows; not a click, so checkBoxClicked is not emitted.
    void setAllChecked(bool checked);
    // Whether any visible row has a checked box.
    bool anyVisibleChecked() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // The user toggled the box of a visible row.
    void checkBoxClicked(int column, int row, bool checked);

private:
    int compareTexts(int column, const QString& a, const QString& b) const;

    std::vector<UpdateRow> m_rows;
    int m_visibleCount = 0;
    QStringList m_header;
};

} // namespace updater
