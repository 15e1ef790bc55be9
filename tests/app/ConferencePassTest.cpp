// The conference pass in a whole run in process: what is due in a
// conference and what its settings record keeps, the screen lines of
// conferences with nothing to report, a base that cannot be opened, a base
// whose counts are damaged, and a Ctrl-C or a stop signal in the middle of a
// conference.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "app/Run.h"
#include "bbs/Calendar.h"
#include "isam/Check.h"
#include "bbs/Text.h"
#include "isam/Fileblocks.h"
#include "platform/FaultInjectionFileSystem.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "msgbase/MessageBase.h"
#include "sample/Installation.h"
#include "tests/app/MemoryRun.h"

namespace vellox::app {
namespace {

namespace flag = msgbase::messageFlags;
using testing::MemoryRun;

// The run's date (MemoryRun's clock): 7 March 2024.
const bbs::DayNumber today = bbs::dayNumber(2024, 3, 7);
const std::string home = "C:\\WC";

sample::Message message(uint16_t n, uint16_t flags = 0) {
    return sample::newMessage(n, "JOHN SMITH", static_cast<bbs::DayNumber>(today - 1), flags);
}

class ConferencePassTest : public ::testing::Test {
protected:
    MemoryRun run;
    sample::Installation inst = sample::newInstallation(today);

    ConferencePassTest() {
        inst.config.blockedLogLevel = inst.config.markedLogLevel = inst.config.oldLogLevel =
            inst.config.duplicateLogLevel = setup::logLevel::brief;
    }

    sample::Conference& conference(uint16_t number, std::string name, uint16_t messages, uint16_t flags = 0) {
        inst.conferences.push_back(sample::newConference(number, std::move(name)));
        for (uint16_t n = 1; n <= messages; ++n) inst.conferences.back().messages.push_back(message(n, flags));
        return inst.conferences.back();
    }

    void write() {
        sample::countNodeInfo(inst);
        ASSERT_EQ(sample::writeInstallation(run.files, run.clock, home, inst), "");
        run.files.setCurrentDirectory(home);
        run.environment.set("WCHOME", home);
    }

    int runIt() { return runMain(run.platform); }

    setup::ConferenceSettings settingsRecord(uint32_t k) {
        const std::string cfg = run.file(home + "\\VELLOX.CFG");
        setup::ConfigRecord r{};
        std::copy_n(cfg.begin() + 16 * k, 16, r.begin());
        return setup::ConferenceSettings::decode(r);
    }

    int32_t nodeCounter() {
        const std::string n = run.file(home + "\\NODEINFO.DAT");
        return getI32(reinterpret_cast<const uint8_t*>(n.data()) + bbs::nodeinfo::messageCounterOffset);
    }

    std::string base(uint16_t number) { return home + "\\MSGS\\" + *msgbase::conferenceFileName(number); }

    // Every Fileblock of the installation passes the checker.
    void expectSound() {
        for (const sample::Conference& c : inst.conferences) {
            if (!c.hasDatabase || c.name.empty()) continue;
            EXPECT_EQ(isam::checkFileblock(run.files, base(c.number)), std::vector<std::string>{}) << c.number;
        }
    }

    // The numbers in key 1 of a base, read through an engine of its own.
    std::vector<uint16_t> numbers(uint16_t conference) {
        isam::Engine e(run.files, run.clock);
        isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000);
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, base(conference), true);
        std::vector<uint16_t> out;
        int32_t record = 0;
        std::string key;
        for (isam::searchKey(e, fb, 1, record, key); e.isamOk; isam::nextKey(e, fb, 1, record, key))
            out.push_back(isam::keyToWord(key));
        isam::exitIsam(e);
        return out;
    }
};

