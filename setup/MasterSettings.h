// The master settings: the first screen of the setup editor, the ten fields
// of the configuration header (the log level and delete mode of each
// function, and the two duplicate options), each with its help page.
#pragma once

#include "setup/EditorScreen.h"

namespace vellox::setup {

// Reads or builds the header, converts a version 2 or 3 file, runs the
// master settings screen and writes the header when it is left with F10 or
// F2. A confirmed quit ends the program (exit code 0), deleting a file that
// holds no record.
void editMasterSettings(SetupEditor& editor);

// The whole master settings screen, values unhighlighted; the cursor hidden.
void drawMasterScreen(SetupEditor& editor);
// The value of item 1..10 at column 60 of its row, in the current colours;
// a value outside the item's list draws nothing.
void drawMasterValue(SetupEditor& editor, int item);
// The help page of an item, over the master screen; returns after a key,
// every key waiting then being discarded too.
void showMasterHelp(SetupEditor& editor, int item);

}  // namespace vellox::setup
