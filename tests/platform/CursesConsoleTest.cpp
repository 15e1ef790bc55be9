// The full-screen console on a pseudo-terminal: keys typed at the terminal
// side and what curses draws there.
#include "platform/CursesConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Terminal.h"
#include "tests/platform/PseudoTerminal.h"

namespace vellox::platform {
namespace {

// A pseudo-terminal of 80 x 25 whose screen side is read all along, so that
// curses never blocks on a full buffer.
class CursesPty : public PseudoTerminalTest {
protected:
    void SetUp() override {
        PseudoTerminalTest::SetUp();
        startScreen();
    }

    // Input and output are the same descriptor, so the modes curses sets and the text it draws
    // land on one terminal. The defaults suit most tests; a case passes another type or turns
    // UTF-8 off.
    CursesConsoleOptions options(const char* type = "xterm", bool utf8 = true) {
        CursesConsoleOptions o;
        o.inputFd = slave_;
        o.outputFd = slave_;
        o.terminalType = type;
        o.utf8 = utf8;
        return o;
    }
};

// Gives the bytes the terminal sends for a key, or an empty string when its description has no
// such key. With `extended` set, the match is a key that reads as 0 and then its code; without it,
// a key that reads as the code alone.
std::string keyBytes(const TerminalStrings& t, int code, bool extended = true) {
    for (const KeyString& k : t.keys())
        if (k.code == code && k.extended == extended) return k.bytes;
    return {};
}

TEST_F(CursesPty, KeysOfTheTerminalReadAsPcKeys) {
    for (const char* term : {"xterm", "screen", "linux"}) {
        SCOPED_TRACE(term);
        const TerminalStrings t = TerminalStrings::load(term);
        if (!t.known()) continue;  // not described on this host
        CursesConsole c(options(term));
        ASSERT_EQ(c.enterFullScreen(), "");
        std::string typed;
        std::vector<int> expected;
        // A key the description lacks is left out of both `typed` and `expected`, so the two stay
        // in step. Each key found adds two values, because readKey hands out an extended key in
        // two calls: first 0, then the code.
        for (int code : {scan::f1, scan::f5, scan::f10, scan::up, scan::down, scan::left, scan::right, scan::pageUp,
                         scan::pageDown, scan::home, scan::end, scan::insert, scan::del, scan::shiftTab}) {
            const std::string bytes = keyBytes(t, code);
            if (bytes.empty()) continue;
            typed += bytes;
            expected.insert(expected.end(), {0, code});
        }
        // In order: three forms of backspace (8, 8, 8), CR (13), UTF-8 é as its CP437 byte 0x82,
        // 'a', Escape with 7 as F7, Escape with 0 as F10, Escape and q as two separate keys, and
        // Ctrl-C (3). The literal is split after \xa9 and \x1b because a hex escape would swallow
        // a following a, 7 or 0.
        typed += keyBytes(t, key::backspace, false) + "\x7f\x08\r\xc3\xa9" "a\x1b" "7\x1b" "0\x1bq\x03";
        expected.insert(expected.end(), {8, 8, 8, 13, 0x82, 'a', 0, scan::f7, 0, scan::f10, 27, 'q', 3});
        type(typed);
        std::vector<int> got;
        while (got.size() < expected.size()) got.push_back(c.readKey());
        EXPECT_EQ(got, expected);
        // Sent only after everything before it has been read, so no byte follows the Escape that
        // could turn it into the start of a key sequence.
        type("\x1b");
        EXPECT_EQ(c.readKey(), key::escape) << "a lone Escape";
        EXPECT_TRUE(c.hasKeyboard());
        c.leaveFullScreen();
    }
}

TEST_F(CursesPty, ScreenIsDrawnInUnicodeAndGivenBack) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    // Taken before entering, since enterFullScreen switches off ICANON and ECHO; the flags must
    // equal this value again after leaving.
    const tcflag_t before = localFlags();
    CursesConsole c(options());
    ASSERT_EQ(c.enterFullScreen(), "");
    EXPECT_FALSE(localFlags() & ICANON);
    EXPECT_FALSE(localFlags() & ECHO);
    EXPECT_TRUE(received(t.enterAlternateScreen()));
    c.setForeground(colour::yellow);
    c.setBackground(colour::blue);
    c.gotoXY(10, 5);
    // Bytes are CP437 glyphs, control codes included: ESC is drawn as U+2190 and 0x07 as U+2022,
    // so the "[2J" behind the ESC shows as text and clears nothing.
    c.write("\xC9\xCD\xCD\xBB caf\x82 \x1b[2J\x07");
    c.flush();
    EXPECT_TRUE(received("\u2554\u2550\u2550\u2557 caf\u00E9 \u2190[2J\u2022"));
    // The grid keeps the CP437 byte, not the Unicode character sent to the terminal, under the
    // same coordinates gotoXY takes. The attribute holds the background in the high four bits and
    // the foreground in the low four.
    EXPECT_EQ(c.grid().cell(10, 5).character, 0xC9);
    EXPECT_EQ(c.grid().cell(10, 5).attribute, colour::blue * 16 + colour::yellow);
    c.leaveFullScreen();
    EXPECT_TRUE(received(t.leaveAlternateScreen()));
    EXPECT_EQ(localFlags(), before);
    c.leaveFullScreen();  // again: nothing
    EXPECT_FALSE(c.active());
}

TEST_F(CursesPty, ColoursFollowWhatTheTerminalHas) {
    const TerminalStrings t16 = TerminalStrings::load("xterm-256color");
    const TerminalStrings t8 = TerminalStrings::load("xterm");
    if (!t16.known() || !t8.known()) GTEST_SKIP() << "xterm not described on this host";
    // `sent` lists the strings that must appear in the output. PC colours are renumbered for the
    // terminal: yellow becomes 11 and blue 4. With only 8 colours the bright bit is dropped, so
    // yellow is 11 - 8 = 3.
    struct Case {
        const char* type;
        bool monochrome;
        std::vector<std::string> sent;
        const char* what;
    } cases[] = {
        {"xterm-256color", false, {t16.foreground(11), t16.background(4)}, "yellow on blue in 16 colours"},
        {"xterm", false, {t8.foreground(3), t8.background(4)}, "yellow as the dark colour on 8"},
        {"xterm-256color", true, {}, "no colour on a monochrome display"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const TerminalStrings t = TerminalStrings::load(k.type);
        // All cases share one terminal, so the output is cut here. Without the mark, the colour
        // strings of the first case would still be found when the monochrome case looks for their
        // absence.
        const size_t start = mark();
        CursesConsoleOptions o = options(k.type);
        o.monochrome = k.monochrome;
        CursesConsole c(o);
        ASSERT_EQ(c.enterFullScreen(), "");
        c.setForeground(colour::yellow);
        c.setBackground(colour::blue);
        c.write(std::string("COLOURED ") + k.what);
        c.flush();
        ASSERT_TRUE(received(std::string("COLOURED ") + k.what));
        c.leaveFullScreen();
        // Waiting for the last string of the session ensures that the output searched below is
        // complete; a search for absent colours would otherwise pass merely because they had not
        // arrived yet.
        ASSERT_TRUE(received(t.leaveAlternateScreen()));
        const std::string out = output(start);
        for (const std::string& s : k.sent) EXPECT_NE(out.find(s), std::string::npos) << ::testing::PrintToString(s);
        if (k.monochrome) {
            for (int n = 0; n < 16; ++n) {
                EXPECT_EQ(out.find(t.foreground(n)), std::string::npos) << n;
                EXPECT_EQ(out.find(t.background(n)), std::string::npos) << n;
            }
        }
    }
}

TEST_F(CursesPty, LineDrawingOutsideUtf8IsTheAlternateCharacterSet) {
    if (!TerminalStrings::load("xterm").known()) GTEST_SKIP() << "xterm not described on this host";
    CursesConsole c(options("xterm", false));
    ASSERT_EQ(c.enterFullScreen(), "");
    c.gotoXY(1, 2);
    // The three line-drawing bytes have counterparts in the alternate character set. 0x82 (é) has
    // none there, so it comes out as '?' between the bars, and the raw byte must not reach the
    // terminal.
    c.write("\xDA\xC4\xBF|\x82|");
    c.flush();
    // xterm's alternate set draws the corners and the line as l, q and k.
    EXPECT_TRUE(received("lqk"));
    EXPECT_TRUE(received("|?|"));
    c.leaveFullScreen();
    EXPECT_EQ(output().find('\x82'), std::string::npos);
}

TEST_F(CursesPty, ASmallWindowIsRefusedAndTheTerminalLeftAlone) {
    resize(70, 20);
    // enterFullScreen reports failure by returning the reason, and success by an empty string. A
    // refusal must come without any lasting change to the terminal's modes, hence the comparison
    // with this value.
    const tcflag_t before = localFlags();
    CursesConsole c(options());
    EXPECT_EQ(c.enterFullScreen(), "The setup editor needs a window of at least 80 x 25; this one is 70 x 20.");
    EXPECT_FALSE(c.active());
    EXPECT_EQ(localFlags(), before);
}

TEST_F(CursesPty, AWindowMadeSmallerShowsTheSizeUntilLargeEnoughAgain) {
    if (!TerminalStrings::load("xterm").known()) GTEST_SKIP() << "xterm not described on this host";
    CursesConsole c(options());
    ASSERT_EQ(c.enterFullScreen(), "");
    c.gotoXY(1, 1);
    c.write("MODEL TEXT");
    c.flush();
    ASSERT_TRUE(received("MODEL TEXT"));
    resize(60, 20);
    ::raise(SIGWINCH);
    // This call lets the console act on the size change and draw the size line. The change itself
    // must not count as a key.
    EXPECT_FALSE(c.keyPressed());
    ASSERT_TRUE(received("60 x 20.")) << "the size line, wrapped in the narrow window";
    type("a");
    // The key has to have arrived before keyPressed is asked, or the false result could just mean
    // that it was still on its way.
    waitForInput();
    EXPECT_FALSE(c.keyPressed()) << "a key typed while the screen does not fit is not passed on";
    resize(80, 25);
    ::raise(SIGWINCH);
    type("b");
    // Getting 'b' here also proves that the earlier 'a' was thrown away, not held back until the
    // window fitted again.
    EXPECT_EQ(c.readKey(), 'b');
    EXPECT_TRUE(received("MODEL TEXT")) << "redrawn from the model";
    c.leaveFullScreen();
}

TEST_F(CursesPty, AHangUpReadsAsStopsFromThenOn) {
    CursesConsole c(options());
    ASSERT_EQ(c.enterFullScreen(), "");
    hangUp();
    // After a hang-up readKey returns Ctrl-C instead of waiting for input that cannot come.
    // keyPressed stays true, so a caller that polls before reading gets to see the stop as well.
    EXPECT_EQ(c.readKey(), key::ctrlC);
    EXPECT_FALSE(c.hasKeyboard());
    EXPECT_TRUE(c.keyPressed());
    EXPECT_EQ(c.readKey(), key::ctrlC);
    c.leaveFullScreen();
}

TEST(CursesConsole, NonTerminalsAreRefused) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CursesConsoleOptions o;
    o.inputFd = fds[0];
    o.outputFd = fds[1];
    o.terminalType = "xterm";
    CursesConsole c(o);
    // Neither end of the pipe is a terminal; input is checked first, so the message names standard
    // input. The calls that follow must be harmless on a console that never entered the full
    // screen.
    EXPECT_EQ(c.enterFullScreen(), "The setup editor needs a terminal: standard input is not a terminal.");
    c.write("text");
    c.flush();
    c.leaveFullScreen();
    ::close(fds[1]);
    char byte;
    // The read gives 0, end of file, only because the write end has been closed and no byte was
    // left in the pipe. With the write end open, an empty pipe would block the test.
    EXPECT_EQ(::read(fds[0], &byte, 1), 0) << "nothing drawn into the pipe";
    ::close(fds[0]);
}

}  // namespace
}  // namespace vellox::platform
