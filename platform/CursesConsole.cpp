/*
 * Draws a text screen of 80 by 25 cells with curses and turns curses' input into PC key codes.
 * Output goes through the grid first: write(), newLine() and clearScreen() change the grid and
 * then copy cells into curses' window, and update() sends the differences to the terminal. Input
 * runs from readKeys() through translate() into the queue keys_, which readKey() empties one code
 * at a time. A resize arrives as a key too, so it is noticed when keys are read. Drawing calls
 * made before enterFullScreen() change just the grid, which is drawn in full on entry.
 */
#include "platform/CursesConsole.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/Cp437.h"
#include "platform/Terminal.h"
#include "platform/TerminalSession.h"

// Last: curses' macros (`clear`, `refresh`, `erase`, `timeout`) would rename
// the members above.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace vellox::platform {

namespace {

// PC colour number 0 to 7 to the curses (ANSI) colour number.
constexpr short cursesOfPc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Colours 8 to 15 are the bright forms, 8 above their dark ones in curses' numbering too: PC 1
// (blue) becomes 4, and PC 9 becomes 8 + 4 = 12.
short cursesColour(int pc) { return static_cast<short>(pc < 8 ? cursesOfPc[pc] : 8 + cursesOfPc[pc - 8]); }

// The pair of a foreground and background; light grey on black, the normal
// attribute, is pair 0, which curses keeps as white on black.
short pairOf(int fg, int bg, int colours) { return static_cast<short>(bg * colours + (fg ^ 7)); }

// The lines of a CP437 line-drawing character (0xB3 to 0xDA), as a set of
// up 1, down 2, left 4, right 8.
constexpr uint8_t boxLines[0xDA - 0xB3 + 1] = {
    3,  7,  7,  7,  6,  6,  7,  3,  6,  5,  5,  5,  6,  9,  13, 14, 11, 12, 15, 11,
    11, 9,  10, 13, 14, 11, 12, 15, 13, 13, 14, 14, 9,  9,  10, 10, 15, 15, 5,  10,
};

// Picks the terminal's line character by the directions it joins, so double and mixed CP437 lines
// come out as single ones. For instance 10 is down 2 plus right 8, an upper left corner; 15, all
// four directions, falls to the default, the cross.
chtype acsOfLines(uint8_t lines) {
    switch (lines) {
        case 3: return ACS_VLINE;
        case 12: return ACS_HLINE;
        case 10: return ACS_ULCORNER;
        case 6: return ACS_URCORNER;
        case 9: return ACS_LLCORNER;
        case 5: return ACS_LRCORNER;
        case 11: return ACS_LTEE;
        case 7: return ACS_RTEE;
        case 14: return ACS_TTEE;
        case 13: return ACS_BTEE;
        default: return ACS_PLUS;
    }
}

// The glyph of a CP437 byte outside a UTF-8 locale.
chtype narrowGlyph(uint8_t b) {
    if (b >= 0x20 && b < 0x7F) return b;
    // 0xC9, the double upper left corner, is entry 22 of the table, which holds 10 and so gives
    // ACS_ULCORNER.
    if (b >= 0xB3 && b <= 0xDA) return acsOfLines(boxLines[b - 0xB3]);
    switch (b) {
        case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
        case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return ACS_BLOCK;
        case 0x18: case 0x1E: return ACS_UARROW;
        case 0x19: case 0x1F: return ACS_DARROW;
        case 0x1A: case 0x10: return ACS_RARROW;
        case 0x1B: case 0x11: return ACS_LARROW;
        case 0x04: return ACS_DIAMOND;
        case 0x07: case 0xF9: case 0xFA: return ACS_BULLET;
        case 0xF8: return ACS_DEGREE;
        case 0xF1: return ACS_PLMINUS;
        case 0xF2: return ACS_GEQUAL;
        case 0xF3: return ACS_LEQUAL;
        case 0xE3: return ACS_PI;
        case 0x9C: return ACS_STERLING;
        case 0x00: return ' ';
        default: return '?';
    }
}

// True when the locale now set for LC_CTYPE uses UTF-8.
bool currentLocaleIsUtf8() {
    // nl_langinfo() reports on the locale in force, so this has to be asked after the setlocale()
    // call it is meant to judge.
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

struct WindowSize {
    int columns = 0, rows = 0;  // 0: not known
};

// Gives 0 x 0 when the descriptor is no terminal. A terminal may also report zeros itself, and
// callers must take both as unknown, not as too small.
WindowSize windowSize(int fd) {
    struct winsize w {};
    if (::ioctl(fd, TIOCGWINSZ, &w) != 0) return {};
    return {w.ws_col, w.ws_row};
}

}  // namespace

CursesConsole::CursesConsole(CursesConsoleOptions options) : options_(std::move(options)) {
    // The grid reports a scroll through this flag alone, so write() and newLine() clear it before
    // each call that may scroll. The listener holds this, which stays valid because the console
    // cannot be copied.
    grid_.setScrollListener([this](const ScreenGrid::Row&, bool) { scrolled_ = true; });
}

CursesConsole::~CursesConsole() { leaveFullScreen(); }

std::string CursesConsole::sizeMessage(int columns, int rows) {
    return "The setup editor needs a window of at least 80 x 25; this one is " + std::to_string(columns) + " x " +
           std::to_string(rows) + ".";
}

std::string CursesConsole::terminalType() const {
    if (!options_.terminalType.empty()) return options_.terminalType;
    const char* term = std::getenv("TERM");
    return term != nullptr ? term : "";
}

// The descriptors are checked before the terminal type and the size, so the message names the most
// basic obstacle. An unknown window size is no reason to refuse; resized() then judges by the size
// curses finds.
std::string CursesConsole::refusal() const {
    if (!isTerminalFd(options_.inputFd)) return "The setup editor needs a terminal: standard input is not a terminal.";
    if (!isTerminalFd(options_.outputFd))
        return "The setup editor needs a terminal: standard output is not a terminal.";
    const std::string type = terminalType();
    if (type.empty() || type == "dumb" || !TerminalStrings::load(type.c_str()).known())
        return "The setup editor needs a terminal that can move its cursor; TERM is \"" + type + "\".";
    const WindowSize size = windowSize(options_.outputFd);
    if (size.columns > 0 && size.rows > 0 && (size.columns < columns || size.rows < rows))
        return sizeMessage(size.columns, size.rows);
    return {};
}

std::string CursesConsole::enterFullScreen() {
    if (active()) return {};
    std::string reason = refusal();
    if (!reason.empty()) return reason;
    const std::string type = terminalType();
    // For the fatal-signal path: what endwin() would send. Looked up before
    // curses starts: loading a description sets curses' LINES and COLS.
    const TerminalStrings strings = TerminalStrings::load(type.c_str());

    // Wide characters follow the locale: a UTF-8 one for the glyphs.
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    // Kept as a copy, because a later setlocale() may overwrite the string the pointer refers to.
    savedLocale_ = locale != nullptr ? locale : "C";
    utf8_ = false;
    if (options_.utf8) {
        // The user's own locale is tried first, then C.UTF-8. A locale that can be set but is not
        // UTF-8 counts as a failure, and when both fail the saved locale is put back and
        // narrowGlyph() does the drawing.
        utf8_ = std::setlocale(LC_CTYPE, "") != nullptr && currentLocaleIsUtf8();
        if (!utf8_) utf8_ = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && currentLocaleIsUtf8();
        if (!utf8_) std::setlocale(LC_CTYPE, savedLocale_.c_str());
    }

    // curses gets duplicates, so that closing its streams on leaving does not close the caller's
    // descriptors. They are numbered from 3 up to stay clear of the standard streams, and a
    // program started by exec does not inherit them.
    const int inFd = ::fcntl(options_.inputFd, F_DUPFD_CLOEXEC, 3);
    const int outFd = ::fcntl(options_.outputFd, F_DUPFD_CLOEXEC, 3);
    in_ = inFd >= 0 ? ::fdopen(inFd, "r") : nullptr;
    out_ = outFd >= 0 ? ::fdopen(outFd, "w") : nullptr;
    // A failed fdopen() leaves the descriptor open, so it is closed here; after a successful one
    // it belongs to the stream.
    if (in_ == nullptr && inFd >= 0) ::close(inFd);
    if (out_ == nullptr && outFd >= 0) ::close(outFd);
    if (in_ != nullptr && out_ != nullptr) screen_ = newterm(type.c_str(), out_, in_);
    // One exit for a failed duplicate, stream or newterm(): whatever was opened is closed and the
    // locale restored, so the console is left inactive and entry can be tried again.
    if (screen_ == nullptr) {
        if (in_ != nullptr) std::fclose(in_);
        if (out_ != nullptr) std::fclose(out_);
        in_ = out_ = nullptr;
        std::setlocale(LC_CTYPE, savedLocale_.c_str());
        return "The setup editor cannot start on this terminal (TERM is \"" + type + "\").";
    }
    set_term(screen_);
    // In raw mode control characters such as Ctrl-C arrive as input and raise no signal.
    raw();
    noecho();
    // Keeps curses from turning the carriage return of the Enter key into a line feed.
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    // wget_wch() must return at once, because the waiting is done in readKeys(), where poll() can
    // watch the wake descriptor as well.
    nodelay(stdscr, TRUE);
    set_escdelay(options_.escapeDelay);
    // Has to come before resized(), which draws the whole grid with the colour mode chosen here.
    setUpColours();
    TerminalSession::setFullScreenRestore(options_.outputFd, strings.keypadOff() + strings.resetAttributes() +
                                                                 strings.showCursor() +
                                                                 strings.leaveAlternateScreen());
    curs_set(cursorHidden_ ? 0 : 1);
    tooSmall_ = false;
    resized();
    update();
    return {};
}

// Does nothing when inactive, so the destructor may follow an explicit call. endwin() and
// delscreen() come before the streams are closed, since curses still writes through them.
void CursesConsole::leaveFullScreen() {
    if (!active()) return;
    set_term(screen_);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    std::fclose(in_);
    std::fclose(out_);
    in_ = out_ = nullptr;
    // Withdrawn only after endwin(), so that a fatal signal before that point still finds the
    // strings that restore the terminal.
    TerminalSession::setFullScreenRestore(-1, {});
    std::setlocale(LC_CTYPE, savedLocale_.c_str());
    // By now the normal screen is back, so the held lines stay readable on it.
    for (const std::string& line : heldErrors_) writeAllBytes(2, line.data(), line.size());
    heldErrors_.clear();
}

void CursesConsole::setUpColours() {
    colours_ = ColourMode::none;
    if (options_.monochrome || !has_colors() || start_color() != OK) return;
    // Each background needs a pair with each foreground: 16 x 16 = 256 pairs, or 8 x 8 = 64. A
    // terminal with the colours but too few pairs drops to the next lower mode.
    if (COLORS >= 16 && COLOR_PAIRS >= 256) {
        colours_ = ColourMode::sixteen;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        colours_ = ColourMode::eight;
    } else {
        return;
    }
    const int n = colours_ == ColourMode::sixteen ? 16 : 8;
    for (int bg = 0; bg < n; ++bg)
        for (int fg = 0; fg < n; ++fg) {
            const short pair = pairOf(fg, bg, n);
            // Pair 0 is fixed in curses and cannot be set up; pairOf() gives it to foreground 7 on
            // background 0.
            if (pair != 0) init_pair(pair, cursesColour(fg), cursesColour(bg));
        }
}

// Copies one grid cell, counted from 1, into curses' window, counted from 0; the terminal changes
// at the next update(). Attribute 0x1E is foreground 14 on background 1: with 16 colours that is
// pair 1 x 16 + (14 ^ 7) = 25, with 8 colours foreground 6 in bold, pair 1 x 8 + (6 ^ 7) = 9, and
// without colour just bold.
void CursesConsole::drawCell(int column, int row) {
    if (!active() || tooSmall_) return;
    const ScreenCell& cell = grid_.cell(column, row);
    const int fg = cell.attribute & 0x0F;
    const int bg = cell.attribute >> 4;
    attr_t attributes = A_NORMAL;
    short pair = 0;
    switch (colours_) {
        case ColourMode::sixteen:
            pair = pairOf(fg, bg, 16);
            break;
        case ColourMode::eight:
            pair = pairOf(fg & 7, bg & 7, 8);
            if (fg >= 8) attributes |= A_BOLD;
            break;
        case ColourMode::none:
            if (bg == 7 || bg >= 8) attributes |= A_REVERSE;
            if (fg >= 8) attributes |= A_BOLD;
            break;
    }
    if (utf8_) {
        wchar_t glyph[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.character)), L'\0'};
        // A glyph that the locale calls unprintable or two columns wide would upset the rest of
        // the row, so it becomes a question mark and each cell keeps its one column.
        if (::wcwidth(glyph[0]) != 1) glyph[0] = L'?';
        cchar_t c;
        setcchar(&c, glyph, attributes, pair, nullptr);
        mvwadd_wch(stdscr, row - 1, column - 1, &c);
    } else {
        mvwaddch(stdscr, row - 1, column - 1, narrowGlyph(cell.character) | attributes | COLOR_PAIR(pair));
    }
}

