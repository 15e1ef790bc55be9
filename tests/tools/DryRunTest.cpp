// DRYRUN against the run: on sample installations of several seeds, the
// real vellox lists with DRYRUN what it would remove, changes no byte, and
// then a real run on the same files removes or marks exactly those
// messages for the same reasons, with the same counters and the same lines
// about their attached files, and erases exactly the files the dry run
// said it would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bbs/Calendar.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "sample/StandardSample.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

const std::string vellox = e2e::toolPath("vellox");
constexpr const char* runMoment = "2024-03-20 04:30:00";

// Every file under dir with its bytes, but the run lock's.
std::map<std::string, std::string> filesUnder(const fs::path& dir) { return e2e::filesUnder(dir, {"VELLOX.RUN"}); }

// A removal as a report shows it: conference, number, the verb without
// "Would" ("delete" or "mark") and the reason.
using Removal = std::tuple<int, int, std::string, std::string>;

// The removals in report lines: "  Deleting    123  reason" in a run's log,
// "  Would delete    123  reason" on a dry run's screen, each under its
// conference's line.
std::multiset<Removal> removalsIn(const std::vector<std::string>& lines) {
    std::multiset<Removal> out;
    int conference = -1;
    for (const std::string& line : lines) {
        if (line.rfind("Conference", 0) == 0 && line.size() > 17) {
            conference = std::stoi(line.substr(10, 7));
            continue;
        }
        struct Form {
            const char* prefix;
            int width;
            const char* verb;
        };
        for (const Form f : {Form{"  Deleting", 7, "delete"}, Form{"  Marking", 8, "mark"},
                             Form{"  Would delete", 7, "delete"}, Form{"  Would mark", 8, "mark"}}) {
            const std::string prefix = f.prefix;
            if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + f.width) continue;
            const std::string number = line.substr(prefix.size(), static_cast<size_t>(f.width));
            if (number.find_first_not_of(' ') == std::string::npos) continue;
            // The screen drops trailing spaces; the log keeps them.
            std::string reason = line.substr(prefix.size() + f.width);
            reason.erase(reason.find_last_not_of(' ') + 1);
            out.insert({conference, std::stoi(number), f.verb, reason});
            break;
        }
    }
    return out;
}

// The attachment lines in report lines, each with the removal it follows:
// "erased" for "  The message's attached file has been deleted." (a run) or
// "... would be deleted." (a dry run), else the line itself.
std::multiset<std::tuple<int, int, std::string>> attachmentLinesIn(const std::vector<std::string>& lines) {
    std::multiset<std::tuple<int, int, std::string>> out;
    int conference = -1, number = -1;
    for (const std::string& line : lines) {
        const std::multiset<Removal> removal = removalsIn({line});
        if (line.rfind("Conference", 0) == 0 && line.size() > 17) {
            conference = std::stoi(line.substr(10, 7));
        } else if (!removal.empty()) {
            number = std::get<1>(*removal.begin());
        } else if (line == "  The message's attached file has been deleted." ||
                   line == "  The message's attached file would be deleted.") {
            out.insert({conference, number, "erased"});
        } else if (line.find("message attachment") != std::string::npos) {
            out.insert({conference, number, line});
        }
    }
    return out;
}

std::vector<std::string> summaryOf(const std::vector<std::string>& lines) {
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Marked Messages:", 0) == 0; });
    if (lines.end() - at < 5) return {};
    return {at, at + 5};
}

// Writes the installation into drive as C:\\WC, as of 20 March 2024.
void install(const fs::path& drive, const sample::Installation& installation) {
    platform::PosixFileSystem files(e2e::driveMapOf(drive));
    platform::FixedClock clock(2024, 3, 20, 4);
    ASSERT_EQ(sample::writeInstallation(files, clock, "C:\\WC", installation), "");
}

class DryRun : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DryRun, ListsExactlyWhatTheRunThenDoes) {
    const fs::path drive = e2e::makeTempDirectory("vellox-dryrun");
    ASSERT_FALSE(drive.empty());
    sample::Options options;
    options.seed = GetParam();
    options.today = bbs::dayNumber(2024, 3, 20);
    options.messages = 2100 + 40 * GetParam();
    sample::Sample s = sample::standardSample(options);
    // Vary the settings with the seed: blocked names marked or deleted,
    // duplicates deleted or marked.
    s.installation.config.blockedDeleteMode = GetParam() % 2 ? setup::deleteMode::markOnly : setup::deleteMode::remove;
    s.installation.config.duplicateDeleteMode = GetParam() % 3 ? setup::deleteMode::remove : setup::deleteMode::markOnly;
    ASSERT_NO_FATAL_FAILURE(install(drive, s.installation));
    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    const fs::path home = drive / "WC";

