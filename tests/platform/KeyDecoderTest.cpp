// Typed bytes to PC key codes, from the key strings of real terminal types.
#include "platform/KeyDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Console.h"

namespace vellox::platform {
namespace {

// Feeds all bytes at once and decodes them as the end of the input, so nothing stays held back: a
// lone ESC comes out as 27, and a sequence broken off halfway comes out as no key at all.
std::vector<int> decoded(const TerminalStrings& t, const std::string& bytes, bool utf8 = true) {
    KeyDecoder d(t.keys(), utf8);
    d.feed(bytes);
    d.decode(true);
    std::vector<int> out;
    while (d.hasKey()) out.push_back(d.takeKey());
    return out;
}

// The bytes the terminal sends for the key of `code`, empty when it has none.
std::string bytesOf(const TerminalStrings& t, int code, bool extended = true) {
    // The flag has to match as well as the code, because plain codes and scan codes are two
    // separate sets of numbers. Backspace, for one, is looked up with the flag off.
    for (const KeyString& k : t.keys())
        if (k.code == code && k.extended == extended) return k.bytes;
    return {};
}

// An extended key is read as two codes, first 0 and then the scan code.
std::vector<int> ext(int scanCode) { return {0, scanCode}; }

TEST(KeyDecoder, EveryKeyStringOfTheTerminalReadsAsItsPcKey) {
    const int extendedKeys[] = {scan::f1,   scan::f2,     scan::f3,       scan::f4,     scan::f5,   scan::f6,
                                scan::f7,   scan::f8,     scan::f9,       scan::f10,    scan::up,   scan::down,
                                scan::left, scan::right,  scan::pageUp,   scan::pageDown, scan::home, scan::end,
                                scan::insert, scan::del,  scan::shiftTab};
    for (const char* term : {"xterm", "xterm-256color", "screen", "tmux", "tmux-256color", "linux"}) {
        SCOPED_TRACE(term);
        const TerminalStrings t = TerminalStrings::load(term);
        if (!t.known()) continue;  // not installed on this host
        std::string all;
        std::vector<int> expected;
        for (int code : extendedKeys) {
            const std::string bytes = bytesOf(t, code);
            if (bytes.empty()) continue;
            EXPECT_EQ(decoded(t, bytes), ext(code)) << code;
            // The plain x after each key string marks where the key ends: one byte too many or too
            // few taken by the decoder would change the codes around it.
            all += bytes + "x";
            expected.insert(expected.end(), {0, code, 'x'});
        }
        EXPECT_EQ(decoded(t, all), expected) << "one after another in one read";
        // Backspace is a plain key, so a single code without a leading 0 is expected. A known
        // terminal without a Backspace string fails here, since no bytes give no codes.
        EXPECT_EQ(decoded(t, bytesOf(t, key::backspace, false)), std::vector<int>{key::backspace});
    }
}

TEST(KeyDecoder, OtherFormsOfTheSameKeys) {
    const TerminalStrings xterm = TerminalStrings::load("xterm");
    const TerminalStrings linuxConsole = TerminalStrings::load("linux");
    if (!xterm.known() || !linuxConsole.known()) GTEST_SKIP() << "xterm or linux not described on this host";
    // Literals such as "\x1b" "1" are split because a hex escape takes in every hex digit that
    // follows it. The zero byte needs an explicit length, because conversion from a char pointer
    // stops there. As an example of the UTF-8 rows, c3 a9 is U+00E9, which CP437 has at 0x82.
    struct Case {
        const TerminalStrings* t;
        std::string bytes;
        std::vector<int> codes;
        const char* what;
    } cases[] = {
        {&xterm, "\x7f", {8}, "Backspace as DEL"},
        {&xterm, "\x08", {8}, "Backspace as BS"},
        {&linuxConsole, "\x08", {8}, "Backspace as BS"},
        {&xterm, "\x1b[A", ext(scan::up), "the cursor key outside keypad-transmit mode"},
        {&xterm, "\x1b[1;5C", ext(scan::right), "with a modifier"},
        {&xterm, "\x1b[3;2~", ext(scan::del), "with a modifier"},
        {&linuxConsole, "\x1bOA", ext(scan::up), "the cursor key in the other mode"},
        {&xterm, "\x1b" "1", ext(scan::f1), "Alt+1"},
        {&xterm, "\x1b" "9", ext(scan::f9), "Alt+9"},
        {&xterm, "\x1b" "0", ext(scan::f10), "Alt+0"},
        {&xterm, "\x1b", {27}, "a lone ESC"},
        {&xterm, "\x1bx", {27, 'x'}, "ESC and then a key"},
        {&xterm, "\x1b\x1b", {27, 27}, "ESC twice"},
        {&xterm, "\x1b[99~z", {'z'}, "a sequence of no known key is dropped whole"},
        {&xterm, "\x1b[12", {}, "a sequence broken off at the end"},
        {&xterm, "a\r\n\x03", {'a', 13, 13, 3}, "Enter as CR or LF; Ctrl-C"},
        {&xterm, std::string("\0", 1), {0, 3}, "Ctrl-@"},
        {&xterm, "\xc3\xa9\xe2\x95\x94\xc3\x9f", {0x82, 0xC9, 0xE1}, "UTF-8 to CP437"},
        {&xterm, "\xe2\x82\xac", {'?'}, "a character the code page has not"},
        {&xterm, "\xff\xc3", {'?', '?'}, "bytes that are not UTF-8"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(*c.t, c.bytes), c.codes) << c.what;
    // On its own e9 is an unfinished UTF-8 character; with utf8 off it is neither rejected nor
    // mapped to CP437.
    EXPECT_EQ(decoded(xterm, "\xe9", false), std::vector<int>{0xE9}) << "outside UTF-8 the byte passes";
}

TEST(KeyDecoder, AKeySplitOverReadsIsHeldBackUntilComplete) {
    const TerminalStrings t = TerminalStrings::load("xterm");
    if (!t.known()) GTEST_SKIP() << "xterm not described on this host";
    const std::string f10 = bytesOf(t, scan::f10);
    for (const std::string& whole : {f10, std::string("\xe2\x95\x94"), std::string("\x1b[1;5C")}) {
        SCOPED_TRACE(::testing::PrintToString(whole));
        KeyDecoder d(t.keys(), true);
        d.feed("a");
        // Just the first byte of the key arrives, and it may still grow into a longer sequence.
        // The finished "a" before it must be delivered without waiting for the rest.
        d.feed(whole.substr(0, 1));
        d.decode(false);
        ASSERT_TRUE(d.hasKey());
        EXPECT_EQ(d.takeKey(), 'a');
        EXPECT_FALSE(d.hasKey());
        EXPECT_TRUE(d.incomplete());
        d.feed(whole.substr(1));
        // Still not the end of the input: the sequence has to be recognised as complete from its
        // own bytes.
        d.decode(false);
        EXPECT_FALSE(d.incomplete());
        std::vector<int> got;
        while (d.hasKey()) got.push_back(d.takeKey());
        EXPECT_EQ(got, decoded(t, whole));
    }
}

}  // namespace
}  // namespace vellox::platform
