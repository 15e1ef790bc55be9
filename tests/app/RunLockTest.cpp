// The run lock in process, on the memory file system: another run is a
// second open of VELLOX.RUN holding the lock, as a second process would.
#include "app/RunLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Run.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/app/MemoryRun.h"

namespace vellox::app {
namespace {

using testing::MemoryRun;

const std::string lockFile = "C:\\WC\\VELLOX.RUN";

class RunLockTest : public ::testing::Test {
protected:
    MemoryRun run;
    platform::FileHandle other = platform::invalidHandle;

    void SetUp() override { testing::installBbs(run); }
    void TearDown() override {
        if (other != platform::invalidHandle) run.files.close(other);
    }

    // Another run holds the lock; its file holds `text`.
    void holdLock(const std::string& text) {
        run.files.writeFile(lockFile, text);
        ASSERT_EQ(run.files.open(lockFile, platform::Access::readWrite, platform::Share::denyNone, other), 0);
        ASSERT_TRUE(run.files.lockRegion(other, 256, 1));
    }

    bool lockIsFree() {
        platform::FileHandle h = platform::invalidHandle;
        if (run.files.open(lockFile, platform::Access::readWrite, platform::Share::denyNone, h) != 0) return false;
        const bool free = run.files.lockRegion(h, 256, 1);
        run.files.close(h);
        return free;
    }

    int runWith(std::vector<std::string> arguments) {
        run.environment.setArguments(std::move(arguments));
        return runMain(run.platform);
    }
};

// Every mode that works on the installation is kept out while another run
// holds the lock: one line, its exit code, and not a byte written anywhere
// (no log, and the lock's file as the other run wrote it).
TEST_F(RunLockTest, EveryModeIsKeptOutWhileAnotherRunWorks) {
    const std::vector<std::vector<std::string>> modes = {{}, {"5"}, {"DRYRUN"}, {"CHECK"}, {"REPAIR"}, {"RESET"}, {"HIGH"},
                                                         {"SETUP"}, {"high", "7"}};
    for (const auto& arguments : modes) {
        SCOPED_TRACE(arguments.empty() ? std::string("a run") : arguments[0]);
        run.console = platform::MemoryConsole{};
        const std::string config = run.file("C:\\WC\\VELLOX.CFG");
        ASSERT_NO_FATAL_FAILURE(holdLock("23:59:58\r\n"));
        EXPECT_EQ(runWith(arguments), runLockedExitCode);
        EXPECT_EQ(run.screen(),
                  std::vector<std::string>{"Another Vellox run is working on this BBS (since 23:59:58); this one stops."});
        EXPECT_TRUE(run.console.errorLines().empty());
        EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.LOG"));
        EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.RU_"));
        EXPECT_EQ(run.file(lockFile), "23:59:58\r\n");
        EXPECT_EQ(run.file("C:\\WC\\VELLOX.CFG"), config);
        run.files.close(other);
        other = platform::invalidHandle;
    }
}

// HELP and the usage screen only show text: another run does not keep them
// out.
TEST_F(RunLockTest, HelpAndTheUsageScreenNeedNoLock) {
    ASSERT_NO_FATAL_FAILURE(holdLock("23:59:58\r\n"));
    EXPECT_EQ(runWith({"HELP"}), 0);
    EXPECT_EQ(runWith({"NONSENSE"}), 2);  // the usage screen's own code
}

// A run makes VELLOX.RUN when it is missing (through VELLOX.RU_, which does
// not stay), writes its start time into it, and gives the lock back at its
// end; a later run writes its own time over the old one.
TEST_F(RunLockTest, ARunWritesItsStartTimeAndGivesTheLockBack) {
    ASSERT_FALSE(run.files.exists(lockFile));
    EXPECT_EQ(runWith({}), 0);
    EXPECT_EQ(run.file(lockFile), "09:05:03\r\n");
    EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.RU_"));
    EXPECT_TRUE(lockIsFree());

    run.clock.setTime(23, 1, 2);
    // 1: this installation has no user bases, which CHECK reports.
    EXPECT_EQ(runWith({"CHECK"}), 1);
    EXPECT_EQ(run.file(lockFile), "23:01:02\r\n");
    EXPECT_TRUE(lockIsFree());

    // A run killed while it made the file left VELLOX.RU_ behind.
    ASSERT_EQ(run.files.remove(lockFile), 0);
    run.files.writeFile("C:\\WC\\VELLOX.RU_", "left over");
    EXPECT_EQ(runWith({"RESET"}), 0);
    EXPECT_EQ(run.file(lockFile), "23:01:02\r\n");
    EXPECT_FALSE(run.files.exists("C:\\WC\\VELLOX.RU_"));
}

// A lock whose holder has not written its time yet (it has only just taken
// it) started now; so did one whose file holds anything but a time of day.
TEST_F(RunLockTest, AHolderWithoutATimeStartedNow) {
    for (const char* text : {"", "12:3", "25:00:00\r\n", "ab:cd:ef\r\n"}) {
        SCOPED_TRACE(text);
        run.console = platform::MemoryConsole{};
        ASSERT_NO_FATAL_FAILURE(holdLock(text));
        EXPECT_EQ(runWith({}), runLockedExitCode);
        EXPECT_EQ(run.screen(),
                  std::vector<std::string>{"Another Vellox run is working on this BBS (since 09:05:03); this one stops."});
        run.files.close(other);
        other = platform::invalidHandle;
    }
}

// A file system that offers no byte-range locks (the call fails, but not
// because a lock is in the way) is not another run: the run cannot keep a
// second one out, says why with the file's host path, and ends with an
// error instead of 254 and its line.
TEST_F(RunLockTest, AFileSystemWithoutLocksIsNotAnotherRun) {
    platform::FaultInjectionFileSystem files(run.files);
    files.addFault({platform::FsOp::lock, "VELLOX.RUN", 0, 0, platform::dos::invalidFunction});
    platform::Platform host{files, run.clock, run.random, run.environment, run.console};
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"CHECK"}}) {
        run.console = platform::MemoryConsole{};
        run.environment.setArguments(arguments);
        EXPECT_EQ(runMain(host), 255);
        // The line is longer than a screen row.
        std::string screen;
        for (const std::string& row : run.screen()) screen += row;
        EXPECT_NE(screen.find("Error      1:  The run lock on C:\\WC\\VELLOX.RUN cannot be taken: its file system "
                              "offers no byte-range locks."),
                  std::string::npos)
            << screen;
        EXPECT_EQ(screen.find("Another Vellox run"), std::string::npos);
    }
    // Refused because another holds it: the line and 254, as ever.
    files.clearFaults();
    files.refuseLocks("VELLOX.RUN");
    run.console = platform::MemoryConsole{};
    run.environment.setArguments({});
    EXPECT_EQ(runMain(host), runLockedExitCode);
}

// The run lock's file cannot be opened (the BBS home is not writable): the
// run ends with the file's error, as for any file the run needs.
TEST_F(RunLockTest, ALockFileThatCannotBeOpenedEndsTheRun) {
    run.files.writeFile(lockFile, "");
    run.files.setReadOnly(lockFile, true);
    EXPECT_EQ(runWith({}), 5);
    const std::vector<std::string> screen = run.screen();
    EXPECT_NE(std::find(screen.begin(), screen.end(), "Error      5:  Access denied -- accessing C:\\WC\\VELLOX.RUN."),
              screen.end());
}

}  // namespace
}  // namespace vellox::app