// What each conference's settings record holds after the run: the highest
// number checked when the duplicate check was due, the run's date when the
// old check was, a renumbered base checked from the start.
TEST_F(ConferencePassTest, SettingsRecordsKeepWhatWasChecked) {
    conference(0, "Fresh", 8);
    sample::Conference& renumbered = conference(1, "Renumbered", 8);
    renumbered.settings.lastNumberChecked = 500;
    sample::Conference& checked = conference(2, "Checked today", 8);
    checked.settings.lastNumberChecked = 8;
    checked.settings.oldCheckYear = 124;
    checked.settings.oldCheckMonth = 3;
    checked.settings.oldCheckDay = 7;
    sample::Conference& off = conference(3, "Duplicates off", 8);
    off.settings.deleteDuplicates = 0;
    off.settings.lastNumberChecked = 3;
    ASSERT_NO_FATAL_FAILURE(write());
    ASSERT_EQ(runIt(), 0);

    const setup::ConferenceSettings fresh = settingsRecord(1);
    EXPECT_EQ(fresh.lastNumberChecked, 8);
    EXPECT_EQ(fresh.oldCheckYear, 124);
    EXPECT_EQ(fresh.oldCheckMonth, 3);
    EXPECT_EQ(fresh.oldCheckDay, 7);
    EXPECT_EQ(settingsRecord(2).lastNumberChecked, 8);
    // Nothing new and checked today: the conference was not worked on, and
    // its record is as it was.
    EXPECT_EQ(settingsRecord(3), checked.settings);
    // The duplicate check is off: its mark stays, the old check's date moves.
    EXPECT_EQ(settingsRecord(4).lastNumberChecked, 3);
    EXPECT_EQ(settingsRecord(4).oldCheckDay, 7);
    expectSound();
}

// A conference with nothing to report leaves its screen line for the next
// one to overwrite; a conference that reported keeps its line, and a blank
// line ends its report.
TEST_F(ConferencePassTest, QuietConferencesLeaveNoLine) {
    conference(0, "Quiet one", 3);
    conference(1, "Quiet two", 3);
    sample::Conference& busy = conference(2, "Busy", 3);
    busy.messages[1].flags |= flag::deleted;
    conference(3, "Quiet three", 3);
    conference(4, "Quiet four", 3);
    ASSERT_NO_FATAL_FAILURE(write());
    ASSERT_EQ(runIt(), 0);
    std::vector<std::string> lines = run.screen();
    std::vector<std::string> conferences;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(conferences),
                 [](const std::string& l) { return l.rfind("Conference", 0) == 0; });
    EXPECT_EQ(conferences, (std::vector<std::string>{"Conference      2  --  Busy",
                                                     "Conference      4  --  Quiet four"}));
    const auto at = std::find(lines.begin(), lines.end(), "Conference      2  --  Busy");
    ASSERT_LT(at + 3, lines.end());
    EXPECT_EQ(at[1], "  Deleting      2  Purging deleted message.");
    EXPECT_EQ(at[2], "");  // the screen's rows are read without trailing spaces
    EXPECT_EQ(at[3], "Conference      4  --  Quiet four");
    // The log names only the conference that reported.
    const std::string log = run.file(home + "\\VELLOX.LOG");
    EXPECT_NE(log.find("\r\nConference      2  --  Busy\r\n  Deleting      2  Purging deleted message.\r\n"),
              std::string::npos);
    EXPECT_EQ(log.find("Quiet"), std::string::npos);
}

// A settings record out of its place is reported and skipped; the warning
// stays on the screen.
TEST_F(ConferencePassTest, ACorruptSettingsRecordIsReported) {
    conference(0, "First", 3);
    sample::Conference& second = conference(1, "Second", 3);
    second.settings.conferenceNumber = 7;
    conference(2, "Third", 3);
    ASSERT_NO_FATAL_FAILURE(write());
    ASSERT_EQ(runIt(), 0);
    const std::vector<std::string> lines = run.screen();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Your VELLOX.CFG has been corrupted at conf 2."), lines.end());
    EXPECT_EQ(settingsRecord(2).conferenceNumber, 7);
    EXPECT_EQ(settingsRecord(2).lastNumberChecked, 0);
    EXPECT_EQ(settingsRecord(3).lastNumberChecked, 3);
}

