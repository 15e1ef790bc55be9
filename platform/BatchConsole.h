// The console of a batch run on a POSIX host: line output on standard
// output, keys from standard input.
//
// It is made of three parts: the terminal session (keyboard mode, stop
// signals, restore; TerminalSession.h), the line output of the screen
// (ScreenOutput.h) and the key decoder (KeyDecoder.h), the latter two using
// the strings of the terminal's description (Terminal.h).
//
// Keyboard. When standard input is a terminal it is in the session's
// keyboard mode, and when standard output is the terminal too, keypad-
// transmit mode is on, so that the keys send the strings the description
// gives for them. When standard input is not a terminal (or the run is in
// the background of its terminal) no key ever comes from it, and a blocking
// read returns the stop character 3 at once instead of waiting forever. When
// input ends (a hang-up) every later read is the stop character too.
//
// Stop requests. SIGINT, SIGTERM and SIGHUP read as the character 3 at the
// next keyPressed()/readKey(), so that a stopped nightly run ends through the
// program's own Ctrl-C path.
//
// One console at a time handles the process's signals and its end.
#pragma once

#include <optional>
#include <string>

#include "platform/Console.h"
#include "platform/KeyDecoder.h"
#include "platform/ScreenOutput.h"
#include "platform/TerminalSession.h"

namespace vellox::platform {

struct BatchConsoleOptions {
    int outputFd = 1;
    int inputFd = 0;
    // Left unset: found out from the descriptors, the locale and the
    // environment ($TERM for the terminal type).
    std::optional<bool> outputIsTerminal;
    std::optional<bool> inputIsTerminal;
    std::optional<bool> utf8;
    std::optional<bool> monochrome;
    std::optional<std::string> terminalType;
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

    void setForeground(int colour) override { output_.grid().setForeground(colour); }
    void setBackground(int colour) override { output_.grid().setBackground(colour); }
    void normalAttribute() override { output_.grid().normalAttribute(); }
    void write(std::string_view cp437) override { output_.write(cp437); }
    void newLine() override { output_.newLine(); }
    void gotoXY(int column, int row) override { output_.gotoXY(column, row); }
    int whereX() override { return output_.grid().x(); }
    int whereY() override { return output_.grid().y(); }
    void clearScreen() override { output_.clearScreen(); }
    void hideCursor() override { output_.hideCursor(); }
    // A terminal keeps its own cursor shape; showing the cursor is what the
    // restore amounts to.
    void setCursorShape(int, int) override { output_.showCursor(); }
    bool keyPressed() override;
    int readKey() override;
    bool hasKeyboard() override { return session_.keyboard() && !inputClosed_; }
    int stopSignal() override { return TerminalSession::stopSignal(); }
    void errorLine(std::string_view cp437) override;
    // 101 (a disk write error) once a write to standard output has failed,
    // 0 while every write went through. finish() reports the failure in one
    // line on standard error.
    uint16_t outputError() const { return output_.error() != 0 ? 101 : 0; }
    // Line output only: the full screen is drawn by the terminal console
    // (HostConsole switches to it).
    std::string enterFullScreen() override { return "The setup editor needs a full-screen terminal."; }
    void leaveFullScreen() override {}
    bool isMonochrome() override { return monochrome_; }
    void flush() override { output_.flush(); }

    // Ends the output (ScreenOutput::finish) and restores the keyboard mode.
    // Safe to call again.
    void finish();

    // Hands the terminal to another owner (the full-screen console): the
    // output is flushed, keypad-transmit mode left and the keyboard mode
    // suspended. resume() takes it back.
    void suspend();
    void resume();

    // Gives the terminal back as the run found it (keyboard mode, colours,
    // cursor, and the full screen if it is on) and writes out the rows of a
    // redirected screen, using only async-signal-safe calls: for the
    // fatal-signal path of the program.
    static void restoreTerminal();

    bool writesToTerminal() const { return output_.terminal(); }
    bool readsTerminal() const { return session_.keyboard(); }
    bool usesUtf8() const { return utf8_; }
    int inputFd() const { return options_.inputFd; }
    int outputFd() const { return options_.outputFd; }
    const TerminalStrings& strings() const { return output_.strings(); }
    // The model of the line output's screen: what is on it, its colours.
    const ScreenGrid& screen() const { return output_.grid(); }
    const std::string& terminalType() const { return terminalType_; }

private:
    void readAvailable();
    bool waitForInput(int milliseconds);
    void decode();
    static void atExit();

    BatchConsoleOptions options_;
    std::string terminalType_;
    bool utf8_ = false;
    bool monochrome_ = false;
    TerminalSession session_;
    ScreenOutput output_;
    KeyDecoder decoder_;
    bool outputErrorReported_ = false;
    bool inputClosed_ = false;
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
