/*
 * Checks what a run prints on the screen, what it writes to its log, and how it ends on an error,
 * with all services held in memory. Text goes in through the print and log functions and is read
 * back from the console's rows and from the log file once that is closed. Functions that end the
 * run do so by throwing RunTermination, which terminationCode turns into the exit code, with -1
 * standing for a normal return. The table tests build a new run for each case, because the log is
 * appended to and the abort flag stays in the context.
 */
#include "app/Output.h"

#include <gtest/gtest.h>

#include "app/RunContext.h"
#include "tests/app/MemoryRun.h"

namespace vellox::app {
namespace {

using testing::MemoryRun;
using testing::terminationCode;

// The second argument is a minimum width, filled with spaces on the left. The sign counts towards
// it, so -42 in width 5 gets two spaces.
TEST(FormatNumber, Cases) {
    EXPECT_EQ(formatNumber(7, 6), "     7");
    EXPECT_EQ(formatNumber(10070, 1), "10070");
    EXPECT_EQ(formatNumber(-42, 5), "  -42");
    EXPECT_EQ(formatNumber(1234567, 3), "1234567");  // never truncated
    EXPECT_EQ(formatNumber(0, 0), "0");
}

// run must stay declared before ctx: members are built in declaration order, and ctx takes
// run.platform.
class OutputTest : public ::testing::Test {
protected:
    MemoryRun run;
    RunContext ctx{run.platform};

