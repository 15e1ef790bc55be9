// The strings of the terminal layer against the terminfo library itself.
#include "platform/Terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Console.h"

// Last: <term.h> defines macros such as `columns` and `tab`.
#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace vellox::platform {
namespace {

// The description of `term` loaded on its own, queried by capability name.
class Description {
public:
    // Loads the type with setupterm, which makes the new description current for the whole
    // process, then puts the previous one back, so that comparing against this object does not
    // change which terminal is current elsewhere.
    explicit Description(const char* term) {
        TERMINAL* saved = cur_term;
        int error = 0;
        // Given an error pointer, setupterm returns ERR for a type it cannot find; given null it
        // would print a message and end the test program.
        known_ = setupterm(const_cast<char*>(term), STDOUT_FILENO, &error) == OK;
        ours_ = known_ ? cur_term : nullptr;
        set_curterm(saved);
    }
    ~Description() {
        if (ours_ != nullptr) del_curterm(ours_);
    }
    bool known() const { return known_; }
    // Makes ours_ current for the query, since tigetstr and tiparm work on the current terminal. A
    // negative parameter gives the capability as stored; otherwise tiparm fills it in, so "cuu"
    // with 2 gives ESC [ 2 A for xterm.
    std::string string(const char* name, int parameter = -1) const {
        TERMINAL* saved = set_curterm(ours_);
        const char* s = tigetstr(const_cast<char*>(name));
        std::string out;
        // tigetstr gives null for an absent capability and -1 for a name that is not a string
        // capability; both end as an empty string, which the tests read as "the type lacks it".
        if (s != nullptr && s != reinterpret_cast<const char*>(-1))
            out = parameter < 0 ? std::string(s) : std::string(tiparm(s, parameter));
        set_curterm(saved);
        return out;
    }

private:
    bool known_ = false;
    TERMINAL* ours_ = nullptr;
};

const char* const terminalTypes[] = {"xterm", "xterm-256color", "screen", "tmux-256color", "linux", "vt100"};

TEST(TerminalStrings, OutputStringsAreTheDescriptionsOwn) {
    for (const char* term : terminalTypes) {
        SCOPED_TRACE(term);
        const Description d(term);
        if (!d.known()) continue;  // not installed on this host
        const TerminalStrings t = TerminalStrings::load(term);
        ASSERT_TRUE(t.known());
        EXPECT_EQ(t.resetAttributes(), d.string("sgr0"));
        EXPECT_EQ(t.originalPair(), d.string("op"));
        EXPECT_EQ(t.bold(), d.string("bold"));
        EXPECT_EQ(t.clearScreen(), d.string("clear"));
        EXPECT_EQ(t.hideCursor(), d.string("civis"));
        EXPECT_EQ(t.showCursor(), d.string("cnorm"));
        EXPECT_EQ(t.keypadOn(), d.string("smkx"));
        EXPECT_EQ(t.keypadOff(), d.string("rmkx"));
        EXPECT_EQ(t.enterAlternateScreen(), d.string("smcup"));
        EXPECT_EQ(t.leaveAlternateScreen(), d.string("rmcup"));
        EXPECT_EQ(t.carriageReturn(), d.string("cr"));
        // A move by 1 is also expected in the parameterised form, not as the shorter cuu1 or cuf1.
        for (int n : {1, 2, 24, 79}) {
            EXPECT_EQ(t.up(n), d.string("cuu", n)) << n;
            EXPECT_EQ(t.down(n), d.string("cud", n)) << n;
            EXPECT_EQ(t.right(n), d.string("cuf", n)) << n;
        }
        // Sixteen are asked whatever the type has: vt100 has no colours, so each must come back
        // empty, while xterm-256color must answer them all.
        for (int c = 0; c < 16; ++c) {
            const bool has = c < t.colours();
            EXPECT_EQ(t.foreground(c), has ? d.string("setaf", c) : "") << c;
            EXPECT_EQ(t.background(c), has ? d.string("setab", c) : "") << c;
        }
    }
}

TEST(TerminalStrings, KeysAreTheDescriptionsKeyStrings) {
    const struct {
        const char* name;
        int code;
        bool extended;
    } keys[] = {
        {"kf1", scan::f1, true},       {"kf5", scan::f5, true},       {"kf10", scan::f10, true},
        {"kcuu1", scan::up, true},     {"kcud1", scan::down, true},   {"kcub1", scan::left, true},
        {"kcuf1", scan::right, true},  {"kpp", scan::pageUp, true},   {"knp", scan::pageDown, true},
        {"khome", scan::home, true},   {"kend", scan::end, true},     {"kich1", scan::insert, true},
        {"kdch1", scan::del, true},    {"kcbt", scan::shiftTab, true}, {"kbs", key::backspace, false},
    };
    for (const char* term : terminalTypes) {
        SCOPED_TRACE(term);
        const Description d(term);
        if (!d.known()) continue;
        const TerminalStrings t = TerminalStrings::load(term);
        for (const auto& k : keys) {
            const std::string bytes = d.string(k.name);
            const KeyString* found = nullptr;
            // The search does not stop at the first match: if two entries share the same bytes,
            // the last one is compared.
            for (const KeyString& s : t.keys())
                if (s.bytes == bytes) found = &s;
            // A key the type does not describe is skipped; without this the search for empty bytes
            // would fail the assertion below.
            if (bytes.empty()) continue;
            ASSERT_NE(found, nullptr) << k.name;
            EXPECT_EQ(found->code, k.code) << k.name;
            EXPECT_EQ(found->extended, k.extended) << k.name;
        }
    }
}

// Null matters here because setupterm itself would fall back on the TERM variable; load must
// report an unknown type instead. A colour count of -1 keeps "c < colours()" false for every
// colour number.
TEST(TerminalStrings, AnUnknownTypeHasNoStrings) {
    for (const char* term : {"no-such-terminal-type", "", static_cast<const char*>(nullptr)}) {
        const TerminalStrings t = TerminalStrings::load(term);
        EXPECT_FALSE(t.known());
        EXPECT_EQ(t.colours(), -1);
        EXPECT_TRUE(t.outputStrings().empty());
        EXPECT_TRUE(t.keys().empty());
    }
}

}  // namespace
}  // namespace vellox::platform
