// The program's console switching between line output and the full screen.
#include "platform/HostConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Terminal.h"
#include "tests/platform/PseudoTerminal.h"

namespace vellox::platform {
namespace {

// Signal handling and finishing at exit are off, so a console made here does not interfere with
// the test process; tests about signals turn handling back on. The two isTerminal flags are left
// at their defaults for the caller to set.
BatchConsoleOptions quietOptions(int in, int out) {
    BatchConsoleOptions o;
    o.inputFd = in;
    o.outputFd = out;
    o.utf8 = true;
    o.monochrome = false;
    o.terminalType = "xterm";
    o.handleSignals = false;
    o.finishAtExit = false;
    return o;
}

// Reads by descriptor from offset 0, since the console writes to the descriptor and not through
// the FILE. The end position gives the size, and an empty file gives an empty string.
std::string fileText(std::FILE* file) {
    std::string out;
    const off_t end = ::lseek(fileno(file), 0, SEEK_END);
    out.resize(static_cast<size_t>(end));
    if (end > 0) (void)!::pread(fileno(file), out.data(), out.size(), 0);
    return out;
}

TEST(HostConsole, RefusesWithoutATerminalAndLineOutputGoesOn) {
    int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    // The terminal side can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from
    // becoming the controlling terminal of the test process.
    const int terminal = ::open(::ptsname(pty), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Input is checked before output: with neither a terminal, the reason names standard input,
    // and only the row with a real terminal as input gets as far as standard output. A descriptor
    // of -1 counts as no terminal.
    struct Case {
        int in;
        bool outputToTerminal;
        const char* reason;
    } cases[] = {
        {pipeFds[0], false, "The setup editor needs a terminal: standard input is not a terminal."},
        {terminal, false, "The setup editor needs a terminal: standard output is not a terminal."},
        {-1, false, "The setup editor needs a terminal: standard input is not a terminal."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            HostConsole console(quietOptions(c.in, fileno(out)));
            console.write("before");
            console.newLine();
            EXPECT_EQ(console.enterFullScreen(), c.reason);
            EXPECT_FALSE(console.inFullScreen());
            // Leaving without having entered must do nothing; the exact text compared below would
            // show any stray byte from this call or from the refused entry.
            console.leaveFullScreen();
            console.write("after");
            console.finish();
        }
        const std::string text = fileText(out);
        // The test ends no line after "after", so the last newline comes from the console closing
        // its open line as it finishes.
        EXPECT_EQ(text, "before\nafter\n");
        std::fclose(out);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(terminal);
    ::close(pty);
}

// A terminal of 80 x 25 whose screen side is read all along.
class HostPty : public PseudoTerminalTest {
protected:
    void SetUp() override {
        PseudoTerminalTest::SetUp();
        startScreen();
    }

    // Sets both terminal flags, which quietOptions leaves alone, so that the line console treats
    // the pseudo-terminal as a keyboard and a screen.
    BatchConsoleOptions options() {
        BatchConsoleOptions o = quietOptions(slave_, slave_);
        o.inputIsTerminal = true;
        o.outputIsTerminal = true;
        return o;
    }
};

TEST_F(HostPty, SwitchesToTheFullScreenAndBack) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    // Three sets of modes follow one another: these original ones, those of the line console,
    // which the constructor sets, and those of the full screen. Leaving the full screen goes back
    // to the second; only finish brings back the first.
    const tcflag_t cooked = localFlags();
    HostConsole c(options());
    EXPECT_FALSE(localFlags() & ICANON) << "the line console's keyboard mode";
    c.write("Reading the setup");
    c.newLine();
    ASSERT_TRUE(received("Reading the setup"));
    ASSERT_EQ(c.enterFullScreen(), "");
    EXPECT_TRUE(c.inFullScreen());
    EXPECT_EQ(c.enterFullScreen(), "") << "already there";
    EXPECT_TRUE(received(t.keypadOff())) << "the line console's keypad mode is left first";
    EXPECT_TRUE(received(t.enterAlternateScreen()));
    c.setBackground(colour::blue);
    c.clearScreen();
    c.gotoXY(30, 12);
    c.write("Setup editor");
    // One plain key and one from the description, typed together, give three reads: 'x', then 0
    // and the key's code.
    type("x" + t.keys().front().bytes);
    EXPECT_EQ(c.readKey(), 'x');
    EXPECT_EQ(c.readKey(), 0);
    EXPECT_EQ(c.readKey(), t.keys().front().code);
    EXPECT_TRUE(received("Setup editor"));
    c.leaveFullScreen();
    EXPECT_FALSE(c.inFullScreen());
    EXPECT_TRUE(received(t.leaveAlternateScreen()));
    EXPECT_FALSE(localFlags() & ICANON) << "the line console's keyboard mode is back";
    c.normalAttribute();
    c.write("Saving C:\\WC\\SETUP.DAT");
    c.newLine();
    EXPECT_TRUE(received("Saving C:\\WC\\SETUP.DAT")) << "line output after the full screen";
    type("y");
    EXPECT_EQ(c.readKey(), 'y') << "keys come through the line console again";
    c.finish();
    EXPECT_EQ(localFlags(), cooked);
}

TEST_F(HostPty, ASmallWindowIsRefusedAndTheLineConsoleKeepsTheTerminal) {
    resize(70, 20);
    HostConsole c(options());
    // Taken after construction, so it holds the line console's modes, not the original ones. A
    // refused entry must leave exactly these in force, with keys still readable.
    const tcflag_t lineMode = localFlags();
    EXPECT_EQ(c.enterFullScreen(), "The setup editor needs a window of at least 80 x 25; this one is 70 x 20.");
    EXPECT_FALSE(c.inFullScreen());
    EXPECT_EQ(localFlags(), lineMode);
    type("k");
    EXPECT_EQ(c.readKey(), 'k');
}

TEST_F(HostPty, AHangUpEndsTheKeyboardInBothModes) {
    BatchConsoleOptions o = options();
    // Needed because the default action of SIGHUP would end the test process at the raise below.
    o.handleSignals = true;
    HostConsole c(o);
    ASSERT_EQ(c.enterFullScreen(), "");
    EXPECT_TRUE(c.hasKeyboard());
    ASSERT_EQ(::raise(SIGHUP), 0);
    // The signal alone ends the keyboard, before any read; the pseudo-terminal itself stays open.
    // The loop then checks that the stop is repeated and not used up by the first read.
    EXPECT_FALSE(c.hasKeyboard());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(c.keyPressed());
        EXPECT_EQ(c.readKey(), key::ctrlC);
    }
    // The hang-up outlasts the switch of modes: the line console must not start waiting on the
    // keyboard again.
    c.leaveFullScreen();
    EXPECT_FALSE(c.hasKeyboard());
    EXPECT_EQ(c.readKey(), key::ctrlC);
    EXPECT_EQ(c.readKey(), key::ctrlC);
}

// A fatal signal in the full screen: the terminal gets back its normal
// screen, cursor, attributes, keypad mode and tty modes.
TEST(HostConsoleFatalSignal, GivesTheTerminalBackFromTheFullScreen) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // The size is set before the child starts, because enterFullScreen refuses a window under 80 x
    // 25.
    struct winsize w {};
    w.ws_col = 80;
    w.ws_row = 25;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &w), 0);
    struct termios before {};
    ::tcgetattr(slave, &before);
    // The abort happens in a child so that the test survives it. The parent keeps its own
    // descriptor of the terminal side open and can read the tty modes once the child is gone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BatchConsoleOptions o = quietOptions(slave, slave);
        o.inputIsTerminal = true;
        o.outputIsTerminal = true;
        o.handleSignals = true;
        // Drops a handler inherited from the parent, so the console starts from the default action
        // and the child can really die of SIGABRT.
        std::signal(SIGABRT, SIG_DFL);
        auto* c = new HostConsole(o);  // never destroyed: the process dies
        // _exit leaves without running the exit handlers copied from the test process; status 90
        // then shows up in the failure message of the parent.
        if (!c->enterFullScreen().empty()) ::_exit(90);
        c->write("EDITING");
        c->flush();
        std::abort();
    }
    // Read the terminal side until the child has ended and nothing is left.
    std::string out;
    int status = 0;
    bool ended = false;
    // The test for `ended` stands before waitpid, so after the child is found dead there is one
    // more poll, and its last output is still collected. Reading while the child runs also keeps
    // it from blocking on a full terminal buffer.
    for (;;) {
        struct pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
        }
        if (ended) break;
        ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const size_t editing = out.find("EDITING");
    ASSERT_NE(editing, std::string::npos);
    // Only what follows the text counts, since strings such as the attribute reset may also be
    // sent while the full screen is being set up.
    const std::string after = out.substr(editing);
    for (const std::string& s : {t.leaveAlternateScreen(), t.showCursor(), t.resetAttributes(), t.keypadOff()})
        EXPECT_NE(after.find(s), std::string::npos) << ::testing::PrintToString(s);
    struct termios now {};
    ::tcgetattr(slave, &now);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace vellox::platform
