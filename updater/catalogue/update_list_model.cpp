/*
 * Holds the update list in one vector whose first m_visibleCount rows are what views see; the rest
 * are hidden but kept. Catalogue entries fill the rows, setVerdict and then setTurn set their
 * state, and applyFilter sorts them and moves the border between visible and hidden. Row numbers
 * passed to the setters index the whole vector, so they hold only until the next applyFilter. The
 * hooks given by the window count rows from 1, with 0 for the header.
 */
#include "updater/catalogue/update_list_model.h"

#include <algorithm>

namespace updater {

// The list starts with one visible empty row, which the first catalogue entry fills. The header
// gets one empty text per column, so setHeaderData and headerData can index it at once.
UpdateListModel::UpdateListModel(QObject* parent)
    : QAbstractTableModel(parent), m_rows(1), m_visibleCount(1), m_header(kColumnCount)
{}

void UpdateListModel::addCatalogueEntry(int catalogueNumber, const QString& name, const QString& offered,
                                        const ExpectedContent& expected, const Deliveries& deliveries,
                                        const RolloutStages& stages)
{
    // A single row without a name is the initial empty one. It is filled in place, so views get a
    // data change and no insertion.
    if (m_rows.size() == 1 && m_rows.front().name.isEmpty()) {
        UpdateRow& first = m_rows.front();
        first.name = name;
        first.offered = offered;
        first.catalogueNumber = catalogueNumber;
        first.expected = expected;
        first.deliveries = deliveries;
        first.stages = stages;
        Q_EMIT dataChanged(index(0, 0), index(0, kColumnCount - 1));
        return;
    }
    // New rows are visible; hidden rows (if any) stay behind them.
    const int row = m_visibleCount;
    beginInsertRows({}, row, row);
    UpdateRow added;
    added.name = name;
    added.offered = offered;
    added.catalogueNumber = catalogueNumber;
    added.expected = expected;
    added.deliveries = deliveries;
    added.stages = stages;
    m_rows.push_back(std::move(added));
    // Moves the new last row to the end of the visible ones and keeps the hidden rows in order.
    // With 3 visible and 2 hidden rows it goes from index 5 to 3, and the hidden ones shift from 3
    // and 4 to 4 and 5.
    std::rotate(m_rows.begin() + row, m_rows.end() - 1, m_rows.end());
    ++m_visibleCount;
    endInsertRows();
}

// Sets the tick afresh on each call, dropping a user's choice and the clearing done by setTurn for
// a halted release, so setTurn has to come after it. A row outside the vector makes at() throw.
void UpdateListModel::setVerdict(int row, const QString& installed, bool offered, int imageIndex, bool held)
{
    UpdateRow& r = m_rows.at(size_t(row));
    r.installed = installed;
    r.hasCheckBox = offered;
    r.held = offered && held;
    r.checked = offered && !held;
    // The texts are also sort keys: " Ja" comes before " Nein", which puts offered rows first in
    // applyFilter.
    r.verdict = offered ? QStringLiteral(" Ja") : QStringLiteral(" Nein");
    r.imageIndex = imageIndex;
    // Hidden rows have no index in the model, so there is nothing to announce for them.
    if (row < m_visibleCount)
        Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void UpdateListModel::setTurn(int row, const RolloutTurn& turn)
{
    UpdateRow& r = m_rows.at(size_t(row));
    r.turn = turn;
    // Only a halted turn touches the tick. A later turn that is Now or Waiting does not bring it
    // back.
    if (turn.state == RolloutTurn::State::Halted)
        r.checked = false;
    if (row < m_visibleCount)
        Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

// Without the sortStyle hook the comparison is case-sensitive, so "Zeta" comes before "alpha".
int UpdateListModel::compareTexts(int column, const QString& a, const QString& b) const
{
    const SortStyle style = sortStyle ? sortStyle(column) : SortStyle::Alphabetic;
    return QString::compare(a, b,
                            style == SortStyle::AlphabeticNoCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

void UpdateListModel::applyFilter(bool hideRowsWithoutCheckBox)
{
    // A reset is used because rows may both move and appear or vanish; views drop their indexes
    // and selection.
    beginResetModel();
    std::stable_sort(m_rows.begin(), m_rows.end(), [this](const UpdateRow& a, const UpdateRow& b) {
        if (const int byVerdict = compareTexts(VerdictColumn, a.verdict, b.verdict); byVerdict != 0)
            return byVerdict < 0;
        return compareTexts(NameColumn, a.name, b.name) < 0;
    });
    if (hideRowsWithoutCheckBox) {
        // The partition is stable, so both parts stay sorted. Rows A (box), B (none), C (box)
        // become A, C, B with a visible count of 2.
        const auto firstHidden = std::stable_partition(m_rows.begin(), m_rows.end(),
                                                       [](const UpdateRow& r) { return r.hasCheckBox; });
        m_visibleCount = int(firstHidden - m_rows.begin());
    } else {
        m_visibleCount = int(m_rows.size());
    }
    endResetModel();
}

// Looks only at the check box, so held and halted rows are ticked as well when they have one.
void UpdateListModel::setAllChecked(bool checked)
{
    for (int row = 0; row < m_visibleCount; ++row) {
        if (m_rows[size_t(row)].hasCheckBox)
            m_rows[size_t(row)].checked = checked;
    }
    // With no visible row the last index would be row -1, so nothing is announced.
    if (m_visibleCount > 0)
        Q_EMIT dataChanged(index(0, CheckColumn), index(m_visibleCount - 1, CheckColumn),
                           {Qt::CheckStateRole});
}

bool UpdateListModel::anyVisibleChecked() const
{
    return std::any_of(m_rows.begin(), m_rows.begin() + m_visibleCount,
                       [](const UpdateRow& r) { return r.hasCheckBox && r.checked; });
}

int UpdateListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_visibleCount;
}

int UpdateListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant UpdateListModel::data(const QModelIndex& index, int role) const
{
    // Compares with the visible count and not the vector's size, so an outdated index cannot show
    // a hidden row.
    if (!index.isValid() || index.row() >= m_visibleCount)
        return {};
    const UpdateRow& r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case NameColumn:
            return r.name;
        case InstalledColumn:
            return r.installed;
        case OfferedColumn:
            return r.offered;
        case VerdictColumn:
            return r.verdict;
        default:
            return {};
        }
    case Qt::CheckStateRole:
        if (index.column() == CheckColumn && r.hasCheckBox)
            return r.checked ? Qt::Checked : Qt::Unchecked;
        // An empty value makes views draw no box at all, where Unchecked would draw an empty one.
        return {};
    case Qt::DecorationRole:
        if (index.column() == VerdictColumn && r.imageIndex >= 0 && image)
            return image(r.imageIndex);
        return {};
    case Qt::TextAlignmentRole: {
        const Qt::Alignment alignment = cellAlignment ? cellAlignment(index.row() + 1, index.column())
                                                      : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(alignment);
    }
    default:
        return {};
    }
}

// Asks flags() first, so the canEditCell hook also governs changes made from code through this
// method. Views hear of the change before checkBoxClicked goes out, which counts rows from 1:
// model row 0 is reported as 1.
bool UpdateListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_visibleCount || role != Qt::CheckStateRole ||
        !(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    UpdateRow& r = m_rows[size_t(index.row())];
    r.checked = value.value<Qt::CheckState>() == Qt::Checked;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    Q_EMIT checkBoxClicked(index.column(), index.row() + 1, r.checked);
    return true;
}

QVariant UpdateListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_header.at(section);
    if (role == Qt::TextAlignmentRole && cellAlignment)
        return QVariant::fromValue(cellAlignment(0, section));
    return {};
}

// Texts are accepted under EditRole alone and come back from headerData under the display and
// accessibility roles.
bool UpdateListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount || role != Qt::EditRole)
        return false;
    m_header[section] = value.toString();
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags UpdateListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_visibleCount)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without the canEditCell hook no box can be toggled through the view; setAllChecked still
    // works, as it does not ask here.
    const bool editable = canEditCell ? canEditCell(index.row() + 1, index.column()) : false;
    if (editable && index.column() == CheckColumn && m_rows[size_t(index.row())].hasCheckBox)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

} // namespace updater
