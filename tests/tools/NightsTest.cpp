// End-to-end runs on consecutive nights and on what a stopped run leaves:
// an attached file stays while a message that stays names it, in any
// conference and in any letter case, and goes with the last message that
// named it, once, with its line; a counter record that counts more messages
// than the indexes hold does not make the old-message purge go below
// minimumMessagesKept. The real vellox runs on installations of the sample
// library at a fixed moment; after every run every base passes the checks
// of tests/tools/BaseChecks.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Text.h"
#include "msgbase/MessageBase.h"
#include "platform/Coding.h"
#include "sample/Installation.h"
#include "sample/StandardSample.h"
#include "setup/ConfigFile.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/DriveFixture.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;
namespace flag = msgbase::messageFlags;
using e2e::linesOf;
using e2e::readFile;

const std::string vellox = e2e::toolPath("vellox");
const std::string faketime = "/usr/bin/faketime";
const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);
// The nights: each run at 04:30 of its day.
const char* const nights[] = {"2024-03-20 04:30:00", "2024-03-21 04:30:00"};

const std::string erasedLine = "  The message's attached file has been deleted.";

std::string rightAligned(long value, size_t width) {
    std::string s = std::to_string(value);
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

struct NightRun {
    int exitCode = -1;
    std::vector<std::string> log;  // the lines this run added to VELLOX.LOG
    std::vector<std::string> screen;
};

class Nights : public e2e::DriveTest {
protected:
    Nights() : DriveTest("vellox-nights") {}

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        env["WCNODEID"] = "9";
        return env;
    }

    NightRun runVellox(const char* moment, const std::vector<std::string>& args = {}) {
        const fs::path logPath = home() / "VELLOX.LOG";
        const size_t logBefore = fs::exists(logPath) ? fs::file_size(logPath) : 0;
        std::vector<std::string> all = {moment, vellox};
        all.insert(all.end(), args.begin(), args.end());
        const e2e::ToolResult r = e2e::runTool(faketime, all, home(), environment());
        EXPECT_EQ(r.err, "");
        NightRun run;
        run.exitCode = r.exitCode;
        run.screen = linesOf(r.out);
        if (fs::exists(logPath)) run.log = linesOf(readFile(logPath).substr(logBefore));
        return run;
    }

    // Every base, checked; by conference number.
    std::map<uint16_t, e2e::BaseContents> bases(bool net) {
        std::map<uint16_t, e2e::BaseContents> out;
        for (const auto& entry : fs::directory_iterator(home() / "MSGS")) {
            const std::string stem = entry.path().stem().string();
            if (entry.path().extension() != ".DAT" || stem.rfind("MSG", 0) != 0) continue;
            const auto number = static_cast<uint16_t>(std::stoi(stem.substr(3)));
            out[number] = e2e::checkMessageBase(drive, "C:\\WC\\MSGS\\" + stem, true, net);
        }
        return out;
    }

    // The files of the attachment directory, by upper-case name.
    std::set<std::string> attachedFiles() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(files()))
            if (entry.is_regular_file()) out.insert(bbs::upperCase(entry.path().filename().string()));
        return out;
    }

    // Every file that was there at the start and that a remaining message
    // names is still there.
    void expectNamedFilesKept(const std::set<std::string>& atStart, bool net) {
        const std::set<std::string> now = attachedFiles();
        for (const auto& [conference, base] : bases(net)) {
            for (const auto& [number, m] : base.messages) {
                const std::string name = bbs::upperCase(m.header.attachment);
                if (name.empty() || !atStart.count(name)) continue;
                EXPECT_TRUE(now.count(name)) << "conference " << conference << " message " << number << " names "
                                             << name << ", which is gone";
            }
        }
    }
};

// The lines that follow `line` up to the next message's line.
std::vector<std::string> linesAfter(const std::vector<std::string>& log, const std::string& line) {
    std::vector<std::string> out;
    auto at = std::find(log.begin(), log.end(), line);
    if (at == log.end()) return {"(no line " + line + ")"};
    for (++at; at != log.end() && at->rfind("  Deleting", 0) != 0 && at->rfind("  Marking", 0) != 0 &&
               at->rfind("Conference", 0) != 0 && *at != " ";
         ++at)
        out.push_back(*at);
    return out;
}

