// The command line's reading of its arguments, and the missing-configuration
// dialogue with a scripted keyboard and a clock that moves only while the
// program waits.
#include "setup/CommandLine.h"

#include <gtest/gtest.h>

#include "app/Run.h"
#include "tests/app/MemoryRun.h"

namespace vellox::setup {
namespace {

struct ParseCase {
    std::vector<std::string> args;
    std::optional<CommandWord> word;
    int number;
    bool usage;
};

TEST(CommandLineTest, ArgumentsAreReadAsNumbersAndWords) {
    using W = CommandWord;
    const ParseCase cases[] = {
        {{}, std::nullopt, 0, false},
        {{"7"}, std::nullopt, 7, false},
        {{"  +7"}, std::nullopt, 7, false},
        {{"007"}, std::nullopt, 7, false},
        {{"99"}, std::nullopt, 99, false},
        {{"100"}, std::nullopt, 100, true},
        {{"-1"}, std::nullopt, -1, true},
        {{"7 "}, std::nullopt, 0, true},  // nothing may follow the digits
        {{""}, std::nullopt, 0, true},
        {{"setup"}, W::setup, 0, false},
        {{"CONFIGURE"}, W::setup, 0, false},  // cut to CONFIG
        {{"SETUPS"}, std::nullopt, 0, true},
        {{"Help"}, W::help, 0, false},
        {{"HIGH", "3"}, W::high, 3, false},
        {{"HIGH", "X"}, W::high, 0, false},
        {{"HIGH", "-3"}, W::high, -3, true},
        {{"5", "reset"}, W::reset, 5, false},
        {{"3", "X"}, std::nullopt, 3, true},
        {{"X", "3"}, std::nullopt, 0, true},
        {{"RESET", "HIGH"}, W::reset, 0, false},
        {{"HIGH", "4", "RESET"}, W::high, 4, false},  // a third argument is ignored
        {{"1234567"}, std::nullopt, 123456, true},     // cut to six characters
        {{"DryRun", "3"}, W::dryRun, 3, false},
        {{"4", "check"}, W::check, 4, false},
        {{"CHECKS"}, std::nullopt, 0, true},
    };
    for (const ParseCase& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += "[" + a + "]";
        SCOPED_TRACE(what);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.usage, c.usage);
        if (!c.usage) {
            EXPECT_EQ(line.word, c.word);
            EXPECT_EQ(line.number, c.number);
        }
    }
    EXPECT_EQ(configFileNameOf(0), "VELLOX.CFG");
    EXPECT_EQ(logFileNameOf(99), "VELLOX99.LOG");
}

// The help screen: the text in colour 11, each entry's label in 10 and its
// description in 14; on a monochrome display all of it in 7.
TEST(CommandLineTest, HelpScreenColours) {
    for (const bool monochrome : {false, true}) {
        SCOPED_TRACE(monochrome ? "monochrome" : "colour");
        testing::MemoryRun run;
        testing::installBbs(run);
        run.console.setMonochrome(monochrome);
        run.environment.setArguments({"help"});
        EXPECT_EQ(app::runMain(run.platform), 0);
        const std::vector<std::string> screen = run.screen();
        ASSERT_GE(screen.size(), 22u);
        EXPECT_EQ(screen[0], "   Vellox will delete duplicate messages from WildCat! 3.x databases.");
        EXPECT_EQ(screen[9], "   SETUP: Runs the config file setup program.  If no config file is found,");
        EXPECT_EQ(screen[21], "          Vellox to do different functions at different times.");
        EXPECT_EQ(run.console.foregroundAt(4, 1), monochrome ? 7 : 11);
        EXPECT_EQ(run.console.foregroundAt(4, 10), monochrome ? 7 : 10);
        EXPECT_EQ(run.console.foregroundAt(11, 10), monochrome ? 7 : 14);
        EXPECT_EQ(run.console.foregroundAt(11, 11), monochrome ? 7 : 14);
        // Nothing is logged.
        EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.LOG"));
    }
}

class DialogueTest : public ::testing::Test {
protected:
    testing::MemoryRun run;

