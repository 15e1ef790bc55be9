/*
 * Checks what a batch console writes and reads, byte for byte, against a temporary file in place
 * of standard output and a pseudo-terminal in place of the keyboard. Redirected output is held
 * back as screen rows and written once a row has scrolled off or the run ends, while output
 * flagged as a terminal goes out at once with terminfo sequences. Tests that end in a fatal signal
 * or need job control run the console in a forked child, and the parent judges it by the exit
 * status, the shared file and the terminal's modes. The last tests cover the rules for monochrome
 * display and the CP437 tables that the expected texts rest on.
 */
#include "platform/BatchConsole.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/Cp437.h"
#include "platform/HostConsole.h"
#include "platform/Terminfo.h"
#include "tests/platform/PseudoTerminal.h"

namespace vellox::platform {
namespace {

// An anonymous temporary file that stands for standard output.
class CapturedOutput {
public:
    CapturedOutput() : file_(std::tmpfile()) {}
    ~CapturedOutput() { std::fclose(file_); }
    int fd() const { return fileno(file_); }
    // Can be called while a console is still writing: the seek leaves the shared offset at the
    // end, where the next write belongs anyway, and pread does not move it. A forked child shares
    // the same open file, so the parent also sees what the child wrote.
    std::string text() const {
        std::string out;
        off_t end = ::lseek(fd(), 0, SEEK_END);
        out.resize(static_cast<size_t>(end));
        // The negation before the cast keeps compilers quiet that warn about an unused result even
        // when it is cast to void.
        if (end > 0) (void)!::pread(fd(), out.data(), out.size(), 0);
        return out;
    }

private:
    std::FILE* file_;
};

// Sets the display, input and signal options outright, so that a test does not depend on the
// terminal or environment it runs in. Tests that need a keyboard or signal handling switch those
// on afterwards.
BatchConsoleOptions redirected(int fd, bool utf8) {
    BatchConsoleOptions o;
    o.outputFd = fd;
    o.inputFd = -1;
    o.outputIsTerminal = false;
    o.inputIsTerminal = false;
    o.utf8 = utf8;
    o.monochrome = false;
    o.terminalType = "xterm";
    o.handleSignals = false;
    o.finishAtExit = false;
    return o;
}

// The descriptor is still that of a plain file; only the flag says terminal. That way the
// sequences meant for a terminal can be read back and compared.
BatchConsoleOptions terminal(int fd, bool monochrome = false, const char* type = "xterm") {
    BatchConsoleOptions o = redirected(fd, true);
    o.outputIsTerminal = true;
    o.monochrome = monochrome;
    o.terminalType = type;
    return o;
}

// What a run writes: the banner, two conference lines of which the first is
// overwritten, a progress mark overwritten by a message line whose subject
// holds control bytes, and a last conference line that stays.
void writeRun(Console& c) {
    c.setForeground(colour::white);
    c.write(std::string(2, ' ') + "\xDA\xC4\xC4\xBF");
    c.newLine();
    c.setForeground(colour::lightCyan);
    c.write("  \xB3Vellox\xB3");
    c.newLine();
    c.setForeground(colour::lightGreen);
    c.write("Conference      1  --  EMPTY ONE");
    c.newLine();
    // Goes back to the row just finished; columns and rows count from 1. The five spaces after
    // BUSY cover the rest of the nine characters of EMPTY ONE, and as trailing blanks they do not
    // appear in the redirected text.
    c.gotoXY(1, c.whereY() - 1);
    c.write("Conference      2  --  BUSY     ");
    c.newLine();
    c.write("|");
    c.gotoXY(1, c.whereY());
    c.write("/");
    c.gotoXY(1, c.whereY());
    c.setForeground(colour::lightRed);
    // The control bytes must come out as their CP437 glyphs. The escape byte becomes a left arrow
    // and the [2J after it stays plain text, so a message subject cannot clear the screen of
    // whoever reads the output.
    c.write("   Duplicate #12 \x01\x07\x1b[2J\x7f caf\x82");
    c.newLine();
    c.write("Conference      3  --  LAST");
    c.newLine();
    c.normalAttribute();
    // A row that holds nothing but a written space still counts as a line: it gives the empty line
    // at the end of both expected texts. A last row that was never written to gives none, as the
    // later tests show.
    c.write(" ");
}

TEST(BatchConsoleRedirected, OutputIsTheFinalScreenWithoutEscapesInUtf8) {
    CapturedOutput out;
    {
        BatchConsole c(redirected(out.fd(), true));
        writeRun(c);
        // Even an explicit flush must not write screen rows, since the cursor can still go back
        // and change them.
        c.flush();
        EXPECT_EQ(out.text(), "") << "nothing is final before the end";
    }
    std::string text = out.text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text,
              "  \u250C\u2500\u2500\u2510\n"
              "  \u2502Vellox\u2502\n"
              "Conference      2  --  BUSY\n"
              "   Duplicate #12 \u263A\u2022\u2190[2J\u2302 caf\u00E9\n"
              "Conference      3  --  LAST\n"
              "\n");
}

TEST(BatchConsoleRedirected, OutputIsTheFinalScreenInAscii) {
    CapturedOutput out;
    {
        // Without UTF-8 the box corners become plus signs and the lines dashes and bars, while the
        // control bytes, the byte 7F and the accented letter each become one question mark, so the
        // columns stay aligned.
        BatchConsole c(redirected(out.fd(), false));
        writeRun(c);
    }
    EXPECT_EQ(out.text(),
              "  +--+\n"
              "  |Vellox|\n"
              "Conference      2  --  BUSY\n"
              "   Duplicate #12 ???[2J? caf?\n"
              "Conference      3  --  LAST\n"
              "\n");
}

TEST(BatchConsoleRedirected, RowsAreWrittenWhenTheyScrollOffAndOnlyOnce) {
    CapturedOutput out;
    BatchConsole c(redirected(out.fd(), true));
    for (int i = 1; i <= 26; ++i) {
        c.write("line " + std::to_string(i));
        c.newLine();
    }
    EXPECT_EQ(out.text(), "") << "the two rows that left the 25-row screen are gathered";
    c.write("|");  // a progress mark on the last row, then overwritten
    c.gotoXY(1, c.whereY());
    c.write("end");
    c.finish();
    std::string text = out.text();
    std::string expected;
    for (int i = 1; i <= 26; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(text, expected + "end\n");
    c.finish();
    EXPECT_EQ(out.text(), text) << "a second finish writes nothing again";
    // Finishing does not close the console: text written afterwards starts a new line of output,
    // and the next finish writes only that.
    c.write("later");
    c.finish();
    EXPECT_EQ(out.text(), text + "later\n") << "output after a finish is not lost";
}

// Rows that scrolled off are written a few kilobytes at a time, whole and in
// order, long before the output finishes; and a fatal signal writes the
// gathered rows before the screen's.
TEST(BatchConsoleRedirected, ScrolledRowsAreWrittenWholeInBatches) {
    CapturedOutput out;
    BatchConsole c(redirected(out.fd(), true));
    std::string expected;
    for (int i = 1; i <= 300; ++i) {
        // Each line is 67 to 69 bytes with its newline, so the rows that scroll off come to more
        // than 18000 bytes. The bound of 8000 below leaves room for a last part that is still
        // gathered.
        const std::string line = "row " + std::to_string(i) + " " + std::string(60, 'x');
        c.write(line);
        c.newLine();
        expected += line + "\n";
    }
    const std::string early = out.text();
    EXPECT_GT(early.size(), 8000u) << "275 rows scrolled off";
    // What has been written so far must be an exact beginning of the whole, which rules out lost,
    // repeated or reordered rows.
    EXPECT_EQ(expected.compare(0, early.size(), early), 0);
    EXPECT_EQ(early.back(), '\n') << "only whole rows";
    c.finish();
    EXPECT_EQ(out.text(), expected);
}

TEST(BatchConsoleRedirected, AFatalSignalWritesTheGatheredRowsThenTheScreen) {
    CapturedOutput out;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BatchConsoleOptions o = redirected(out.fd(), true);
        o.handleSignals = true;
        // Set before the console is made, so that the default action is what it finds in place.
        // The parent expects the child to die of the signal, not to exit.
        std::signal(SIGABRT, SIG_DFL);
        BatchConsole* c = new BatchConsole(o);  // never destroyed: the process dies
        // With 40 lines, 1 to 16 have scrolled off and are only gathered, while 17 to 40 are on
        // the screen above an empty cursor row. The handler has to write both parts in that order,
        // and the empty row adds no line.
        for (int i = 1; i <= 40; ++i) {
            c->write("line " + std::to_string(i));
            c->newLine();
        }
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string expected;
    for (int i = 1; i <= 40; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(out.text(), expected);
}

// A line longer than the screen's 80 columns wraps on the screen but stays
// one line in redirected output, its spaces included, whether it leaves the
// screen by scrolling or at the end; a line of exactly 80 columns gets no
// empty line after it; a wrapped row rewritten from its first column (a
// line written over another) is a line of its own again.
TEST(BatchConsoleRedirected, LongLinesStayOneLine) {
    CapturedOutput out;
    BatchConsole c(redirected(out.fd(), true));
    // The 30 spaces run across column 80, so the first screen row ends in blanks that must be kept
    // because the line goes on. The 211 characters take three rows of 80, 80 and 51.
    const std::string path = "Error      3:  Path not found for C:\\WC\\MSGS\\MSG001.DAT." + std::string(30, ' ') +
                             "/srv/bbs/drive_c/WC/MSGS/" + std::string(100, 'x');
    const std::string exact(80, '=');
    c.write(path);
    c.newLine();
    c.write(exact);
    c.newLine();
    // Fills one row and puts five letters on the next. Writing "over" at the start of that second
    // row leaves "overa" there, and the first row then ends as a line of 80.
    c.write(std::string(85, 'a'));
    c.newLine();
    // The second row of the line before is written over: what it kept of
    // that line shows behind the new text, on a line of its own.
    c.gotoXY(1, c.whereY() - 1);
    c.write("over");
    c.newLine();
    c.write("last");
    c.newLine();
    // The cursor is already on an empty row, so these calls leave 30 empty rows before "end", each
    // of which must appear as a bare newline.
    for (int i = 0; i < 30; ++i) c.newLine();  // everything above scrolls off
    c.write("end");
    c.finish();
    const std::string text = out.text();
    EXPECT_EQ(text, path + "\n" + exact + "\n" + std::string(80, 'a') + "\n" + "overa\n" + "last\n" +
                        std::string(30, '\n') + "end\n");

    CapturedOutput atEnd;
    {
        BatchConsole d(redirected(atEnd.fd(), false));
        d.write(path);
    }
    EXPECT_EQ(atEnd.text(), path + "\n") << "the rows still on the screen at the end";
}

TEST(BatchConsoleRedirected, ClearedTextNeverAppears) {
    CapturedOutput out;
    {
        BatchConsole c(redirected(out.fd(), true));
        c.write("gone");
        // Drops the rows on the screen without writing them and takes the cursor back to the top,
        // so no empty line comes before the help text.
        c.clearScreen();
        c.write("help text");
        c.newLine();
    }
    EXPECT_EQ(out.text(), "help text\n");
}

// The colours are the terminal's: PC 1 blue is colour 4, PC 4 red colour 1,
// PC 6 brown colour 3, 8 to 15 the bright forms; light grey and black, the
// normal pair, are the terminal's original pair. A terminal of 8 colours
// shows a bright foreground as the dark one in bold.
TEST(BatchConsoleTerminal, ColoursAreTheTerminalsColoursOfThePcNumbers) {
    const TerminalStrings t16 = TerminalStrings::load("xterm-256color");
    const TerminalStrings t8 = TerminalStrings::load("xterm");
    if (!t16.known() || !t8.known()) GTEST_SKIP() << "xterm not described on this host";
    // Taken from the xterm description but also used for one xterm-256color case, so both
    // descriptions must have the same original pair.
    const std::string& op = t8.originalPair();
    // When one side is normal, the original pair is sent first and then the other side's colour;
    // when neither is, both colours are sent without it. Yellow, the bright form of brown, is
    // colour 3 in bold on 8 colours and colour 3 + 8 = 11 on a terminal with more. Black text on
    // light grey is not the normal pair, so both colours are spelled out.
    struct Case {
        const char* type;
        int fg, bg;
        std::string expected;
    } cases[] = {
        {"xterm", colour::blue, colour::black, op + t8.foreground(4)},
        {"xterm", colour::cyan, colour::black, op + t8.foreground(6)},
        {"xterm", colour::red, colour::black, op + t8.foreground(1)},
        {"xterm", colour::brown, colour::black, op + t8.foreground(3)},
        {"xterm", colour::lightGrey, colour::blue, op + t8.background(4)},
        {"xterm", colour::black, colour::lightGrey, t8.foreground(0) + t8.background(7)},
        {"xterm", colour::white, colour::cyan, t8.foreground(7) + t8.background(6) + t8.bold()},
        {"xterm", colour::yellow, colour::black, op + t8.foreground(3) + t8.bold()},
        {"xterm-256color", colour::yellow, colour::black, op + t16.foreground(11)},
        {"xterm-256color", colour::lightRed, colour::red, t16.foreground(9) + t16.background(1)},
        {"xterm-256color", colour::darkGrey, colour::lightBlue, t16.foreground(8) + t16.background(12)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + std::to_string(k.fg) + "/" + std::to_string(k.bg));
        CapturedOutput out;
        BatchConsole c(terminal(out.fd(), false, k.type));
        c.setForeground(k.fg);
        c.setBackground(k.bg);
        c.write("xy");
        // The two setters write nothing themselves; the sequence goes out with the next text. No
        // flush is needed before reading, because terminal output is not held back.
        EXPECT_EQ(out.text(), k.expected + "xy") << "once per change";
    }
}

TEST(BatchConsoleTerminal, BoldIsResetBeforeADarkColour) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    CapturedOutput out;
    BatchConsole c(terminal(out.fd()));
    c.setForeground(colour::lightGreen);
    c.write("a");
    c.setForeground(colour::green);
    c.write("b");
    const std::string& op = t.originalPair();
    // Both greens are colour 2 and differ only in bold, which a colour sequence does not switch
    // off. The reset that ends bold also drops the colours, so the original pair and the
    // foreground have to be sent again.
    EXPECT_EQ(out.text(), op + t.foreground(2) + t.bold() + "a" + t.resetAttributes() + op + t.foreground(2) + "b");
}

TEST(BatchConsoleTerminal, CursorMovesAreRelativeAndTheEndRestores) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    CapturedOutput out;
    BatchConsole c(terminal(out.fd()));
    c.hideCursor();
    c.write("ab");
    c.newLine();
    c.newLine();
    // From column 1 of row 3 this takes two rows up, a carriage return and four columns right. The
    // move back to column 1 of row 3 needs only two rows down and a carriage return. Being
    // relative, the moves hold wherever on the terminal the run began.
    c.gotoXY(5, 1);
    c.write("\x01");
    c.gotoXY(1, 3);
    c.finish();
    // The original pair comes before the first text although no colour was set. The cursor ends in
    // column 1, so finishing adds no line end, only the reset and the visible cursor.
    EXPECT_EQ(out.text(), t.hideCursor() + t.originalPair() + "ab\r\n\r\n" + t.up(2) + t.carriageReturn() +
                              t.right(4) + "\u263A" + t.down(2) + t.carriageReturn() + t.resetAttributes() +
                              t.showCursor());
    EXPECT_EQ(c.whereX(), 1);
    EXPECT_EQ(c.whereY(), 3);
}

TEST(BatchConsoleTerminal, WrapIsMadeExplicitAndMonochromeHasNoColours) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    CapturedOutput out;
    BatchConsole c(terminal(out.fd(), true));
    c.setForeground(colour::yellow);
    // One character more than a row holds: the console sends its own line end after the 80th
    // instead of relying on the terminal to wrap. The yellow set before leaves no trace, not even
    // the original pair.
    c.write(std::string(81, 'w'));
    c.clearScreen();
    c.write("\xC9");
    EXPECT_EQ(out.text(), std::string(80, 'w') + "\r\nw" + t.clearScreen() + "\u2554");
    EXPECT_TRUE(c.isMonochrome());
    c.finish();
    EXPECT_EQ(out.text().substr(out.text().size() - 2), "\r\n") << "a begun line is ended for the prompt";
}

