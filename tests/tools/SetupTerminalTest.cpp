// The setup editor of the real vellox in a real terminal: tmux runs
// `vellox SETUP` in a window, keys are sent as tmux names them (so they
// reach the program as the terminal's own sequences, decoded through
// terminfo), and the screens tmux shows are compared with the stored ones in
// tests/tools/screens (VELLOX_UPDATE_SCREENS=1 writes them anew). Then the
// file written is compared with the bytes expected, built here from the
// file's layout.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bbs/Calendar.h"
#include "sample/Installation.h"
#include "setup/ConfigFile.h"
#include "tests/tools/DriveFixture.h"
#include "tests/tools/TmuxSession.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);

uint16_t wordAt(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

class SetupTerminal : public e2e::DriveTest {
protected:
    SetupTerminal() : DriveTest("vellox-tmux") {}

    void SetUp() override {
        if (const auto missing = e2e::missingPackageLine("/usr/bin/tmux")) GTEST_FAIL() << *missing;
        DriveTest::SetUp();
        // Conferences 0 to 11 (two pages of the grid), 2 an unused slot;
        // each keeps 30 days and had its old messages checked on 19 March.
        // The marked messages are logged completely and deleted.
        sample::Installation inst = sample::newInstallation(today);
        inst.config.markedLogLevel = setup::logLevel::complete;
        inst.config.markedDeleteMode = setup::deleteMode::remove;
        inst.conferences.clear();
        for (uint16_t k = 0; k < 12; ++k) {
            sample::Conference c = sample::newConference(k, k == 2 ? "" : "Conference " + std::to_string(k), 0, k != 2);
            c.settings.daysToKeep = 30;
            c.settings.oldCheckYear = 124;
            c.settings.oldCheckMonth = 3;
            c.settings.oldCheckDay = 19;
            inst.conferences.push_back(c);
        }
        install(inst);
        configBefore = e2e::readFile(home() / "VELLOX.CFG");
    }

    std::unique_ptr<e2e::TmuxSession> start(const std::string& arguments, int columns = 80, int rows = 25,
                                            const std::string& name = "tmux") {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        // The terminal type that tmux emulates by default.
        env["TERM"] = "screen";
        return std::make_unique<e2e::TmuxSession>(drive, e2e::toolPath("vellox") + " " + arguments, home(), env,
                                                  columns, rows, name);
    }

    // The screen tmux shows, once it holds `marker`, against
    // tests/tools/screens/NAME.txt. The terminal may show a screen half
    // drawn for a moment, so the comparison is repeated until the screen
    // matches or about 10 s have passed.
    void expectScreen(e2e::TmuxSession& tmux, const std::string& marker, const std::string& name) {
        const fs::path file = fs::path(VELLOX_SOURCE_DIR) / "tests" / "tools" / "screens" / (name + ".txt");
        auto text = [&] {
            std::string shown;
            for (const std::string& row : tmux.screen()) shown += row + "\n";
            return shown;
        };
        tmux.waitFor(marker);
        if (std::getenv("VELLOX_UPDATE_SCREENS")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::ofstream(file, std::ios::binary) << text();
            return;
        }
        const std::string expected = e2e::readFile(file);
        std::string shown;
        for (int i = 0; i < 200 && (shown = text()) != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(shown, expected) << name;
    }

    std::string configBefore;
};

// A sysop's session: the master screen and its help, a setting changed,
// the grid, a number typed and copied to every conference with F4, a
// switch flipped, and the save.
TEST_F(SetupTerminal, EditAndSaveAsAPersonWould) {
    auto tmux = start("SETUP");
    ASSERT_TRUE(tmux->started());
    expectScreen(*tmux, "Continue:", "master");

    tmux->send({"F1"});
    expectScreen(*tmux, "Help Master 5", "master_help");
    tmux->send({"Space"});
    tmux->waitFor("Continue:");
    // Item 5, marked messages deleted, becomes "** Off **"; Shift-Tab and
    // Tab move back and forth on the way.
    tmux->send({"Down", "Down", "Down", "BTab", "Tab", "Down", "Space"});
    expectScreen(*tmux, "** Off **", "master_changed");

    tmux->send({"F10"});
    tmux->waitFor("Save: [F10]");
    // Column 5 (days to keep) of conference 0: 45, then F4 for every one.
    tmux->send({"Right", "Right", "Right", "Right"});
    tmux->type("45");
    tmux->send({"Enter", "F4"});
    expectScreen(*tmux, "Change each", "grid_set_global");
    tmux->type("y");
    // Conference 11, on the second page, loses its duplicate switch.
    tmux->send({"PgDn", "Down", "Left", "Left", "Space"});
    expectScreen(*tmux, "11 - Conference 11", "grid_second_page");
    tmux->send({"F10"});
    EXPECT_EQ(tmux->exitStatus(), 0);
    const std::vector<std::string> text = tmux->everything();
    EXPECT_NE(std::find(text.begin(), text.end(), "Saving C:\\WC\\VELLOX.CFG"), text.end())
        << ::testing::PrintToString(text);

    // Header: markedDeleteMode (byte 8) now 2 (off), the rest as it was.
    const std::string config = e2e::readFile(home() / "VELLOX.CFG");
    ASSERT_EQ(config.size(), 13u * 16u);
    std::string header = configBefore.substr(0, 16);
    header[8] = 2;
    EXPECT_EQ(config.substr(0, 16), header);
    for (size_t k = 1; k <= 12; ++k) {
        SCOPED_TRACE("conference record " + std::to_string(k));
        std::string expected = configBefore.substr(k * 16, 16);
        // daysToKeep (a word at 2) 45: more than the 30 it was, so the
        // old-check date (words at 6, 8 and 10) stays.
        expected[2] = 45;
        expected[3] = 0;
        if (k == 12) expected[14] = 0;  // deleteDuplicates
        EXPECT_EQ(config.substr(k * 16, 16), expected);
        EXPECT_EQ(wordAt(config, k * 16), k - 1);
    }
}

// Esc followed by a digit is F1 to F10 for terminals that keep the function
// keys for themselves; Esc alone asks whether to quit, and quitting leaves
// the file as it was.
TEST_F(SetupTerminal, EscapeDigitIsAFunctionKeyAndEscapeQuits) {
    auto tmux = start("SETUP");
    ASSERT_TRUE(tmux->started());
    tmux->waitFor("Continue:");
    tmux->sendTogether({"Escape", "1"});
    tmux->waitFor("Help Master 5");
    tmux->send({"Space"});
    tmux->waitFor("Continue:");
    tmux->send({"Escape"});
    expectScreen(*tmux, "Do you really want to quit?", "master_quit");
    tmux->type("y");
    EXPECT_EQ(tmux->exitStatus(), 0);
    EXPECT_EQ(e2e::readFile(home() / "VELLOX.CFG"), configBefore);
}

// A window smaller than 80 x 25 is refused at the start; one made smaller
// while the editor runs shows why until it is large enough again.
TEST_F(SetupTerminal, SmallWindows) {
    {
        auto tmux = start("SETUP", 70, 20, "small");
        ASSERT_TRUE(tmux->started());
        EXPECT_EQ(tmux->exitStatus(), 1);
        const std::vector<std::string> text = tmux->everything();
        std::string all;
        for (const std::string& r : text) all += r + "\n";
        EXPECT_NE(all.find("80 x 25"), std::string::npos) << all;
        EXPECT_EQ(e2e::readFile(home() / "VELLOX.CFG"), configBefore);
    }
    auto tmux = start("SETUP");
    ASSERT_TRUE(tmux->started());
    tmux->waitFor("Continue:");
    tmux->resize(60, 20);
    std::vector<std::string> small = tmux->waitFor("80 x 25");
    std::string all;
    for (const std::string& r : small) all += r + "\n";
    EXPECT_EQ(all.find("Continue:"), std::string::npos) << all;
    tmux->resize(80, 25);
    expectScreen(*tmux, "Continue:", "master");
    tmux->send({"Escape"});
    tmux->waitFor("Do you really want to quit?");
    tmux->type("y");
    EXPECT_EQ(tmux->exitStatus(), 0);
}

// A hang-up leaves the editor without saving: the header the master screen
// would have written is not written.
TEST_F(SetupTerminal, HangUpSavesNothing) {
    auto tmux = start("SETUP");
    ASSERT_TRUE(tmux->started());
    tmux->waitFor("Continue:");
    tmux->send({"Space"});  // Complete becomes No Log
    tmux->waitFor("No Log");
    ASSERT_GT(tmux->programPid(), 0);
    kill(tmux->programPid(), SIGHUP);
    EXPECT_EQ(tmux->exitStatus(), 1);
    EXPECT_EQ(e2e::readFile(home() / "VELLOX.CFG"), configBefore);
}

}  // namespace
}  // namespace vellox
