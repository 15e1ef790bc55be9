// The keys of the setup editor: the grid's moves and pages, the number
// editor, F4, the master screen's value cycles, and help pages that swallow
// every waiting key.
#include <gtest/gtest.h>

#include <vector>

#include "app/RunContext.h"
#include "platform/Console.h"
#include "setup/ConferenceGrid.h"
#include "setup/SetupEditor.h"
#include "tests/app/MemoryRun.h"
#include "tests/setup/EditorRun.h"

namespace vellox::setup {
namespace {

namespace scan = platform::scan;
namespace key = platform::key;
using testing::ConferenceBytes;
using testing::EditorRun;
using testing::HeaderBytes;

// A key of a script: plain code or extended scan code; a held key is seen
// by the first keyPressed() poll only after one poll has missed it.
struct K {
    bool extended;
    int code;
    // Number of keyPressed() polls that miss the key before one sees it; 0 means it is waiting at
    // once.
    unsigned held = 0;
};
// held is left out of the braces here and in plain(), so it takes its default 0.
K ext(int scanCode) { return {true, scanCode}; }
K plain(int code) { return {false, code}; }
// Takes its own copy of the key, so a key kept in a variable can be used both at once and held
// back.
K later(K k) {
    k.held = 1;
    return k;
}
std::vector<K> text(std::string_view s) {
    std::vector<K> keys;
    // Through uint8_t, so that a character above 0x7F gives its code from 128 to 255 and not a
    // negative number where char is signed.
    for (char c : s) keys.push_back(plain(static_cast<uint8_t>(c)));
    return keys;
}
// The left list is taken by value and extended, so a shared prefix such as days in the number
// cases stays as it was. A bare brace list cannot be an operand of +, which is why the scripts
// spell out std::vector<K>{...}.
std::vector<K> operator+(std::vector<K> a, const std::vector<K>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// With n = 0 the list is empty; the F4 test relies on that for column 1, which needs no move.
std::vector<K> times(K k, int n) { return std::vector<K>(static_cast<size_t>(n), k); }

void push(platform::MemoryConsole& console, const std::vector<K>& keys) {
    for (const K& k : keys) {
        if (k.extended) {
            // An extended key reaches the program as two reads, 0 and then the scan code. Only the
            // 0 is held back: once it has been read, its scan code follows without a further
            // delay.
            console.pushKey(0, k.held);
            console.pushKey(k.code);
        } else {
            console.pushKey(k.code, k.held);
        }
    }
}

// The grid alone, on a table of n conferences numbered 0..n-1, every one
// named, with daysToKeep 30, lastNumberChecked 500 and an old-check date.
struct GridRun {
    testing::MemoryRun files;
    // Optionals, because both are built in the constructor body, after installBbs has laid out the
    // files. The order of the members matters too: they are destroyed in reverse, the editor
    // first, then the context it was built on, then the files.
    std::optional<app::RunContext> ctx;
    std::optional<SetupEditor> editor;

    // The tests call the grid directly, without the program start or the master screen. What those
    // would have prepared is set by hand here: the open CONFDESC.DAT, the path of the
    // configuration, the number of conferences and the table itself.
    explicit GridRun(int conferences) {
        std::vector<std::string> names;
        for (int k = 0; k < conferences; ++k) names.push_back("Conference " + std::to_string(k));
        testing::installBbs(files, "3.50", names);
        ctx.emplace(files.platform);
        EXPECT_EQ(ctx->confDesc.open("C:\\WC\\CONFDESC.DAT", platform::Access::readOnly, platform::Share::denyNone), 0);
        ctx->confDescOpen = true;
        ctx->lastFoundPath = "C:\\WC\\VELLOX.CFG";
        editor.emplace(*ctx);
        // Must agree with the number of names installed above and with the entries filled below.
        editor->conferenceCount = static_cast<uint16_t>(conferences);
        // The table is used from index 1, while conference numbers start at 0: entry 1 holds
        // conference 0, and entry 23 conference 22.
        for (int i = 1; i <= conferences; ++i) {
            ConferenceSettings s = newConferenceSettings(static_cast<uint16_t>(i - 1), false);
            // A value of its own, so that the tests can tell an untouched number from one that was
            // typed (777) or copied (900).
            s.lastNumberChecked = 500;
            // The date is nonzero in each part, so that dated() tells a cleared date from one that
            // was kept.
            s.oldCheckYear = 124;
            s.oldCheckMonth = 3;
            s.oldCheckDay = 1;
            editor->conferenceTable[i] = s;
        }
    }

    // Runs the grid on the keys; the script must end the grid itself.
    GridExit run(const std::vector<K>& keys) {
        push(files.console, keys);
        GridExit exit = GridExit::quit;
        // terminationCode gives -1 when the call returns normally. If the grid ended the program
        // instead, exit would keep its initial value and say nothing about the grid, so this check
        // has to be there.
        EXPECT_EQ(testing::terminationCode([&] { exit = runConferenceGrid(*editor); }), -1)
            << "the grid ended the program";
        // Together these two checks show that the script fitted exactly: no key was left over
        // after the grid returned, and no read came after the last key.
        EXPECT_EQ(files.console.pendingKeys(), 0u);
        EXPECT_EQ(files.console.unansweredReads(), 0u);
        return exit;
    }

    // A reference into the table, not a copy: tests use it to prepare entries before run() as well
    // as to check them afterwards. i counts from 1.
    ConferenceSettings& entry(int i) { return editor->conferenceTable[i]; }
};

// One nonzero part is enough to count as a date, so a test that expects false requires year, month
// and day all to be cleared.
bool dated(const ConferenceSettings& s) { return s.oldCheckYear != 0 || s.oldCheckMonth != 0 || s.oldCheckDay != 0; }

struct MoveCase {
    const char* what;
    int conferences;
    std::vector<K> keys;
    // The page counts from 0, row and column from 1, with ten rows to a page. Entry 23 is
    // therefore page 2, row 3 (2 * 10 + 3), and entry 20 is page 1, row 10.
    int page, row, column;
};

TEST(Grid, MovesAndPagesKeepTheCursorOnAConference) {
    const K down = ext(scan::down), up = ext(scan::up), pgDn = ext(scan::pageDown), pgUp = ext(scan::pageUp),
            home = ext(scan::home), end = ext(scan::end), left = ext(scan::left), right = ext(scan::right),
            shiftTab = ext(scan::shiftTab), tab = plain(key::tab);
    // In the third case the cursor stands on page 1, row 7, which is entry 17. The same row of
    // page 2 would be entry 27, past the 23 there are, so PgDn has to fall back to row 3, the last
    // one in use.
    const MoveCase cases[] = {
        {"23: End goes to page 2, row 3", 23, {end}, 2, 3, 1},
        {"23: Down on row 3 of page 2 stays", 23, {end, down}, 2, 3, 1},
        {"23: PgDn from page 1 row 7 goes to page 2 row 3", 23, std::vector<K>{pgDn} + times(down, 6) + std::vector<K>{pgDn}, 2, 3, 1},
        {"20: End goes to page 1, row 10", 20, {end}, 1, 10, 1},
        {"20: Down on row 10 of the last page stays", 20, {end, down}, 1, 10, 1},
        {"Up on row 1 of page 0 does nothing", 23, {up}, 0, 1, 1},
        {"PgUp on page 0 does nothing", 23, {down, pgUp}, 0, 2, 1},
        {"Down on row 10 turns the page", 23, times(down, 10), 1, 1, 1},
        {"Up on row 1 of page 1 goes to row 10 of page 0", 23, {pgDn, up}, 0, 10, 1},
        {"PgUp keeps the row", 23, std::vector<K>{pgDn} + times(down, 3) + std::vector<K>{pgUp}, 0, 4, 1},
        {"End, then Home: page 0, row 1", 23, {end, home}, 0, 1, 1},
        {"Home on page 0 goes to row 1", 23, {down, down, home}, 0, 1, 1},
        {"End on the last page goes to its last row", 23, {end, up, up, end}, 2, 3, 1},
        {"5: one page, PgDn does nothing", 5, {pgDn}, 0, 1, 1},
        {"Left on column 1 goes to 6", 23, {left}, 0, 1, 6},
        {"Shift-Tab on column 1 goes to 6", 23, {shiftTab}, 0, 1, 6},
        {"Right on column 6 goes to 1", 23, {left, right}, 0, 1, 1},
        {"Tab on column 6 goes to 1", 23, {left, tab}, 0, 1, 1},
        {"Tab and Right go on", 23, {tab, right}, 0, 1, 3},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        GridRun g(c.conferences);
        // F10 ends the grid without moving the cursor, so the page, row and column read below are
        // those the keys under test led to.
        EXPECT_EQ(g.run(c.keys + std::vector<K>{ext(scan::f10)}), GridExit::save);
        EXPECT_EQ(g.editor->gridPage, c.page);
        EXPECT_EQ(g.editor->gridRow, c.row);
        EXPECT_EQ(g.editor->gridColumn, c.column);
    }
}

struct NumberCase {
    const char* what;
    std::vector<K> keys;  // from entry 1, column 1
    int entry;            // the entry edited
    uint16_t days, lastChecked;
    // The old-check date is lost only when the new number of days is lower than the stored 30. A
    // change of the last number checked leaves it alone.
    bool datesKept;
    GridExit exit;
    int row, column;  // the cursor afterwards
};

TEST(Grid, NumberCells) {
    const K toDays = ext(scan::left), f10 = ext(scan::f10), enter = plain(key::enter), esc = plain(key::escape),
            del = ext(scan::del), backspace = plain(key::backspace);
    // Column 5 is two Lefts from column 1, column 6 one.
    const std::vector<K> days = {toDays, toDays};
    const std::vector<K> last = {toDays};
    // The cell has five places. After 12345 the cursor stays on the fifth, so 6 replaces the 5 and
    // gives 12346. After 123 and Left it stands on the 3: Backspace takes out the 2 and leaves 13,
    // then Del takes out the 3 and leaves 1. With Del alone, 123 becomes 12 and the cursor steps
    // back onto the 2, which a typed 9 replaces: 19. Right moves on inside the digits, but on a
    // space it stores the number and goes to the next column.
    const NumberCase cases[] = {
        {"five digits above 65535 store 65535", days + text("99999") + std::vector<K>{enter, f10}, 1, 65535, 500, true,
         GridExit::save, 1, 5},
        {"a sixth digit overwrites the fifth", days + text("123456") + std::vector<K>{enter, f10}, 1, 12346, 500, true,
         GridExit::save, 1, 5},
        {"Enter shows the value; Del five times clears it: 0", days + std::vector<K>{enter} + times(del, 5) +
             std::vector<K>{enter, f10}, 1, 0, 500, false, GridExit::save, 1, 5},
        {"a digit and Backspace clear it: 0", days + text("4") + std::vector<K>{backspace, enter, f10}, 1, 0, 500,
         false, GridExit::save, 1, 5},
        {"Backspace and Del in the middle close up", days + text("123") + std::vector<K>{ext(scan::left), backspace, del, enter, f10},
         1, 1, 500, false, GridExit::save, 1, 5},
        {"Del moves back a place", days + text("123") + std::vector<K>{ext(scan::left), del} + text("9") +
             std::vector<K>{enter, f10}, 1, 19, 500, false, GridExit::save, 1, 5},
        {"7 into 30 clears the old-check date", days + text("7") + std::vector<K>{enter, f10}, 1, 7, 500, false,
         GridExit::save, 1, 5},
        {"45 into 30 keeps it", days + text("45") + std::vector<K>{enter, f10}, 1, 45, 500, true, GridExit::save, 1, 5},
        {"30 into 30 keeps it", days + text("30") + std::vector<K>{enter, f10}, 1, 30, 500, true, GridExit::save, 1, 5},
        {"Esc restores and opens no quit box", days + text("12") + std::vector<K>{esc, f10}, 1, 30, 500, true,
         GridExit::save, 1, 5},
        {"a second Esc does", days + text("12") + std::vector<K>{esc, esc} + text("y"), 1, 30, 500, true,
         GridExit::quit, 1, 5},
        {"a digit then Up stores, then moves", std::vector<K>{ext(scan::down)} + days + text("5") +
             std::vector<K>{ext(scan::up), f10}, 2, 5, 500, false, GridExit::save, 1, 5},
        {"a digit then F10 stores and saves", days + text("9") + std::vector<K>{f10}, 1, 9, 500, false, GridExit::save,
         1, 5},
        {"Tab stores and moves on", last + text("777") + std::vector<K>{plain(key::tab), f10}, 1, 30, 777, true,
         GridExit::save, 1, 1},
        {"Left at place 1 stores and moves left", last + std::vector<K>{enter, ext(scan::left), f10}, 1, 30, 500, true,
         GridExit::save, 1, 5},
        {"Right on a space stores and moves right", days + text("1") + std::vector<K>{ext(scan::right), f10}, 1, 1, 500,
         false, GridExit::save, 1, 6},
        {"Right over digits stays in the cell", days + text("12") + std::vector<K>{ext(scan::left), ext(scan::left),
             ext(scan::right), ext(scan::right)} + text("8") + std::vector<K>{enter, f10}, 1, 128, 500, true,
         GridExit::save, 1, 5},
        {"help inside the editor goes on editing", days + text("2") + std::vector<K>{ext(scan::f1), plain(' '),
             later(plain('5')), enter, f10}, 1, 25, 500, false, GridExit::save, 1, 5},
        {"letters do nothing on a number cell", days + text("yn ") + std::vector<K>{f10}, 1, 30, 500, true,
         GridExit::save, 1, 5},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Twelve conferences make two pages, but the entries edited here, 1 and 2, both lie on the
        // first.
        GridRun g(12);
        EXPECT_EQ(g.run(c.keys), c.exit);
        EXPECT_EQ(g.entry(c.entry).daysToKeep, c.days);
        EXPECT_EQ(g.entry(c.entry).lastNumberChecked, c.lastChecked);
        EXPECT_EQ(dated(g.entry(c.entry)), c.datesKept);
        EXPECT_EQ(g.editor->gridRow, c.row);
        EXPECT_EQ(g.editor->gridColumn, c.column);
        // The cell shows what the entry holds.
        const int row = c.entry + 6;
        std::string shown;
        // Cells 64 to 68 are the days column. It is read in the cases that edit column 6 as well,
        // where it must still show 30.
        for (int x = 64; x < 69; ++x) shown.push_back(static_cast<char>(g.files.console.characterAt(x, row)));
        // Numbers stand at the right of the five cells: 30 is three spaces and then 30, while
        // 65535 fills them all.
        EXPECT_EQ(shown, (std::string(5 - std::to_string(c.days).size(), ' ') + std::to_string(c.days)));
    }
}

TEST(Grid, SwitchKeys) {
    GridRun g(3);
    // Column 1: Space flips; column 2: N clears; column 3: Y sets after N.
    EXPECT_EQ(g.run(std::vector<K>{plain(' '), plain(key::tab), plain('n'), plain(key::tab), plain('N'), plain('y'),
                                 ext(scan::down), plain(' '), plain(' '), plain('N'), ext(scan::f10)}),
              GridExit::save);
    EXPECT_EQ(g.entry(1).purgeMarked, 0);
    EXPECT_EQ(g.entry(1).deleteBlocked, 0);
    EXPECT_EQ(g.entry(1).deleteDuplicates, 1);
    // Down keeps column 3, so these keys act on the same switch of entry 2: two Spaces take it
    // from 1 to 0 and back to 1, then N clears it.
    EXPECT_EQ(g.entry(2).deleteDuplicates, 0);
    // Column 4 is never visited, so the switch keeps its starting value 1.
    EXPECT_EQ(g.entry(1).deleteOld, 1);
}

struct SetGlobalCase {
    const char* what;
    int column;
    char answer;
    // Whether the answer lets the copy go ahead; N and Esc both refuse it.
    bool changed;
};

// The current entry (1) holds switches 0 and numbers 10 and 900; the others
// days 30 (above: their dates are cleared), except entry 3 with 5 and
// entry 4 with 10 (not above: kept).
TEST(Grid, F4CopiesTheCurrentCellToEveryConference) {
    const SetGlobalCase cases[] = {
        {"column 1", 1, 'y', true}, {"column 2", 2, 'Y', true}, {"column 3", 3, 'y', true},
        {"column 4", 4, 'y', true}, {"column 5", 5, 'y', true}, {"column 6", 6, 'y', true},
        {"column 4, N", 4, 'n', false}, {"column 5, Esc", 5, key::escape, false},
    };
    for (const SetGlobalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Thirteen entries reach onto a second page, so the loop below also covers conferences
        // that are not on the screen when F4 is pressed.
        GridRun g(13);
        ConferenceSettings& current = g.entry(1);
        current.purgeMarked = current.deleteBlocked = current.deleteDuplicates = current.deleteOld = 0;
        current.daysToKeep = 10;
        current.lastNumberChecked = 900;
        g.entry(3).daysToKeep = 5;
        g.entry(4).daysToKeep = 10;
        // The cursor starts on column 1, so column 6 takes five Rights. Moving across the number
        // columns opens no editor and changes no value.
        std::vector<K> keys = times(ext(scan::right), c.column - 1);
        // An ignored key and an extended key before the answer.
        keys = keys + std::vector<K>{ext(scan::f4), plain('z'), ext(scan::f1), plain(static_cast<uint8_t>(c.answer)),
                                     ext(scan::f10)};
        EXPECT_EQ(g.run(keys), GridExit::save);
        // Entry 1 is the source of the copy and is left out.
        for (int i = 2; i <= 13; ++i) {
            SCOPED_TRACE(i);
            ConferenceSettings& e = g.entry(i);
            // Switches start at 1 and the current entry holds 0, so 0 here means copied and 1
            // untouched. In the lines below it applies only to the column under test; the other
            // switches must still be 1.
            const uint8_t switchValue = c.changed ? 0 : 1;
            EXPECT_EQ(e.purgeMarked, c.column == 1 ? switchValue : 1);
            EXPECT_EQ(e.deleteBlocked, c.column == 2 ? switchValue : 1);
            EXPECT_EQ(e.deleteDuplicates, c.column == 3 ? switchValue : 1);
            EXPECT_EQ(e.deleteOld, c.column == 4 ? switchValue : 1);
            // The days each entry held before the copy.
            const uint16_t days = i == 3 ? 5 : i == 4 ? 10 : 30;
            EXPECT_EQ(e.daysToKeep, c.column == 5 && c.changed ? 10 : days);
            // Lowering is what clears a date: 30 to 10 loses it, while 5 raised to 10 and 10 set
            // to 10 keep it. After a refused copy every entry is still dated.
            EXPECT_EQ(dated(e), !(c.column == 5 && c.changed && days > 10));
            EXPECT_EQ(e.lastNumberChecked, c.column == 6 && c.changed ? 900 : 500);
        }
    }
}

TEST(Grid, ColumnHelpSwallowsEveryWaitingKey) {
    GridRun g(3);
    // Three spaces would flip column 1 three times; F10 arrives after the
    // page has closed.
    EXPECT_EQ(g.run({plain('h'), plain(' '), plain(' '), plain(' '), later(ext(scan::f10))}), GridExit::save);
    EXPECT_EQ(g.entry(1).purgeMarked, 1);
    // The grid is drawn again over the page, whose row 12 starts with
    // four spaces.
    EXPECT_EQ(g.files.console.characterAt(1, 12), 0xB3);
}

struct MasterCase {
    const char* what;
    std::vector<K> keys;  // on the master screen of a new file, then F10
    // The whole header expected, so a key that also changed some other item would fail the case.
    HeaderBytes expected;
};

// Starts from the defaults of a new file, so that a case names only the fields its keys change; an
// empty change means the header ends as it began.
HeaderBytes with(std::function<void(HeaderBytes&)> change) {
    HeaderBytes h;
    change(h);
    return h;
}

TEST(MasterScreen, ValueCyclesAndMoves) {
    const K enter = plain(key::enter), space = plain(' '), down = ext(scan::down), up = ext(scan::up);
    // Each step adds one and wraps. Log levels go 1, 2, 0, 1. The delete modes of items 6 and 8
    // use all of 0, 1 and 2, while item 5 goes between 1 and 2 without passing 0. Item 8 starts at
    // 0 and the other modes at 1. In the refused quit, n, Esc and N each answer no, z is ignored,
    // and the Enter that follows steps item 1 as usual.
    const MasterCase cases[] = {
        {"item 1: Brief, Complete", {enter}, with([](HeaderBytes& h) { h.markedLog = 2; })},
        {"item 1: Complete, No Log", {enter, enter}, with([](HeaderBytes& h) { h.markedLog = 0; })},
        {"item 1: back to Brief", {enter, space, enter}, with([](HeaderBytes&) {})},
        {"items 2 to 4", std::vector<K>{down, enter, ext(scan::right), enter, enter, plain(key::tab), enter, enter, enter},
         with([](HeaderBytes& h) {
             // Item 2 steps once to 2 and item 3 twice to 0. Item 4 steps three times and is back
             // at its default 1, so duplicateLog is not named.
             h.oldLog = 2;
             h.blockedLog = 0;
         })},
        {"item 5: Delete, Off", times(down, 4) + std::vector<K>{enter}, with([](HeaderBytes& h) { h.markedMode = 2; })},
        {"item 5: Off, Delete: no Mark Only", times(down, 4) + std::vector<K>{enter, enter},
         with([](HeaderBytes&) {})},
        {"item 6: Delete, Off", times(down, 5) + std::vector<K>{enter}, with([](HeaderBytes& h) { h.oldMode = 2; })},
        {"item 6: Off, Mark Only", times(down, 5) + std::vector<K>{enter, enter},
         with([](HeaderBytes& h) { h.oldMode = 0; })},
        {"item 6: Mark Only, Delete", times(down, 5) + std::vector<K>{enter, enter, enter}, with([](HeaderBytes&) {})},
        {"item 8: Mark Only, Delete", times(down, 7) + std::vector<K>{enter},
         with([](HeaderBytes& h) { h.duplicateMode = 1; })},
        {"item 7 by Up from 8", times(down, 7) + std::vector<K>{up, enter}, with([](HeaderBytes& h) { h.blockedMode = 2; })},
        {"item 9 flips", times(down, 8) + std::vector<K>{enter}, with([](HeaderBytes& h) { h.ignoreDate = 1; })},
        {"item 9 flips back", times(down, 8) + std::vector<K>{enter, space}, with([](HeaderBytes&) {})},
        {"Up on item 1 goes to 10", {up, space}, with([](HeaderBytes& h) { h.ignoreSubject = 1; })},
        {"Left on item 1 goes to 10", {ext(scan::left), space}, with([](HeaderBytes& h) { h.ignoreSubject = 1; })},
        {"Shift-Tab on item 1 goes to 10", {ext(scan::shiftTab), space},
         with([](HeaderBytes& h) { h.ignoreSubject = 1; })},
        {"Tab on item 10 goes to 1", {up, plain(key::tab), enter}, with([](HeaderBytes& h) { h.markedLog = 2; })},
        {"Down on item 10 goes to 1", {up, down, enter}, with([](HeaderBytes& h) { h.markedLog = 2; })},
        {"other keys do nothing", {plain('z'), ext(scan::f3), ext(scan::home), plain(key::ctrlC), plain('N')},
         with([](HeaderBytes&) {})},
        {"a refused quit goes on", std::vector<K>{plain('q'), plain('n'), plain('X'), plain(key::escape), plain('x'),
                                                  plain('z'), plain('N'), enter},
         with([](HeaderBytes& h) { h.markedLog = 2; })},
    };
    for (const MasterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EditorRun run({"Main"});
        push(run.console, c.keys);
        // F10 writes the header; the grid is then quit.
        run.ext(scan::f10);
        // Esc and y leave the grid without saving, so no conference record follows the header.
        run.keys("\x1by");
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.console.unansweredReads(), 0u);
        // The file must be exactly the 16 bytes of the header; a record written after it would
        // make the comparison fail.
        EXPECT_EQ(run.config(), c.expected.bytes()) << "only the header is written";
    }
}

// F2 leaves the master screen and saves too.
TEST(MasterScreen, F2LeavesAndSaves) {
    EditorRun run({"Main"});
    run.keys("\r");
    run.ext(scan::f2);
    // Quitting on the master screen would leave no new file at all, so the header found below
    // proves that F2 had already written it.
    run.keys("\x1by");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.config(), with([](HeaderBytes& h) { h.markedLog = 2; }).bytes());
}

TEST(MasterScreen, HelpSwallowsEveryWaitingKey) {
    EditorRun run({"Main"});
    // Three spaces would step item 1 three times; F10 arrives after the
    // page has closed.
    push(run.console, {ext(scan::f1), plain(' '), plain(' '), plain(' '), later(ext(scan::f10))});
    // Answers the grid that the held F10 leads to, once the help page has closed.
    run.keys("\x1by");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.console.unansweredReads(), 0u);
    // Item 1 must still be at 1. One Space getting through would make it 2, and two would make it
    // 0.
    EXPECT_EQ(run.config(), HeaderBytes{}.bytes());
}

}  // namespace
}  // namespace vellox::setup
