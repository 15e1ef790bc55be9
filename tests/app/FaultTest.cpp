#include "app/Fault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Output.h"
#include "app/RunContext.h"
#include "tests/app/MemoryRun.h"

namespace vellox::app {
namespace {

// A memory file system that also copies every byte written to a pipe, so
// that the parent of a forked child sees what the child's fault handler
// wrote to its log.
class TeeFileSystem : public platform::MemoryFileSystem {
public:
    explicit TeeFileSystem(int fd) : fd_(fd) {}
    uint16_t write(platform::FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        if (::write(fd_, buffer, count) < 0) return platform::dos::accessDenied;
        return MemoryFileSystem::write(handle, buffer, count, transferred);
    }
    uint16_t append(platform::FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        if (::write(fd_, buffer, count) < 0) return platform::dos::accessDenied;
        return MemoryFileSystem::append(handle, buffer, count, transferred);
    }

private:
    int fd_;
};

int restoreFd = -1;
void restoreTerminal() {
    const char mark = 'R';
    if (::write(restoreFd, &mark, 1) < 0) _exit(1);
}
void restoreTerminalThatFaults() { raise(SIGSEGV); }

struct ChildResult {
    int exitCode = -1;
    std::string output;  // the log bytes, then 'R' for each terminal restore
};

// Forks a child that sets up a run context with a line in the log and the
// fault handlers, then raises the signal.
ChildResult faultInChild(int signal, void (*restore)()) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        restoreFd = fds[1];
        TeeFileSystem files(fds[1]);
        testing::MemoryRun run;
        platform::Platform services{files, run.clock, run.random, run.environment, run.console};
        RunContext ctx(services);
        openLog(ctx);
        printLine(ctx, "before the fault");
        installFatalSignalHandlers(ctx, restore);
        raise(signal);
        _exit(99);  // not reached
    }
    close(fds[1]);
    ChildResult result;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

TEST(FatalSignal, IsReportedInTheLogWithItsNumber) {
    const struct {
        int signal;
        int number;
    } cases[] = {{SIGSEGV, 216}, {SIGBUS, 216}, {SIGILL, 216}, {SIGFPE, 200}, {SIGABRT, 227}};
    for (const auto& c : cases) {
        const ChildResult r = faultInChild(c.signal, restoreTerminal);
        EXPECT_EQ(r.exitCode, c.number) << c.signal;
        // The line written before the fault, the terminal, then the stamp
        // and the fault.
        const std::string prefix = "before the fault\r\nR  Vellox Error  --  3/7/2024 at 9:05:03\r\n  VELLOX Error " +
                                   std::to_string(c.number) + " at address ";
        ASSERT_EQ(r.output.substr(0, prefix.size()), prefix) << c.signal;
        const std::string location = r.output.substr(prefix.size());
        EXPECT_EQ(location.size(), std::string("SSSS:OOOO\r\n").size()) << location;
        EXPECT_EQ(location[4], ':');
    }
}

TEST(FatalSignal, FaultWhileReportingEndsAtOnce) {
    const ChildResult r = faultInChild(SIGSEGV, restoreTerminalThatFaults);
    EXPECT_EQ(r.exitCode, 216);
    EXPECT_EQ(r.output, "before the fault\r\n") << "nothing after the line written before the fault";
}

TEST(FatalSignal, ErrorNumbers) {
    EXPECT_EQ(errorNumberOfSignal(SIGSEGV), runtimeError::generalProtection);
    EXPECT_EQ(errorNumberOfSignal(SIGFPE), runtimeError::divisionByZero);
    EXPECT_EQ(errorNumberOfSignal(SIGABRT), runtimeError::assertionFailed);
}

}  // namespace
}  // namespace vellox::app
