// What the setup editor leaves in the configuration file: a new file in the
// current directory, the header written on leaving the master screen, the
// records on saving the grid and the file cut after them; nothing more after
// a quit, a hang-up or a refusal. Expected files are built by hand from the
// little-endian layout (EditorRun.h).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Console.h"
#include "tests/setup/EditorRun.h"

namespace vellox::setup {
namespace {

namespace scan = platform::scan;
using testing::ConferenceBytes;
using testing::defaultConference;
using testing::EditorRun;
using testing::fileOf;
using testing::HeaderBytes;

const std::vector<std::string> threeConferences = {"Main", "", "Sysop"};
const std::string hungUpLine = "The terminal hung up; the setup editor saved nothing more.";

// A screen line starts with the text.
bool shows(const EditorRun& run, const std::string& line) {
    const std::vector<std::string> lines = run.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; });
}

// A stored configuration unlike every default.
HeaderBytes storedHeader() {
    HeaderBytes h;
    h.markedLog = 0;
    h.duplicateLog = 2;
    h.oldMode = 0;
    h.ignoreSubject = 1;
    h.reserved = 0x1234;
    h.minimumKept = 7;
    return h;
}
ConferenceBytes stored(uint16_t number, uint16_t days) { return {number, days, 4000, 124, 2, 29, 0, 1, 0, 1}; }

TEST(SetupEditorFiles, ANewFileInTheCurrentDirectoryWithTheDefaults) {
    EditorRun run(threeConferences);
    run.ext(scan::f10);
    run.ext(scan::f10);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.config(), fileOf(HeaderBytes{}, {defaultConference(0, true), defaultConference(1, false),
                                                   defaultConference(2, true)}));
    EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.CFG"));
    EXPECT_TRUE(shows(run, "Saving C:\\WORK\\VELLOX.CFG"));
    EXPECT_EQ(run.console.fullScreenEntries(), 1u);
    EXPECT_FALSE(run.console.inFullScreen());
    EXPECT_EQ(run.console.unansweredReads(), 0u);
}

// A numbered configuration is the editor's file too.
TEST(SetupEditorFiles, ANumberedConfiguration) {
    EditorRun run({"Main"});
    run.environment.setArguments({"SETUP", "7"});
    run.ext(scan::f10);
    run.ext(scan::f10);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.files.fileText("C:\\WORK\\VELLOX7.CFG"), fileOf(HeaderBytes{}, {defaultConference(0, true)}));
    EXPECT_FALSE(run.configExists());
    EXPECT_TRUE(shows(run, "Saving C:\\WORK\\VELLOX7.CFG"));
}

// A file found along PATH is edited where it is.
TEST(SetupEditorFiles, AFileAlongThePathIsEditedThere) {
    EditorRun run({"Main", "Sysop"});
    run.files.writeFile("C:\\CFG\\VELLOX.CFG", fileOf(storedHeader(), {stored(0, 10)}));
    run.environment.set("PATH", "C:\\DOS;C:\\CFG");
    run.ext(scan::f10);
    run.ext(scan::f10);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.files.fileText("C:\\CFG\\VELLOX.CFG"),
              fileOf(storedHeader(), {stored(0, 10), defaultConference(1, true)}));
    EXPECT_FALSE(run.configExists());
    EXPECT_TRUE(shows(run, "Saving C:\\CFG\\VELLOX.CFG"));
}

struct QuitCase {
    const char* what;
    std::string keys;  // on the master screen
};

// Every quit key of the master screen, answered yes, leaves no new file;
// an existing file stays as it was.
TEST(SetupEditorFiles, QuitOnTheMasterScreen) {
    const QuitCase cases[] = {{"Esc", "\x1by"}, {"Q", "QY"}, {"q", "qy"}, {"X", "Xy"}, {"x", "xy"},
                              {"a change, then quit", " \x1by"}};
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            EditorRun run(threeConferences);
            run.keys(c.keys);
            EXPECT_EQ(run.run(), 0);
            EXPECT_FALSE(run.configExists());
            EXPECT_FALSE(run.console.inFullScreen());
            EXPECT_EQ(run.console.unansweredReads(), 0u);
        }
        {
            const std::string before = fileOf(storedHeader(), {stored(0, 10), stored(1, 20)});
            EditorRun run(threeConferences, before);
            run.keys(c.keys);
            EXPECT_EQ(run.run(), 0);
            EXPECT_EQ(run.config(), before);
        }
    }
}

