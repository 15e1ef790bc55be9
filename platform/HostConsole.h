// The console of the program on the host: line output through the batch
// console, and the full screen of the setup editor through the curses
// console once enterFullScreen() has succeeded.
//
// Entering the full screen needs standard input and output to be the
// terminal (and the batch console to read it: a run in the background
// does not), a terminal type that can move its cursor, and a window of at
// least 80 x 25; otherwise it refuses with the reason and nothing on the
// terminal changes. While the full screen runs, the batch console's
// keyboard mode and keypad-transmit mode are suspended; leaving ends curses,
// resumes them, and line output continues on the terminal's normal screen.
// The current colours go along both ways.
//
// A hang-up (SIGHUP, SIGTERM, or the end of input in full screen) holds for
// both modes: hasKeyboard() is false from then on and every read gives the
// stop character 3 at once.
#pragma once

#include <memory>

#include "platform/BatchConsole.h"
#include "platform/CursesConsole.h"

namespace vellox::platform {

class HostConsole : public Console {
public:
    explicit HostConsole(BatchConsoleOptions options = {});
    ~HostConsole() override;
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

    void setForeground(int colour) override { active().setForeground(colour); }
    void setBackground(int colour) override { active().setBackground(colour); }
    void normalAttribute() override { active().normalAttribute(); }
    void write(std::string_view cp437) override { active().write(cp437); }
    void newLine() override { active().newLine(); }
    void gotoXY(int column, int row) override { active().gotoXY(column, row); }
    int whereX() override { return active().whereX(); }
    int whereY() override { return active().whereY(); }
    void clearScreen() override { active().clearScreen(); }
    void hideCursor() override { active().hideCursor(); }
    void setCursorShape(int firstLine, int lastLine) override { active().setCursorShape(firstLine, lastLine); }
    bool keyPressed() override;
    int readKey() override;
    bool hasKeyboard() override;
    int stopSignal() override { return active().stopSignal(); }
    void errorLine(std::string_view cp437) override { active().errorLine(cp437); }
    std::string enterFullScreen() override;
    void leaveFullScreen() override;
    bool isMonochrome() override { return line_.isMonochrome(); }
    void flush() override { active().flush(); }

    bool inFullScreen() const { return screen_ != nullptr && screen_->active(); }
    BatchConsole& lineConsole() { return line_; }

    // Leaves the full screen and finishes the line output (see
    // BatchConsole::finish). Safe to call again.
    void finish();
    // See BatchConsole::outputError.
    uint16_t outputError() const { return line_.outputError(); }
    // For the program's fatal-signal path: see BatchConsole::restoreTerminal.
    static void restoreTerminal() { BatchConsole::restoreTerminal(); }

private:
    Console& active() { return inFullScreen() ? static_cast<Console&>(*screen_) : line_; }

    BatchConsole line_;
    std::unique_ptr<CursesConsole> screen_;
};

}  // namespace vellox::platform