TEST(BatchConsoleTerminal, AnUnknownTerminalTypeGetsNoSequences) {
    CapturedOutput out;
    // Without a description there are no strings to send, so colours, cursor moves and clearing
    // must all do without escape sequences.
    BatchConsole c(terminal(out.fd(), false, "no-such-terminal-type"));
    c.setForeground(colour::yellow);
    c.hideCursor();
    c.write("ab");
    c.gotoXY(1, 1);
    c.clearScreen();
    c.finish();
    EXPECT_EQ(out.text().find('\x1b'), std::string::npos) << ::testing::PrintToString(out.text());
}

// ------------------------------------------------------------- keyboard

class PseudoTerminal : public PseudoTerminalTest {
protected:
    // Reads from the pseudo-terminal but writes to the file as redirected output, so the text a
    // test finds there is free of sequences unless it also flags the output as a terminal.
    BatchConsoleOptions options() {
        BatchConsoleOptions o = redirected(out_.fd(), true);
        o.inputFd = slave_;
        o.inputIsTerminal = true;
        return o;
    }

    CapturedOutput out_;
};

TEST_F(PseudoTerminal, KeyboardModeIsSetAndRestored) {
    // The terminal has to start in line mode, or the check that the mode is restored would prove
    // nothing.
    ASSERT_TRUE(localFlags() & ICANON);
    {
        BatchConsole c(options());
        EXPECT_FALSE(localFlags() & ICANON);
        EXPECT_FALSE(localFlags() & ISIG) << "Ctrl-C must arrive as a character";
        EXPECT_FALSE(localFlags() & ECHO);
    }
    EXPECT_TRUE(localFlags() & ICANON);
    EXPECT_TRUE(localFlags() & ISIG);
}