bool hasLineWith(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class TwoNights : public Nights, public ::testing::WithParamInterface<uint8_t> {};

// The standard sample on two nights, its duplicates marked (the sample's own
// setting) or deleted: messages 72 and 74, copies of 69, name its file
// BOOKS.LST as well. The copies go (marked the first night and purged the
// second, or deleted the first), the file stays with 69 through both
// nights without a line about it, and CHECK finds no file missing that was
// there. OLDLIST.TXT, named by an old message only, goes with it, with its
// line, once. After each night every file that a remaining message names
// is still there.
TEST_P(TwoNights, TheKeptOriginalKeepsItsFile) {
    sample::Options options;
    options.today = today;
    options.messages = 400;
    sample::Sample s = sample::standardSample(options);
    s.installation.config.duplicateDeleteMode = GetParam();
    const bool marking = GetParam() == setup::deleteMode::markOnly;
    install(s.installation);
    const std::set<std::string> atStart = attachedFiles();
    ASSERT_TRUE(atStart.count("BOOKS.LST"));
    ASSERT_TRUE(atStart.count("OLDLIST.TXT"));
    const e2e::ToolResult before = e2e::runTool(vellox, {"CHECK"}, home(), environment());

    std::vector<uint16_t> copies;
    uint16_t original = 0;
    for (const sample::Fact& f : s.facts) {
        if (f.conference == 0 && f.kind == "duplicate" && (f.note == "second copy" || f.note.rfind("third copy", 0) == 0)) {
            copies.push_back(f.number);
            original = f.other;
        }
    }
    ASSERT_EQ(copies.size(), 2u);

    std::vector<NightRun> runs;
    for (const char* night : nights) {
        SCOPED_TRACE(night);
        runs.push_back(runVellox(night));
        const NightRun& r = runs.back();
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode;
        EXPECT_FALSE(hasLineWith(r.log, "attachment BOOKS.LST"));
        EXPECT_TRUE(fs::exists(files() / "BOOKS.LST"));
        expectNamedFilesKept(atStart, false);
    }
    // The copies' lines: no attachment line after them.
    const std::string verb = marking ? "  Marking" : "  Deleting";
    const int width = marking ? 8 : 7;
    for (uint16_t copy : copies) {
        const std::string line = verb + rightAligned(copy, width) + "  Duplicate with" + rightAligned(original, 6);
        EXPECT_FALSE(hasLineWith(linesAfter(runs[0].log, line), "attached file")) << line;
        if (marking) {
            const std::string purged = "  Deleting" + rightAligned(copy, 7) + "  Purging deleted message.";
            EXPECT_FALSE(hasLineWith(linesAfter(runs[1].log, purged), "attached file")) << purged;
        }
    }
    const std::map<uint16_t, e2e::BaseContents> after = bases(false);
    for (uint16_t copy : copies) EXPECT_FALSE(after.at(0).messages.count(copy)) << copy;
    ASSERT_TRUE(after.at(0).messages.count(original));

    // OLDLIST.TXT: erased once, its line after its message's.
    EXPECT_FALSE(fs::exists(files() / "OLDLIST.TXT"));
    long erasedLines = 0;
    for (const NightRun& r : runs) erasedLines += std::count(r.log.begin(), r.log.end(), erasedLine);
    uint16_t oldList = 0;
    for (const sample::Conference& c : s.installation.conferences)
        for (const sample::Message& m : c.messages)
            if (m.attachment == "OLDLIST.TXT") oldList = m.number;
    ASSERT_NE(oldList, 0);
    bool oldListLine = false;
    for (const std::string& l : runs[0].log) {
        if (l.rfind("  Deleting" + rightAligned(oldList, 7) + "  Message is", 0) == 0) {
            const std::vector<std::string> next = linesAfter(runs[0].log, l);
            EXPECT_EQ(std::count(next.begin(), next.end(), erasedLine), 1);
            oldListLine = true;
        }
    }
    EXPECT_TRUE(oldListLine);
    // Every erase line stands for a file that went.
    std::set<std::string> gone;
    for (const std::string& name : atStart)
        if (!fs::exists(files() / name)) gone.insert(name);
    EXPECT_EQ(erasedLines, static_cast<long>(gone.size()));

    // CHECK: only the files missing from the start are missing.
    const e2e::ToolResult check = e2e::runTool(vellox, {"CHECK"}, home(), environment());
    EXPECT_FALSE(hasLineWith(linesOf(check.out), "no file BOOKS.LST")) << check.out;
    for (const std::string& l : linesOf(check.out)) {
        if (l.find(": no file ") == std::string::npos) continue;
        EXPECT_TRUE(hasLineWith(linesOf(before.out), l.substr(l.find(": no file ")))) << l;
    }
}

INSTANTIATE_TEST_SUITE_P(DuplicateModes, TwoNights,
                         ::testing::Values(setup::deleteMode::markOnly, setup::deleteMode::remove),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return info.param == setup::deleteMode::markOnly ? "MarkOnly" : "Delete";
                         });

sample::Message message(uint16_t number, std::string from, std::string attachment, uint16_t flags = 0) {
    sample::Message m = sample::newMessage(number, std::move(from), static_cast<bbs::DayNumber>(today - 2), flags);
    m.attachment = std::move(attachment);
    return m;
}

