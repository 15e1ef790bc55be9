// The conference grid: the second screen of the setup editor. Ten
// conferences to a page, one row each (screen rows 7 to 16), six editable
// columns:
//
//   column  field              cell at column  shown as
//   1       purgeMarked        29              "Yes" / "No "
//   2       deleteBlocked      38              "Yes" / "No "
//   3       deleteDuplicates   47              "Yes" / "No "
//   4       deleteOld          56              "Yes" / "No "
//   5       daysToKeep         64              decimal, right-aligned in 5
//   6       lastNumberChecked  73              decimal, right-aligned in 5
//
// Each row starts with the conference cell at column 3: the conference number
// right-aligned in 3, " - ", and the CONFDESC.DAT name padded or cut to 16.
// The names are read from CONFDESC.DAT for every page drawn, not kept.
//
// The current entry is gridPage * 10 + gridRow. Changes stay in the
// conference table until runSetup writes it on save. Lowering daysToKeep, by
// typing or by F4, clears the conference's old-check date, so that the next
// run checks its old messages again.
//
// A CONFDESC.DAT without any record shows a note in place of the rows; only
// F10 (save: the header alone) and the quit keys work then.
#pragma once

#include "setup/EditorScreen.h"

namespace vellox::setup {

enum class GridExit { save, quit, masterSettings };

// The grid's key loop, drawn and started at the editor's grid cursor (page
// 0, row 1, column 1 in a new editor). F10 saves, a confirmed quit quits;
// F2 leaves the grid for the master settings with the cursor kept, so that
// running the grid again after them goes on where it was.
GridExit runConferenceGrid(SetupEditor& editor);

// The frame, title, headers and key hints; no data.
void drawGridScreen(SetupEditor& editor);
// The rows of page 0..lastPage, the rows after the last conference cleared.
void drawGridPage(SetupEditor& editor, int page);
// One value cell of column 1..6 on grid row 1..10 of the page; the cursor is
// then parked at (78, 23).
void drawGridCell(SetupEditor& editor, int column, int row, int page, bool highlighted);
// The help page of a column, over the grid; returns after a key, every key
// waiting then being discarded too.
void showColumnHelp(SetupEditor& editor, int column);
// The inline editor of a number cell (column 5 or 6), started by Enter (the
// current value) or a digit (that digit). Returns the key that ended the
// editing, for the grid to act on; a discarding Esc returns ignoredKey.
EditorKey editNumberCell(SetupEditor& editor, int column, int row, int page, EditorKey firstKey);
// The F4 question on rows 21 to 23: copy the current cell's value to every
// conference? True for Y or y; Esc, N and n are no.
bool confirmSetGlobal(SetupEditor& editor, int column, int row, int page);

}  // namespace vellox::setup