// Keys split over reads, typed UTF-8 and the others are the key decoder's
// (KeyDecoderTest.cpp); here they come through the terminal.
TEST_F(PseudoTerminal, KeyStringsOfTheTerminalDecode) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    // Looks up what the described terminal sends for an extended key, and gives an empty string if
    // it has no such key.
    auto bytes = [&t](int code) {
        for (const KeyString& k : t.keys())
            if (k.code == code && k.extended) return k.bytes;
        return std::string();
    };
    BatchConsole c(options());
    EXPECT_FALSE(c.keyPressed());
    // Byte 3 arrives as a character because the console has turned signal keys off. The bracket
    // form of cursor up is understood besides the one in the description, the unknown sequence
    // ending in 99~ yields no key, byte 7F reads as backspace (8), and the two UTF-8 bytes of the
    // accented e become CP437 82.
    type("a\x03" + bytes(scan::up) + bytes(scan::pageDown) + bytes(scan::f10) + bytes(scan::shiftTab) +
         "\x1b[A\x1b[99~\x7f\r\xc3\xa9z");
    // An extended key takes two reads, first 0 and then its scan code.
    std::vector<int> expected = {'a', 3, 0, scan::up, 0, scan::pageDown, 0, scan::f10, 0, scan::shiftTab,
                                 0, scan::up, 8, 13, 0x82, 'z'};
    // The first loop takes what is reported as ready, the second waits for anything still on its
    // way. Both stop at the expected count, since a read beyond the typed keys would wait for
    // more.
    std::vector<int> got;
    while (got.size() < expected.size() && c.keyPressed()) got.push_back(c.readKey());
    while (got.size() < expected.size()) got.push_back(c.readKey());
    EXPECT_EQ(got, expected);
}

