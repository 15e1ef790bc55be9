// End-to-end runs of the real vellox with command-line arguments: numbered
// configurations, RESET, HIGH, HELP, the usage screen and the dialogue when
// the configuration file is missing, on installations built in process with
// the sample library on a temporary drive C:.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "sample/Installation.h"
#include "setup/ConfigFile.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/DriveFixture.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;
using e2e::conferenceSettingsOf;
using e2e::inOrder;
using e2e::linesOf;
using e2e::readFile;

const std::string vellox = e2e::toolPath("vellox");
const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);

const std::vector<std::string> usageScreen = {
    "",
    "Vellox Command Line Parameters:",
    "",
    "SETUP -- Run the Vellox setup program and create config files.",
    "HIGH  -- Reset conference message numbers to highest message number.",
    "RESET -- Reset all conference message numbers to zero.",
    "HELP  -- Display the Vellox help screen.",
    "DRYRUN -- Show what a run would remove, changing nothing.",
    "CHECK -- Check every message base and user base, changing nothing.",
    "",
    "Followed by an optional config file number.  (1-99)",
};


sample::Message message(uint16_t n) {
    return sample::newMessage(n, n % 2 ? "MARY JOHNSON" : "DAVID LEE", static_cast<bbs::DayNumber>(today - 1));
}

class CommandLine : public e2e::DriveTest {
protected:
    CommandLine() : DriveTest("vellox-args") {}

    // An installation whose conferences are the cases of HIGH:
    //   0 Main Board              30 messages, highest number 40 ever given
    //   1 a name of 30 characters 5 messages
    //   2 (unused slot)
    //   3 File Announcements      named, without a database
    //   4 Blocked Only            a database, only the blocked purge on
    //   6 Last Slot               (record 5) a database, but its number is
    //                             not below the configuration's record
    //                             count - 1
    // Every settings record starts with lastNumberChecked 7 and an old-check
    // date, so that what RESET and HIGH change shows.
    void install(size_t settingsRecords = 6) {
        sample::Installation inst = sample::newInstallation(today);
        sample::Conference main = sample::newConference(0, "Main Board");
        for (uint16_t n = 1; n <= 30; ++n) main.messages.push_back(message(n));
        sample::Message gone = message(40);
        gone.gone = true;
        main.messages.push_back(gone);
        sample::Conference longName = sample::newConference(1, "A Conference Name Of Thirty Ch");
        for (uint16_t n = 1; n <= 5; ++n) longName.messages.push_back(message(n));
        sample::Conference blockedOnly = sample::newConference(4, "Blocked Only");
        blockedOnly.messages.push_back(message(1));
        blockedOnly.settings.purgeMarked = blockedOnly.settings.deleteDuplicates = blockedOnly.settings.deleteOld = 0;
        sample::Conference last = sample::newConference(6, "Last Slot");
        last.settings.conferenceNumber = 5;
        last.messages.push_back(message(9));
        inst.conferences = {main, longName, sample::newConference(2, "", 0, false),
                            sample::newConference(3, "File Announcements", 0, false), blockedOnly, last};
        for (sample::Conference& c : inst.conferences) {
            c.settings.lastNumberChecked = 7;
            c.settings.oldCheckYear = 124;
            c.settings.oldCheckMonth = 3;
            c.settings.oldCheckDay = 1;
        }
        sample::countNodeInfo(inst);
        platform::PosixFileSystem fs(e2e::driveMapOf(drive));
        platform::FixedClock clock(2024, 3, 20, 4);
        ASSERT_EQ(sample::writeInstallation(fs, clock, "C:\\WC", inst), "");
        if (settingsRecords < inst.conferences.size()) {
            fs::resize_file(home() / "VELLOX.CFG", setup::configRecordSize * (settingsRecords + 1));
        }
    }

    e2e::ToolResult velloxWith(const std::vector<std::string>& args, const std::optional<std::string>& keys = {}) {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        return e2e::runTool(vellox, args, home(), env, keys);
    }
};

// --help and --version need no installation at all.
TEST_F(CommandLine, InformationOptionsNeedNoBbs) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const e2e::ToolResult r = e2e::runTool(vellox, {option}, drive, e2e::driveEnvironment(drive));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("MAKEWILD"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(drive / "VELLOX.LOG"));
        // Their text ends the output: no blank line after it.
        ASSERT_GE(r.out.size(), 2u);
        EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n") << r.out;
    }
    EXPECT_EQ(e2e::runTool(vellox, {"--version"}, drive, e2e::driveEnvironment(drive)).out, "vellox 2.61\n");
}

struct ArgumentCase {
    std::vector<std::string> args;
    std::string config;                 // the configuration file changed or run; empty: none
    std::vector<std::string> screen;    // lines the screen shows, in order
    int exitCode;
};

