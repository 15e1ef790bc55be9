// The setup editor: a full-screen editor of the configuration file on the
// 80 x 25 text screen, in two screens run in a fixed order.
//
//   runSetup            builds the conference table from CONFDESC.DAT, opens
//                       the configuration file (creating it in the current
//                       directory when it is found nowhere), runs the master
//                       settings screen, then the conference grid, and saves
//   editMasterSettings  the master settings screen: the ten fields of the
//                       header; F10 or F2 writes the header and returns,
//                       a confirmed quit ends the program
//   the conference grid (ConferenceGrid.h): the settings of every conference
//
// What is written when:
//   record 0 (the header)      when the master screen is left with F10 or F2
//   records 1..conferenceCount when the grid is left with F10; the file is
//                              then cut after the last of them
// A file the editor created and never wrote to is deleted again when the
// editor is left without saving.
//
// The editor ends the program: exit code 0 after a save or a quit, 1 when the
// console cannot switch to full-screen mode (nothing is touched) or the
// terminal hangs up (nothing more is written), and through fatalError when
// CONFDESC.DAT lists more conferences than the table holds or a file
// operation fails.
//
// Screen positions are (column, row) from (1, 1). Colours are the 16 console
// colours by number; on a monochrome display every coloured text is drawn in
// colour 7 except where a function says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup/ConfigFile.h"

namespace vellox::platform {
class Console;
}

namespace vellox::setup {

// The room of the conference table: one entry per CONFDESC.DAT record.
constexpr uint16_t conferenceCapacity = 1000;

// A key as the editor reads it: a plain character code, or the scan code of
// an extended key (one that the console delivers as 0 and a second code).
struct EditorKey {
    bool extended = false;
    int code = 0;

    bool plain(int c) const { return !extended && code == c; }
    bool scan(int c) const { return extended && code == c; }
};

// An extended key that nothing handles: what a discarded number edit leaves
// for the grid.
constexpr EditorKey ignoredKey{true, 0};

// The editor's state for one run of the program.
struct SetupEditor {
    explicit SetupEditor(SetupRun& r);

    SetupRun& run;
    // Entries 1..conferenceCount mirror configuration records 1..N; entry i
    // belongs to CONFDESC.DAT record i - 1. Entry 0 is unused.
    std::vector<ConferenceSettings> conferenceTable;
    uint16_t conferenceCount = 0;

    // The grid's cursor: page 0..lastPage(), row 1..10, column 1..6.
    int gridPage = 0;
    int gridRow = 1;
    int gridColumn = 1;

    int lastPage() const { return conferenceCount == 0 ? 0 : (conferenceCount - 1) / 10; }
    int currentEntry() const { return gridPage * 10 + gridRow; }
    ConferenceSettings& current() { return conferenceTable[currentEntry()]; }

    platform::Console& console();
    // The colour on a colour display, 7 on a monochrome one.
    int colour(int c) const;
    // The colour on a colour display, the given one on a monochrome one.
    int colourOr(int c, int monochrome) const;
};

// The editor; never returns.
[[noreturn]] void runSetup(SetupRun& run);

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
// "Do you really want to quit?" in a box on rows 22 to 24, cleared again
// afterwards. True for Y or y; Esc, N and n are no.
bool confirmQuit(SetupEditor& editor);

// ---- shared by both screens

// Reads one key. The stop character 3 with no keyboard left is a hang-up:
// the editor ends at once (hangUp).
EditorKey readEditorKey(SetupEditor& editor);
// Waits for a key and reads it, then reads and discards every key waiting
// after it: what closes a help page.
void swallowKeys(SetupEditor& editor);
// The terminal hung up: a created file that holds no record is deleted,
// nothing else is written, and the program ends with exit code 1 after a
// line saying so on the normal screen.
[[noreturn]] void hangUp(SetupEditor& editor);

// The frame lines of both screens, 79 characters (the separator 71, drawn
// from column 5): 4 spaces, corner, 69 x line, corner, 4 spaces.
std::string frameTopLine();
std::string frameMiddleLine();
std::string frameBottomLine();
// The bottom line of a help page: the frame's, with the note that Esc and a
// digit stand for F1 to F10 (many terminal programs keep the function keys
// for themselves).
std::string helpBottomLine();
std::string frameSeparatorLine();

}  // namespace vellox::setup