TEST_F(PseudoTerminal, KeypadTransmitModeIsOnWhileATerminalIsReadAndWrittenTo) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known() || t.keypadOn().empty()) GTEST_SKIP() << "xterm not described on this host";
    BatchConsoleOptions o = options();
    o.outputIsTerminal = true;
    BatchConsole c(o);
    // Sent as soon as the console is made, before any text. The terminal tests above have no
    // keyboard, and their expected output holds no such sequence.
    EXPECT_EQ(out_.text(), t.keypadOn()) << "the key strings of the description are those of this mode";
    c.finish();
    EXPECT_EQ(out_.text(), t.keypadOn() + t.keypadOff());
}

TEST_F(PseudoTerminal, ALoneEscapeIsTheEscapeKey) {
    BatchConsole c(options());
    // An escape byte may also begin a key sequence, so the read has to settle on the Escape key
    // when nothing follows.
    type("\x1b");
    EXPECT_EQ(c.readKey(), key::escape);
    // No key sequence starts like this, so the bytes are two keys, and the second must not be
    // swallowed with the first.
    type("\x1bx");
    EXPECT_EQ(c.readKey(), key::escape);
    EXPECT_EQ(c.readKey(), 'x');
}

TEST_F(PseudoTerminal, AFatalSignalRestoresTheTerminalAndWritesTheScreen) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BatchConsoleOptions o = options();
        o.handleSignals = true;
        std::signal(SIGABRT, SIG_DFL);
        BatchConsole* c = new BatchConsole(o);  // never destroyed: the process dies
        c->write("partial line");
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // Modes belong to the terminal and not to the process, so the parent sees here what the dying
    // child put back.
    EXPECT_TRUE(localFlags() & ICANON);
    EXPECT_TRUE(localFlags() & ISIG);
    EXPECT_EQ(out_.text(), "partial line\n");
}

