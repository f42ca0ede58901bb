#pragma once

// The colours and fonts of the update list sg beyond what the form file holds: grid lines, the
// selection, the active cell, the border and the header row.
//
//   grid lines (cells and header)   #DADBDC
//   selected cells                  #26A0DA with white text
//   active cell (the current one)   #F5F6F7 with bold text; it keeps this look inside a selection,
//                                   so the selection colour shows on the other selected cells
//   border                          one pixel #E2E3E4 around the list
//   header row                      white smoke (#F5F5F5), black text in the list's bold font

class QTableView;

namespace updater::look {

inline constexpr unsigned kGridLineColor = 0xDADBDC;
inline constexpr unsigned kSelectionColor = 0x26A0DA;
inline constexpr unsigned kActiveCellColor = 0xF5F6F7;
inline constexpr unsigned kBorderColor = 0xE2E3E4;
inline constexpr unsigned kHeaderColor = 0xF5F5F5;

// Gives the list its colours, its header look and the delegate that draws the active cell.
void applyUpdateListLook(QTableView* sg);

} // namespace updater::look