// A base that cannot be opened is reported in the log, which a run without
// log levels then closes again: the rest of the run is on the screen only.
// A base flagged for repair leaves the run incomplete with 10010's code,
// and the last line names vellox REPAIR.
TEST_F(ConferencePassTest, AnOpenFailureWithoutLogLevels) {
    inst.config.blockedLogLevel = inst.config.markedLogLevel = inst.config.oldLogLevel =
        inst.config.duplicateLogLevel = setup::logLevel::noLog;
    conference(0, "Broken", 3);
    conference(1, "Fine", 3).messages[0].flags |= flag::deleted;
    ASSERT_NO_FATAL_FAILURE(write());
    ASSERT_EQ(run.files.remove(base(0) + ".IX"), 0);
    ASSERT_EQ(runIt(), 10010 & 0xFF);
    std::vector<std::string> screen = run.screen();
    while (!screen.empty() && screen.back().find_first_not_of(' ') == std::string::npos) screen.pop_back();
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), "Error  10010:  A message base flagged for repair was skipped; run vellox REPAIR.");
    const std::string log = run.file(home + "\\VELLOX.LOG");
    EXPECT_EQ(log.rfind("  Vellox Error  --  3/7/2024 at 9:05:03\r\n  Error  10010 opening C:\\WC\\MSGS\\MSG000\r\n", 0),
              0u)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    // The report stays on the screen: the next conference's line goes below it.
    const std::vector<std::string> lines = run.screen();
    const auto at = std::find(lines.begin(), lines.end(), "  Error  10010 opening C:\\WC\\MSGS\\MSG000");
    ASSERT_LT(at + 2, lines.end());
    EXPECT_EQ(at[1], "  File defect, that can be corrected by rebuild.");
    EXPECT_EQ(at[2], "Conference      1  --  Fine");
    EXPECT_EQ(settingsRecord(1).lastNumberChecked, 0);
    EXPECT_EQ(settingsRecord(2).lastNumberChecked, 3);
    EXPECT_EQ(numbers(1), (std::vector<uint16_t>{2, 3}));
}

// A base whose marked-deleted index holds more entries than its message
// index would give a wrapped count of active messages: it is reported and
// not touched.
TEST_F(ConferencePassTest, DamagedCountsAreNotWorkedOn) {
    sample::Conference& damaged = conference(0, "Damaged", 4, flag::deleted);
    damaged.maxMessages = 2;
    ASSERT_NO_FATAL_FAILURE(write());
    {
        isam::Engine e(run.files, run.clock);
        isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000);
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, base(0));
        for (uint16_t n = 100; n < 103; ++n) isam::addKey(e, fb, 6, 1, isam::wordKey(n));
        ASSERT_TRUE(e.isamOk);
        isam::exitIsam(e);
    }
    const std::string data = run.file(base(0) + ".DAT"), index = run.file(base(0) + ".IX");
    ASSERT_EQ(runIt(), 0);
    EXPECT_EQ(run.file(base(0) + ".DAT"), data);
    EXPECT_EQ(run.file(base(0) + ".IX"), index);
    EXPECT_EQ(settingsRecord(1), damaged.settings);
    const std::string log = run.file(home + "\\VELLOX.LOG");
    EXPECT_NE(log.find("\r\nConference      0  --  Damaged\r\n"
                       "  Please run WCREPAIR on this conference to rebuild the message keys.\r\n"),
              std::string::npos)
        << log;
}

struct StopCase {
    const char* what;
    int signal;  // what the console says asked for the stop
    const char* line;
};

class StopTest : public ConferencePassTest, public ::testing::WithParamInterface<StopCase> {};

// A run stopped in the middle of the marked purge, by a Ctrl-C typed or by
// a signal: its log ends as its screen does, with the stop line, which
// names the signal that came from outside, and the summary of what was
// done (the messages reported before the stop, which the stop deleted) and
// the times.
TEST_P(StopTest, TheLogEndsWithTheStopLineAndTheSummary) {
    conference(0, "Main", 40, flag::deleted);
    ASSERT_NO_FATAL_FAILURE(write());
    run.console.pushKey(3, 8);
    run.console.setStopSignal(GetParam().signal);
    EXPECT_EQ(runIt(), 255);

    std::vector<std::string> log;
    const std::string text = run.file(home + "\\VELLOX.LOG");
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        log.push_back(text.substr(at, end - at));
    const std::vector<std::string> ending = {" ",
                                             GetParam().line,
                                             " ",
                                             "Marked Messages:                       7",
                                             "Old Messages:                          0",
                                             "Over the Makewild Limit:               0",
                                             "Blocked User Names:                    0",
                                             "Duplicates:                            0",
                                             "Total removed:                         7",
                                             "Elapsed time:                    0:00:00",
                                             "",
                                             "Start Time:  9:05:03"};
    ASSERT_GT(log.size(), ending.size() + 1);
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(ending.size()) - 1, log.end() - 1),
              ending);
    EXPECT_EQ(log.back().rfind("End   Time:  9:05:", 0), 0u) << log.back();
    EXPECT_EQ(log[log.size() - ending.size() - 2], "  Deleting      7  Purging deleted message.");

    // The screen shows the same lines (trimmed).
    std::vector<std::string> screen = run.screen();
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    ASSERT_GT(screen.size(), ending.size() + 1);
    EXPECT_EQ(screen[screen.size() - ending.size() - 1], "");
    EXPECT_EQ(screen[screen.size() - ending.size()], GetParam().line);
    EXPECT_EQ(screen[screen.size() - ending.size() + 2], ending[3]);
    EXPECT_EQ(numbers(0).size(), 40u - 7);
    expectSound();
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest,
                         ::testing::Values(StopCase{"CtrlC", 0, "[CTRL-C] detected.  Program stopping gracefully."},
                                           StopCase{"Sigint", SIGINT, "[CTRL-C] detected.  Program stopping gracefully."},
                                           StopCase{"Sigterm", SIGTERM, "[SIGTERM] detected.  Program stopping gracefully."},
                                           StopCase{"Sighup", SIGHUP, "[SIGHUP] detected.  Program stopping gracefully."}),
                         [](const auto& info) { return std::string(info.param.what); });