void CursesConsole::redraw() {
    if (!active() || tooSmall_) return;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) drawCell(c, r);
}

void CursesConsole::update() {
    if (!active()) return;
    // Puts the terminal's cursor where the grid has it. This is skipped while the size message is
    // shown, as the grid's position may lie outside the window.
    if (!tooSmall_) wmove(stdscr, grid_.y() - 1, grid_.x() - 1);
    wrefresh(stdscr);
}

// Runs on entry and on each KEY_RESIZE, when curses has already set COLS and LINES to the new
// size. The grid keeps its contents while the window is too small, so growing it again loses
// nothing.
void CursesConsole::resized() {
    const bool small = COLS < columns || LINES < rows;
    if (small) {
        tooSmall_ = true;
        werase(stdscr);
        const std::string message = sizeMessage(COLS, LINES);
        // Wrapped by hand: a narrow window shows it over several rows.
        const int width = COLS > 0 ? COLS : 1;
        // In a window of 60 x 20 the message has 73 characters: 60 go on row 0 and 13 on row 1.
        // Text beyond the last row is dropped.
        for (int at = 0, row = 0; at < static_cast<int>(message.size()) && row < LINES; at += width, ++row)
            mvwaddnstr(stdscr, row, 0, message.c_str() + at, width);
        curs_set(0);
        return;
    }
    // Must be cleared before redraw(), which draws nothing while it is set.
    tooSmall_ = false;
    werase(stdscr);
    // The terminal may have moved or cut its contents in the resize, so the next refresh repaints
    // everything instead of trusting curses' record of the screen.
    clearok(curscr, TRUE);
    curs_set(cursorHidden_ ? 0 : 1);
    redraw();
}