    // Closing comes first so that buffered lines reach the file. Only the log in the root
    // directory is read, so a test that puts it elsewhere must close and read it itself.
    std::string log() {
        closeLog(ctx);
        return run.file("C:\\VELLOX.LOG");
    }
};

TEST_F(OutputTest, PrintGoesToScreenAndOpenLog) {
    printLine(ctx, "before the log");
    openLog(ctx);
    EXPECT_EQ(ctx.lastFoundPath, "C:\\VELLOX.LOG");
    printText(ctx, "half ");
    printLine(ctx, "line");
    // Adds no screen row, so row 3 stays empty below.
    logLine(ctx, "log only");
    EXPECT_EQ(log(), "half line\r\nlog only\r\n");
    EXPECT_EQ(run.console.rowText(1), "before the log");
    EXPECT_EQ(run.console.rowText(2), "half line");
    EXPECT_EQ(run.console.rowText(3), "");
}

TEST_F(OutputTest, LogIsAppendedToNeverTruncated) {
    run.files.writeFile("C:\\VELLOX.LOG", "yesterday\r\n");
    openLog(ctx);
    printLine(ctx, "today");
    EXPECT_EQ(log(), "yesterday\r\ntoday\r\n");
}

TEST_F(OutputTest, LogIsFoundAlongThePath) {
    run.files.writeFile("C:\\LOGS\\VELLOX.LOG", "old\r\n");
    // C:\BIN holds no log, so the search goes on to the second entry.
    ctx.searchPath = "C:\\BIN;C:\\LOGS";
    openLog(ctx);
    EXPECT_EQ(ctx.lastFoundPath, "C:\\LOGS\\VELLOX.LOG");
    printLine(ctx, "new");
    closeLog(ctx);
    EXPECT_EQ(run.file("C:\\LOGS\\VELLOX.LOG"), "old\r\nnew\r\n");
    EXPECT_FALSE(run.files.exists("C:\\VELLOX.LOG"));
}

TEST_F(OutputTest, LineBreaksFromDataCannotSplitLogLines) {
    openLog(ctx);
    // CR, LF and 0x1A each become one question mark, so the CR LF pair gives two. The line's own
    // ending is added afterwards and stays intact.
    printLine(ctx, std::string("Subject\r\nForged line\x1A"));
    EXPECT_EQ(log(), "Subject??Forged line?\r\n");
}

TEST_F(OutputTest, ErrorStampIsInTheLogOnly) {
    // No openLog here: the stamp opens the log itself. Minutes and seconds are padded to two
    // digits, while month, day and hour are not.
    logErrorStamp(ctx);
    EXPECT_TRUE(ctx.logOpen);
    EXPECT_EQ(log(), "  Vellox Error  --  3/7/2024 at 9:05:03\r\n");
    EXPECT_EQ(run.console.rowText(1), "");
}

TEST_F(OutputTest, FatalErrorOpensTheLogAndEndsWithItsCode) {
    EXPECT_EQ(terminationCode([&] { fatalError(ctx, 2, "MAKEWILD.DAT file not found."); }), 2);
    // The message follows a line holding a single space, which reads back from the screen as an
    // empty row 1. The message is therefore on row 2, where the colour is checked.
    EXPECT_EQ(log(), " \r\nError      2:  MAKEWILD.DAT file not found.\r\n");
    EXPECT_EQ(run.console.rowText(1), "");
    EXPECT_EQ(run.console.rowText(2), "Error      2:  MAKEWILD.DAT file not found.");
    EXPECT_EQ(run.console.foregroundAt(1, 2), 12);
}

// The cases sit on the edges of the ranges: 2 to 5 have their own texts, 100 to 149, 150 to 199
// and 200 to 214 share one each, and the other codes listed return.
TEST_F(OutputTest, CheckIoResultByCode) {
    const struct {
        uint16_t code;
        const char* message;  // nullptr: returns
    } cases[] = {
        {0, nullptr},
        {1, nullptr},
        {2, "File not found: C:\\X.DAT."},
        {3, "Path not found for C:\\X.DAT."},
        {4, "Too many open files -- opening C:\\X.DAT."},
        {5, "Access denied -- accessing C:\\X.DAT."},
        {6, nullptr},
        {12, nullptr},
        {99, nullptr},
        {100, "I/O Error accessing C:\\X.DAT."},
        {149, "I/O Error accessing C:\\X.DAT."},
        {150, "Critical Dos Error."},
        {152, "Critical Dos Error."},
        {199, "Critical Dos Error."},
        {200, "Fatal Dos Error."},
        {214, "Fatal Dos Error."},
        {215, nullptr},
    };
    for (const auto& c : cases) {
        MemoryRun local;
        RunContext localCtx(local.platform);
        const int code = terminationCode([&] { checkIoResult(localCtx, c.code, "C:\\X.DAT"); });
        if (!c.message) {
            EXPECT_EQ(code, -1) << c.code;
            // A code that returns must not even open the log.
            EXPECT_FALSE(localCtx.logOpen) << c.code;
            continue;
        }
        EXPECT_EQ(code, c.code);
        closeLog(localCtx);
        EXPECT_EQ(local.file("C:\\VELLOX.LOG"), " \r\nError " + formatNumber(c.code, 6) + ":  " + c.message + "\r\n")
            << c.code;
    }
}

// Class 4 is split by code: some numbers skip the message database, others, such as 10010, halt
// the run. Each case that does not halt sets conferenceAborted, even class 1, which prints
// nothing.
TEST_F(OutputTest, ReportDatabaseFailureByClass) {
    const struct {
        int code;
        int errorClass;
        const char* line;  // nullptr: nothing printed
        bool halts;
    } cases[] = {
        {10332, 2, "10332: Unable to lock message database.", false},
        {10003, 3, "10003: Severe Btree Error, skipping this message database.", false},
        {10070, 4, "Error: 10070: Severe Btree Error, skipping this message database.", false},
        {10075, 4, "Error: 10075: Severe Btree Error, skipping this message database.", false},
        {10125, 4, "Error: 10125: Severe Btree Error, skipping this message database.", false},
        {10164, 4, "Error: 10164: Severe Btree Error, skipping this message database.", false},
        {10170, 4, "Error: 10170: Severe Btree Error, skipping this message database.", false},
        {10340, 4, "Error: 10340: Severe Btree Error, skipping this message database.", false},
        {10445, 4, "Error: 10445: Severe Btree Error, skipping this message database.", false},
        {0, 0, "Severe Btree Error Detected, skipping this message database.", false},
        {10210, 1, nullptr, false},
        {10230, 4, "Error  10230:  Severe Btree Error, Halting Vellox.", true},
        {10010, 4, "Error  10010:  Severe Btree Error, Halting Vellox.", true},
    };
    for (const auto& c : cases) {
        MemoryRun local;
        RunContext localCtx(local.platform);
        openLog(localCtx);
        const int code = terminationCode([&] { reportDatabaseFailure(localCtx, c.code, c.errorClass); });
        closeLog(localCtx);
        const std::string logged = local.file("C:\\VELLOX.LOG");
        if (c.halts) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(code & 0xFF, c.code & 0xFF);
            EXPECT_EQ(logged, std::string(" \r\n") + c.line + "\r\n") << c.code;
            continue;
        }
        EXPECT_EQ(code, -1) << c.code;
        EXPECT_TRUE(localCtx.conferenceAborted) << c.code;
        EXPECT_EQ(logged, c.line ? std::string(c.line) + "\r\n" : std::string()) << c.code;
        if (c.line) {
            // A skip message has no blank line before it, unlike a halting one, so it is on row 1.
            EXPECT_EQ(local.console.foregroundAt(1, 1), 12) << c.code;
        }
    }
}

TEST_F(OutputTest, ReportsTheRunEnginesStatus) {
    ctx.engine.isamError = 10332;  // a lock conflict: class 2
    openLog(ctx);
    // Without a code and class, both are taken from the engine's isamError.
    reportDatabaseFailure(ctx);
    EXPECT_TRUE(ctx.conferenceAborted);
    EXPECT_EQ(log(), "10332: Unable to lock message database.\r\n");

    MemoryRun local;
    RunContext halting(local.platform);
    halting.engine.isamError = 10010;  // class 4, not skippable
    EXPECT_EQ(terminationCode([&] { reportDatabaseFailure(halting); }), 10010);
    EXPECT_EQ(currentIsamError(halting), 10010);

    // The engine files 10230 under class 1 (a key search result), so the
    // conference is skipped without a line.
    MemoryRun other;
    RunContext skipping(other.platform);
    skipping.engine.isamError = 10230;
    EXPECT_EQ(terminationCode([&] { reportDatabaseFailure(skipping); }), -1);
    EXPECT_TRUE(skipping.conferenceAborted);
}

}  // namespace
}  // namespace vellox::app
