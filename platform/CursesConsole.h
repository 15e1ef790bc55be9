// The full-screen console of the setup editor: the 80 x 25 screen drawn
// with curses (ncursesw) on a terminal.
//
// Screen. The console keeps its own model of what is drawn (ScreenGrid),
// from which the terminal's screen is redrawn whenever it has to be (a
// resize, a return to full screen). The 16 PC colours are colour pairs of
// the terminal: all 256 foreground/background combinations on a terminal of
// 16 colours or more; on one of 8 colours the dark colours, a bright
// foreground in bold and a bright background as its dark form. On a
// monochrome display (monochromeDisplay()) no colour is used: light grey or
// a bright colour behind the text is reverse video, a bright foreground
// bold. In a UTF-8 locale every CP437 byte is drawn as the Unicode
// character of its glyph (the line-drawing characters too); elsewhere line
// drawing, blocks, arrows and a few more are the terminal's alternate
// character set, printable ASCII stays, and the rest is '?'. No byte of data
// reaches the terminal as a control character.
//
// The screen must be at least 80 x 25: a smaller window refuses to start;
// one made smaller while the console runs shows a line saying so until it is
// large enough again, and then the screen is redrawn; keys typed meanwhile
// are not passed on.
//
// Keys come from curses' keypad decoding: F1 to F10, the cursor keys,
// PgUp/PgDn, Home/End, Insert/Del and Shift-Tab read as 0 and the PC scan
// code; Backspace (the key, 127 or 8) reads as 8, Enter as 13; typed
// characters as their CP437 bytes ('?' when the code page has none). ESC
// followed at once by a digit (Alt+digit on many terminals) reads as F1 to
// F9, ESC 0 as F10. A lone ESC reads as Escape after a short wait
// (escapeDelay) for the rest of a sequence.
//
// Stops and hang-ups follow the terminal session (TerminalSession.h): a stop
// request reads as the character 3; after SIGHUP or SIGTERM, or the end of
// input, hasKeyboard() is false and every read gives 3 at once.
//
// Leaving (leaveFullScreen(), the destructor) ends curses: the terminal's
// normal screen, cursor, attributes, keypad mode and tty modes come back.
// While the console runs, the session holds the same restore strings for
// the fatal-signal path.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/ScreenGrid.h"

struct screen;  // curses' SCREEN

namespace vellox::platform {

struct CursesConsoleOptions {
    int inputFd = 0;
    int outputFd = 1;
    std::string terminalType;  // empty: $TERM
    bool utf8 = false;
    bool monochrome = false;
    int escapeDelay = 25;  // milliseconds
};

class CursesConsole : public Console {
public:
    explicit CursesConsole(CursesConsoleOptions options);
    ~CursesConsole() override;
    CursesConsole(const CursesConsole&) = delete;
    CursesConsole& operator=(const CursesConsole&) = delete;

    // Why the full screen cannot start, empty when it can; looks at the
    // terminal without changing anything.
    std::string refusal() const;
    std::string enterFullScreen() override;
    void leaveFullScreen() override;
    bool active() const { return screen_ != nullptr; }
    // What the terminal's screen shows, from the model.
    const ScreenGrid& grid() const { return grid_; }

    void setForeground(int colour) override { grid_.setForeground(colour); }
    void setBackground(int colour) override { grid_.setBackground(colour); }
    void normalAttribute() override { grid_.normalAttribute(); }
    void write(std::string_view cp437) override;
    void newLine() override;
    void gotoXY(int column, int row) override { grid_.gotoXY(column, row); }
    int whereX() override { return grid_.x(); }
    int whereY() override { return grid_.y(); }
    void clearScreen() override;
    void hideCursor() override;
    void setCursorShape(int firstLine, int lastLine) override;
    bool keyPressed() override;
    int readKey() override;
    bool hasKeyboard() override;
    int stopSignal() override;
    // Held while the full screen is on a terminal's standard error, and
    // written when it ends; written at once otherwise.
    void errorLine(std::string_view cp437) override;
    bool isMonochrome() override { return options_.monochrome; }
    void flush() override { update(); }

    // The line of a window too small for the screen.
    static std::string sizeMessage(int columns, int rows);

private:
    enum class ColourMode { none, eight, sixteen };

    std::string terminalType() const;
    void setUpColours();
    void drawCell(int column, int row);
    void redraw();
    void update();
    void resized();
    bool stopPending();
    // Reads what curses has; waits up to `milliseconds` (-1: until a key, a
    // signal or the end of input) when it has nothing.
    void readKeys(int milliseconds);
    void translate(int kind, unsigned code);
    bool inputEnded();

    CursesConsoleOptions options_;
    ScreenGrid grid_;
    ::screen* screen_ = nullptr;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    std::string savedLocale_;
    bool utf8_ = false;
    ColourMode colours_ = ColourMode::none;
    bool cursorHidden_ = false;
    bool tooSmall_ = false;
    bool scrolled_ = false;
    bool closed_ = false;
    std::deque<int> keys_;
    std::vector<std::string> heldErrors_;
};

}  // namespace vellox::platform
