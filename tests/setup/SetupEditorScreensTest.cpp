// The setup editor's screens, characters and colours, against the stored
// screens of tests/setup/screens (see ScreenGolden.h).
#include <gtest/gtest.h>

#include <functional>

#include "tests/setup/EditorRun.h"
#include "tests/setup/ScreenGolden.h"

namespace vellox::setup {
namespace {

using testing::ConferenceBytes;
using testing::EditorRun;
using testing::HeaderBytes;
namespace scan = platform::scan;

// 23 conferences: a name longer than the cell, an unused slot, numbers of
// one to three digits.
std::vector<std::string> twentyThree() {
    std::vector<std::string> names = {"Main Board", "", "Programming and Development"};
    // k starts at 3 because three names are already there, so each generated name carries its own
    // index: "Conference 3" stands at index 3 and the last, "Conference 22", makes 23.
    for (int k = 3; k < 23; ++k) names.push_back("Conference " + std::to_string(k));
    return names;
}

// Every value text of the master screen once; two stored conferences with
// values of every width, the rest defaults.
std::string storedConfig() {
    HeaderBytes h;
    h.markedLog = 0;
    h.oldLog = 1;
    h.blockedLog = 2;
    h.duplicateLog = 1;
    h.markedMode = 2;
    h.oldMode = 0;
    h.blockedMode = 1;
    h.duplicateMode = 2;
    h.ignoreDate = 1;
    h.ignoreSubject = 0;
    ConferenceBytes first{0, 7, 12345, 124, 3, 1, 1, 0, 1, 0};
    ConferenceBytes second{1, 65535, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only two records are stored, so with twentyThree() the conferences 2 to 22 have none of
    // their own in the file.
    return testing::fileOf(h, {first, second});
}

// The cases fill this by position, so a later member can only be given when those before it are
// written out too: the empty conference list of grid_empty needs both flags spelled as false
// first.
struct ScreenCase {
    const char* name;
    const char* title;
    // Queues the key script; it is called before the editor runs, so it cannot react to what the
    // screen shows.
    std::function<void(EditorRun&)> keys;
    bool monochrome = false;
    bool newFile = false;
    // Used only when a case leaves the member out; an explicit {} gives an empty list instead.
    std::vector<std::string> conferences = twentyThree();
};

void down(EditorRun& r, int times) { r.ext(scan::down, times); }
void toGrid(EditorRun& r) { r.ext(scan::f10); }

TEST(SetupEditorScreens, MatchTheStoredScreens) {
    const ScreenCase cases[] = {
        {"master_screen", "master settings, item 1 highlighted", [](EditorRun&) {}},
        {"master_screen_monochrome", "master settings of a new file, monochrome", [](EditorRun&) {}, true, true},
        {"master_help_1_5", "help of item 1: pages 1 and 5", [](EditorRun& r) { r.ext(scan::f1); }},
        {"master_help_2_5", "help of item 2: pages 2 and 5",
         [](EditorRun& r) {
             // Item 1 is highlighted at the start, so item n takes n - 1 presses: one here, eight
             // for item 9.
             down(r, 1);
             r.keys("h");
         }},
        {"master_help_3_5", "help of item 3: pages 3 and 5",
         [](EditorRun& r) {
             down(r, 2);
             r.keys("H");
         }},
        {"master_help_4_5", "help of item 4: pages 4 and 5",
         [](EditorRun& r) {
             down(r, 3);
             r.ext(scan::f1);
         }},
        {"master_help_1_6", "help of item 5: pages 1 and 6",
         [](EditorRun& r) {
             down(r, 4);
             r.ext(scan::f1);
         }},
        {"master_help_7", "help of item 9: page 7 alone",
         [](EditorRun& r) {
             down(r, 8);
             r.ext(scan::f1);
         }},
        {"master_help_monochrome", "help of item 1, monochrome", [](EditorRun& r) { r.ext(scan::f1); }, true},
        {"master_quit", "the quit box over the master screen", [](EditorRun& r) { r.keys("\x1b"); }},
        {"grid_first_page", "the grid, page 0, first cell highlighted", toGrid},
        {"grid_last_page", "the grid, page 2 of 23 conferences, End",
         [](EditorRun& r) {
             toGrid(r);
             r.ext(scan::end);
         }},
        {"grid_monochrome", "the grid, monochrome, row 2 column 2 highlighted",
         [](EditorRun& r) {
             toGrid(r);
             r.ext(scan::down);
             r.ext(scan::right);
         },
         true},
        {"grid_quit", "the quit box over the grid",
         [](EditorRun& r) {
             toGrid(r);
             r.keys("q");
         }},
        {"grid_number_edit", "typing 45 into the days of conference 0",
         [](EditorRun& r) {
             toGrid(r);
             // Left from the first of the six columns wraps round to the last: 1, 6, 5, so two
             // presses reach column 5, the days.
             r.ext(scan::left, 2);
             // No key follows the digits, so the script ends while the number is still being
             // typed.
             r.keys("45");
         }},
        {"grid_set_global_switch", "F4 on column 4 with the switch 0",
         [](EditorRun& r) {
             toGrid(r);
             r.ext(scan::right, 3);
             r.ext(scan::f4);
         }},
        {"grid_set_global_number", "F4 on column 5",
         [](EditorRun& r) {
             toGrid(r);
             r.ext(scan::left, 2);
             r.ext(scan::f4);
         }},
        {"grid_empty", "the grid of a CONFDESC.DAT without records", toGrid, false, false, {}},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh editor, so no state carries over. The explicit optional type
        // gives both branches of the conditional a common type; a plain string beside nullopt
        // would not compile.
        EditorRun run(c.conferences, c.newFile ? std::nullopt : std::optional<std::string>(storedConfig()));
        run.console.setMonochrome(c.monochrome);
        c.keys(run);
        EXPECT_EQ(run.run(), 1) << "the end of the script is a hang-up";
        // Exactly one read found no key: the editor used up the whole script, asked once more and
        // then stopped.
        EXPECT_EQ(run.console.unansweredReads(), 1u);
        testing::expectScreen(run.console.shot, c.name, c.title);
    }
}

TEST(SetupEditorScreens, EveryColumnHasItsHelpPage) {
    for (int column = 1; column <= 6; ++column) {
        SCOPED_TRACE(column);
        EditorRun run(twentyThree(), storedConfig());
        toGrid(run);
        // Column 1 needs no press and column 6 needs five, so this loop never depends on the wrap.
        run.ext(scan::right, column - 1);
        run.ext(scan::f1);
        EXPECT_EQ(run.run(), 1);
        const std::string name = "column_help_" + std::to_string(column);
        testing::expectScreen(run.console.shot, name, "help of grid column " + std::to_string(column));
    }
}

}  // namespace
}  // namespace vellox::setup
