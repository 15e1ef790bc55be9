// The strings a terminal type's description (terminfo) gives for what the
// consoles do to a terminal: colours, cursor moves and visibility, clearing,
// the alternate screen, the keypad-transmit mode, and the byte sequences
// its keys send.
//
// Every string is looked up once, when the description is loaded, and the
// parameterised ones are expanded for every value the consoles use, so that
// nothing needs the terminfo library afterwards (and the restore strings can
// be written from a signal handler). A capability the description lacks is
// an empty string: the console then does without it. An unknown or unset
// terminal type loads as a description without any string.
//
// The key strings are those of keypad-transmit mode (smkx): a console that
// decodes them itself sends keypadOn at its start and keypadOff at its end.
#pragma once

#include <string>
#include <vector>

namespace vellox::platform {

// The bytes of one key and the code it reads as: an extended key reads as 0
// and then `code` (a scan code of Console.h), a plain one as `code` alone.
struct KeyString {
    std::string bytes;
    int code = 0;
    bool extended = true;
};

class TerminalStrings {
public:
    // Loads the description of `term` (nullptr or empty: none). Not while
    // curses runs: terminfo then sets curses' LINES and COLS anew.
    static TerminalStrings load(const char* term);
    // The description of $TERM.
    static TerminalStrings ofEnvironment();

    bool known() const { return known_; }
    const std::string& name() const { return name_; }
    int colours() const { return colours_; }  // -1 when not given

    // setaf / setab for colour number 0 to 15 (empty beyond the terminal's
    // colour count).
    const std::string& foreground(int colour) const;
    const std::string& background(int colour) const;
    const std::string& originalPair() const { return op_; }     // op
    const std::string& resetAttributes() const { return sgr0_; }  // sgr0
    const std::string& bold() const { return bold_; }
    // Relative cursor moves by 1 to 80 cells (cuu/cud/cuf, or cuu1/cud1/cuf1
    // repeated when only those exist).
    const std::string& up(int n) const;
    const std::string& down(int n) const;
    const std::string& right(int n) const;
    const std::string& carriageReturn() const { return cr_; }
    const std::string& clearScreen() const { return clear_; }
    const std::string& hideCursor() const { return civis_; }
    const std::string& showCursor() const { return cnorm_; }
    const std::string& keypadOn() const { return smkx_; }
    const std::string& keypadOff() const { return rmkx_; }
    const std::string& enterAlternateScreen() const { return smcup_; }
    const std::string& leaveAlternateScreen() const { return rmcup_; }

    // kf1..kf10, the cursor keys, kpp/knp, khome/kend, kich1/kdch1, kcbt
    // (extended) and kbs (Backspace, the plain code 8): those the
    // description has.
    const std::vector<KeyString>& keys() const { return keys_; }

    // Every non-empty output string above, for a check that a terminal got
    // nothing else.
    std::vector<std::string> outputStrings() const;

private:
    static constexpr int moves = 80;

    bool known_ = false;
    std::string name_;
    int colours_ = -1;
    std::string setaf_[16], setab_[16];
    std::string op_, sgr0_, bold_, cr_, clear_, civis_, cnorm_, smkx_, rmkx_, smcup_, rmcup_;
    std::vector<std::string> up_, down_, right_;  // index n - 1
    std::vector<KeyString> keys_;
};

}  // namespace vellox::platform
