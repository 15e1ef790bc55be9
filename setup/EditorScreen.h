// What both screens of the setup editor (the master settings and the
// conference grid) are built on: the editor's state, the reading of keys,
// the hang-up and the end of the editor, the frame lines, and the quit
// question. Neither screen knows the other; the driver (SetupEditor.h) runs
// them in turn.
//
// Screen positions are (column, row) from (1, 1). Colours are the 16 console
// colours by number; on a monochrome display every coloured text is drawn in
// colour 7 except where a function says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// ---- keys and the end of the editor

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
// The configuration file holds no record: the editor created it and wrote
// nothing yet. It is closed and deleted, each step checked under its name.
// Nothing happens to a file that holds a record.
void deleteUnwrittenFile(SetupEditor& editor);
// The end of the editor: the terminal back in line mode, the normal
// attribute, the exit code.
[[noreturn]] void endEditor(SetupEditor& editor, int exitCode);

// ---- drawing

// CP437 box drawing.
namespace box {
constexpr char topLeft = '\xDA', topRight = '\xBF', bottomLeft = '\xC0', bottomRight = '\xD9', horizontal = '\xC4',
               vertical = '\xB3', teeRight = '\xC3', teeLeft = '\xB4', teeDown = '\xC2', teeUp = '\xC1',
               cross = '\xC5';
}

// text at (column, row), in the current colours.
void writeAt(platform::Console& console, int column, int row, std::string_view text);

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

// One line of a help page's text.
struct HelpLine {
    int row;
    const char* text;
};

// "Do you really want to quit?" in a box on rows 22 to 24, cleared again
// afterwards. True for Y or y; Esc, N and n are no.
bool confirmQuit(SetupEditor& editor);

}  // namespace vellox::setup