void CursesConsole::write(std::string_view cp437) {
    for (char c : cp437) {
        // The position is taken before put(), which moves the cursor; afterwards it would name the
        // wrong cell to draw.
        const int column = grid_.x();
        const int row = grid_.y();
        scrolled_ = false;
        grid_.put(static_cast<uint8_t>(c));
        // After a scroll the other rows have moved as well, so drawing the one cell would not do.
        if (scrolled_) {
            redraw();
        } else {
            drawCell(column, row);
        }
    }
}

void CursesConsole::newLine() {
    scrolled_ = false;
    grid_.newLine();
    if (scrolled_) redraw();
}

void CursesConsole::clearScreen() {
    grid_.clear();
    redraw();
}

void CursesConsole::hideCursor() {
    // Remembered even when nothing can be sent now; enterFullScreen() and resized() apply it
    // later.
    cursorHidden_ = true;
    if (active() && !tooSmall_) curs_set(0);
}

void CursesConsole::setCursorShape(int, int) {
    // The terminal keeps its own cursor shape; the cursor is shown.
    cursorHidden_ = false;
    if (active() && !tooSmall_) curs_set(1);
}

void CursesConsole::errorLine(std::string_view cp437) {
    // While the screen runs, the encoding is the one the locale really gave; before that, the one
    // the options ask for.
    std::string line = utf8_ || (!active() && options_.utf8) ? cp437ToUtf8(cp437) : cp437ToAsciiText(cp437);
    line.push_back('\n');
    // Writing to the terminal now would spoil the picture without curses knowing. Standard error
    // sent to a file has no such problem and gets the line at once.
    if (active() && isTerminalFd(2)) {
        heldErrors_.push_back(line);
    } else {
        writeAllBytes(2, line.data(), line.size());
    }
}

