// Bytes from the message bases written to a terminal: whatever a name or a
// subject holds, the only escape sequences that reach the terminal are the
// console's own (the strings of the terminal's description),
// and every data byte arrives as the UTF-8 form of its CP437 glyph.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/BatchConsole.h"
#include "platform/Cp437.h"
#include "platform/Terminal.h"

namespace vellox::platform {
namespace {

std::string outputOf(std::FILE* file) {
    const int fd = fileno(file);
    std::string out;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    out.resize(static_cast<size_t>(end));
    if (end > 0) (void)!::pread(fd, out.data(), out.size(), 0);
    return out;
}

// The length of the console's own string at out[at] (an ESC): one of the
// strings of the terminal's description, the longest that matches; 0 when
// it is none of them.
size_t consoleSequenceAt(const std::string& out, size_t at) {
    static const std::vector<std::string> own = TerminalStrings::load("xterm").outputStrings();
    size_t longest = 0;
    for (const std::string& s : own)
        if (s.size() > longest && out.compare(at, s.size(), s) == 0) longest = s.size();
    return longest;
}

std::string glyphs(const std::string& cp437) {
    std::string out;
    for (unsigned char c : cp437) out.append(cp437Utf8(c).bytes, cp437Utf8(c).length);
    return out;
}

// What a terminal gets from a run that shows `text` twice: after a field
// label in colour, and over itself after a cursor move.
std::string shown(const std::string& text) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return "(no temporary file)";
    {
        BatchConsoleOptions o;
        o.outputFd = fileno(file);
        o.inputFd = -1;
        o.outputIsTerminal = true;
        o.inputIsTerminal = false;
        o.utf8 = true;
        o.monochrome = false;
        o.terminalType = "xterm";
        o.handleSignals = false;
        o.finishAtExit = false;
        BatchConsole console(o);
        console.clearScreen();
        console.hideCursor();
        console.setForeground(colour::lightCyan);
        console.write("  F:");
        console.setForeground(colour::yellow);
        console.write(text);
        console.newLine();
        console.gotoXY(5, console.whereY() - 1);
        console.write(text);
        console.setCursorShape(6, 7);
    }
    const std::string out = outputOf(file);
    std::fclose(file);
    return out;
}

TEST(ConsoleDataBytes, ATerminalGetsOnlyTheConsolesOwnSequences) {
    if (!TerminalStrings::load("xterm").known()) GTEST_SKIP() << "xterm not described on this host";
    const std::vector<std::string> texts = {
        "\x1b[2J",                 // clear the screen
        "\x1b[31m red",            // a colour
        "\x1b]0;title\x07",        // set the window title
        "back\x08\x08space",       // BS
        "car\rriage",              // CR
        "line\nfeed",              // LF
        "end\x1a of file",         // ^Z
        std::string("nul\0byte", 8),
        "\x9b" "2J",               // the 8-bit CSI of other terminals
        "caf\x82 \xC4\xC4\xB3\xDA",  // é and box drawing
        "\x7f\x1b",                // DEL, and an ESC at the very end
    };
    // The same calls with a harmless text: the CRs and LFs of the console's
    // own line ends and cursor moves.
    const std::string reference = shown("x");
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::string out = shown(text);
        EXPECT_NE(out.find(glyphs(text)), std::string::npos);
        std::string plain;
        for (size_t i = 0; i < out.size();) {
            if (out[i] == '\x1b') {
                const size_t n = consoleSequenceAt(out, i);
                ASSERT_GT(n, 0u) << "a sequence that is not the console's own at " << i;
                i += n;
                continue;
            }
            plain.push_back(out[i++]);
        }
        for (size_t i = 0; i < plain.size(); ++i) {
            const auto c = static_cast<unsigned char>(plain[i]);
            if (c == '\r' || c == '\n') continue;
            EXPECT_FALSE(c < 32 || c == 127) << "control byte " << int(c) << " at " << i;
            // U+0080..U+009F, the C1 controls, in UTF-8.
            if (c == 0xC2 && i + 1 < plain.size()) {
                const auto next = static_cast<unsigned char>(plain[i + 1]);
                EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
            }
        }
        for (const char end : {'\r', '\n'}) {
            EXPECT_EQ(std::count(out.begin(), out.end(), end), std::count(reference.begin(), reference.end(), end));
        }
    }
}

}  // namespace
}  // namespace vellox::platform
