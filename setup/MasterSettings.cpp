/*
 * Runs the master settings screen, on which ten items of the configuration header are shown,
 * stepped through their values and saved. One table, masterItems, drives it: each entry ties a
 * screen row and label to a header field and to the cycle of values that field may take, and
 * drawing, editing and help all go by the item number, 1 to 10. Edits change only the header in
 * memory; record 0 is written when the user continues to the next screen, and quitting drops them.
 */
#include "setup/MasterSettings.h"

#include <array>

#include "platform/Console.h"

namespace vellox::setup {

namespace {

namespace key = platform::key;
namespace scan = platform::scan;
using namespace box;

// The longest label has 28 characters and ends at column 53, clear of the values at column 60. A
// value of 9 characters ends at column 68, inside the frame's right bar at 75.
constexpr int valueColumn = 60;
constexpr int labelColumn = 26;
constexpr int groupColumn = 9;
constexpr int itemCount = 10;

using Field = uint8_t purge::MaintenanceSettings::*;

// nextValue steps by this kind and valueText names the value by it, so a new kind needs a case in
// both.
enum class Cycle {
    level,       // 0 -> 1 -> 2 -> 0
    markedMode,  // 1 <-> 2: the marked purge has no Mark Only
    mode,        // 0 -> 1 -> 2 -> 0
    flag,        // 0 <-> 1
};

// The field is a pointer to a member of the base of ConfigHeader, so the same entry serves to show
// a value and to change it.
struct MasterItem {
    int row;
    const char* label;
    Field field;
    Cycle cycle;
};

// The order is part of the logic. Items 1 to 4 and 5 to 8 must name the same four message kinds in
// the same order, because functionHelp pairs them, and groupHelp splits the groups after items 4
// and 8.
const std::array<MasterItem, itemCount> masterItems = {{
    {4, "Marked    Messages", &purge::MaintenanceSettings::markedLogLevel, Cycle::level},
    {5, "Old       Messages", &purge::MaintenanceSettings::oldLogLevel, Cycle::level},
    {6, "Blocked   Messages", &purge::MaintenanceSettings::blockedLogLevel, Cycle::level},
    {7, "Duplicate Messages", &purge::MaintenanceSettings::duplicateLogLevel, Cycle::level},
    {9, "Marked    Messages", &purge::MaintenanceSettings::markedDeleteMode, Cycle::markedMode},
    {10, "Old       Messages", &purge::MaintenanceSettings::oldDeleteMode, Cycle::mode},
    {11, "Blocked   Messages", &purge::MaintenanceSettings::blockedDeleteMode, Cycle::mode},
    {12, "Duplicate Messages", &purge::MaintenanceSettings::duplicateDeleteMode, Cycle::mode},
    {14, "Ignore Date when Scanning", &purge::MaintenanceSettings::ignoreDate, Cycle::flag},
    {15, "Ignore Subject when Scanning", &purge::MaintenanceSettings::ignoreSubject, Cycle::flag},
}};

// The value texts by value; each list padded to one width so that a new
// value covers the old one. The marked purge's list starts at 1.
const char* valueText(Cycle cycle, uint8_t value) {
    static constexpr const char* levels[] = {"No Log   ", "Brief Log", "Complete "};
    static constexpr const char* modes[] = {"Mark Only", "Delete   ", "** Off **"};
    static constexpr const char* flags[] = {"No ", "Yes"};
    // A value outside its list gives a null pointer instead of an index past the array, and
    // drawMasterValue then writes nothing.
    switch (cycle) {
    case Cycle::level:
        return value <= 2 ? levels[value] : nullptr;
    case Cycle::markedMode:
        // Index 0 is in the shared array but refused here, since the marked purge has no such
        // mode.
        return value == 1 || value == 2 ? modes[value] : nullptr;
    case Cycle::mode:
        return value <= 2 ? modes[value] : nullptr;
    case Cycle::flag:
        return value <= 1 ? flags[value] : nullptr;
    }
    return nullptr;
}

uint8_t nextValue(Cycle cycle, uint8_t value) {
    switch (cycle) {
    case Cycle::level:
    case Cycle::mode:
        return value == 2 ? 0 : static_cast<uint8_t>(value + 1);
    case Cycle::markedMode:
        // 1 becomes 2 and 2 becomes 1. A 0 also becomes 2, so this step never produces Mark Only.
        return value == 2 ? 1 : 2;
    case Cycle::flag:
        return value == 0 ? 1 : 0;
    }
    return value;
}

// Takes item numbers from 1 to 10 only; there is no range check.
const MasterItem& itemOf(int item) { return masterItems[static_cast<size_t>(item - 1)]; }

// One page of help text: a title and a name on the title row, and the text
// lines below.
struct HelpText {
    const char* title;
    // Chosen so that the name ends at column 72: "Old Messages" has 12 characters and starts at
    // 61. A changed name needs a new column.
    int nameColumn;
    const char* name;
    int textColumn;
    std::vector<HelpLine> lines;
};

// The upper half of a master help page: items 1 and 5, 2 and 6, 3 and 7,
// 4 and 8 share one. Title row 2.
const HelpText& functionHelp(int item) {
    static const HelpText pages[] = {
        {"Help Master 1", 58, "Marked Messages", 11,
         {{4, "\"Marked\" messages are messages that have been marked as"},
          {5, "\"deleted\" either with the WildCat [D]elete function, by a"},
          {6, "previous Vellox run, or by other message utilitites.  The"},
          {7, "message still exists in the database and can be reviewed,"},
          {8, "undeleted or completely deleted (purged)."}}},
        {"Help Master 2", 61, "Old Messages", 9,
         {{5, "Old Messages are deleted based on the message's original date,"},
          {6, "the date it was written.  Age limits can be set individually by"},
          {7, "conference in the second part of the Vellox configuration."}}},
        {"Help Master 3", 57, "Blocked Messages", 9,
         {{5, "\"Blocked\" messages are messages from the names listed in your"},
          {6, "VELLOX.LST file.  Care should be taken when using the blocked"},
          {7, "message function since there is a fine line between dealing"},
          {8, "with problem users and actual censorship."}}},
        {"Help Master 4", 55, "Duplicate Messages", 9,
         {{5, "Duplicate messages are determined by comparing the messages'"},
          {6, "FROM, TO, SUBJECT, and DATE fields, along with the message text."},
          {7, "Taglines and upper/lowercase differences in the subject are"},
          {8, "ignored."}}},
    };
    // Item 6, old messages under the delete options, gives 5 % 4 = 1, the page that item 2 shows
    // as well. Items 9 and 10 would wrap to the first pages, so the caller asks only for items up
    // to 8.
    return pages[(item - 1) % 4];
}

// The lower half: the item's group. Title row 11.
const HelpText& groupHelp(int item) {
    static const HelpText pages[] = {
        {"Help Master 5", 62, "Log Options", 9,
         {{13, "NO LOG:     No information is written to the log or echoed to"},
          {14, "            the screen.  If all four Log Option fields are set"},
          {15, "            to \"No Log\", then a log file will not be created"},
          {16, "            unless an error is encountered."},
          {18, "BRIEF LOG:  Displays and logs the message number being deleted"},
          {19, "            and the reason for deletion."},
          {21, "COMPLETE:   Displays the above information and a second line"},
          {22, "            showing the message FROM-name, TO-name, and Subject."}}},
        {"Help Master 6", 59, "Delete Options", 9,
         {{13, "DELETE:     Delete messages from the database and free up the"},
          {14, "            space for new messages."},
          {16, "MARK ONLY:  Messages are not deleted from the database;"},
          {17, "            instead, the message is marked as deleted and can"},
          {18, "            be reviewed, undeleted or fully deleted later."},
          {20, "** OFF **:  Turns this function off for all conferences."}}},
        {"Help Master 7", 56, "Duplicate Options", 9,
         {{13, "IGNORE DATE:     If YES, duplicate messages with different"},
          {14, "                 dates and/or times will be deleted.  If NO,"},
          {15, "                 they will be considered different messages."},
          {17, "IGNORE SUBJECT:  If YES, duplicate message with different"},
          {18, "                 subjects will be deleted.  If NO, they will"},
          {19, "                 be considered different messages.  Upper"},
          {20, "                 and lower case differences are always"},
          {21, "                 ignored."}}},
    };
    // Items 1 to 4 give the log page, 5 to 8 the delete page, 9 and 10 the duplicates page.
    return pages[item <= 4 ? 0 : item <= 8 ? 1 : 2];
}

// Writes text only, so the frame must be drawn first; its middle lines are full of spaces and
// would erase the text.
void drawHelpText(SetupEditor& editor, const HelpText& help, int titleRow) {
    platform::Console& console = editor.console();
    console.setForeground(editor.colour(10));
    writeAt(console, 9, titleRow, help.title);
    writeAt(console, help.nameColumn, titleRow, help.name);
    console.setForeground(editor.colour(11));
    for (const HelpLine& line : help.lines) writeAt(console, help.textColumn, line.row, line.text);
}

}  // namespace

// Needs the configuration file open. It returns only after the header has been written; quitting
// or a hang-up ends the program from inside.
void editMasterSettings(SetupEditor& editor) {
    SetupRun& run = editor.run;
    ConfigState& c = run.config;
    platform::Console& console = editor.console();
    if (configRecordCount(run) >= 1) {
        ConfigRecord bytes{};
        run.checkIoResult(c.file.seek(0), c.file.name());
        run.checkIoResult(c.file.read(bytes.data()), c.file.name());
        c.header = ConfigHeader::decode(bytes);
    } else {
        // The file was just created and is empty. The defaults stay in memory until the user
        // continues, which lets deleteUnwrittenFile still recognise the file as unwritten.
        c.header = newConfigHeader();
    }
    // Must come before the first drawing: a record of format 2 or 3 was decoded above with the
    // format 4 layout, and the conversion replaces that header with the right values. The defaults
    // already carry format 4 and pass unchanged.
    checkConfigVersion(run);

    drawMasterScreen(editor);
    int item = 1;
    for (;;) {
        const int row = itemOf(item).row;
        console.gotoXY(valueColumn, row);
        // White on blue marks the current item; a monochrome display gets black on grey instead.
        console.setForeground(editor.colourOr(15, 0));
        console.setBackground(editor.colourOr(1, 7));
        drawMasterValue(editor, item);
        console.hideCursor();

        const EditorKey k = readEditorKey(editor);

        // The highlight is taken off before the key is acted on, so an item the cursor leaves is
        // already back in normal colours. If the cursor stays, the next pass highlights it again.
        console.gotoXY(valueColumn, row);
        console.setBackground(0);
        console.setForeground(editor.colourOr(11, 15));
        drawMasterValue(editor, item);

        if (k.scan(scan::f1) || k.plain('H') || k.plain('h')) {
            showMasterHelp(editor, item);
            // The help page has overwritten the screen, so all of it is drawn anew; the item stays
            // selected.
            drawMasterScreen(editor);
        } else if (k.scan(scan::f10) || k.scan(scan::f2)) {
            // Makes record 0 exist in a new file, so a later quit no longer deletes it.
            writeConfigHeader(run);
            return;
        } else if (k.scan(scan::up) || k.scan(scan::left) || k.scan(scan::shiftTab)) {
            // Wraps round: up from item 1 goes to 10, and down from 10 goes to 1. With a single
            // column of values, left and right do the same as up and down.
            item = item == 1 ? itemCount : item - 1;
        } else if (k.scan(scan::down) || k.scan(scan::right) || k.plain(key::tab)) {
            item = item == itemCount ? 1 : item + 1;
        } else if (k.plain(key::enter) || k.plain(' ')) {
            const MasterItem& m = itemOf(item);
            // A reference into the header, so the step changes it directly; the next pass of the
            // loop draws the new value.
            uint8_t& value = c.header.*m.field;
            value = nextValue(m.cycle, value);
        } else if (k.plain(key::escape) || k.plain('Q') || k.plain('q') || k.plain('X') || k.plain('x')) {
            if (confirmQuit(editor)) {
                // A conversion done above stays done; nothing else is written.
                deleteUnwrittenFile(editor);
                endEditor(editor, 0);
            }
        }
    }
}

void drawMasterScreen(SetupEditor& editor) {
    platform::Console& console = editor.console();
    console.setForeground(7);
    console.clearScreen();
    writeAt(console, 1, 1, frameTopLine());
    writeAt(console, 5, 2, std::string(1, vertical));
    writeAt(console, 75, 2, std::string(1, vertical));
    writeAt(console, 5, 3, frameSeparatorLine());
    for (int row = 4; row <= 20; ++row) writeAt(console, 1, row, frameMiddleLine());
    // Drawn after the loop above, which also put a plain middle line on row 19.
    writeAt(console, 5, 19, frameSeparatorLine());
    writeAt(console, 1, 21, frameBottomLine());

    console.setForeground(editor.colour(14));
    writeAt(console, 28, 2, "Vellox Master Settings");
    writeAt(console, 9, 20, editor.run.lastFoundPath);
    // The brackets leave columns 49 to 50 and 70 to 72 empty for the key names written below in
    // colour 15. Changing this text means moving those columns too.
    writeAt(console, 41, 20, "Help:  [  ]      Continue:  [   ]");

    console.setForeground(editor.colour(11));
    writeAt(console, groupColumn, 4, "Log Options:");
    writeAt(console, groupColumn, 9, "Delete Options:");
    writeAt(console, groupColumn, 14, "Duplicates:");

    console.setForeground(editor.colour(10));
    for (const MasterItem& m : masterItems) writeAt(console, labelColumn, m.row, m.label);

    console.setForeground(15);
    writeAt(console, 49, 20, "F1");
    writeAt(console, 70, 20, "F10");

    console.setForeground(editor.colourOr(11, 15));
    for (int item = 1; item <= itemCount; ++item) drawMasterValue(editor, item);
    console.hideCursor();
}

// Uses the colours the caller has set, which is how one function draws both the highlighted and
// the normal value.
void drawMasterValue(SetupEditor& editor, int item) {
    const MasterItem& m = itemOf(item);
    if (const char* text = valueText(m.cycle, editor.run.config.header.*m.field)) {
        writeAt(editor.console(), valueColumn, m.row, text);
    }
}

void showMasterHelp(SetupEditor& editor, int item) {
    platform::Console& console = editor.console();
    console.setForeground(editor.colour(6));
    // Items 9 and 10 have no page about a message kind, so their help starts at row 10 and leaves
    // the settings above it in view.
    const int start = item <= 8 ? 1 : 10;
    writeAt(console, 1, start, frameTopLine());
    if (start == 1) {
        for (int row = 2; row <= 9; ++row) writeAt(console, 1, row, frameMiddleLine());
        // The separator starts with its tee, so four spaces bring it to column 5. For items 9 and
        // 10 the top line takes this row instead.
        writeAt(console, 1, 10, "    " + frameSeparatorLine());
    }
    for (int row = 11; row <= 23; ++row) writeAt(console, 1, row, frameMiddleLine());
    writeAt(console, 1, 24, helpBottomLine());

    if (item <= 8) drawHelpText(editor, functionHelp(item), 2);
    drawHelpText(editor, groupHelp(item), 11);

    console.gotoXY(78, 23);
    // Also discards keys typed ahead, so that none of them acts on the settings once the page
    // closes.
    swallowKeys(editor);
    console.setForeground(editor.colour(11));
}

}  // namespace vellox::setup