// A run in the background of its terminal must not touch it: the terminal
// would stop the process (SIGTTOU) until someone brings it to the front.
TEST_F(PseudoTerminal, ABackgroundRunLeavesItsTerminalAlone) {
    // Two processes are needed: this child leads a new session that owns the terminal, and its own
    // child runs the console as a background job there. The results travel up as exit codes, and
    // _exit keeps both from running the test program's own exit work.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        int tty = ::open(::ptsname(master_), O_RDWR);  // becomes the controlling terminal
        // Only a session leader without a controlling terminal can take one, which is why the new
        // session comes first. Code 90 means this setup failed.
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(90);
        pid_t run = ::fork();
        if (run == 0) {
            ::setpgid(0, 0);  // a background job of that terminal
            BatchConsoleOptions o = options();
            o.inputFd = tty;
            // The first flag says that line mode and signal keys are still on while the console
            // exists. The second says that a read returns Ctrl-C at once; really reading the
            // terminal from the background would stop the process with SIGTTIN.
            bool untouched = false, stops = false;
            {
                BatchConsole c(o);
                struct termios t;
                ::tcgetattr(tty, &t);
                untouched = (t.c_lflag & ICANON) && (t.c_lflag & ISIG);
                stops = c.readKey() == key::ctrlC;
            }
            HostConsole h(o);
            // The call returns the reason for its refusal as text, so this wording has to match
            // the console's message exactly.
            const bool refused = h.enterFullScreen() == "The setup editor cannot run in the background of its terminal.";
            ::_exit(!untouched || !stops ? 91 : refused ? 0 : 94);
        }
        // WUNTRACED makes the wait return when the run is stopped as well. Without it a stopped
        // run would leave this process, and the test, waiting forever. SIGKILL also ends a stopped
        // process, which is then collected.
        int status = 0;
        ::waitpid(run, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            ::kill(run, SIGKILL);
            ::waitpid(run, &status, 0);
            ::_exit(92);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 93);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "92: the run was stopped by its terminal; 94: the full screen was not refused";
}