// ---------------------------------------------------------------- keyboard

int CursesConsole::stopSignal() { return TerminalSession::stopSignal(); }

bool CursesConsole::hasKeyboard() { return active() && !closed_ && !TerminalSession::hungUp(); }

// Unlike hasKeyboard(), this also counts a stop request, which reads as one key and leaves the
// keyboard usable.
bool CursesConsole::stopPending() {
    return closed_ || TerminalSession::hungUp() || TerminalSession::stopRequested();
}

bool CursesConsole::keyPressed() {
    update();
    // A pending stop counts as a key because readKey() would return at once.
    if (stopPending() || !keys_.empty()) return true;
    readKeys(0);
    return stopPending() || !keys_.empty();
}

// Shows pending output, then waits for a code. A stop goes ahead of keys already queued and is
// taken, so it reads as one Ctrl-C; the end of input is lasting and gives Ctrl-C on every call. An
// extended key needs two calls, for its 0 and its scan code.
int CursesConsole::readKey() {
    update();
    for (;;) {
        if (!active() || closed_ || TerminalSession::hungUp()) return key::ctrlC;
        if (TerminalSession::stopRequested()) {
            TerminalSession::takeStop();
            return key::ctrlC;
        }
        if (!keys_.empty()) {
            const int code = keys_.front();
            keys_.pop_front();
            return code;
        }
        readKeys(-1);
    }
}