// F10 on the master screen writes the header; quitting the grid keeps it
// and the stored records, whatever was changed on the grid.
TEST(SetupEditorFiles, QuitOnTheGridKeepsTheNewHeaderAndTheOldRecords) {
    const std::vector<ConferenceBytes> records = {stored(0, 10), stored(1, 20), stored(2, 40)};
    EditorRun run(threeConferences, fileOf(storedHeader(), records));
    run.keys("\r");  // item 1: No Log -> Brief Log
    run.ext(scan::f10);
    run.keys(" ");   // a switch flipped on the grid
    run.ext(scan::left);
    run.keys("5\r");
    run.keys("\x1by");
    EXPECT_EQ(run.run(), 0);
    HeaderBytes header = storedHeader();
    header.markedLog = 1;
    EXPECT_EQ(run.config(), fileOf(header, records));
    EXPECT_FALSE(shows(run, "Saving C:\\WORK\\VELLOX.CFG"));
}

TEST(SetupEditorFiles, SavingTheGridWritesOneRecordPerConference) {
    struct Case {
        const char* what;
        std::vector<std::string> conferences;
        std::vector<ConferenceBytes> before, after;
    };
    std::vector<ConferenceBytes> beyondTheTable;
    for (uint16_t k = 0; k < 1005; ++k) beyondTheTable.push_back(stored(k, static_cast<uint16_t>(k + 1)));
    const Case cases[] = {
        {"more records than the table holds: read as far as CONFDESC.DAT goes", {"Main", "Sysop"}, beyondTheTable,
         {stored(0, 1), stored(1, 2)}},
        {"surplus records are cut", {"Main", "Sysop"}, {stored(0, 10), stored(1, 20), stored(2, 40), stored(3, 50)},
         {stored(0, 10), stored(1, 20)}},
        {"missing records get defaults", threeConferences, {stored(0, 10)},
         {stored(0, 10), defaultConference(1, false), defaultConference(2, true)}},
        {"a header alone", threeConferences, {},
         {defaultConference(0, true), defaultConference(1, false), defaultConference(2, true)}},
        {"as many records as conferences", {"Main"}, {stored(0, 10)}, {stored(0, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorRun run(c.conferences, fileOf(storedHeader(), c.before));
        run.ext(scan::f10);
        run.ext(scan::f10);
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.config(), fileOf(storedHeader(), c.after));
    }
}

// Changes made on the grid are saved by its F10, also after a visit to the
// master screen with F2 (which writes the header again).
TEST(SetupEditorFiles, GridChangesAreSavedWithF10) {
    EditorRun run(threeConferences, fileOf(storedHeader(), {stored(0, 10), stored(1, 20), stored(2, 40)}));
    run.ext(scan::f10);
    run.keys("y");  // entry 1, column 1: 0 -> 1
    run.ext(scan::down);
    run.ext(scan::left);
    run.ext(scan::left);
    run.keys("7\r");  // entry 2 days 20 -> 7: old-check date cleared
    run.ext(scan::f2);
    run.keys("\r");  // item 1: No Log -> Brief Log
    run.ext(scan::f10);
    run.ext(scan::down);
    run.keys("123");
    run.ext(scan::f10);
    EXPECT_EQ(run.run(), 0);
    HeaderBytes header = storedHeader();
    header.markedLog = 1;
    ConferenceBytes first = stored(0, 10), second = stored(1, 7), third = stored(2, 123);
    first.marked = 1;
    second.year = second.month = second.day = 0;
    EXPECT_EQ(run.config(), fileOf(header, {first, second, third}));
    EXPECT_TRUE(shows(run, "Saving C:\\WORK\\VELLOX.CFG"));
}

// F2 from the grid, then quit: the grid's changes are not written.
TEST(SetupEditorFiles, QuitAfterF2FromTheGridSavesNoGridChange) {
    const std::string before = fileOf(storedHeader(), {stored(0, 10), stored(1, 20)});
    EditorRun run({"Main", "Sysop"}, before);
    run.ext(scan::f10);
    run.keys(" ");
    run.ext(scan::f2);
    run.keys(" \x1by");
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.config(), before);
    EXPECT_EQ(run.console.unansweredReads(), 0u);
}

// The terminal hangs up (the script ends): nothing more is written, a file
// the editor created and never wrote is deleted, the line says so, exit 1.
TEST(SetupEditorFiles, HangUp) {
    struct Case {
        const char* what;
        bool existing;
        std::function<void(EditorRun&)> keys;
        bool headerWritten;
    };
    const Case cases[] = {
        {"new file, master screen", false, [](EditorRun&) {}, false},
        {"new file, master help", false, [](EditorRun& r) { r.ext(scan::f1); }, false},
        {"new file, quit box", false, [](EditorRun& r) { r.keys("\x1b"); }, false},
        {"new file, grid", false,
         [](EditorRun& r) {
             r.ext(scan::f10);
             r.keys(" ");
         },
         true},
        {"new file, number cell", false,
         [](EditorRun& r) {
             r.ext(scan::f10);
             r.ext(scan::left);
             r.keys("9");
         },
         true},
        {"stored file, F4 question", true,
         [](EditorRun& r) {
             r.ext(scan::f10);
             r.keys("n");
             r.ext(scan::f4);
         },
         true},
        {"stored file, in an extended key", true, [](EditorRun& r) { r.console.pushKey(0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = fileOf(storedHeader(), {stored(0, 10)});
        EditorRun run({"Main"}, c.existing ? std::optional<std::string>(before) : std::nullopt);
        c.keys(run);
        EXPECT_EQ(run.run(), 1);
        EXPECT_TRUE(shows(run, hungUpLine));
        EXPECT_FALSE(run.console.inFullScreen());
        if (c.existing) {
            EXPECT_EQ(run.config(), before);
        } else if (c.headerWritten) {
            EXPECT_EQ(run.config(), HeaderBytes{}.bytes());
        } else {
            EXPECT_FALSE(run.configExists());
        }
    }
}

// Ctrl-C with a keyboard is a key like any other: nothing.
TEST(SetupEditorFiles, CtrlCWithAKeyboardDoesNothing) {
    EditorRun run({"Main"});
    run.keys("\x03");
    run.ext(scan::f10);
    run.keys("\x03");
    run.ext(scan::f10);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.config(), fileOf(HeaderBytes{}, {defaultConference(0, true)}));
}

// No full-screen terminal: the reason on a line, exit 1, nothing created or
// changed, no screen drawn.
TEST(SetupEditorFiles, RefusalOfFullScreen) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        const std::string before = fileOf(storedHeader(), {stored(0, 10)});
        EditorRun run({"Main"}, existing ? std::optional<std::string>(before) : std::nullopt);
        run.console.refuseFullScreen("Standard output is not a terminal.");
        EXPECT_EQ(run.run(), 1);
        EXPECT_TRUE(shows(run, "Standard output is not a terminal."));
        EXPECT_EQ(run.console.clearCount(), 0u);
        EXPECT_EQ(run.configExists(), existing);
        if (existing) {
            EXPECT_EQ(run.config(), before);
        }
    }
}

// The table holds 1000 conferences: one more is refused before any screen,
// 1000 are edited.
TEST(SetupEditorFiles, AtMostAThousandConferences) {
    std::vector<std::string> names(1001, "Echo");
    {
        EditorRun run(names);
        EXPECT_EQ(run.run(), 255);
        EXPECT_TRUE(shows(run, "Error      0:  CONFDESC.DAT lists 1001 conferences; setup holds at most 1000."));
        EXPECT_EQ(run.console.fullScreenEntries(), 0u);
        EXPECT_FALSE(run.configExists());
    }
    names.pop_back();
    {
        EditorRun run(names);
        run.ext(scan::f10);
        run.ext(scan::end);
        run.keys("n");
        run.ext(scan::f10);
        EXPECT_EQ(run.run(), 0);
        const std::string file = run.config();
        ASSERT_EQ(file.size(), 1001u * 16);
        // confDescBytes numbers record k as k.
        ConferenceBytes last = defaultConference(999, true);
        last.marked = 0;
        EXPECT_EQ(file.substr(1000 * 16), last.bytes());
    }
}

// CONFDESC.DAT without records: the master screen as ever, a note on the
// grid, F10 writes the header alone and cuts the file after it.
TEST(SetupEditorFiles, NoConferences) {
    {
        EditorRun run({}, fileOf(storedHeader(), {stored(0, 10), stored(1, 20)}));
        run.ext(scan::f10);
        // Keys with nothing to act on.
        run.keys(" yn\r5h");
        run.ext(scan::down);
        run.ext(scan::end);
        run.ext(scan::f4);
        run.ext(scan::f2);
        run.ext(scan::f10);
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.config(), storedHeader().bytes());
        EXPECT_EQ(run.console.unansweredReads(), 0u);
    }
    {
        EditorRun run({});
        run.ext(scan::f10);
        run.keys("\x1bn");
        run.keys("xY");
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.config(), HeaderBytes{}.bytes());
        EXPECT_EQ(run.console.unansweredReads(), 0u);
    }
}