// Ctrl-C in the middle of the marked purge: the messages already reported
// are deleted, NODEINFO.DAT is lowered by exactly those, the base is left
// consistent and its settings record unchanged, and a later run does the
// rest.
TEST_F(ConferencePassTest, CtrlCInTheMiddleOfAConference) {
    conference(0, "Main", 40, flag::deleted);
    ASSERT_NO_FATAL_FAILURE(write());
    const int32_t before = nodeCounter();
    // The keyboard is polled once before the conference and once per
    // message of the purge.
    run.console.pushKey(3, 8);
    EXPECT_EQ(runIt(), 255);
    const std::vector<std::string> lines = run.screen();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[CTRL-C] detected.  Program stopping gracefully."),
              lines.end());
    const size_t reported = static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Purging deleted message.") != std::string::npos;
    }));
    EXPECT_EQ(reported, 7u);
    EXPECT_EQ(numbers(0).size(), 40u - reported);
    EXPECT_EQ(nodeCounter(), before - static_cast<int32_t>(reported));
    expectSound();
    EXPECT_EQ(settingsRecord(1), inst.conferences[0].settings);
    EXPECT_TRUE(run.files.openHandleCount() == 0);

    ASSERT_EQ(runIt(), 0);
    EXPECT_EQ(numbers(0), std::vector<uint16_t>{});
    EXPECT_EQ(nodeCounter(), before - 40);
    EXPECT_EQ(settingsRecord(1).lastNumberChecked, 40);
    expectSound();
}

// A stop that comes while a node keeps the networked base locked (the run
// was waiting for it): the stop's one try at the lock fails, so the
// messages reported and queued stay in the base, and the summary and
// NODEINFO.DAT count them as left in place, not as removed.
TEST_F(ConferencePassTest, AStopThatCannotFlushCountsTheQueuedAsLeftInPlace) {
    inst.netType = 2;
    conference(0, "Main", 40, flag::deleted);
    ASSERT_NO_FATAL_FAILURE(write());
    run.environment.set("WCNODEID", "3");
    const int32_t before = nodeCounter();
    platform::FaultInjectionFileSystem files(run.files);
    platform::Platform host{files, run.clock, run.random, run.environment, run.console};
    // The open and the first messages' look-ups lock the base; then a node
    // holds it, and the sysop stops the run while it waits.
    files.addFault({platform::FsOp::lock, "MSG000.DIA", 24, 0, platform::dos::accessDenied});
    run.console.pushKey(3, 30);
    EXPECT_EQ(runMain(host), 255);
    const std::vector<std::string> lines = run.screen();
    const auto reported = static_cast<int32_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Purging deleted message.") != std::string::npos;
    }));
    ASSERT_GT(reported, 0);
    ASSERT_LT(reported, 40);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[CTRL-C] detected.  Program stopping gracefully."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Counted, but left in place:       " + bbs::formatNumber(reported, 6)),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Total removed:                         0"), lines.end());
    EXPECT_EQ(nodeCounter(), before);
    expectSound();
    // Read as a local base (the run is over: no node needs the dialog).
    ASSERT_EQ(run.files.remove(base(0) + ".DIA"), 0);
    EXPECT_EQ(numbers(0).size(), 40u);
}

}  // namespace
}  // namespace vellox::app