    const std::map<std::string, std::string> before = filesUnder(drive);
    const e2e::ToolResult dry = e2e::runTool("/usr/bin/faketime", {runMoment, vellox, "DRYRUN"}, home, env);
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(filesUnder(drive), before) << "DRYRUN changed a file";
    const std::vector<std::string> dryLines = e2e::linesOf(dry.out);
    EXPECT_TRUE(e2e::inOrder(dryLines, {"Dry run: nothing was changed."})) << dry.out;

    const e2e::ToolResult run = e2e::runTool("/usr/bin/faketime", {runMoment, vellox}, home, env);
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.out;
    const std::vector<std::string> log = e2e::linesOf(e2e::readFile(home / "VELLOX.LOG"));

    // The run lists everything but the over-limit messages; those are the
    // ones that left their bases without a line.
    std::multiset<Removal> listed = removalsIn(dryLines);
    std::set<std::pair<int, int>> overLimit;
    for (auto it = listed.begin(); it != listed.end();) {
        if (std::get<3>(*it).rfind("  Over the message limit of ", 0) == 0) {
            overLimit.insert({std::get<0>(*it), std::get<1>(*it)});
            it = listed.erase(it);
        } else {
            ++it;
        }
    }
    const std::multiset<Removal> done = removalsIn(log);
    EXPECT_EQ(listed, done);
    EXPECT_GT(done.size(), 20u);
    // The attached files: the same lines, and the files that the dry run
    // says go are those that went.
    const auto attachmentLines = attachmentLinesIn(dryLines);
    EXPECT_EQ(attachmentLines, attachmentLinesIn(log));
    const long erasures = std::count_if(attachmentLines.begin(), attachmentLines.end(),
                                        [](const auto& a) { return std::get<2>(a) == "erased"; });
    EXPECT_GT(erasures, 0);
    long filesGone = 0;
    for (const auto& [path, bytes] : before)
        if (path.rfind("WC/FILES/", 0) == 0 && !fs::exists(drive / path)) ++filesGone;
    EXPECT_EQ(filesGone, erasures);

    std::set<std::pair<int, int>> removedSilently;
    for (const sample::Conference& c : s.installation.conferences) {
        if (!c.hasDatabase || c.name.empty()) continue;
        const e2e::BaseContents after = e2e::checkMessageBase(drive, "C:\\WC\\MSGS\\" + *msgbase::conferenceFileName(c.number));
        // What the list says the run did is what the base shows.
        for (const Removal& r : listed) {
            if (std::get<0>(r) != c.number) continue;
            const auto kept = after.messages.find(static_cast<uint16_t>(std::get<1>(r)));
            if (std::get<2>(r) == "delete") {
                EXPECT_EQ(kept, after.messages.end()) << "listed for deletion, still there: " << std::get<1>(r);
            } else {
                // A message marked by an earlier function may be purged by
                // a later one the same night; one that stays is marked.
                if (kept != after.messages.end()) {
                    EXPECT_NE(kept->second.header.flags & msgbase::messageFlags::deleted, 0) << std::get<1>(r);
                }
            }
        }
        // A file that a message left in the base names is there.
        for (const auto& [number, m] : after.messages) {
            const std::string& name = m.header.attachment;
            if (!name.empty() && before.count("WC/FILES/" + name)) {
                EXPECT_TRUE(fs::exists(home / "FILES" / name)) << number << " names " << name;
            }
        }
        for (const sample::Message& m : c.messages) {
            if (m.gone || after.messages.count(m.number)) continue;
            const bool logged = std::any_of(done.begin(), done.end(), [&](const Removal& r) {
                return std::get<0>(r) == c.number && std::get<1>(r) == m.number && std::get<2>(r) == "delete";
            });
            if (!logged) removedSilently.insert({c.number, m.number});
        }
    }
    EXPECT_EQ(overLimit, removedSilently);
    EXPECT_FALSE(overLimit.empty());

    EXPECT_EQ(summaryOf(dryLines), summaryOf(e2e::linesOf(run.out)));
    EXPECT_EQ(dry.exitCode, 1);

