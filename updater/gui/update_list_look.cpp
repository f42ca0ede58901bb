/*
 * Styles the update list: a style sheet sets the colours of grid, selection, border and headers,
 * and a delegate paints the current cell differently from the rest of the selection.
 */
#include "updater/gui/update_list_look.h"

#include <QAbstractItemView>
#include <QColor>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

namespace updater::look {
namespace {

QString css(unsigned rgb)
{
    // name() gives "#rrggbb" with leading zeros, a form style sheets accept: 0xff becomes
    // "#0000ff".
    return QColor::fromRgb(rgb).name();
}

// Draws the current cell of its view as the active cell: its own background and a bold font,
// also while it lies inside the selection.
class ActiveCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
        if (!view || view->currentIndex() != index)
            return;
        // Without the selected state the style uses the background brush and the Text colour set
        // below; otherwise the selection colours would cover them.
        option->state &= ~QStyle::State_Selected;
        option->backgroundBrush = QColor::fromRgb(kActiveCellColor);
        option->font.setBold(true);
        option->palette.setColor(QPalette::Text, Qt::black);
    }
};

} // namespace

void applyUpdateListLook(QTableView* sg)
{
    sg->setFrameShape(QFrame::StyledPanel);
    sg->setStyleSheet(
        QStringLiteral("QTableView { gridline-color: %1; selection-background-color: %2;"
                       " selection-color: white; border: 1px solid %3; }"
                       "QHeaderView::section { background-color: %4; color: black; border: none;"
                       " border-right: 1px solid %1; border-bottom: 1px solid %1;"
                       " padding: 0px 2px; }")
            .arg(css(kGridLineColor), css(kSelectionColor), css(kBorderColor), css(kHeaderColor)));
    // A view does not own its delegate; with sg as parent it is deleted together with the view.
    sg->setItemDelegate(new ActiveCellDelegate(sg));
}

} // namespace updater::look
