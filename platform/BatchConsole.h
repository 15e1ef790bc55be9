// The console of a batch run on a POSIX host.
//
// Output. The console keeps its own model of the 80 x 25 screen (ScreenGrid)
// and its own cursor; the terminal is never asked where its cursor is.
//   - To a terminal, text is written as it comes, with ANSI colours (the 16
//     PC colours mapped to the ANSI ones: PC 1 blue is ANSI 4, PC 4 red is
//     ANSI 1, PC 6 brown is ANSI 3 yellow, 8 to 15 the bright forms; light
//     grey and black, the normal pair, are the terminal's defaults), the
//     cursor moved relative to where the model has it, and the screen cleared
//     and the cursor hidden and shown with the usual sequences. On a
//     monochrome display no colour sequence is written.
//   - To anything else (cron, a pipe, a file) no escape sequence is ever
//     written. The output is what a terminal would finally have shown: a row
//     is written when it scrolls off the top of the model, and the rows still
//     on the screen (up to the last written row) when the console finishes
//     (finish(), the destructor, or the end of the process). A line that a
//     later write overwrote, such as a conference line with nothing under it
//     or the spinning progress mark, never appears. Rows are written without
//     trailing spaces and end with "\n".
//   - In a UTF-8 locale every CP437 byte is written as the UTF-8 form of its
//     glyph (control bytes from data too); otherwise line drawing becomes
//     + - | and every other byte that is not printable ASCII becomes '?'.
//
// Keyboard. When standard input is a terminal it is put in non-canonical
// mode without echo and with ISIG off, so that Ctrl-C arrives as the
// character 3 where the program polls, and the mode is restored at finish,
// at the end of the process and by restoreTerminal(). The common escape
// sequences of the cursor keys, Home/End, PgUp/PgDn, Insert/Del, F1 to F10
// and Shift-Tab are read as 0 and the PC scan code; Backspace (127) reads as
// 8; typed UTF-8 characters read as their CP437 bytes. When standard input is
// not a terminal (or the run is in the background of its terminal) no key
// ever comes from it, and a blocking read returns the stop character 3 at
// once instead of waiting forever.
//
// Stop requests. SIGINT, SIGTERM and SIGHUP are caught and read as the
// character 3 at the next keyPressed()/readKey(), so that a stopped nightly
// run ends through the program's own Ctrl-C path. SIGPIPE is ignored: a
// closed pipe must not kill a run in the middle of changing a database (the
// output is then dropped).
//
// One console at a time handles the process's signals and its end.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/Console.h"
#include "platform/ScreenGrid.h"

namespace vellox::platform {

struct BatchConsoleOptions {
    int outputFd = 1;
    int inputFd = 0;
    // Left unset: found out from the descriptors, the locale and the
    // environment.
    std::optional<bool> outputIsTerminal;
    std::optional<bool> inputIsTerminal;
    std::optional<bool> utf8;
    std::optional<bool> monochrome;
    // Catch SIGINT/SIGTERM/SIGHUP, ignore SIGPIPE, and restore the terminal
    // on a fatal signal that nobody else handles.
    bool handleSignals = true;
    // Finish the console when the process ends through exit().
    bool finishAtExit = true;
};

class BatchConsole : public Console {
public:
    explicit BatchConsole(BatchConsoleOptions options = {});
    ~BatchConsole() override;
    BatchConsole(const BatchConsole&) = delete;
    BatchConsole& operator=(const BatchConsole&) = delete;

    void setForeground(int colour) override { grid_.setForeground(colour); }
    void setBackground(int colour) override { grid_.setBackground(colour); }
    void normalAttribute() override { grid_.normalAttribute(); }
    void write(std::string_view cp437) override;
    void newLine() override;
    void gotoXY(int column, int row) override;
    int whereX() override { return grid_.x(); }
    int whereY() override { return grid_.y(); }
    void clearScreen() override;
    void hideCursor() override;
    void setCursorShape(int firstLine, int lastLine) override;
    bool keyPressed() override;
    int readKey() override;
    bool hasKeyboard() override { return inputTerminal_ && !inputClosed_; }
    void errorLine(std::string_view cp437) override;
    // 101 (a disk write error) once a write to standard output has failed,
    // 0 while every write went through. finish() reports the failure in one
    // line on standard error.
    uint16_t outputError() const { return outputErrno_ != 0 ? 101 : 0; }
    // Line output only: the full screen is drawn by the terminal console.
    std::string enterFullScreen() override { return "The setup editor needs a full-screen terminal."; }
    void leaveFullScreen() override {}
    bool isMonochrome() override { return monochrome_; }
    void flush() override;

    // Ends the output: on a terminal the colours are reset, the cursor is
    // shown and a begun line is ended; otherwise the rows still on the
    // screen are written (and the model is cleared, so that nothing is
    // written twice). The keyboard mode is restored. Safe to call again.
    void finish();

    // Gives the terminal back as the run found it (keyboard mode, colours,
    // cursor) and writes out the rows of a redirected screen, using only
    // async-signal-safe calls: for the fatal-signal path of the program.
    static void restoreTerminal();

    bool writesToTerminal() const { return outputTerminal_; }
    bool usesUtf8() const { return utf8_; }

private:
    void emit(std::string_view bytes) { out_.append(bytes); }
    void flushOut();
    void noteOutput(int error);
    void setAttributeFor(uint8_t attribute);
    void appendGlyph(uint8_t byte);
    void readAvailable();
    bool waitForInput(int milliseconds);
    void decode();
    void enterKeyboardMode();
    void installSignalHandlers();
    void removeSignalHandlers();
    static void atExit();

    BatchConsoleOptions options_;
    ScreenGrid grid_;
    bool outputTerminal_ = false;
    bool inputTerminal_ = false;
    bool utf8_ = false;
    int outputErrno_ = 0;  // the first failed write to standard output
    bool outputErrorReported_ = false;
    bool monochrome_ = false;
    bool colourWritten_ = false;
    bool cursorHidden_ = false;
    bool inputClosed_ = false;
    bool signalsInstalled_ = false;
    int lastAttribute_ = -1;
    std::string out_;
    std::string in_;
    std::deque<int> keys_;
};

// The monochrome rule: NO_COLOR set to a non-empty value, TERM unset, empty
// or "dumb", or a terminal of fewer than 8 colours (colours -1: unknown to
// terminfo, taken as monochrome).
bool monochromeDisplay(const char* noColor, const char* term, int colours);
// The rule applied to this process's environment and terminfo.
bool detectMonochromeDisplay();
// True when the locale of the environment (LC_ALL, LC_CTYPE, LANG) uses UTF-8.
bool localeUsesUtf8();

}  // namespace vellox::platform