    std::error_code ignored;
    fs::remove_all(drive, ignored);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DryRun, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

// Where the run would remove nothing, DRYRUN says so with exit code 0, and
// no log is made.
TEST(DryRunNothing, ExitCodeZeroAndNoLog) {
    const fs::path drive = e2e::makeTempDirectory("vellox-dryrun");
    ASSERT_FALSE(drive.empty());
    sample::Installation inst = sample::newInstallation(bbs::dayNumber(2024, 3, 20));
    sample::Conference main = sample::newConference(0, "Main Board");
    for (uint16_t n = 1; n <= 5; ++n) {
        main.messages.push_back(sample::newMessage(n, "MARY JOHNSON", bbs::dayNumber(2024, 3, 19)));
    }
    inst.conferences = {main};
    sample::countNodeInfo(inst);
    ASSERT_NO_FATAL_FAILURE(install(drive, inst));
    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    const e2e::ToolResult dry = e2e::runTool("/usr/bin/faketime", {runMoment, vellox, "dryrun"}, drive / "WC", env);
    EXPECT_EQ(dry.exitCode, 0) << dry.out;
    EXPECT_FALSE(fs::exists(drive / "WC" / "VELLOX.LOG"));
    EXPECT_EQ(dry.out.find("Logging to"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(drive, ignored);
}

// On a networked BBS a base whose dialog file a real run would first set up
// is skipped with a line; once a run has set them up, the dry run goes
// through every base, and either way no byte changes.
TEST(DryRunNetwork, BasesWithoutADialogAreSkipped) {
    const fs::path drive = e2e::makeTempDirectory("vellox-dryrun");
    ASSERT_FALSE(drive.empty());
    sample::Options options;
    options.net = 2;
    options.today = bbs::dayNumber(2024, 3, 20);
    ASSERT_NO_FATAL_FAILURE(install(drive, sample::standardSample(options).installation));
    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    env["WCNODEID"] = "9";
    const fs::path home = drive / "WC";
    const std::string skipped = "  A real run would first set up this base's dialog file; skipped.";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before a run" : "after a run");
        const std::map<std::string, std::string> before = filesUnder(drive);
        const e2e::ToolResult dry = e2e::runTool("/usr/bin/faketime", {runMoment, vellox, "DRYRUN"}, home, env);
        EXPECT_EQ(filesUnder(drive), before);
        const std::vector<std::string> lines = e2e::linesOf(dry.out);
        const auto skips = std::count(lines.begin(), lines.end(), skipped);
        if (round == 0) {
            EXPECT_EQ(skips, 6) << dry.out;
            EXPECT_EQ(dry.exitCode, 0);
            const e2e::ToolResult run = e2e::runTool("/usr/bin/faketime", {runMoment, vellox}, home, env);
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.out;
        } else {
            EXPECT_EQ(skips, 0) << dry.out;
            // The duplicates the run marked are purged next time.
            EXPECT_EQ(dry.exitCode, 1) << dry.out;
        }
    }
    std::error_code ignored;
    fs::remove_all(drive, ignored);
}

// The standard sample as of 20 March 2024 on a drive of its own, for the
// cases that damage one of its files before a dry run.
class DryRunOnSample : public ::testing::Test {
protected:
    fs::path drive;

    void SetUp() override {
        drive = e2e::makeTempDirectory("vellox-dryrun");
        ASSERT_FALSE(drive.empty());
        sample::Options options;
        options.today = bbs::dayNumber(2024, 3, 20);
        ASSERT_NO_FATAL_FAILURE(install(drive, sample::standardSample(options).installation));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    }
    fs::path home() const { return drive / "WC"; }
    // DRYRUN in the home; keys, when given, typed on a terminal.
    e2e::ToolResult dryRun(const std::optional<std::string>& keys = std::nullopt) {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        if (keys) env["TERM"] = "xterm";
        return e2e::runTool("/usr/bin/faketime", {runMoment, vellox, "DRYRUN"}, home(), env, keys);
    }
};

// A base that cannot be opened is reported on the screen; the log, which
// the report would open in a run, stays untouched, and so does every file.
TEST_F(DryRunOnSample, ABaseFailureLeavesTheLogAlone) {
    fs::remove(home() / "MSGS" / "MSG001.IX");
    const std::map<std::string, std::string> before = filesUnder(drive);
    const e2e::ToolResult dry = dryRun();
    EXPECT_EQ(filesUnder(drive), before);
    EXPECT_FALSE(fs::exists(home() / "VELLOX.LOG"));
    EXPECT_NE(dry.out.find(" opening C:\\WC\\MSGS\\MSG001"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("Dry run: nothing was changed."), std::string::npos) << dry.out;
    EXPECT_NE(dry.exitCode, 0);
}

// Without a configuration a dry run offers no setup editor, whose file it
// would not keep: it ends at once with the fatal line, whatever is typed.
TEST_F(DryRunOnSample, WithoutAConfigurationOffersNoSetup) {
    fs::remove(home() / "VELLOX.CFG");
    const e2e::ToolResult dry = dryRun(std::string("Y"));
    EXPECT_EQ(dry.exitCode, 255) << dry.out;
    EXPECT_NE(dry.out.find("Config File VELLOX.CFG not found."), std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.find("Do you wish to run the setup program?"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(home() / "VELLOX.CFG"));
}

// A fatal error of a dry run still reaches the log.
TEST_F(DryRunOnSample, AFatalErrorReachesTheLog) {
    e2e::writeFile(home() / "VELLOX.CFG", std::string(16, '\x09'));
    const e2e::ToolResult dry = dryRun();
    EXPECT_EQ(dry.exitCode, 255);
    EXPECT_NE(e2e::readFile(home() / "VELLOX.LOG").find("Configuration file is invalid."), std::string::npos);
}

}  // namespace
}  // namespace vellox