// ----------------------------------------------------------------- signals

TEST(BatchConsoleSignals, StopSignalsReadAsCtrlCAndHandlersAreGivenBack) {
    CapturedOutput out;
    BatchConsoleOptions o = redirected(out.fd(), true);
    o.handleSignals = true;
    {
        BatchConsole c(o);
        // Given no new action, sigaction only reports the current one. With SIGPIPE ignored,
        // writing to a closed pipe fails with an error instead of ending the process.
        struct sigaction pipe {};
        ::sigaction(SIGPIPE, nullptr, &pipe);
        EXPECT_EQ(pipe.sa_handler, SIG_IGN);
        EXPECT_EQ(c.stopSignal(), 0);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            EXPECT_FALSE(c.keyPressed());
            // A raised signal is handled before raise returns, so the checks below need no
            // waiting. Reading the stop character uses it up, but stopSignal goes on naming the
            // last signal.
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_TRUE(c.keyPressed()) << signal;
            EXPECT_EQ(c.readKey(), key::ctrlC);
            EXPECT_EQ(c.stopSignal(), signal) << "the stop names its signal";
            EXPECT_FALSE(c.keyPressed()) << "one signal, one stop character";
        }
        EXPECT_EQ(c.readKey(), key::ctrlC) << "without a keyboard a read cannot wait";
    }
    // The earlier actions are put back, so expecting the default here assumes that the process had
    // these four signals at their default before the test.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

