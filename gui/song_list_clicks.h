// SPDX-License-Identifier: MIT
#pragma once

class QAbstractItemView;

namespace gui {

/// Makes a right click on the list's empty space (below the rows, or right of the columns)
/// leave the selection as it is, so that the list menu still offers the selected row there.
/// A right click on a row still selects that row, and a left click anywhere behaves as
/// before. The list's viewport owns what this installs.
void KeepSelectionOnEmptyRightClick(QAbstractItemView& list);

} // namespace gui