bool CursesConsole::inputEnded() {
    struct pollfd p {options_.inputFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void CursesConsole::readKeys(int milliseconds) {
    if (!active()) return;
    // Readable input that curses turns into nothing, again and again: input
    // that only ever ends.
    int emptyReads = 0;
    for (;;) {
        wint_t code = 0;
        const int kind = wget_wch(stdscr, &code);
        if (kind != ERR) {
            emptyReads = 0;
            translate(kind, code);
            // Some events queue nothing, such as a resize, an unknown key or a key typed in too
            // small a window; reading then goes on.
            if (!keys_.empty()) return;
            continue;
        }
        // Asked only once curses has nothing more to give, so keys typed before a hang-up are
        // still delivered.
        if (inputEnded()) {
            closed_ = true;
            return;
        }
        if (milliseconds == 0 || stopPending()) return;
        const int wake = TerminalSession::wakeFd();
        struct pollfd p[2] = {{options_.inputFd, POLLIN, 0}, {wake, POLLIN, 0}};
        // Bounded, so that a resize whose signal came just before the wait
        // is still seen.
        const int n = ::poll(p, wake >= 0 ? 2 : 1, 250);
        if (n < 0) continue;  // a signal: a resize shows as KEY_RESIZE
        if (wake >= 0 && (p[1].revents & POLLIN)) {
            // A requested stop is left pending here, for readKey() to take and return as Ctrl-C.
            if (!TerminalSession::stopRequested()) TerminalSession::takeStop();
            return;
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            closed_ = true;
            return;
        }
        // At the end of a file poll() keeps reporting input while curses returns none, which would
        // loop without end. The 101st such round with no key in between closes the input.
        if ((p[0].revents & POLLIN) && ++emptyReads > 100) {
            closed_ = true;
            return;
        }
    }
}

// Turns one curses event into no, one or several queued codes.
void CursesConsole::translate(int kind, unsigned code) {
    auto plain = [this](int c) {
        if (!tooSmall_) keys_.push_back(c);
    };
    auto extended = [this](int scanCode) {
        if (tooSmall_) return;
        keys_.push_back(0);
        keys_.push_back(scanCode);
    };
    if (kind == KEY_CODE_YES) {
        const int k = static_cast<int>(code);
        if (k == KEY_RESIZE) {
            resized();
            update();
            return;
        }
        // KEY_F(3) becomes scan::f1 + 2. F11 and above fall through to the switch and are ignored.
        if (k >= KEY_F(1) && k <= KEY_F(10)) return extended(scan::f1 + (k - KEY_F(1)));
        switch (k) {
            case KEY_UP: return extended(scan::up);
            case KEY_DOWN: return extended(scan::down);
            case KEY_LEFT: return extended(scan::left);
            case KEY_RIGHT: return extended(scan::right);
            case KEY_PPAGE: case KEY_A3: return extended(scan::pageUp);
            case KEY_NPAGE: case KEY_C3: return extended(scan::pageDown);
            case KEY_HOME: case KEY_A1: return extended(scan::home);
            case KEY_END: case KEY_C1: return extended(scan::end);
            case KEY_IC: return extended(scan::insert);
            case KEY_DC: return extended(scan::del);
            case KEY_BTAB: return extended(scan::shiftTab);
            case KEY_BACKSPACE: return plain(key::backspace);
            case KEY_ENTER: return plain(key::enter);
            default: return;  // a key the PC has not
        }
    }
    if (code == 27) {
        // Alt+digit arrives as ESC and the digit together, so the digit is
        // waiting already; a lone ESC has had curses' escape delay.
        wint_t next = 0;
        const int nextKind = wget_wch(stdscr, &next);
        // ESC and 3 give scan::f1 + 2, which is F3; 0 stands for F10.
        if (nextKind == OK && next >= '0' && next <= '9') return extended(next == '0' ? scan::f10 : scan::f1 + (next - '1'));
        plain(key::escape);
        // The key read ahead must not be lost: ESC followed by x queues Escape and then x. It may
        // itself be another ESC or a resize, so it goes through the whole translation.
        if (nextKind != ERR) translate(nextKind, next);
        return;
    }
    if (code == 127 || code == 8) return plain(key::backspace);
    if (code == '\r' || code == '\n') return plain(key::enter);
    if (code == 0) {  // Ctrl-@ reads as 0 and 3 on the PC
        if (tooSmall_) return;
        keys_.push_back(0);
        keys_.push_back(3);
        return;
    }
    // Control characters pass unchanged, so a Ctrl-C typed in raw mode arrives as 3.
    if (code < 0x80) return plain(static_cast<int>(code));
    const int byte = unicodeToCp437(static_cast<char32_t>(code));
    plain(byte >= 0 ? byte : '?');
}

}  // namespace vellox::platform
