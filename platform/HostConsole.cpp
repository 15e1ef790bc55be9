/*
 * Switches one console between line output and a full screen, with the calls going to whichever is
 * active. The line console is suspended before curses starts and resumed after it ends or fails to
 * start, so the two don't hold the terminal together. A hang-up overrides the keyboard calls in
 * both modes.
 */
#include "platform/HostConsole.h"

namespace vellox::platform {

HostConsole::HostConsole(BatchConsoleOptions options) : line_(std::move(options)) {}

HostConsole::~HostConsole() { leaveFullScreen(); }

std::string HostConsole::enterFullScreen() {
    if (inFullScreen()) return {};
    if (!line_.readsTerminal())
        return isTerminalFd(line_.inputFd()) ? "The setup editor cannot run in the background of its terminal."
                                             : "The setup editor needs a terminal: standard input is not a terminal.";
    if (!line_.writesToTerminal()) return "The setup editor needs a terminal: standard output is not a terminal.";
    // Built on the first entry and kept, so later entries reuse the same options.
    if (screen_ == nullptr) {
        CursesConsoleOptions o;
        o.inputFd = line_.inputFd();
        o.outputFd = line_.outputFd();
        o.terminalType = line_.terminalType();
        o.utf8 = line_.usesUtf8();
        o.monochrome = line_.isMonochrome();
        screen_ = std::make_unique<CursesConsole>(o);
    }
    // Asked before suspend, so a refusal here leaves the line console untouched.
    std::string reason = screen_->refusal();
    if (!reason.empty()) return reason;
    line_.suspend();
    reason = screen_->enterFullScreen();
    if (!reason.empty()) {
        line_.resume();
        return reason;
    }
    screen_->setForeground(line_.screen().foreground());
    screen_->setBackground(line_.screen().background());
    return {};
}

void HostConsole::leaveFullScreen() {
    if (!inFullScreen()) return;
    // Read while the full screen is still active, then handed to the line console once it has
    // resumed.
    const int foreground = screen_->grid().foreground();
    const int background = screen_->grid().background();
    screen_->leaveFullScreen();
    line_.resume();
    line_.setForeground(foreground);
    line_.setBackground(background);
}

void HostConsole::finish() {
    leaveFullScreen();
    line_.finish();
}

bool HostConsole::hasKeyboard() { return !TerminalSession::hungUp() && active().hasKeyboard(); }

// Reporting a key after a hang-up lets a loop that polls for one go on to readKey, which returns
// the stop character without waiting.
bool HostConsole::keyPressed() { return TerminalSession::hungUp() || active().keyPressed(); }

int HostConsole::readKey() {
    if (TerminalSession::hungUp()) {
        active().flush();
        return key::ctrlC;
    }
    return active().readKey();
}

}  // namespace vellox::platform