// ------------------------------------------------- display and code page

TEST(MonochromeRule, NoColorDumbTerminalsAndFewColours) {
    // An empty noColor value counts as unset, while a value such as "1" forces monochrome even
    // with 256 colours. A missing, empty or "dumb" terminal type is monochrome whatever its colour
    // count, and so are counts of -1 and 2; 8 colours are enough for colour.
    struct Case {
        const char* noColor;
        const char* term;
        int colours;
        bool mono;
    } cases[] = {
        {nullptr, "xterm-256color", 256, false}, {"1", "xterm-256color", 256, true},
        {"", "xterm", 8, false},                 {nullptr, "dumb", 8, true},
        {nullptr, nullptr, 256, true},           {nullptr, "", 256, true},
        {nullptr, "vt100", -1, true},            {nullptr, "xterm-mono", 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monochromeDisplay(c.noColor, c.term, c.colours), c.mono) << (c.term ? c.term : "(unset)");
}

TEST(MonochromeRule, TerminfoColourCounts) {
    EXPECT_EQ(terminalColours("xterm-256color"), 256);
    // A terminal described without colours and a type that is not known at all give the same -1.
    EXPECT_EQ(terminalColours("vt100"), -1);
    EXPECT_EQ(terminalColours("no-such-terminal-type"), -1);
    EXPECT_EQ(terminalColours(nullptr), -1);
}

TEST(Cp437, GlyphsAndTheirAsciiStandIns) {
    // Single and double lines share one ASCII form, so B3 and BA both become a bar, and corners
    // and crossings a plus sign. Byte 00 shows as a space in UTF-8 but, like the other control
    // bytes listed, as a question mark in ASCII.
    struct Case {
        uint8_t byte;
        const char* utf8;
        char ascii;
    } cases[] = {
        {0x00, " ", '?'},       {0x01, "\u263A", '?'}, {0x07, "\u2022", '?'}, {0x0A, "\u25D9", '?'},
        {0x0D, "\u266A", '?'},  {0x1B, "\u2190", '?'}, {0x41, "A", 'A'},      {0x7E, "~", '~'},
        {0x7F, "\u2302", '?'},  {0x81, "\u00FC", '?'}, {0xB0, "\u2591", '?'}, {0xB3, "\u2502", '|'},
        {0xBA, "\u2551", '|'},  {0xC4, "\u2500", '-'}, {0xCD, "\u2550", '-'}, {0xDA, "\u250C", '+'},
        {0xC9, "\u2554", '+'},  {0xBC, "\u255D", '+'}, {0xC5, "\u253C", '+'}, {0xDB, "\u2588", '?'},
        {0xE1, "\u00DF", '?'},  {0xFF, "\u00A0", '?'},
    };
    for (const Case& c : cases) {
        const Utf8Glyph& g = cp437Utf8(c.byte);
        EXPECT_EQ(std::string(g.bytes, g.length), c.utf8) << int(c.byte);
        EXPECT_EQ(cp437Ascii(c.byte), c.ascii) << int(c.byte);
    }
    // The table above only samples the bytes; this holds all 256 to printable ASCII, 32 to 126.
    for (int b = 0; b < 256; ++b) {
        char a = cp437Ascii(static_cast<uint8_t>(b));
        EXPECT_TRUE(a >= 32 && a < 127) << "never a control byte: " << b;
    }
}

TEST(Cp437, EveryHighGlyphMapsBackToItsByte) {
    // Bytes from 128 up must map one to one, so that a typed character and its display agree.
    // Control bytes map one way only: byte 01 shows as U+263A, but that character gives -1, which
    // no byte value can be mistaken for.
    for (int b = 128; b < 256; ++b)
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
    EXPECT_EQ(unicodeToCp437(U'A'), 'A');
    EXPECT_EQ(unicodeToCp437(0x263A), -1) << "glyphs of control bytes are not typed text";
    EXPECT_EQ(unicodeToCp437(0x20AC), -1) << "the euro sign is not in the code page";
    EXPECT_EQ(cp437ToUtf8("a\xB3"), "a\u2502");
    EXPECT_EQ(cp437ToAsciiText("a\xB3\x01"), "a|?");
}

}  // namespace
}  // namespace vellox::platform