    void SetUp() override {
        testing::installBbs(run);
        run.files.remove("C:\\WC\\VELLOX.CFG");
    }
    int runIt() { return app::runMain(run.platform); }
    uint64_t waited() const { return run.clock.totalSleptMilliseconds(); }
};

// The question in colour 12, the waiting line in colour 11, the cursor
// behind the question; a key that is not an answer does not end the wait,
// which ends 60 seconds after the start.
TEST_F(DialogueTest, WaitsSixtySecondsForAnAnswer) {
    run.console.pushKey('x');
    run.console.pushExtended(platform::scan::f1);
    EXPECT_EQ(runIt(), 255);
    EXPECT_GE(waited(), 59000u);
    EXPECT_LE(waited(), 61000u);
    const std::vector<std::string> screen = run.screen();
    ASSERT_GE(screen.size(), 5u);
    EXPECT_EQ(screen[1], "Vellox config file VELLOX.CFG not found.");
    EXPECT_EQ(screen[3], "Do you wish to run the setup program?");
    EXPECT_EQ(screen[4], "Error      0:  Config File VELLOX.CFG not found.");
    EXPECT_EQ(run.console.foregroundAt(1, 2), 12);
    EXPECT_EQ(run.console.foregroundAt(1, 4), 12);
    EXPECT_EQ(run.console.pendingKeys(), 0u);
    EXPECT_EQ(run.console.unansweredReads(), 0u);
}

// A yes loads the editor, which here finds no full-screen terminal: its
// refusal ends the program with exit code 1 and nothing created.
TEST_F(DialogueTest, WaitingLineOnAMonochromeDisplay) {
    run.console.setMonochrome(true);
    run.console.refuseFullScreen("No full-screen terminal here.");
    run.console.pushKeys("y");
    EXPECT_EQ(runIt(), 1);
    const std::vector<std::string> screen = run.screen();
    ASSERT_GE(screen.size(), 8u);
    EXPECT_EQ(screen[4], "(Waiting 60 seconds for a response)");
    EXPECT_EQ(screen[6], "Loading setup program ...");
    EXPECT_EQ(screen[7], "No full-screen terminal here.");
    EXPECT_EQ(run.console.foregroundAt(1, 2), 15);
    EXPECT_EQ(run.console.foregroundAt(1, 5), 7);
    EXPECT_EQ(run.console.foregroundAt(1, 7), 7);
    EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.CFG"));
}

struct AnswerCase {
    const char* what;
    std::string keys;
    bool keyboard;
    bool yes;
};

// An answer ends the wait at once; so does the lack of a keyboard.
TEST_F(DialogueTest, AnswersEndTheWaitAtOnce) {
    const AnswerCase cases[] = {
        {"Y", "Y", true, true},
        {"y", "y", true, true},
        {"N", "N", true, false},
        {"n", "n", true, false},
        {"no keyboard", "", false, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        testing::MemoryRun fresh;
        testing::installBbs(fresh);
        fresh.files.remove("C:\\WC\\VELLOX.CFG");
        fresh.console.pushKeys(c.keys);
        fresh.console.setKeyboard(c.keyboard);
        // The editor a yes loads refuses at once: exit code 1.
        fresh.console.refuseFullScreen("No full-screen terminal here.");
        EXPECT_EQ(app::runMain(fresh.platform), c.yes ? 1 : 255);
        EXPECT_LT(fresh.clock.totalSleptMilliseconds(), 1000u);
        const bool loaded = fresh.console.lines().size() > 6 && fresh.console.lines()[6] == "Loading setup program ...";
        EXPECT_EQ(loaded, c.yes);
        EXPECT_EQ(fresh.file("C:\\WC\\VELLOX.LOG").find("Config File VELLOX.CFG not found.") != std::string::npos,
                  !c.yes);
    }
}

}  // namespace
}  // namespace vellox::setup
