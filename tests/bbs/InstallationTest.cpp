/*
 * Checks how the BBS is found and how its message counter is kept. The first fixture writes a
 * MAKEWILD.DAT, lets locateBbs search for it and compares the fields it fills in ctx.bbs, or the
 * exit code and log when the run ends there. The second calls updateNodeMessageCount on a
 * NODEINFO.DAT behind a file system that can be told to fail, and checks the bytes, the retries
 * and the waits.
 */
#include "bbs/Installation.h"

#include <gtest/gtest.h>

#include "app/Output.h"
#include "bbs/Calendar.h"
#include "app/RunContext.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/app/MemoryRun.h"

namespace vellox::bbs {
namespace {

using testing::bytesOf;
using testing::makewildBytes;
using testing::MemoryRun;
using testing::terminationCode;

class LocateBbsTest : public ::testing::Test {
protected:
    MemoryRun run;
    app::RunContext ctx{run.platform};

    // The defaults describe a supported system without a network; an empty directory field stands
    // for the home directory. A second call with the same path replaces the file.
    void writeMakewild(std::string_view path, std::string_view version = "3.50", uint8_t netType = 0,
                       std::string_view userDir = "USERS\\", std::string_view nodeInfoDir = "",
                       std::string_view attachmentDir = "FILES\\", uint32_t flags = 0) {
        const auto r = makewildBytes(version, netType, userDir, nodeInfoDir, attachmentDir, flags);
        run.files.writeFile(path, bytesOf(r.data(), r.size()));
    }
    // Closes the log before reading it, so that lines still held in memory are in the file.
    std::string log() {
        app::closeLog(ctx);
        return run.file("C:\\VELLOX.LOG");
    }
};

TEST_F(LocateBbsTest, WchomeWithAndWithoutTrailingBackslash) {
    writeMakewild("C:\\WC\\MAKEWILD.DAT");
    for (const char* home : {"C:\\WC\\", "C:\\WC", "c:\\wc"}) {
        // A new context for each spelling keeps a result of the previous pass from satisfying the
        // checks.
        app::RunContext local(run.platform);
        run.environment.set("WCHOME", home);
        locateBbs(local);
        EXPECT_EQ(local.lastFoundPath, "C:\\WC\\MAKEWILD.DAT") << home;
        EXPECT_EQ(local.bbs.bbsHome, "C:\\WC") << home;
    }
}

TEST_F(LocateBbsTest, FoundInCurrentDirectoryOrAlongPath) {
    writeMakewild("C:\\BBS\\MAKEWILD.DAT");
    ctx.searchPath = "C:\\DOS;C:\\BBS\\";
    locateBbs(ctx);
    // The trailing backslash of the path entry is gone: the home directory is kept without one.
    EXPECT_EQ(ctx.bbs.bbsHome, "C:\\BBS");

    writeMakewild("C:\\HERE\\MAKEWILD.DAT");
    run.files.setCurrentDirectory("C:\\HERE");
    app::RunContext here(run.platform);
    here.searchPath = ctx.searchPath;
    // C:\BBS is still on the path and still has its file, so this shows that the current directory
    // is looked at first.
    locateBbs(here);
    EXPECT_EQ(here.bbs.bbsHome, "C:\\HERE");
}

TEST_F(LocateBbsTest, RootOfADriveGivesDriveAndColon) {
    writeMakewild("C:\\MAKEWILD.DAT");
    locateBbs(ctx);
    EXPECT_EQ(ctx.bbs.bbsHome, "C:");
    // Directories resolved to the home directory get their separator, so the
    // names joined to them stay in the root.
    EXPECT_EQ(ctx.bbs.nodeInfoName, "C:\\NODEINFO.DAT");
    EXPECT_EQ(ctx.bbs.userDir, "C:\\USERS\\");
}

TEST_F(LocateBbsTest, FieldsAndResolvedDirectories) {
    writeMakewild("C:\\WC\\MAKEWILD.DAT", "3.50", 2, "\\USERS\\", "", "D:\\FILES\\", 0x00400000);
    run.environment.set("WCHOME", "C:\\WC");
    locateBbs(ctx);
    EXPECT_EQ(ctx.bbs.bbsNetType, 2);
    EXPECT_TRUE(ctx.bbs.autoNodeEnabled);
    EXPECT_TRUE(ctx.bbs.subjectThreads);
    EXPECT_EQ(ctx.bbs.userDir, "C:\\USERS\\");
    EXPECT_EQ(ctx.bbs.attachmentDir, "D:\\FILES\\");
    EXPECT_EQ(ctx.bbs.nodeInfoName, "C:\\WC\\NODEINFO.DAT");

    app::RunContext other(run.platform);
    writeMakewild("C:\\WC\\MAKEWILD.DAT", "3.0", 0, "", "NODES\\", "", 0xFFBFFFFF);
    locateBbs(other);
    EXPECT_FALSE(other.bbs.autoNodeEnabled);
    EXPECT_FALSE(other.bbs.subjectThreads);
    EXPECT_EQ(other.bbs.nodeInfoName, "C:\\WC\\NODES\\NODEINFO.DAT");
    EXPECT_EQ(other.bbs.userDir, "C:\\WC\\");
}

TEST_F(LocateBbsTest, NotFound) {
    EXPECT_EQ(terminationCode([&] { locateBbs(ctx); }), 2);
    // Under it, the folders searched (DOS paths: the memory has no host).
    EXPECT_EQ(log(), " \r\nError      2:  MAKEWILD.DAT file not found.\r\n               Folders searched: C:\\\r\n");
}

// Once WCHOME is set, its directory is the one that counts: the message names the missing file
// there and lists no searched folders.
TEST_F(LocateBbsTest, WchomeAtDirectoryWithoutTheFile) {
    run.files.makeDirectories("C:\\EMPTY");
    run.environment.set("WCHOME", "C:\\EMPTY");
    EXPECT_EQ(terminationCode([&] { locateBbs(ctx); }), 2);
    EXPECT_EQ(log(), " \r\nError      2:  File not found: C:\\EMPTY\\MAKEWILD.DAT.\r\n");
}

TEST_F(LocateBbsTest, ShortFileIsAReadError) {
    run.files.writeFile("C:\\MAKEWILD.DAT", std::string(100, '\0'));
    // Code 100 is the read error; that the file is also 100 bytes long is a coincidence.
    EXPECT_EQ(terminationCode([&] { locateBbs(ctx); }), 100);
    EXPECT_EQ(log(), " \r\nError    100:  I/O Error accessing C:\\MAKEWILD.DAT.\r\n");
}

// The table pins the edges: 3.0 is taken, 3.1 and 3.4 are not, 3.5 is taken again and brings the
// subject threads, which 4.0 lacks. "3" and the empty text are refused, while "3.." passes.
TEST_F(LocateBbsTest, Versions) {
    const struct {
        const char* version;
        bool supported;
        bool subjectThreads;
    } cases[] = {
        {"3.0", true, false}, {"3.50", true, true}, {"3.5", true, true}, {"3.90", true, true},
        {"4.0", true, false}, {"3..", true, false}, {"3.1", false, false}, {"3.4", false, false},
        {"3", false, false},  {"", false, false},   {"3.A", false, false},
    };
    for (const auto& c : cases) {
        MemoryRun local;
        app::RunContext localCtx(local.platform);
        const auto r = makewildBytes(c.version);
        local.files.writeFile("C:\\MAKEWILD.DAT", bytesOf(r.data(), r.size()));
        const int code = terminationCode([&] { locateBbs(localCtx); });
        if (c.supported) {
            // terminationCode gives -1 when the call returns normally, a value that no exit code
            // takes.
            EXPECT_EQ(code, -1) << c.version;
            EXPECT_EQ(localCtx.bbs.subjectThreads, c.subjectThreads) << c.version;
        } else {
            EXPECT_EQ(code, 255) << c.version;
            EXPECT_EQ(local.console.rowText(2),
                      std::string("Error    255:  WildCat version ") + c.version + " is not supported at this time.");
        }
    }
}

TEST_F(LocateBbsTest, MalformedDirectoryFieldEndsTheRun) {
    // Two letters before the colon can't be a drive, so the field is refused instead of being
    // joined to the home directory.
    writeMakewild("C:\\MAKEWILD.DAT", "3.50", 0, "AB:\\");
    EXPECT_EQ(terminationCode([&] { locateBbs(ctx); }), 255);
    EXPECT_EQ(log(), " \r\nError    255:  Invalid path  -  AB:\\\r\n");
}

class NodeCountTest : public ::testing::Test {
protected:
    MemoryRun run;
    // Preparation and checks go through run.files, so they neither meet the faults nor add to the
    // call counts; the code under test sees the wrapper. The order of the members matters, as each
    // is built from those above it.
    platform::FaultInjectionFileSystem faulty{run.files};
    platform::Platform services{faulty, run.clock, run.random, run.environment, run.console};
    app::RunContext ctx{services};

