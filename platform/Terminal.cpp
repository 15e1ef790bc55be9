// Kept apart like Terminfo.cpp: <term.h> defines macros such as `columns`
// and `lines` that would collide with names elsewhere.
#include "platform/Terminal.h"

// Before <term.h>, whose capability macros (`tab`, `columns`) would rename
// its constants.
#include "platform/Console.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

namespace vellox::platform {

namespace {

// The accessors return references, so an argument out of range needs an empty string that outlives
// the call.
const std::string none;

// The capability's string, empty when absent or cancelled.
std::string capability(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    // tigetstr answers null for an absent capability and -1 cast to a pointer for a name that is
    // no string capability.
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

std::string expanded(const std::string& format, int value) {
    if (format.empty()) return {};
    const char* s = tiparm(format.c_str(), value);
    // tiparm's result lies in storage that a later call may overwrite, so it is copied into a
    // string here.
    return s != nullptr ? s : std::string();
}

// The moves by 1 to `count` cells: the parameterised form, or the single
// move repeated.
std::vector<std::string> movesOf(const char* many, const char* one, int count) {
    const std::string parameterised = capability(many);
    const std::string single = capability(one);
    std::vector<std::string> out(static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
        std::string s = expanded(parameterised, n);
        // With no parameterised form and a single move of ESC [ A, n = 3 gives that sequence three
        // times. With neither form the entry stays empty.
        if (s.empty() && !single.empty())
            for (int k = 0; k < n; ++k) s += single;
        out[static_cast<size_t>(n - 1)] = s;
    }
    return out;
}

}  // namespace

// Makes `term` the library's current terminal, copies every string out while it is current, then
// puts the former one back. An unset type returns without strings or name; a type that setupterm
// rejects keeps its name but is not known.
TerminalStrings TerminalStrings::load(const char* term) {
    TerminalStrings t;
    // Sized before the early returns, because up(), down() and right() check n only against
    // `moves` and then index these lists.
    t.up_.assign(moves, {});
    t.down_.assign(moves, {});
    t.right_.assign(moves, {});
    if (term == nullptr || *term == '\0') return t;
    t.name_ = term;
    // setupterm replaces cur_term, so the caller's terminal is remembered and made current again
    // on both ways out.
    TERMINAL* saved = cur_term;
    int error = 0;
    // With an error return set, setupterm reports failure instead of
    // printing and exiting.
    if (setupterm(const_cast<char*>(term), STDOUT_FILENO, &error) != OK) {
        set_curterm(saved);
        return t;
    }
    t.known_ = true;
    const int colours = tigetnum(const_cast<char*>("colors"));
    // tigetnum gives -1 for an absent number and -2 for a name that is no number; both become -1.
    t.colours_ = colours < 0 ? -1 : colours;
    const std::string setaf = capability("setaf");
    const std::string setab = capability("setab");
    // A count of 8 fills entries 0 to 7 and leaves 8 to 15 empty, 256 stops at 16, and -1 fills
    // none.
    for (int c = 0; c < 16 && c < t.colours_; ++c) {
        t.setaf_[c] = expanded(setaf, c);
        t.setab_[c] = expanded(setab, c);
    }
    t.op_ = capability("op");
    t.sgr0_ = capability("sgr0");
    t.bold_ = capability("bold");
    t.cr_ = capability("cr");
    t.clear_ = capability("clear");
    t.civis_ = capability("civis");
    t.cnorm_ = capability("cnorm");
    t.smkx_ = capability("smkx");
    t.rmkx_ = capability("rmkx");
    t.smcup_ = capability("smcup");
    t.rmcup_ = capability("rmcup");
    t.up_ = movesOf("cuu", "cuu1", moves);
    t.down_ = movesOf("cud", "cud1", moves);
    t.right_ = movesOf("cuf", "cuf1", moves);

    const struct {
        const char* name;
        int code;
    } extended[] = {
        {"kf1", scan::f1},     {"kf2", scan::f2},     {"kf3", scan::f3},       {"kf4", scan::f4},
        {"kf5", scan::f5},     {"kf6", scan::f6},     {"kf7", scan::f7},       {"kf8", scan::f8},
        {"kf9", scan::f9},     {"kf10", scan::f10},   {"kcuu1", scan::up},     {"kcud1", scan::down},
        {"kcub1", scan::left}, {"kcuf1", scan::right}, {"kpp", scan::pageUp},  {"knp", scan::pageDown},
        {"khome", scan::home}, {"kend", scan::end},   {"kich1", scan::insert}, {"kdch1", scan::del},
        {"kcbt", scan::shiftTab},
    };
    for (const auto& k : extended) {
        std::string bytes = capability(k.name);
        // Absent keys get no entry, so a decoder never has to compare its input with an empty
        // string.
        if (!bytes.empty()) t.keys_.push_back({bytes, k.code, true});
    }
    if (std::string bytes = capability("kbs"); !bytes.empty()) t.keys_.push_back({bytes, key::backspace, false});

    // set_curterm returns the terminal that was current until now. It is deleted only after the
    // switch back, and not when it is the saved one, which still belongs to the caller.
    TERMINAL* ours = set_curterm(saved);
    if (ours != nullptr && ours != saved) del_curterm(ours);
    return t;
}

// Without TERM getenv returns null, which load() takes as no description.
TerminalStrings TerminalStrings::ofEnvironment() { return load(std::getenv("TERM")); }

const std::string& TerminalStrings::foreground(int colour) const {
    return colour >= 0 && colour < 16 ? setaf_[colour] : none;
}

const std::string& TerminalStrings::background(int colour) const {
    return colour >= 0 && colour < 16 ? setab_[colour] : none;
}

// n = 1 reads entry 0 and n = 80 entry 79; 0 or 81 gives the empty string.
const std::string& TerminalStrings::up(int n) const { return n >= 1 && n <= moves ? up_[n - 1] : none; }
const std::string& TerminalStrings::down(int n) const { return n >= 1 && n <= moves ? down_[n - 1] : none; }
const std::string& TerminalStrings::right(int n) const { return n >= 1 && n <= moves ? right_[n - 1] : none; }

// Equal strings of different capabilities are listed once for each. The key strings are input and
// are left out.
std::vector<std::string> TerminalStrings::outputStrings() const {
    std::vector<std::string> out;
    auto add = [&out](const std::string& s) {
        if (!s.empty()) out.push_back(s);
    };
    for (int c = 0; c < 16; ++c) {
        add(setaf_[c]);
        add(setab_[c]);
    }
    for (const std::string* s : {&op_, &sgr0_, &bold_, &cr_, &clear_, &civis_, &cnorm_, &smkx_, &rmkx_, &smcup_, &rmcup_})
        add(*s);
    for (const auto* list : {&up_, &down_, &right_})
        for (const std::string& s : *list) add(s);
    return out;
}

}  // namespace vellox::platform