// Conferences share the attachment directory. A blocked message of the
// first conference names the file of a message that stays in the next one
// (in other letters): the file stays, with no line. Two marked messages
// name one file: it goes with the second, with its line, once. A file that
// a marked message of the second conference names with a blocked one of
// the first goes with the second conference's purge. The summary counts
// every message.
TEST_F(Nights, FilesSharedAcrossConferences) {
    sample::Installation inst = sample::newInstallation(today);
    inst.config.blockedLogLevel = inst.config.markedLogLevel = setup::logLevel::brief;
    inst.blockList = std::vector<std::string>{"SPAMMER JOE"};
    sample::Conference main = sample::newConference(0, "Main Board");
    main.messages = {message(1, "SPAMMER JOE", "SHARED.TXT"), message(2, "MARY JOHNSON", "TWICE.TXT", flag::deleted),
                     message(3, "MARY JOHNSON", "twice.txt", flag::deleted), message(4, "SPAMMER JOE", "LATER.TXT"),
                     message(5, "DAVID LEE", "")};
    sample::Conference other = sample::newConference(1, "Other Board");
    other.messages = {message(1, "DAVID LEE", "shared.txt"), message(2, "SUSAN CLARK", "later.txt", flag::deleted),
                      message(3, "SUSAN CLARK", "")};
    inst.conferences = {main, other};
    for (const char* name : {"SHARED.TXT", "TWICE.TXT", "LATER.TXT"}) inst.files.push_back({name, "attached\r\n"});
    install(inst);

    const NightRun r = runVellox(nights[0]);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::exists(files() / "SHARED.TXT"));
    EXPECT_FALSE(fs::exists(files() / "TWICE.TXT"));
    EXPECT_FALSE(fs::exists(files() / "LATER.TXT"));
    const std::vector<std::string> expected = {
        "Conference      0  --  Main Board",
        "  Deleting      2  Purging deleted message.",
        "  Deleting      3  Purging deleted message.",
        erasedLine,
        "  Deleting      1  Message From SPAMMER JOE              ",
        "  Deleting      4  Message From SPAMMER JOE              ",
        " ",
        "Conference      1  --  Other Board",
        "  Deleting      2  Purging deleted message.",
        erasedLine,
        " ",
        " ",
    };
    auto from = std::find(r.log.begin(), r.log.end(), expected.front());
    ASSERT_NE(from, r.log.end());
    EXPECT_EQ(std::vector<std::string>(from, std::min(r.log.end(), from + static_cast<long>(expected.size()))), expected);
    EXPECT_TRUE(e2e::inOrder(r.log, {"Marked Messages:                       3",
                                     "Blocked User Names:                    2"}));
    const std::map<uint16_t, e2e::BaseContents> after = bases(false);
    EXPECT_EQ(after.at(0).messages.size(), 1u);
    EXPECT_EQ(after.at(1).messages.size(), 2u);
}

// A networked base whose counter record says 40 active messages while its
// indexes hold 14, all of them old: the run says so, goes by the indexes
// and keeps minimumMessagesKept (10) of them, as on a sound base; the
// refresh writes the indexes' count. A second night finds nothing more.
TEST_F(Nights, AStaleCounterRecordDoesNotLowerTheFloor) {
    sample::Installation inst = sample::newInstallation(today);
    inst.netType = 2;
    inst.blockList.reset();
    inst.config.oldLogLevel = setup::logLevel::brief;
    sample::Conference main = sample::newConference(0, "Main Board");
    for (uint16_t n = 1; n <= 14; ++n)
        main.messages.push_back(sample::newMessage(n, n % 2 ? "MARY JOHNSON" : "DAVID LEE",
                                                   static_cast<bbs::DayNumber>(today - 100 - n)));
    inst.conferences = {main};
    install(inst);
    // What a run stopped between a flush and the refresh leaves: the
    // counter record counts messages the indexes no longer hold.
    {
        std::string data = readFile(home() / "MSGS" / "MSG000.DAT");
        ASSERT_GT(data.size(), 1024u);
        ASSERT_EQ(getU16(reinterpret_cast<const uint8_t*>(data.data()) + 512 + 8), 14);
        putU16(reinterpret_cast<uint8_t*>(data.data()) + 512 + 8, 40);
        e2e::writeFile(home() / "MSGS" / "MSG000.DAT", data);
    }

    const NightRun r = runVellox(nights[0]);
    EXPECT_EQ(r.exitCode, 0);
    const std::string line = "  Counter record: 40 active messages, indexes 14; the run counts 14.";
    EXPECT_TRUE(e2e::inOrder(r.log, {"Conference      0  --  Main Board", line}));
    EXPECT_TRUE(e2e::inOrder(r.screen, {line}));
    EXPECT_TRUE(e2e::inOrder(r.log, {"Old Messages:                          4"}));
    const e2e::BaseContents after = bases(true).at(0);
    EXPECT_EQ(after.messages.size(), 10u);
    EXPECT_EQ(after.counter.activeMessages, 10);

    const NightRun again = runVellox(nights[1]);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(hasLineWith(again.log, "Counter record:"));
    EXPECT_TRUE(e2e::inOrder(again.log, {"Old Messages:                          0"}));
    EXPECT_EQ(bases(true).at(0).messages.size(), 10u);
}

}  // namespace
}  // namespace vellox
