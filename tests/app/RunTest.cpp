#include "app/Run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "app/Fault.h"
#include "app/Output.h"
#include "app/RunContext.h"
#include "platform/FaultInjectionFileSystem.h"
#include "purge/DuplicateScan.h"
#include "tests/app/MemoryRun.h"

namespace vellox::app {
namespace {

using testing::MemoryRun;
using testing::terminationCode;

// Ends each row with "\n", the last one included, so an expected screen needs a closing newline
// and an empty last row shows up as one more "\n".
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The screen of a run in which every step up to the summary passes, with the
// banner in CP437 box characters.
const std::string banner = std::string(12, ' ') + "\xDA" + std::string(53, '\xC4') + "\xBF\n" +
                           std::string(12, ' ') + "\xB3   VELLOX v2.61 -- Message Utility for Wildcat 3+    \xB3\n" +
                           std::string(12, ' ') + "\xC0" + std::string(53, '\xC4') + "\xD9\n";
// Holds for a run that removes nothing while the clock stands still. The log tests can't reuse it,
// as their lines end in "\r\n".
const std::string summary =
    "Marked Messages:                       0\n"
    "Old Messages:                          0\n"
    "Over the Makewild Limit:               0\n"
    "Blocked User Names:                    0\n"
    "Duplicates:                            0\n"
    "Total removed:                         0\n"
    "Elapsed time:                    0:00:00\n";

// GoogleTest builds a new fixture for each test, so files and clock start afresh. SetUp installs
// the BBS before the body, which may then delete or overwrite its files; two calls of runIt in one
// test work on the same files.
class RunTest : public ::testing::Test {
protected:
    MemoryRun run;

