// The 80 x 25 text console of the PC, as the program uses it.
//
// Text is written as CP437 bytes at the cursor in the current foreground and
// background colour (the 16 PC colours by number). Every byte is shown as its
// CP437 glyph: control bytes from data never act on the terminal. Line ends
// are written with newLine(); writing past column 80 wraps to the next row;
// moving below row 25 scrolls the screen up.
//
// Keys are read one code at a time: a plain key gives its character code, an
// extended key gives 0 and then its PC scan code (see `scan`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellox::platform {

namespace colour {
constexpr int black = 0, blue = 1, green = 2, cyan = 3, red = 4, magenta = 5, brown = 6,
              lightGrey = 7, darkGrey = 8, lightBlue = 9, lightGreen = 10, lightCyan = 11,
              lightRed = 12, lightMagenta = 13, yellow = 14, white = 15;
}

namespace key {
constexpr int ctrlC = 3, backspace = 8, tab = 9, enter = 13, escape = 27;
}

// Second codes of extended keys.
namespace scan {
constexpr int shiftTab = 15, f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65,
              f8 = 66, f9 = 67, f10 = 68, home = 71, up = 72, pageUp = 73, left = 75,
              right = 77, end = 79, down = 80, pageDown = 81, insert = 82, del = 83;
}

class Console {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;

    virtual ~Console() = default;

    virtual void setForeground(int colour) = 0;
    virtual void setBackground(int colour) = 0;
    // The attribute the console had at start: light grey on black.
    virtual void normalAttribute() = 0;

    virtual void write(std::string_view cp437) = 0;
    virtual void newLine() = 0;
    virtual void gotoXY(int column, int row) = 0;  // 1-based
    virtual int whereX() = 0;
    virtual int whereY() = 0;
    virtual void clearScreen() = 0;  // in the current background; cursor to (1, 1)

    virtual void hideCursor() = 0;
    // Shows the cursor as the scan lines first to last of the character cell
    // (6 to 7 on a colour display, 12 to 13 on a monochrome one).
    virtual void setCursorShape(int firstLine, int lastLine) = 0;

    // Non-blocking test for a waiting key (or a stop request, which reads
    // as the character 3).
    virtual bool keyPressed() = 0;
    // Blocking read of the next key code.
    virtual int readKey() = 0;
    // False when nobody can type (standard input is not a terminal, as under
    // cron, or it has closed): a question is then answered at once. After a
    // hang-up (SIGHUP, or the end of input) it turns false, and every later
    // read gives the stop character 3 at once.
    virtual bool hasKeyboard() = 0;
    // What asked the run to stop, once a read has given the stop character
    // 3: the signal (SIGINT, SIGTERM, SIGHUP) when one was caught, else 0
    // (a Ctrl-C typed, or input that ended).
    virtual int stopSignal() = 0;
    // One line on standard error, beside the screen: for a problem that
    // must not be lost when the screen is redirected (a log that cannot be
    // written). CP437, shown as on the screen.
    virtual void errorLine(std::string_view cp437) = 0;

    // Full-screen mode, for the setup editor: the program draws the whole
    // 80 x 25 screen with cursor moves and reads single keys. Returns empty
    // when the console has switched to it, otherwise one line for the sysop
    // saying why it cannot (standard input or output is not a terminal, the
    // window is smaller than 80 x 25), and nothing on the terminal changed.
    virtual std::string enterFullScreen() = 0;
    // Gives the terminal back for line output as it was before
    // enterFullScreen(). Does nothing when not in full-screen mode, so that
    // every end of the program can call it.
    virtual void leaveFullScreen() = 0;

    // The video-mode check: true on a monochrome display.
    virtual bool isMonochrome() = 0;

    virtual void flush() = 0;
};

}  // namespace vellox::platform