// Which configuration each argument list works with, what it shows and how
// it ends. Every file but the chosen configuration and its log stays as it
// was; the usage screen, HELP and SETUP write no log. Arguments that are not
// understood show the usage screen and end with 2, which a nightly job does
// not take for a complete run; HELP ends with 0.
TEST_F(CommandLine, ArgumentsChooseTheConfigurationAndTheMode) {
    // The editor needs a terminal; with standard input empty and the output
    // captured it refuses, changing nothing.
    const std::string editorLine = "The setup editor needs a terminal: standard input is not a terminal.";
    const ArgumentCase cases[] = {
        {{"0"}, "VELLOX.CFG", {"       Logging to  C:\\WC\\VELLOX.LOG"}, 0},
        {{"7"}, "VELLOX7.CFG", {"       Logging to  C:\\WC\\VELLOX7.LOG"}, 0},
        {{"99"}, "VELLOX99.CFG", {"       Logging to  C:\\WC\\VELLOX99.LOG"}, 0},
        {{"100"}, "", usageScreen, 2},
        {{"-1"}, "", usageScreen, 2},
        {{"HIGH", "3"}, "VELLOX3.CFG", {"", "Message numbers set high in config file VELLOX3.CFG"}, 0},
        {{"HIGH", "X"}, "VELLOX.CFG", {"", "Message numbers set high in config file VELLOX.CFG"}, 0},
        {{"3", "X"}, "", usageScreen, 2},
        {{"X", "3"}, "", usageScreen, 2},
        {{"RESET", "HIGH"}, "VELLOX.CFG", {"", "Message numbers reset in configuration file VELLOX.CFG"}, 0},
        {{"help"},
         "",
         {"   Vellox will delete duplicate messages from WildCat! 3.x databases.", "   line parameters are:", "",
          "   SETUP: Runs the config file setup program.  If no config file is found,",
          "   1-99:  Any number from 1 to 99 may be specified on the command line.",
          "          Vellox to do different functions at different times."},
         0},
        {{"CONFIGURE"}, "", {editorLine}, 1},
        {{"SETUPS"}, "", usageScreen, 2},
        {{"--help"}, "", {"Usage: vellox [N | WORD [N]]", "  vellox HIGH [N]   every conference's last checked number its highest message"}, 0},
        {{"--version"}, "", {"vellox 2.61"}, 0},
        {{"--verbose"}, "", usageScreen, 2},
    };
    for (const ArgumentCase& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(install());
        const std::string config = readFile(home() / "VELLOX.CFG");
        for (const char* numbered : {"VELLOX3.CFG", "VELLOX7.CFG", "VELLOX99.CFG"}) {
            e2e::writeFile(home() / numbered, config);
        }
        const e2e::ToolResult r = velloxWith(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(inOrder(linesOf(r.out), c.screen)) << r.out;
        for (const char* name : {"VELLOX.CFG", "VELLOX3.CFG", "VELLOX7.CFG", "VELLOX99.CFG"}) {
            const bool chosen = name == c.config;
            EXPECT_EQ(readFile(home() / name) != config, chosen) << name;
            std::string log = name;
            log.replace(log.size() - 3, 3, "LOG");
            // RESET and HIGH open no log; a run does.
            const bool logged = chosen && c.screen[0].find("Logging to") != std::string::npos;
            EXPECT_EQ(fs::exists(home() / log), logged) << log;
        }
    }
}

// RESET sets the marks and the old-check date of every record to 0 and
// nothing else; on a file with only its header it still reports.
TEST_F(CommandLine, ResetRewritesOnlyTheMarks) {
    ASSERT_NO_FATAL_FAILURE(install());
    const std::vector<setup::ConferenceSettings> before = conferenceSettingsOf(readFile(home() / "VELLOX.CFG"));
    const std::string header = readFile(home() / "VELLOX.CFG").substr(0, setup::configRecordSize);
    const e2e::ToolResult r = velloxWith({"reset"});
    EXPECT_EQ(r.exitCode, 0);
    // The last line holds the space that every end of the program writes.
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"", "Message numbers reset in configuration file VELLOX.CFG",
                                                         "Host path: " + (home() / "VELLOX.CFG").string(), ""}));
    const std::string after = readFile(home() / "VELLOX.CFG");
    EXPECT_EQ(after.substr(0, setup::configRecordSize), header);
    const std::vector<setup::ConferenceSettings> records = conferenceSettingsOf(after);
    ASSERT_EQ(records.size(), before.size());
    for (size_t k = 0; k < records.size(); ++k) {
        setup::ConferenceSettings expected = before[k];
        expected.lastNumberChecked = 0;
        expected.oldCheckYear = expected.oldCheckMonth = expected.oldCheckDay = 0;
        EXPECT_EQ(records[k], expected) << k;
    }
    EXPECT_FALSE(fs::exists(home() / "VELLOX.LOG"));

    e2e::writeFile(home() / "VELLOX.CFG", header);
    const e2e::ToolResult alone = velloxWith({"RESET"});
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_TRUE(inOrder(linesOf(alone.out), {"Message numbers reset in configuration file VELLOX.CFG"}));
    EXPECT_EQ(readFile(home() / "VELLOX.CFG"), header);
}

