/*
 * Draws the conference grid and runs its key loop. runConferenceGrid takes the highlight off for
 * each key, lets editNumberCell take over on a number column, and hands the resulting key to
 * handleExtended or handlePlain until one gives an outcome other than stay. They share the
 * SetupEditor: its page, row and column pick the current entry, and edits change its
 * conferenceTable, indexed from 1, in place. The help page and the F4 question stay on the screen
 * when their functions return, so the caller redraws, drawGridScreen before drawGridPage because
 * the former clears the screen.
 */
#include "setup/ConferenceGrid.h"

#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/Console.h"

namespace vellox::setup {

namespace {

namespace key = platform::key;
namespace scan = platform::scan;
using namespace box;

constexpr int switchColumns = 4;
constexpr int gridColumns = 6;
constexpr int rowsPerPage = 10;
constexpr int conferenceCellColumn = 3;
constexpr int conferenceCellWidth = 22;
constexpr int nameWidth = 16;
// Five digits hold the largest 16-bit value, 65535, so a stored number always fits its cell.
constexpr int numberWidth = 5;
constexpr uint32_t numberLimit = 65535;

// Grid rows 1 to 10 become screen rows 7 to 16, between the rule on row 6 and the rule on row 17.
int screenRow(int gridRow) { return gridRow + 6; }

// Columns 1 to 4 at 20 + 9 x column; the number cells at 64 and 73.
int cellColumn(int column) { return column <= switchColumns ? 20 + 9 * column : 19 + 9 * column; }
int cellWidth(int column) { return column <= switchColumns ? 3 : numberWidth; }

// Returns a reference into the settings, so an assignment through it changes the caller's record.
// Column 4 and anything out of range land in the default, so callers test against switchColumns
// first.
uint8_t& switchOf(ConferenceSettings& s, int column) {
    switch (column) {
    case 1:
        return s.purgeMarked;
    case 2:
        return s.deleteBlocked;
    case 3:
        return s.deleteDuplicates;
    default:
        return s.deleteOld;
    }
}

// Only for columns 5 and 6: any column other than 5 is taken as the last number checked.
uint16_t& numberOf(ConferenceSettings& s, int column) { return column == 5 ? s.daysToKeep : s.lastNumberChecked; }

std::string rightAligned(uint32_t value, size_t width) {
    std::string text = std::to_string(value);
    // Pads but never cuts: 30 in a width of 5 becomes "   30", while a value longer than the width
    // comes back whole.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string cellText(ConferenceSettings& s, int column) {
    // "No " carries a blank so that it fully covers a "Yes" drawn there before. Any nonzero byte
    // counts as yes.
    if (column <= switchColumns) return switchOf(s, column) != 0 ? "Yes" : "No ";
    return rightAligned(numberOf(s, column), numberWidth);
}

// A grid line: the left corner, then each width of fill followed by its
// joint (the last joint is the right corner).
std::string ruledLine(char fill, char left, std::initializer_list<std::pair<int, char>> segments) {
    // The line is one character longer than its widths and joints together. A single width of 77
    // gives 1 + 77 + 1 = 79 characters, and the other width lists must add up to 79 too, or the
    // right border would not line up.
    std::string line(1, left);
    for (const auto& [width, joint] : segments) {
        line.append(static_cast<size_t>(width), fill);
        line.push_back(joint);
    }
    return line;
}

void drawGridLines(platform::Console& console) {
    const std::string blank = ruledLine(' ', vertical, {{77, vertical}});
    const std::string header = ruledLine(
        ' ', vertical, {{24, vertical}, {8, vertical}, {8, vertical}, {8, vertical}, {17, vertical}, {7, vertical}});
    // Unlike the header, the body splits the 17 wide field into 8 + 1 + 8, which puts a rule
    // between columns 4 and 5. Both add up the same: 24 + 5 x 8 + 7 fill and 8 verticals make 79.
    const std::string body = ruledLine(' ', vertical,
                                       {{24, vertical}, {8, vertical}, {8, vertical}, {8, vertical}, {8, vertical},
                                        {8, vertical}, {7, vertical}});
    writeAt(console, 1, 1, ruledLine(horizontal, topLeft, {{77, topRight}}));
    writeAt(console, 1, 2, blank);
    writeAt(console, 1, 3,
            ruledLine(horizontal, teeRight,
                      {{24, teeDown}, {8, teeDown}, {8, teeDown}, {8, teeDown}, {17, teeDown}, {7, teeLeft}}));
    writeAt(console, 1, 4, header);
    writeAt(console, 1, 5, header);
    // The fifth joint is a tee and not a cross because the rule between columns 4 and 5 only
    // starts here; the header rows above have none at that place.
    writeAt(console, 1, 6,
            ruledLine(horizontal, teeRight,
                      {{24, cross}, {8, cross}, {8, cross}, {8, cross}, {8, teeDown}, {8, cross}, {7, teeLeft}}));
    for (int row = 7; row <= 16; ++row) writeAt(console, 1, row, body);
    writeAt(console, 1, 17,
            ruledLine(horizontal, teeRight,
                      {{24, teeUp}, {8, teeUp}, {8, teeUp}, {8, teeUp}, {8, teeUp}, {8, teeUp}, {7, teeLeft}}));
    writeAt(console, 1, 18, blank);
    writeAt(console, 1, 19, blank);
    writeAt(console, 1, 20, ruledLine(horizontal, bottomLeft, {{77, bottomRight}}));
}

// The name of CONFDESC.DAT record (entry - 1), read for the page being drawn.
std::string conferenceName(SetupEditor& editor, int entry) {
    SetupRun& run = editor.run;
    const std::string& name = run.confDesc.name();
    std::array<uint8_t, msgbase::ConferenceDescription::size> bytes{};
    // Entries count from 1 and the file's records from 0, so entry 1 is record 0. The seek comes
    // before every read because pages may be drawn in any order.
    run.checkIoResult(run.confDesc.seek(static_cast<uint32_t>(entry - 1)), name);
    run.checkIoResult(run.confDesc.read(bytes.data()), name);
    return msgbase::ConferenceDescription::decode(std::span<const uint8_t>(bytes))->name;
}

std::string conferenceCell(SetupEditor& editor, int entry) {
    std::string name = conferenceName(editor, entry);
    // Makes the name exactly 16 characters, so a shorter name also wipes the rest of a longer one
    // drawn before it. With a number of up to three digits the cell is 3 + 3 + 16 = 22 characters,
    // the width that drawGridPage blanks.
    name.resize(nameWidth, ' ');
    return rightAligned(editor.conferenceTable[entry].conferenceNumber, 3) + " - " + name;
}

// One help page: the title always starts at column 9, while nameColumn differs per page to suit
// the length of the name. Each line brings its own screen row, so gaps between paragraphs are
// simply rows left out.
struct ColumnHelp {
    const char* title;
    const char* name;
    int nameColumn;
    std::vector<HelpLine> lines;
};

const ColumnHelp& columnHelp(int column) {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. The pages must stay in column order, as column - 1 is the index, and their rows must
    // stay within 12 to 22, between the title and the bottom line.
    static const ColumnHelp pages[gridColumns] = {
        {"Help Column 1", "Marked Deletes", 58,
         {{14, "Messages deleted by users are not immediately purged from the"},
          {15, "WildCat! database.  A \"YES\" in this field will scan for"},
          {16, "messages marked \"deleted\" and then purge them."},
          {18, "Vellox can be configured to either mark deleted messages"},
          {19, "or completely delete them from the database.  You can select"},
          {20, "either option from the Master Settings configuration menu."}}},
        {"Help Column 2", "Blocked Messages", 56,
         {{14, "\"Blocked\" messages are messages from the names listed in your"},
          {15, "VELLOX.LST file.  The LST file is a standard text file with one"},
          {16, "line per user name."},
          {18, "Care should be taken when using the blocked message function"},
          {19, "since there is a fine line between dealing with problem users"},
          {20, "and actual censorship."}}},
        {"Help Column 3", "Delete Duplicates", 56,
         {{13, "Normally set to \"YES\", this option turns duplicate message"},
          {14, "checking on or off.  If you wish Vellox to only delete old"},
          {15, "messages, set this option to \"NO\"."},
          {17, "Duplicate messages are determined by comparing the messages'"},
          {18, "FROM, TO, SUBJECT, and DATE fields, along with the message text."},
          {19, "Taglines and upper/lowercase differences in the subject are"},
          {20, "ignored."}}},
        {"Help Column 4", "Delete Old Messages", 53,
         {{13, "When \"YES\", Vellox will delete messages older than the"},
          {14, "number of days specified.  This is a way to delete stale"},
          {15, "messages from the database and ensure that only current"},
          {16, "messages remain.  If a message has the WildCat No-Delete flag"},
          {17, "set, then the message will not be deleted."},
          {19, "Old message checking is performed at the same time as dupe"},
          {20, "checking, so this option adds only a little extra time to the"},
          {21, "dupe checking process."}}},
        {"Help Column 5", "Number of Days", 58,
         {{13, "This field sets the number of days to keep a message when old"},
          {14, "message checking is enabled, based on the date/time stamp on"},
          {15, "each message."},
          {17, "If this field is set to zero (and the Old Msg field is set to"},
          {18, "\"YES\") then all messages will be deleted.  If set to 7, then"},
          {19, "all messages over a week old will be deleted, even if the"},
          {20, "messages were just uploaded to the BBS."}}},
        {"Help Column 6", "High Message Number", 53,
         {{13, "This field reflects the highest message number of the last time"},
          {14, "that dupe checking was performed.  Only messages above this"},
          {15, "number will be checked for possible duplicates."},
          {17, "If this number is the same as the database high message number,"},
          {18, "then no dupe checking is performed.  If this number is higher"},
          {19, "than the database high message number, then Vellox assumes that"},
          {20, "the database has been renumbered and will perform duplicate"},
          {21, "checking on the whole database."}}},
    };
    return pages[column - 1];
}

// The F4 copy of the current cell's value to every conference.
void setGlobal(SetupEditor& editor, int column) {
    ConferenceSettings source = editor.current();
    // The loop also passes over the current entry, where it writes back the value that is already
    // there.
    for (int i = 1; i <= editor.conferenceCount; ++i) {
        ConferenceSettings& entry = editor.conferenceTable[i];
        if (column <= switchColumns) {
            switchOf(entry, column) = switchOf(source, column);
        } else if (column == 5) {
            // The comparison must come before the assignment below. Copying 7 clears the old-check
            // date of a conference at 30 days, but leaves it for one at 7 or 5, where nothing more
            // becomes due.
            if (entry.daysToKeep > source.daysToKeep) entry.oldCheckYear = entry.oldCheckMonth = entry.oldCheckDay = 0;
            entry.daysToKeep = source.daysToKeep;
        } else {
            entry.lastNumberChecked = source.lastNumberChecked;
        }
    }
}

void redrawGrid(SetupEditor& editor) {
    drawGridScreen(editor);
    drawGridPage(editor, editor.gridPage);
}

// After a move to a later page: the row stays on a conference.
void limitRow(SetupEditor& editor) {
    // With 23 conferences, page 2 and row 7 would be entry 27, so the row becomes 23 - 20 = 3. The
    // page must hold at least one conference, otherwise the row would fall below 1.
    if (editor.currentEntry() > editor.conferenceCount) editor.gridRow = editor.conferenceCount - editor.gridPage * 10;
}

bool isQuitKey(const EditorKey& k) {
    return k.plain(key::escape) || k.plain('Q') || k.plain('q') || k.plain('X') || k.plain('x');
}

// The extended flag has to be tested as well, because the code of an extended key is a scan code
// and not a character.
bool isDigit(const EditorKey& k) { return !k.extended && k.code >= '0' && k.code <= '9'; }

// The grid of a CONFDESC.DAT without conferences: F10 saves (the header
// alone), a confirmed quit quits; nothing else has anything to act on.
GridExit runEmptyGrid(SetupEditor& editor) {
    for (;;) {
        const EditorKey k = readEditorKey(editor);
        if (k.scan(scan::f10)) break;
        // The question is only asked for a quit key, and a refusal goes back to waiting for the
        // next key.
        if (isQuitKey(k) && confirmQuit(editor)) {
            editor.console().gotoXY(1, 22);
            return GridExit::quit;
        }
    }
    editor.console().gotoXY(1, 22);
    return GridExit::save;
}

// The result of one key. With stay the loop in runConferenceGrid goes on; the other three end it
// and are turned into the matching GridExit.
enum class Outcome { stay, save, quit, masterSettings };

// Moves the grid cursor or starts a function key's action. It redraws a page only when the page
// changes, and leaves the highlight to runConferenceGrid, which draws it at the new position
// afterwards.
Outcome handleExtended(SetupEditor& editor, int code) {
    SetupEditor& e = editor;
    switch (code) {
    case scan::left:
    case scan::shiftTab:
        // Moving past either end wraps round within the same row: left from column 1 goes to
        // column 6.
        e.gridColumn = e.gridColumn == 1 ? gridColumns : e.gridColumn - 1;
        break;
    case scan::right:
        e.gridColumn = e.gridColumn == gridColumns ? 1 : e.gridColumn + 1;
        break;
    case scan::up:
        // Row 1 goes on to row 10 of the page before, which is always full, so no row limit is
        // needed. On the first row of page 0 nothing happens.
        if (e.gridRow > 1) {
            --e.gridRow;
        } else if (e.gridPage > 0) {
            e.gridRow = rowsPerPage;
            --e.gridPage;
            drawGridPage(e, e.gridPage);
        }
        break;
    case scan::down:
        if (e.gridRow < rowsPerPage) {
            ++e.gridRow;
        } else if (e.gridPage < e.lastPage()) {
            e.gridRow = 1;
            ++e.gridPage;
            drawGridPage(e, e.gridPage);
        }
        // Also holds the cursor on the last conference: with 23 of them, moving down from row 3 of
        // page 2 gives row 4, entry 24, and this puts it back to 3.
        limitRow(e);
        break;
    case scan::pageUp:
        // The row is kept, since a page with another one after it has all ten rows.
        if (e.gridPage > 0) {
            --e.gridPage;
            drawGridPage(e, e.gridPage);
        }
        break;
    case scan::pageDown:
        if (e.gridPage < e.lastPage()) {
            ++e.gridPage;
            // The row is carried over to the new page, which may be a short last one.
            limitRow(e);
            drawGridPage(e, e.gridPage);
        }
        break;
    case scan::home:
        if (e.gridPage != 0) {
            e.gridPage = 0;
            drawGridPage(e, 0);
        }
        e.gridRow = 1;
        break;
    case scan::end:
        if (e.gridPage != e.lastPage()) {
            e.gridPage = e.lastPage();
            drawGridPage(e, e.gridPage);
        }
        // A remainder of 0 means a full last page: 23 conferences end on row 3, 20 on row 10. A
        // count of 0 never gets here, because runConferenceGrid sends it to runEmptyGrid.
        e.gridRow = e.conferenceCount % 10 == 0 ? rowsPerPage : e.conferenceCount % 10;
        break;
    case scan::f1:
        showColumnHelp(e, e.gridColumn);
        redrawGrid(e);
        break;
    case scan::f2:
        return Outcome::masterSettings;
    case scan::f4:
        // The table changes only after a yes, but the redraw below is needed for both answers, to
        // remove the question and to show the copied values.
        if (confirmSetGlobal(e, e.gridColumn, e.gridRow, e.gridPage)) setGlobal(e, e.gridColumn);
        redrawGrid(e);
        break;
    case scan::f10:
        return Outcome::save;
    default:
        break;
    }
    return Outcome::stay;
}

// Handles character keys. Changes go straight into the conference table and appear when
// runConferenceGrid draws the cell again. Space, Y and N do nothing on a number column.
Outcome handlePlain(SetupEditor& editor, int code) {
    SetupEditor& e = editor;
    const bool onSwitch = e.gridColumn <= switchColumns;
    switch (code) {
    case key::tab:
        e.gridColumn = e.gridColumn == gridColumns ? 1 : e.gridColumn + 1;
        break;
    case ' ':
        if (onSwitch) {
            uint8_t& s = switchOf(e.current(), e.gridColumn);
            // A stored value other than 0 or 1 counts as on, so the first press turns it to 0.
            s = s == 0 ? 1 : 0;
        }
        break;
    case 'Y':
    case 'y':
        if (onSwitch) switchOf(e.current(), e.gridColumn) = 1;
        break;
    case 'N':
    case 'n':
        if (onSwitch) switchOf(e.current(), e.gridColumn) = 0;
        break;
    case 'H':
    case 'h':
        showColumnHelp(e, e.gridColumn);
        redrawGrid(e);
        break;
    case key::escape:
    case 'Q':
    case 'q':
    case 'X':
    case 'x':
        if (confirmQuit(e)) return Outcome::quit;
        break;
    default:
        break;
    }
    return Outcome::stay;
}

}  // namespace

GridExit runConferenceGrid(SetupEditor& editor) {
    SetupEditor& e = editor;
    drawGridScreen(e);
    drawGridPage(e, e.gridPage);
    if (e.conferenceCount == 0) return runEmptyGrid(e);
    // Comes after the check for an empty table, as the cell needs an entry to show.
    drawGridCell(e, e.gridColumn, e.gridRow, e.gridPage, true);

    Outcome outcome = Outcome::stay;
    while (outcome == Outcome::stay) {
        EditorKey k = readEditorKey(e);
        // The highlight must go before the key is handled: afterwards the column, row or page may
        // have changed, and the old cell would stay lit.
        drawGridCell(e, e.gridColumn, e.gridRow, e.gridPage, false);
        if (e.gridColumn > switchColumns && (k.plain(key::enter) || isDigit(k))) {
            // The editor's ending key replaces the one that started it and is handled below like
            // any other. Typing 1, 4 and Down therefore stores 14 and then moves down one row.
            k = editNumberCell(e, e.gridColumn, e.gridRow, e.gridPage, k);
        }
        outcome = k.extended ? handleExtended(e, k.code) : handlePlain(e, k.code);
        // Draws from the current column, row and page, so it shows both a moved cursor and a
        // changed value.
        if (outcome == Outcome::stay) drawGridCell(e, e.gridColumn, e.gridRow, e.gridPage, true);
    }
    if (outcome == Outcome::masterSettings) return GridExit::masterSettings;
    // Leaves the cursor under the grid, whose last line is row 20. The master settings exit above
    // skips this.
    e.console().gotoXY(1, 22);
    return outcome == Outcome::save ? GridExit::save : GridExit::quit;
}

void drawGridScreen(SetupEditor& editor) {
    platform::Console& console = editor.console();
    console.setForeground(7);
    console.clearScreen();
    drawGridLines(console);

    console.setForeground(editor.colourOr(10, 15));
    writeAt(console, 26, 2, "Vellox Conference Configuration");

    console.setForeground(editor.colour(14));
    // The brackets are written blank here and the key names are put into them further down in
    // another colour: this text starts at column 66, so its gap is at 73 to 75, where F10 goes.
    // The key names must come second or the blanks would wipe them.
    writeAt(console, 66, 19, "Save: [   ]");
    writeAt(console, 4, 18, "Help:  [  ]            Master Settings:  [  ]           Set Global:  [  ]");
    writeAt(console, 4, 19, editor.run.lastFoundPath);
    writeAt(console, conferenceCellColumn, 5, "Message Conference");
    writeAt(console, 28, 4, "Marked");
    writeAt(console, 29, 5, "Msgs");
    writeAt(console, 36, 4, "Blocked");
    writeAt(console, 38, 5, "Msgs");
    writeAt(console, 47, 4, "Dupe");
    writeAt(console, 47, 5, "Msgs");
    writeAt(console, 55, 4, "Old      # of");
    writeAt(console, 55, 5, "Msgs     Days");
    writeAt(console, 72, 4, "Last #");
    writeAt(console, 72, 5, "Checked");

    console.setForeground(15);
    writeAt(console, 73, 19, "F10");
    writeAt(console, 12, 18, "F1");
    writeAt(console, 46, 18, "F2");
    writeAt(console, 74, 18, "F4");

    // A black space where the cursor is parked.
    console.setForeground(0);
    writeAt(console, 78, 23, " ");
    console.setForeground(7);
}

void drawGridPage(SetupEditor& editor, int page) {
    platform::Console& console = editor.console();
    // A highlighted cell may have left another background set.
    console.setBackground(0);
    int drawn = 0;
    if (editor.conferenceCount == 0) {
        console.setForeground(editor.colour(10));
        writeAt(console, conferenceCellColumn, screenRow(1), "No conferences are");
        writeAt(console, conferenceCellColumn, screenRow(2), "listed in CONFDESC.DAT");
        // The note takes up the first two grid rows, so the clearing loop below starts at row 3.
        drawn = 2;
    }
    for (int r = 1; r <= rowsPerPage; ++r) {
        const int entry = page * rowsPerPage + r;
        // Ends a short last page: with 23 conferences, page 2 shows entries 21 to 23 and stops at
        // row 4, so drawn stays 3 and rows 4 to 10 are cleared.
        if (entry > editor.conferenceCount) break;
        console.setForeground(editor.colour(10));
        writeAt(console, conferenceCellColumn, screenRow(r), conferenceCell(editor, entry));
        console.setForeground(editor.colour(11));
        for (int column = 1; column <= gridColumns; ++column) {
            writeAt(console, cellColumn(column), screenRow(r), cellText(editor.conferenceTable[entry], column));
        }
        drawn = r;
    }
    for (int r = drawn + 1; r <= rowsPerPage; ++r) {
        // Clears only the cells and not whole rows, so the vertical rules stay in place.
        writeAt(console, conferenceCellColumn, screenRow(r), std::string(conferenceCellWidth, ' '));
        for (int column = 1; column <= gridColumns; ++column) {
            writeAt(console, cellColumn(column), screenRow(r), std::string(static_cast<size_t>(cellWidth(column)), ' '));
        }
    }
}

void drawGridCell(SetupEditor& editor, int column, int row, int page, bool highlighted) {
    platform::Console& console = editor.console();
    if (highlighted) {
        console.setForeground(editor.colourOr(15, 0));
        console.setBackground(editor.colourOr(1, 7));
    } else {
        console.setForeground(editor.colour(11));
        console.setBackground(0);
    }
    writeAt(console, cellColumn(column), screenRow(row), cellText(editor.conferenceTable[page * rowsPerPage + row], column));
    // Parks the cursor on the spot where drawGridScreen wrote its black space.
    console.gotoXY(78, 23);
}

void showColumnHelp(SetupEditor& editor, int column) {
    platform::Console& console = editor.console();
    console.setForeground(editor.colour(6));
    // The frame covers rows 10 to 23, and so most of the grid. Nothing here brings the grid back;
    // both the grid's handlers and editNumberCell redraw it after the call.
    writeAt(console, 1, 10, frameTopLine());
    for (int row = 11; row <= 22; ++row) writeAt(console, 1, row, frameMiddleLine());
    writeAt(console, 1, 23, helpBottomLine());

    const ColumnHelp& help = columnHelp(column);
    console.setForeground(editor.colour(10));
    writeAt(console, 9, 11, help.title);
    writeAt(console, help.nameColumn, 11, help.name);
    console.setForeground(editor.colour(11));
    for (const HelpLine& line : help.lines) writeAt(console, 9, line.row, line.text);

    console.gotoXY(78, 23);
    swallowKeys(editor);
    console.setForeground(editor.colour(11));
}

// Edits a text of five places and stores the number only at the end, so leaving early changes
// nothing. The ending key is returned and not acted on here, which keeps all cursor movement in
// the grid's own handlers.
EditorKey editNumberCell(SetupEditor& editor, int column, int row, int page, EditorKey firstKey) {
    platform::Console& console = editor.console();
    ConferenceSettings& entry = editor.conferenceTable[page * rowsPerPage + row];
    // Five places, p the cursor's place 1..5.
    std::string places;
    int p = 1;
    if (firstKey.plain(key::enter)) {
        places = rightAligned(numberOf(entry, column), numberWidth);
    } else {
        // A starting digit replaces the old value: 7 gives "7    " with the cursor on place 2.
        places = std::string(1, static_cast<char>(firstKey.code)) + "    ";
        p = 2;
    }
    // Closes the gap from the right and adds a blank at the end, which keeps the length at five.
    auto removeAt = [&places](int place) {
        places.erase(static_cast<size_t>(place - 1), 1);
        places.push_back(' ');
    };

    EditorKey ending;
    for (bool editing = true; editing;) {
        console.setForeground(editor.colourOr(14, 0));
        console.setBackground(editor.colourOr(1, 7));
        writeAt(console, 19 + 9 * column, screenRow(row), places);
        // Place 1 falls on the first character of the cell: for column 5 that is 18 + 45 + 1 = 64.
        console.gotoXY(18 + 9 * column + p, screenRow(row));
        const EditorKey k = readEditorKey(editor);
        if (isDigit(k)) {
            places[static_cast<size_t>(p - 1)] = static_cast<char>(k.code);
            // On the fifth place the cursor stays, so further digits replace the last one.
            if (p < numberWidth) ++p;
        } else if (k.plain(key::backspace)) {
            // Steps back first, so the character to the left of the cursor is the one removed. On
            // place 1 there is none.
            if (p > 1) removeAt(--p);
        } else if (k.scan(scan::del)) {
            removeAt(p);
            if (p > 1) --p;
        } else if (k.scan(scan::left)) {
            if (p > 1) {
                --p;
            } else {
                // Left on the first place ends the editing, and the grid then uses the same key to
                // go to the previous column.
                ending = k;
                editing = false;
            }
        } else if (k.scan(scan::right)) {
            // Moves only over filled places. On a blank or on the fifth place the key ends the
            // editing and takes the grid to the next column.
            if (p <= 4 && places[static_cast<size_t>(p - 1)] != ' ') {
                ++p;
            } else {
                ending = k;
                editing = false;
            }
        } else if (k.plain(key::enter) || k.plain(key::tab) || k.scan(scan::f10) || k.scan(scan::shiftTab) ||
                   k.scan(scan::home) || k.scan(scan::up) || k.scan(scan::pageUp) || k.scan(scan::end) ||
                   k.scan(scan::down) || k.scan(scan::pageDown)) {
            // These keys keep the number and then do their usual work in the grid, so F10 here
            // stores the value before the save. Keys not named in this chain are ignored.
            ending = k;
            editing = false;
        } else if (k.plain(key::escape)) {
            // The entry stays as it was; the grid draws its cell again.
            return ignoredKey;
        } else if (k.scan(scan::f1) || k.plain('H') || k.plain('h')) {
            showColumnHelp(editor, column);
            // Only the grid is redrawn here; the places typed so far are kept and written again at
            // the top of the loop.
            drawGridScreen(editor);
            drawGridPage(editor, page);
        }
    }

    uint32_t number = 0;
    for (char c : places) {
        // Blanks are skipped wherever they stand. Typing 5 over the first place of "   30" gives
        // "5  30", which reads as 530, and five blanks give 0.
        if (c == ' ') continue;
        number = number * 10 + static_cast<uint32_t>(c - '0');  // five digits at most: no overflow
    }
    // Five digits can reach 99999, which would not fit the 16-bit fields; anything above 65535 is
    // stored as 65535.
    if (number > numberLimit) number = numberLimit;
    if (column == 5) {
        // Must be tested before the new value is stored. Going from 30 to 14 days clears the date;
        // the same or a higher number keeps it.
        if (number < entry.daysToKeep) entry.oldCheckYear = entry.oldCheckMonth = entry.oldCheckDay = 0;
        entry.daysToKeep = static_cast<uint16_t>(number);
    } else {
        entry.lastNumberChecked = static_cast<uint16_t>(number);
    }
    // Shows the stored value in the normal colours, so a "7" typed at the left moves to the right
    // edge and a limited number appears as 65535.
    drawGridCell(editor, column, row, page, false);
    return ending;
}

// Only asks: the copying and the redraw are left to handleExtended. Keys other than the listed
// answers are ignored, so the loop ends only on a clear yes or no.
bool confirmSetGlobal(SetupEditor& editor, int column, int row, int page) {
    platform::Console& console = editor.console();
    ConferenceSettings& entry = editor.conferenceTable[page * rowsPerPage + row];
    console.setBackground(0);
    console.setForeground(7);
    console.gotoXY(1, 21);
    for (const std::string& line : {frameTopLine(), frameMiddleLine(), frameBottomLine()}) {
        console.write(line);
        console.newLine();
    }
    console.setForeground(editor.colour(14));
    // The question goes inside the middle line of the frame just drawn. Its parts follow one
    // another at the cursor, with only the colour changed between them, so their order is the
    // order on the screen.
    console.gotoXY(13, 22);
    if (column <= switchColumns) {
        static constexpr const char* functions[] = {"Purge Marked Message", "Delete Blocked Message",
                                                    "Delete Duplicate Message", "Delete Old Message"};
        console.write("Change all \"");
        console.setForeground(editor.colour(10));
        console.write(functions[column - 1]);
        console.setForeground(editor.colour(14));
        console.write(std::string("\" settings to \"") + (switchOf(entry, column) != 0 ? "YES" : "NO") + "\"?");
    } else {
        console.write("Change each \"");
        console.setForeground(editor.colour(10));
        console.write(column == 5 ? "Number of Days" : "Last Number Checked");
        console.setForeground(editor.colour(14));
        console.write("\" field to " + std::to_string(numberOf(entry, column)) + "?");
    }
    // Puts the cursor two columns after the question, whose length depends on the column and
    // value.
    console.gotoXY(console.whereX() + 2, 22);

    for (;;) {
        const EditorKey k = readEditorKey(editor);
        if (k.plain('Y') || k.plain('y')) return true;
        if (k.plain(key::escape) || k.plain('N') || k.plain('n')) return false;
    }
}

}  // namespace vellox::setup