    void SetUp() override { testing::installBbs(run); }
    int runIt() { return runMain(run.platform); }
    // Reads the log beside the installed configuration. The log follows VELLOX.CFG, so a test that
    // moves the configuration has to read the other path itself.
    std::string log() { return run.file("C:\\WC\\VELLOX.LOG"); }
};

// The summary's last line is the time from the start to the end, which
// counts on across midnight: 23:59:55 to 00:00:05 is ten seconds.
TEST_F(RunTest, ElapsedTimeCountsAcrossMidnight) {
    run.clock.setTime(23, 59, 55);
    run.clock.setAdvancePerTimeRead(10 * 1000);  // the start and the end are the run's two readings
    ASSERT_EQ(runIt(), 0);
    const std::vector<std::string> lines = run.screen();
    // Plain subtraction of the seconds of the day would give 5 - 86395 = -86390; a day of 86400
    // seconds brings that to the 10 expected here.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Elapsed time:                    0:00:10"), lines.end())
        << joined(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Start Time: 23:59:55"), lines.end()) << joined(lines);
    // The hour is padded to two places with a blank, minutes and seconds with zeros, hence the two
    // blanks before 0:00:05.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "End   Time:  0:00:05"), lines.end()) << joined(lines);
}

TEST_F(RunTest, FreshInstallation) {
    ASSERT_EQ(runIt(), 0);
    // The clock stands still without waits: start and end are the same.
    EXPECT_EQ(joined(run.screen()), banner +
                                        "Vellox v2.61 Activity on 3/7/2024 at 9:05:03\n"
                                        "       Logging to  C:\\WC\\VELLOX.LOG\n"
                                        "\n"
                                        "\n" +
                                        summary +
                                        "\n"
                                        "Start Time:  9:05:03\n"
                                        "End   Time:  9:05:03\n"
                                        "\n"
                                        "You need to run \"Vellox Setup\" to configure new conferences.\n"
                                        "\n");  // where the exit procedure wrote its space
    // The log differs from the screen in more than its line ends: it has no banner, opens with an
    // empty line that sets runs apart, and has a line with one blank above the summary where the
    // screen shows an empty row.
    EXPECT_EQ(log(),
              "\r\n"
              "Vellox v2.61 Activity on 3/7/2024 at 9:05:03\r\n"
              "       Logging to  C:\\WC\\VELLOX.LOG\r\n"
              "\r\n"
              " \r\n"
              "Marked Messages:                       0\r\n"
              "Old Messages:                          0\r\n"
              "Over the Makewild Limit:               0\r\n"
              "Blocked User Names:                    0\r\n"
              "Duplicates:                            0\r\n"
              "Total removed:                         0\r\n"
              "Elapsed time:                    0:00:00\r\n"
              "\r\n"
              "Start Time:  9:05:03\r\n"
              "End   Time:  9:05:03\r\n"
              "\r\n"
              "You need to run \"Vellox Setup\" to configure new conferences.\r\n");
    // Column first, then row, both counted from 1: twelve blanks put the frame's corner in column
    // 13, and the side bar with three more blanks puts the title's first letter in column 17 of
    // row 2.
    EXPECT_EQ(run.console.foregroundAt(13, 1), 15);   // the banner's frame
    EXPECT_EQ(run.console.foregroundAt(17, 2), 11);   // its title
    EXPECT_EQ(run.console.foregroundAt(1, 4), 14);    // the run header
    EXPECT_EQ(run.console.cursorFirstLine(), 6);      // the cursor restored
    EXPECT_TRUE(run.files.openHandleCount() == 0);
    // NODEINFO.DAT is left alone when nothing was removed.
    EXPECT_EQ(run.file("C:\\WC\\NODEINFO.DAT"), testing::nodeInfoBytes(1000));
}

// The first run's text must survive byte for byte at the front of the file.
TEST_F(RunTest, SecondRunAppendsToTheLog) {
    ASSERT_EQ(runIt(), 0);
    const std::string first = log();
    // A time unlike the first run's 9:05:03 makes the second header recognisable; the search below
    // starts behind the old text, so it can't match there.
    run.clock.setTime(23, 59, 58);
    ASSERT_EQ(runIt(), 0);
    EXPECT_EQ(log().substr(0, first.size()), first);
    EXPECT_NE(log().find("at 23:59:58\r\n", first.size()), std::string::npos);
}

TEST_F(RunTest, ReminderOnlyWhenConferencesLackSettings) {
    // Two conferences in CONFDESC.DAT and settings for both: no reminder.
    run.files.writeFile("C:\\WC\\VELLOX.CFG",
                        testing::configBytes(setup::newConfigHeader(), {setup::newConferenceSettings(0, false),
                                                                        setup::newConferenceSettings(1, false)}));
    ASSERT_EQ(runIt(), 0);
    EXPECT_EQ(log().find("You need to run"), std::string::npos);
    const auto screen = run.screen();
    // Without this stop a screen of fewer than two rows would make size() - 2 wrap round and index
    // far outside the vector.
    ASSERT_GE(screen.size(), 2u);
    // The last row is the one the exit procedure's blank went to, so without the reminder the end
    // time is the row before it.
    EXPECT_EQ(screen[screen.size() - 2], "End   Time:  9:05:03");
}

TEST_F(RunTest, MonochromeDisplayUsesGrey) {
    run.console.setMonochrome(true);
    ASSERT_EQ(runIt(), 0);
    EXPECT_EQ(run.console.foregroundAt(1, 4), 7);
    EXPECT_EQ(run.console.cursorFirstLine(), 12);
    EXPECT_EQ(run.console.cursorLastLine(), 13);
}

TEST_F(RunTest, NoLogLevelsNoLogFile) {
    setup::ConfigHeader header = setup::newConfigHeader();
    // With the four levels at 0 the run has nothing to log, so the file must not even be created
    // and the screen must not announce it.
    header.blockedLogLevel = header.markedLogLevel = header.oldLogLevel = header.duplicateLogLevel = 0;
    run.files.writeFile("C:\\WC\\VELLOX.CFG", testing::configBytes(header));
    ASSERT_EQ(runIt(), 0);
    EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.LOG"));
    const auto screen = run.screen();
    EXPECT_EQ(std::find(screen.begin(), screen.end(), "       Logging to  C:\\WC\\VELLOX.LOG"), screen.end());
}

// A fatal error opens the log by itself: the levels are 0 as in the test above, yet the file
// exists afterwards and holds just the error.
TEST_F(RunTest, NoLogLevelsFatalErrorStillLogs) {
    setup::ConfigHeader header = setup::newConfigHeader();
    header.blockedLogLevel = header.markedLogLevel = header.oldLogLevel = header.duplicateLogLevel = 0;
    header.formatVersion = 5;
    run.files.writeFile("C:\\WC\\VELLOX.CFG", testing::configBytes(header));
    // The code is the engine's isamError, 0 this early; the exit code 255.
    EXPECT_EQ(runIt(), 255);
    EXPECT_EQ(log(), " \r\nError      0:  Configuration file is invalid.\r\n");
}

TEST_F(RunTest, ConfigurationNotFound) {
    run.files.remove("C:\\WC\\VELLOX.CFG");
    run.console.setKeyboard(false);
    EXPECT_EQ(runIt(), 255);
    // The number is set right-aligned in seven places after "Error", so the text starts after 5 +
    // 7 + 1 + 2 = 15 characters, and the second line is indented by the same 15. The logged 0 and
    // the exit code 255 are separate values.
    EXPECT_EQ(log(), " \r\nError      0:  Config File VELLOX.CFG not found.\r\n               Folders searched: C:\\WC\r\n");
}

// The log cannot be written (the disk fills while the run reports): one
// line on standard error names the log and the error, the run still does
// its work and shows its summary, and ends with the write error's code
// instead of the 0 of a complete run. A log that cannot even be created is
// told the same way, and no "Logging to" line claims it.
TEST_F(RunTest, LogThatCannotBeWrittenIsToldAndEndsTheRunWithItsCode) {
    // The refused case hands in a DOS error, accessDenied, which comes back as exit code 5; the
    // full disk gives none and surfaces as write error 101.
    struct Case {
        const char* what;
        platform::Fault fault;
        int exitCode;
        std::string error;
    };
    const Case cases[] = {
        {"full disk", {platform::FsOp::write, "VELLOX.LOG", 0, 0, 0, 10}, 101,
         "vellox: the log C:\\WC\\VELLOX.LOG cannot be written: error 101, disk write error (is the disk full?)"},
        {"refused", {platform::FsOp::create, "VELLOX.LOG", 0, 0, platform::dos::accessDenied}, 5,
         "vellox: the log C:\\WC\\VELLOX.LOG cannot be written: error 5, access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRun base;
        testing::installBbs(base);
        // The wrapper goes round files that are already installed, so the fault strikes the run
        // and not its preparation. Clock, console and the rest stay those of base, where the
        // results are read.
        platform::FaultInjectionFileSystem files(base.files);
        files.addFault(c.fault);
        platform::Platform services{files, base.clock, base.random, base.environment, base.console};
        EXPECT_EQ(runMain(services), c.exitCode);
        // Comparing the whole list also proves that the message appears once, however many log
        // lines fail after the first.
        EXPECT_EQ(base.console.errorLines(), std::vector<std::string>{c.error});
        const std::vector<std::string> screen = base.screen();
        EXPECT_NE(std::find(screen.begin(), screen.end(), "Duplicates:                            0"), screen.end());
        const bool claimed =
            std::find(screen.begin(), screen.end(), "       Logging to  C:\\WC\\VELLOX.LOG") != screen.end();
        // The log of the full-disk case was opened before a write failed, so its "Logging to" line
        // was true when shown; the refused one never opened.
        EXPECT_EQ(claimed, c.fault.op == platform::FsOp::write);
    }
}

// A node taken from AUTONODE.DAT goes back to the pool at the end of the
// run, however it ended: a complete run, a fatal error, a Ctrl-C stop.
TEST_F(RunTest, AutomaticNodeIsGivenBackOnEveryEnd) {
    // Key 3 is the ASCII code of Ctrl-C and is queued before the run starts. Net type 1 brings the
    // fatal error, type 2 lets the run go on.
    const struct {
        const char* what;
        uint8_t netType;
        std::function<void(MemoryRun&)> arrange;
    } cases[] = {
        {"run", 2, [](MemoryRun&) {}},
        // This host cannot start a NetWare network layer: the engine's
        // start fails after the node was taken.
        {"fatal error", 1, [](MemoryRun&) {}},
        {"Ctrl-C", 2, [](MemoryRun& r) { r.console.pushKey(3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRun net;
        testing::installBbs(net);
        // The flag 0x400000 turns on automatic node numbers; without it the run would take no node
        // from the pool.
        const auto makewild = testing::makewildBytes("3.50", c.netType, "USERS\\", "", "FILES\\", 0x400000);
        net.files.writeFile("C:\\WC\\MAKEWILD.DAT", testing::bytesOf(makewild.data(), makewild.size()));
        c.arrange(net);
        // The exit code is left unchecked because the three endings differ in it; what they share
        // is the state of the pool, 250 bytes that must all be 1 again.
        runMain(net.platform);
        EXPECT_EQ(net.file("C:\\WC\\AUTONODE.DAT"), std::string(250, '\1'));
    }
}

TEST_F(RunTest, ConferenceListMissing) {
    run.files.remove("C:\\WC\\CONFDESC.DAT");
    // Here the exit code equals the logged number, unlike the configuration errors, which log 0
    // and end with 255.
    EXPECT_EQ(runIt(), 2);
    EXPECT_EQ(log(), " \r\nError      2:  File not found: C:\\WC\\CONFDESC.DAT.\r\n");
}

TEST_F(RunTest, CurrentDirectoryUnderNoDrive) {
    run.files.setCurrentDirectoryUnknown();
    EXPECT_EQ(runIt(), 3);
    const auto screen = run.screen();
    ASSERT_GE(screen.size(), 2u);
    // Checked on the screen's second row, below the blank one that precedes an error. The text has
    // to name the variable that the user can set.
    EXPECT_NE(screen[1].find("VELLOX_DRIVES"), std::string::npos);
    EXPECT_EQ(screen[1].substr(0, 15), "Error      3:  ");
}

TEST_F(RunTest, MissingBlockListTurnsBlockedPurgeOffInMemoryOnly) {
    RunContext ctx(run.platform);
    ctx.config.header.blockedDeleteMode = setup::deleteMode::remove;
    // No VELLOX.LST can be found, so the mode set just above is switched off in this context
    // instead of ending the run.
    prepareBlockList(ctx);
    EXPECT_EQ(ctx.config.header.blockedDeleteMode, setup::deleteMode::off);
    EXPECT_FALSE(ctx.blockListOpen);

    // runMain gets the platform alone, so nothing set in ctx reaches it. Comparing the file's
    // bytes before and after a whole run shows that the configuration isn't written back changed.
    const std::string config = run.file("C:\\WC\\VELLOX.CFG");
    ASSERT_EQ(runIt(), 0);
    EXPECT_EQ(run.file("C:\\WC\\VELLOX.CFG"), config);
}

TEST_F(RunTest, BlockListFoundAlongThePath) {
    run.files.writeFile("C:\\LISTS\\VELLOX.LST", "JOHN DOE\r\n");
    RunContext ctx(run.platform);
    // The folder has no trailing backslash; the name expected below shows that one is put in when
    // the two are joined.
    ctx.searchPath = "C:\\LISTS";
    ctx.config.header.blockedDeleteMode = setup::deleteMode::markOnly;
    prepareBlockList(ctx);
    EXPECT_TRUE(ctx.blockListOpen);
    EXPECT_EQ(ctx.blockListName, "C:\\LISTS\\VELLOX.LST");
    EXPECT_EQ(ctx.config.header.blockedDeleteMode, setup::deleteMode::markOnly);

    // The list is still there, but with the mode off it isn't opened: the mode decides before the
    // search does.
    RunContext off(run.platform);
    off.searchPath = "C:\\LISTS";
    off.config.header.blockedDeleteMode = setup::deleteMode::off;
    prepareBlockList(off);
    EXPECT_FALSE(off.blockListOpen);
}

TEST_F(RunTest, ConfigurationOnThePathIsUsed) {
    run.files.remove("C:\\WC\\VELLOX.CFG");
    run.files.writeFile("C:\\CFG\\VELLOX.CFG", testing::configBytes(setup::newConfigHeader()));
    run.files.writeFile("C:\\CFG\\VELLOX.LOG", "kept\r\n");
    run.environment.set("PATH", "C:\\DOS;C:\\CFG");
    ASSERT_EQ(runIt(), 0);
    // Eight characters are the old "kept\r\n" plus the "\r\n" with which a run opens its part, so
    // this proves appending and not just that the old text is there.
    EXPECT_EQ(run.file("C:\\CFG\\VELLOX.LOG").substr(0, 8), "kept\r\n\r\n");
    EXPECT_NE(joined(run.screen()).find("       Logging to  C:\\CFG\\VELLOX.LOG\n"), std::string::npos);
}

// An environment whose look-up of one variable throws, to end the run with
// an exception from deep inside.
class ThrowingEnvironment : public platform::MapEnvironment {
public:
    // An exception_ptr can hold a thrown value of any type, even the plain int used below. It must
    // not be null, since rethrow_exception requires an exception to throw.
    explicit ThrowingEnvironment(std::exception_ptr e) : exception_(e) {}
    // Other names are answered from the map as usual, so the run behaves normally until it asks
    // for WCHOME.
    std::optional<std::string> get(std::string_view name) override {
        if (name == "WCHOME") std::rethrow_exception(exception_);
        return MapEnvironment::get(name);
    }

private:
    std::exception_ptr exception_;
};

// The type of the exception picks the number, with 217 for those that have none of their own.
// overflow_error derives from runtime_error, so it has to be recognised before its base or 215
// would turn into 217; the int isn't a std::exception at all and still has to be caught.
TEST_F(RunTest, EscapingExceptionIsARunTimeFault) {
    const struct {
        std::exception_ptr exception;
        int number;
    } cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), 203},
        {std::make_exception_ptr(std::out_of_range("x")), 201},
        {std::make_exception_ptr(std::overflow_error("x")), 215},
        {std::make_exception_ptr(std::runtime_error("x")), 217},
        {std::make_exception_ptr(42), 217},
    };
    for (const auto& c : cases) {
        MemoryRun local;
        testing::installBbs(local);
        ThrowingEnvironment environment(c.exception);
        platform::Platform services{local.files, local.clock, local.random, environment, local.console};
        EXPECT_EQ(runMain(services), c.number);
        // An exception carries no address, so zeros are printed. The report opens the log itself,
        // and no run header precedes it.
        EXPECT_EQ(local.file("C:\\WC\\VELLOX.LOG"), "  Vellox Error  --  3/7/2024 at 9:05:03\r\n  VELLOX Error " +
                                                         std::to_string(c.number) + " at address 0000:0000\r\n");
        EXPECT_EQ(local.files.openHandleCount(), 0u);
    }
}

class ExitTest : public ::testing::Test {
protected:
    MemoryRun run;
    // Declared after run because it is built from run.platform; members are destroyed in reverse
    // order, so the context goes first.
    RunContext ctx{run.platform};
};

TEST_F(ExitTest, ExitCodes) {
    EXPECT_EQ(exitProcedure(ctx, 0, nullptr), 0);
    // 10230 is 39 * 256 + 246, so 246 is returned.
    EXPECT_EQ(exitProcedure(ctx, 10230, nullptr), 10230 & 0xFF);
    ctx.counters.duplicatesDeleted = 1;
    // A deletion turns a code of 0 into 1. Codes other than 0 are kept, as the next two lines show
    // with the counter still at 1.
    EXPECT_EQ(exitProcedure(ctx, 0, nullptr), 1);
    EXPECT_EQ(exitProcedure(ctx, 255, nullptr), 255);
    EXPECT_EQ(exitProcedure(ctx, 2, nullptr), 2);
    // The counter is still 1 here, yet the result is 0: the whole code 256 isn't 0, so it isn't
    // replaced by 1, and cutting it to the low byte comes afterwards.
    EXPECT_EQ(exitProcedure(ctx, 256, nullptr), 0);  // only the low byte reaches the system
}

TEST_F(ExitTest, FaultLine) {
    // The address is one 32-bit value, printed as its upper and lower halves: 0x0001A2B3 gives
    // 0001:A2B3.
    const RunFault fault{216, 0x0001A2B3};
    EXPECT_EQ(faultLine(fault), "  VELLOX Error 216 at address 0001:A2B3");
    // No test code opened the log, so the exit procedure has to open it to write the fault.
    EXPECT_EQ(exitProcedure(ctx, fault.errorNumber, &fault), 216);
    EXPECT_EQ(run.file("C:\\VELLOX.LOG"),
              "  Vellox Error  --  3/7/2024 at 9:05:03\r\n  VELLOX Error 216 at address 0001:A2B3\r\n");
}

TEST_F(ExitTest, ClosesWhatIsOpen) {
    run.files.writeFile("C:\\CONFDESC.DAT", std::string(600, '\0'));
    run.files.writeFile("C:\\VELLOX.CFG", testing::configBytes(setup::newConfigHeader()));
    ASSERT_EQ(ctx.confDesc.open("C:\\CONFDESC.DAT", platform::Access::readOnly, platform::Share::denyNone), 0);
    // The files are opened directly here, so the flags that say so must be set by hand.
    ctx.confDescOpen = true;
    ASSERT_EQ(ctx.config.file.open("C:\\VELLOX.CFG", platform::Access::readWrite, platform::Share::denyNone), 0);
    ctx.config.configOpen = true;
    openLog(ctx);
    printLine(ctx, "buffered");
    // There is no closeLog before this call; the printed line must reach the file because the exit
    // procedure closes the log.
    exitProcedure(ctx, 0, nullptr);
    EXPECT_EQ(run.files.openHandleCount(), 0u);
    EXPECT_FALSE(ctx.logOpen || ctx.confDescOpen || ctx.config.configOpen);
    EXPECT_EQ(run.file("C:\\VELLOX.LOG"), "buffered\r\n");
}

TEST_F(ExitTest, CtrlCStopLowersTheCounterWithoutTheOverLimitPurge) {
    run.files.writeFile("C:\\WC\\NODEINFO.DAT", testing::nodeInfoBytes(1000));
    ctx.bbs.nodeInfoName = "C:\\WC\\NODEINFO.DAT";
    // The first four counts are taken off and the last is given back: 1 + 2 + 3 + 4 - 5 = 5, which
    // leaves 995. The fifth, 100, must stay out; counting it would give 895.
    ctx.counters = RunCounters{1, 2, 3, 4, 100, 5};
    ctx.candidateCount = 12;
    openLog(ctx);
    // terminationCode runs the lambda and hands back the code with which it ended the run, so the
    // test can go on and look at the files.
    EXPECT_EQ(terminationCode([&] { stopOnCtrlC(ctx); }), 255);
    EXPECT_EQ(getI32(run.files.readFile("C:\\WC\\NODEINFO.DAT")->data() + 51), 1000 - (1 + 2 + 3 + 4 - 5));
    EXPECT_EQ(ctx.candidateCount, 0);
    EXPECT_EQ(run.console.rowText(1), "");
    EXPECT_EQ(run.console.rowText(2), "[CTRL-C] detected.  Program stopping gracefully.");
    EXPECT_EQ(run.console.foregroundAt(1, 2), 14);
    // The log has the stop line too; before the conference pass there is
    // no summary to give.
    closeLog(ctx);
    EXPECT_EQ(run.file("C:\\VELLOX.LOG"), " \r\n[CTRL-C] detected.  Program stopping gracefully.\r\n");
}

TEST_F(ExitTest, CtrlCStopKeepsItsCodeWhenTheCounterCannotBeUpdated) {
    ctx.bbs.nodeInfoName = "C:\\WC\\NODEINFO.DAT";  // no such directory
    // A count above 0 is needed, or there would be nothing to update and no failure to log.
    ctx.counters.oldDeleted = 3;
    EXPECT_EQ(terminationCode([&] { stopOnCtrlC(ctx); }), 255);
    closeLog(ctx);
    EXPECT_NE(run.file("C:\\VELLOX.LOG").find("  Error 3: Unable to update the message counter in NODEINFO.DAT"),
              std::string::npos);
}

TEST_F(ExitTest, HeapExhausted) {
    openLog(ctx);
    // The message names one less than this count, 800 for 801.
    ctx.candidateCount = 801;
    ctx.currentSender = "JOHN SMITH";
    // The call returns instead of ending the run; it leaves outOfMemory set for its callers to
    // see.
    purge::onHeapExhausted(ctx);
    EXPECT_TRUE(ctx.outOfMemory);
    closeLog(ctx);
    EXPECT_EQ(run.file("C:\\VELLOX.LOG"), " \r\nOut of memory.  Comparing 800 messages from JOHN SMITH\r\n");
    EXPECT_EQ(run.console.foregroundAt(1, 2), 12);
}

}  // namespace
}  // namespace vellox::app