// HIGH sets each eligible conference to its database's highest number ever
// given out, leaves the others and every old-check date alone, and leaves
// only its last progress line on a redirected screen.
TEST_F(CommandLine, HighSetsTheEligibleConferences) {
    ASSERT_NO_FATAL_FAILURE(install());
    const std::vector<setup::ConferenceSettings> before = conferenceSettingsOf(readFile(home() / "VELLOX.CFG"));
    const e2e::ToolResult r = velloxWith({"HIGH"});
    EXPECT_EQ(r.exitCode, 0);
    // The second progress line was written over the first, which was longer
    // ("Main Board" is shorter than the cut name, so nothing shows through).
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{
                                  "",
                                  "Conference     1  --  A Conference Name Of Thir",
                                  "",
                                  "Message numbers set high in config file VELLOX.CFG",
                                  "Host path: " + (home() / "VELLOX.CFG").string(),
                                  "",
                              }));
    const std::vector<setup::ConferenceSettings> after = conferenceSettingsOf(readFile(home() / "VELLOX.CFG"));
    ASSERT_EQ(after.size(), before.size());
    const uint16_t expected[] = {40, 5, 7, 7, 7, 7};
    for (size_t k = 0; k < after.size(); ++k) {
        setup::ConferenceSettings s = before[k];
        s.lastNumberChecked = expected[k];
        EXPECT_EQ(after[k], s) << k;
    }
    EXPECT_FALSE(fs::exists(home() / "VELLOX.LOG"));
}

// With more settings records than CONFDESC.DAT has conferences, HIGH ends
// with CONFDESC.DAT's read error at the first record without a conference;
// the records before it stay rewritten.
TEST_F(CommandLine, HighStopsAtTheEndOfTheConferenceList) {
    ASSERT_NO_FATAL_FAILURE(install());
    std::string config = readFile(home() / "VELLOX.CFG");
    config += config.substr(setup::configRecordSize, setup::configRecordSize);
    e2e::writeFile(home() / "VELLOX.CFG", config);
    const e2e::ToolResult r = velloxWith({"HIGH"});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_TRUE(inOrder(linesOf(r.out), {"Error    100:  I/O Error accessing C:\\WC\\CONFDESC.DAT."})) << r.out;
    const std::vector<setup::ConferenceSettings> after = conferenceSettingsOf(readFile(home() / "VELLOX.CFG"));
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after[0].lastNumberChecked, 40);
    EXPECT_EQ(after[1].lastNumberChecked, 5);
    EXPECT_EQ(after[6].lastNumberChecked, 7);
    EXPECT_NE(readFile(home() / "VELLOX.LOG").find("I/O Error accessing C:\\WC\\CONFDESC.DAT."), std::string::npos);
}

struct DialogueCase {
    const char* what;
    std::optional<std::string> keys;  // none: no keyboard
    bool yes;
};

// The configuration file is found nowhere: Y loads the setup program, N
// ends at once, an extended key is swallowed whole, and without a keyboard
// (as under cron) nobody can answer, so the run ends at once. The fatal end
// has the engine's code 0 and exits with 255.
TEST_F(CommandLine, MissingConfigurationDialogue) {
    const DialogueCase cases[] = {
        {"Y", std::string("Y"), true},
        {"n", std::string("n"), false},
        {"F1, then y", std::string("\x1bOPy"), true},
        {"no keyboard", std::nullopt, false},
    };
    for (const DialogueCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(install());
        fs::remove(home() / "VELLOX.CFG");
        const e2e::ToolResult r = velloxWith({"5"}, c.keys);
        EXPECT_TRUE(inOrder(linesOf(r.out), {"", "Vellox config file VELLOX5.CFG not found.", "",
                                             "Do you wish to run the setup program?"}))
            << r.out;
        if (c.yes) {
            // The editor finds the output captured, not a full-screen
            // terminal: it says so under the loading line and ends with
            // exit code 1, creating nothing.
            EXPECT_EQ(r.exitCode, 1);
            const std::vector<std::string> lines = linesOf(r.out);
            EXPECT_TRUE(inOrder(lines, {"(Waiting 60 seconds for a response)", "", "Loading setup program ..."}))
                << r.out;
            const auto loading = std::find(lines.begin(), lines.end(), "Loading setup program ...");
            ASSERT_NE(loading, lines.end());
            ASSERT_NE(loading + 1, lines.end());
            EXPECT_NE(loading[1], "") << r.out;
            EXPECT_FALSE(fs::exists(home() / "VELLOX5.CFG"));
            EXPECT_FALSE(fs::exists(home() / "VELLOX5.LOG"));
        } else {
            // The cursor still stands on the question's line: the error is
            // written over the line below it.
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_TRUE(inOrder(linesOf(r.out), {"Do you wish to run the setup program?",
                                                 "Error      0:  Config File VELLOX5.CFG not found."}))
                << r.out;
            EXPECT_NE(readFile(home() / "VELLOX5.LOG").find("Error      0:  Config File VELLOX5.CFG not found."),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vellox