// A version 3 file is converted when the master screen opens; a quit
// leaves the conversion done.
TEST(SetupEditorFiles, AVersion3FileIsConvertedAndStaysConverted) {
    // Header: version 3; 6 marked level 2, 7 old level 0, 8 duplicate level
    // 1; 9 old deleted; 10 duplicates marked; 11 ignoreDate; 12 not
    // ignoreSubject. Conference: six words, then marked, duplicates, old.
    std::string v3 = {3, 0, 9, 9, 9, 9, 2, 0, 1, 1, 0, 1, 0, 9, 0};
    v3 += std::string{0, 0, 45, 0, 7, 0, 124, 0, 12, 0, 31, 0, 1, 0, 1};
    EditorRun run({"Main"}, v3);
    run.keys("\x1by");
    EXPECT_EQ(run.run(), 0);
    HeaderBytes h;
    h.markedLog = 2;
    h.oldLog = 0;
    h.blockedLog = 0;
    h.duplicateLog = 1;
    h.markedMode = h.blockedMode = 1;
    h.oldMode = 1;
    h.duplicateMode = 0;
    h.ignoreDate = 1;
    h.ignoreSubject = 0;
    // The in-memory minimum is the word at 14 of the first 16 bytes read.
    EXPECT_EQ(run.config(), fileOf(h, {ConferenceBytes{0, 45, 7, 124, 12, 31, 1, 1, 0, 1}}));
    EXPECT_FALSE(run.files.exists("C:\\WORK\\QRZTMPFL.CFG"));
}

// A failed file operation ends the editor through the I/O check, with the
// file's name; nothing is written.
TEST(SetupEditorFiles, AReadOnlyFileEndsTheEditor) {
    const std::string before = fileOf(storedHeader(), {stored(0, 10)});
    EditorRun run({"Main"}, before);
    run.files.setReadOnly(EditorRun::configPath, true);
    EXPECT_EQ(run.run(), 5);
    EXPECT_TRUE(shows(run, "Error      5:  Access denied -- accessing VELLOX.CFG."));
    EXPECT_EQ(run.config(), before);
    EXPECT_EQ(run.console.fullScreenEntries(), 1u);
    EXPECT_FALSE(run.console.inFullScreen());
}

}  // namespace
}  // namespace vellox::setup