    void SetUp() override {
        ctx.bbs.nodeInfoName = "C:\\WC\\NODEINFO.DAT";
        // Two records of 238 bytes: a real one with the counters 1000 and 65535, and one filled
        // with x that shows a write beyond the first.
        run.files.writeFile("C:\\WC\\NODEINFO.DAT", testing::nodeInfoBytes(1000, 65535) + std::string(238, 'x'));
    }
    std::vector<uint8_t> nodeInfo() { return *run.files.readFile("C:\\WC\\NODEINFO.DAT"); }
    std::string log() {
        app::closeLog(ctx);
        return run.file("C:\\VELLOX.LOG");
    }
};

TEST_F(NodeCountTest, CounterArithmetic) {
    // The first number is added and the second taken off: 1000 + 3 - 10 = 993.
    EXPECT_TRUE(updateNodeMessageCount(ctx, 3, 10));
    const std::vector<uint8_t> bytes = nodeInfo();
    EXPECT_EQ(getI32(bytes.data() + 51), 993);
    EXPECT_EQ(getU16(bytes.data() + 57), 2);  // 65535 + 3 wraps
    EXPECT_EQ(bytes.size(), 2u * 238);
    EXPECT_EQ(bytes[238], 'x');  // only record 0 is touched
    EXPECT_FALSE(ctx.logOpen);
}

TEST_F(NodeCountTest, CounterMayGoNegative) {
    run.files.writeFile("C:\\WC\\NODEINFO.DAT", testing::nodeInfoBytes(5));
    // 70000 doesn't fit in 16 bits, so the result of -69995 also shows that the counter is handled
    // as a signed 32-bit value.
    EXPECT_TRUE(updateNodeMessageCount(ctx, 0, 70000));
    EXPECT_EQ(getI32(nodeInfo().data() + 51), 5 - 70000);
}

TEST_F(NodeCountTest, NothingToDoOpensNothing) {
    EXPECT_TRUE(updateNodeMessageCount(ctx, 0, 0));
    EXPECT_EQ(faulty.calls(platform::FsOp::open), 0u);
}

TEST_F(NodeCountTest, HeldFileIsTriedFiftyTimesThenLogged) {
    faulty.failOpenOf("C:\\WC\\NODEINFO.DAT", platform::dos::accessDenied);
    EXPECT_FALSE(updateNodeMessageCount(ctx, 0, 4));
    EXPECT_EQ(faulty.calls(platform::FsOp::open), 50u);
    // The waits lie between the tries, so fifty tries need 49, with none after the last. At 200 to
    // 399 ms each they add up to between 9800 and 19551 ms.
    EXPECT_EQ(run.clock.sleepCalls(), 49u);
    EXPECT_GE(run.clock.totalSleptMilliseconds(), 49u * 200);
    EXPECT_LE(run.clock.totalSleptMilliseconds(), 49u * 399);
    const platform::DosTime t = run.clock.time();  // the stamp shows the time after the waits
    EXPECT_EQ(log(), "  Vellox Error  --  3/7/2024 at " + std::to_string(t.hour) + ":" + twoDigits(t.minute) + ":" +
                         twoDigits(t.second) + "\r\n"
                         "  Error 5: Unable to update the message counter in NODEINFO.DAT\r\n");
    EXPECT_EQ(getI32(nodeInfo().data() + 51), 1000);
    // The failure goes to the log alone; the screen stays empty.
    EXPECT_EQ(run.console.rowText(1), "");
}

TEST_F(NodeCountTest, OtherFailuresAreRetriedWithoutWaiting) {
    // Three opens fail and the fourth works. Waiting is for a file that someone else holds, so
    // this error is retried at once.
    faulty.addFault({platform::FsOp::open, "C:\\WC\\NODEINFO.DAT", 0, 3, platform::dos::tooManyOpenFiles});
    EXPECT_TRUE(updateNodeMessageCount(ctx, 0, 1));
    EXPECT_EQ(faulty.calls(platform::FsOp::open), 4u);
    EXPECT_EQ(run.clock.sleepCalls(), 0u);
    EXPECT_EQ(getI32(nodeInfo().data() + 51), 999);
}

TEST_F(NodeCountTest, ReadFailureLeavesCounterAndClosesFile) {
    faulty.failReadsOf("C:\\WC\\NODEINFO.DAT", platform::dos::driveNotReady);
    EXPECT_FALSE(updateNodeMessageCount(ctx, 0, 1));
    EXPECT_NE(log().find("  Error 152: Unable to update the message counter in NODEINFO.DAT\r\n"), std::string::npos);
    EXPECT_EQ(getI32(nodeInfo().data() + 51), 1000);
    // The open had worked before the read failed, so the handle must be closed on this way out
    // too.
    EXPECT_EQ(run.files.openHandleCount(), 0u);
}

}  // namespace
}  // namespace vellox::bbs
