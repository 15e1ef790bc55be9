// One run at a time on an installation, end to end: a second real vellox
// process started on one installation while a first one works, local and
// networked. The first works and leaves what a run alone leaves (bases,
// VELLOX.CFG, NODEINFO.DAT, and a log of exactly the lines that run writes,
// none torn and none missing); the second prints its one line and ends at
// once with its own exit code, writing nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <map>
#include <set>
#include <string>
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

// The clock of every run stands still at this moment (libfaketime's
// absolute form), so that two runs write the same times.
constexpr const char* frozenMoment = "2024-03-20 04:00:00";
constexpr int runLockedExitCode = 254;
const std::string refusal = "Another Vellox run is working on this BBS (since 04:00:00); this one stops.\n";

// vellox started in drive's C:\WC, its standard output and error going to
// the file output + ".out"; not waited for.
pid_t startVellox(const fs::path& drive, const fs::path& output) {
    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    env["WCNODEID"] = "9";
    env["LD_PRELOAD"] = "/usr/$LIB/faketime/libfaketime.so.1";
    env["FAKETIME"] = frozenMoment;
    return e2e::startProcess(e2e::toolPath("vellox"), {}, env, output.string() + ".out", drive / "WC");
}

int waitFor(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until some process holds the run lock of the file (byte 256, as
// F_OFD_GETLK sees it) while the process run has not ended; false when it
// ended first or 20 s went by.
bool waitForRunLock(const fs::path& file, pid_t run) {
    for (int waited = 0; waited < 20000; ++waited) {
        int status = 0;
        if (waitpid(run, &status, WNOHANG) == run) return false;
        const int fd = open(file.c_str(), O_RDWR);
        if (fd >= 0) {
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            probe.l_start = 256;
            probe.l_len = 1;
            const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
            close(fd);
            if (held) return true;
        }
        usleep(1000);
    }
    return false;
}

class TwoRuns : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    fs::path root;
};

TEST_P(TwoRuns, ASecondWhileTheFirstWorksStopsAtOnceAndTheFirstWorksAsAlone) {
    const bool net = GetParam();
    if (auto missing = e2e::missingPackageLine("/usr/bin/faketime")) GTEST_FAIL() << *missing;
    root = e2e::makeTempDirectory("vellox-runlock");
    ASSERT_FALSE(root.empty());
    // Both runs work in one folder in turn, so that the host paths they show
    // are the same.
    const fs::path pristine = root / "pristine", alone = root / "alone", together = root / "together";

    // An installation whose run takes long enough for the second program
    // to come while the first works.
    sample::Options options;
    options.net = net ? 2 : 0;
    options.messages = 6000;
    options.bulkDuplicates = 20;
    options.bulkOld = 20;
    options.today = bbs::dayNumber(2024, 3, 20);
    sample::Sample s = sample::standardSample(options);
    sample::countNodeInfo(s.installation);
    {
        platform::PosixFileSystem files(e2e::driveMapOf(pristine));
        platform::FixedClock clock(2024, 3, 20, 3);
        fs::create_directories(pristine);
        ASSERT_EQ(sample::writeInstallation(files, clock, "C:\\WC", s.installation), "");
    }
    fs::copy(pristine, together, fs::copy_options::recursive);

    // What one run alone does.
    const int aloneCode = waitFor(startVellox(together, root / "alone"));
    ASSERT_EQ(aloneCode, 1) << e2e::readFile(root / "alone.out");
    fs::rename(together, alone);
    fs::copy(pristine, together, fs::copy_options::recursive);
    const std::map<std::string, std::string> expected = e2e::filesUnder(alone);
    ASSERT_TRUE(expected.count("WC/VELLOX.LOG"));

    // A second run while the first works. The first is held still once it
    // has the lock, so that the second surely comes while it works: a
    // second started right after it could otherwise, on a busy machine,
    // come only after a run this short had ended.
    const pid_t first = startVellox(together, root / "first");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForRunLock(together / "WC" / "VELLOX.RUN", first)) << e2e::readFile(root / "first.out");
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    const int secondCode = waitFor(startVellox(together, root / "second"));
    ASSERT_EQ(kill(first, SIGCONT), 0);
    const int firstCode = waitFor(first);
    EXPECT_EQ(secondCode, runLockedExitCode) << e2e::readFile(root / "second.out");
    EXPECT_EQ(e2e::readFile(root / "second.out"), refusal) << "one line, and nothing on standard error";
    EXPECT_EQ(firstCode, aloneCode) << e2e::readFile(root / "first.out");
    EXPECT_EQ(e2e::readFile(root / "first.out"), e2e::readFile(root / "alone.out"));

    // Every file as the run alone left it: the bases, VELLOX.CFG,
    // NODEINFO.DAT, AUTONODE.DAT, VELLOX.RUN and the log, line for line.
    const std::map<std::string, std::string> left = e2e::filesUnder(together);
    std::set<std::string> names, expectedNames;
    for (const auto& [name, bytes] : left) names.insert(name);
    for (const auto& [name, bytes] : expected) expectedNames.insert(name);
    EXPECT_EQ(names, expectedNames);
    for (const auto& [name, bytes] : expected) {
        if (!left.count(name)) continue;
        if (name == "WC/VELLOX.LOG") {
            EXPECT_EQ(e2e::linesOf(left.at(name)), e2e::linesOf(bytes)) << "the log";
        } else {
            EXPECT_TRUE(left.at(name) == bytes) << name << " differs from a run's alone";
        }
    }
    for (const auto& e : fs::directory_iterator(together / "WC" / "MSGS"))
        if (e.path().extension() == ".DAT")
            e2e::checkMessageBase(together, "C:\\WC\\MSGS\\" + e.path().stem().string(), true, net);
}

INSTANTIATE_TEST_SUITE_P(LocalAndNetworked, TwoRuns, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Networked" : "Local"); });

}  // namespace
}  // namespace vellox
