// The line output of the 80 x 25 screen on standard output.
//
// The output keeps its own model of the screen (ScreenGrid) and its own
// cursor; the terminal is never asked where its cursor is.
//   - To a terminal, text is written as it comes, in the colours, relative
//     cursor moves, clearing and cursor visibility strings of the terminal's
//     description (TerminalStrings). Light grey and black, the PC's normal
//     pair, are the terminal's own default pair (op), so that the run reads
//     well on a light terminal too. The bright colours 8 to 15 are the
//     terminal's colours 8 to 15 where it has 16, otherwise the dark ones in
//     bold. On a monochrome display no colour is written.
//   - To anything else (cron, a pipe, a file) no escape sequence is ever
//     written. The output is what a terminal would finally have shown: a row
//     is final when it scrolls off the top of the model, and the rows still
//     on the screen (up to the last written row) when the output finishes.
//     Final rows are gathered and written a few kilobytes at a time (at the
//     latest when the output finishes or is suspended, or on the
//     fatal-signal path), not with a write call each: a run that removes
//     many messages scrolls a row or more for each.
//     A line that a later write overwrote never appears. Rows are written
//     without trailing spaces and end with "\n"; a line longer than 80
//     columns, which the screen wraps, stays one line (its rows are written
//     whole and joined).
//   - In a UTF-8 locale every CP437 byte is written as the UTF-8 form of its
//     glyph (control bytes from data too); otherwise line drawing becomes
//     + - | and every other byte that is not printable ASCII becomes '?'.
//
// The first output constructed as the owner is the one whose screen the
// fatal-signal path writes out (restoreAfterFatal()).
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ScreenGrid.h"
#include "platform/Terminal.h"

namespace vellox::platform {

struct ScreenOutputOptions {
    int fd = 1;
    bool terminal = false;
    bool utf8 = false;
    bool monochrome = false;
    // Registers the restore strings and the redirected screen for the
    // fatal-signal path.
    bool owner = false;
};

class ScreenOutput {
public:
    ScreenOutput(ScreenOutputOptions options, TerminalStrings strings);
    ~ScreenOutput();
    ScreenOutput(const ScreenOutput&) = delete;
    ScreenOutput& operator=(const ScreenOutput&) = delete;

    ScreenGrid& grid() { return grid_; }
    const ScreenGrid& grid() const { return grid_; }
    const TerminalStrings& strings() const { return strings_; }
    bool terminal() const { return options_.terminal; }

    void write(std::string_view cp437);
    void newLine();
    void gotoXY(int column, int row);
    void clearScreen();
    void hideCursor();
    void showCursor();
    // Keypad-transmit mode on or off (a terminal only), for a key decoder
    // that reads the terminal's key strings.
    void keypadTransmit(bool on);
    void flush();
    // Writes the final rows of redirected output that are still gathered
    // (before another program writes to the same output).
    void writeScrolledRows();
    // On a terminal: attributes reset, cursor shown, keypad mode left, and a
    // begun line ended. Otherwise the rows still on the screen are written
    // (and the model cleared, so that nothing is written twice).
    void finish();

    // The errno of the first failed write, 0 while every write went through.
    int error() const { return errno_; }

    // For the fatal-signal path: writes out the rows of a redirected screen
    // of the owner, async-signal-safe.
    static void restoreAfterFatal();

    // One row in UTF-8 or ASCII, async-signal-safe: trimmed and with "\n",
    // or, for a row whose line continues on the next, all 80 columns and
    // no line end.
    static int writeRow(int fd, bool utf8, const ScreenGrid::Row& row, bool continues = false);
    // The bytes writeRow writes, into out (maxRowBytes); their count.
    static constexpr size_t maxRowBytes = ScreenGrid::columns * 3 + 1;
    static size_t formatRow(bool utf8, const ScreenGrid::Row& row, bool continues, char* out);

private:
    void emit(std::string_view bytes) { out_.append(bytes); }
    void flushOut();
    void note(int error);
    void setAttributeFor(uint8_t attribute);
    void appendGlyph(uint8_t byte);
    std::string restoreString() const;

    ScreenOutputOptions options_;
    TerminalStrings strings_;
    ScreenGrid grid_;
    int errno_ = 0;
    bool colourWritten_ = false;
    bool boldWritten_ = false;
    bool cursorHidden_ = false;
    bool keypadOn_ = false;
    int lastAttribute_ = -1;
    std::string out_;
    // Redirected output: final rows not yet written. The length is read by
    // the fatal-signal path.
    std::array<char, 8192> scrolled_{};
    volatile sig_atomic_t scrolledLength_ = 0;
};

}  // namespace vellox::platform
