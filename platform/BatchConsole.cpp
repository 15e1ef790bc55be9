#include "platform/BatchConsole.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/Cp437.h"
#include "platform/Terminfo.h"

namespace vellox::platform {

namespace {

// ---- process-wide state reached from signal handlers and the exit hook.
// A process has one keyboard and one set of signal dispositions, so this is
// kept once, for the one console that handles them.
volatile sig_atomic_t stopRequested = 0;
int wakeRead = -1;   // self-pipe: a caught signal wakes a blocked key read
int wakeWrite = -1;
BatchConsole* activeConsole = nullptr;

struct termios savedMode;
volatile sig_atomic_t modeSaved = 0;
int modeFd = -1;

// What restoreTerminal() needs of the active console, kept as plain values.
volatile sig_atomic_t terminalOutFd = -1;  // output terminal that got sequences
volatile sig_atomic_t redirectedOutFd = -1;
volatile sig_atomic_t redirectedUtf8 = 0;
volatile sig_atomic_t redirectedDumped = 0;
const ScreenGrid* redirectedGrid = nullptr;

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousStop[3];
struct sigaction previousPipe;
struct sigaction previousFatal[5];
bool fatalInstalled[5] = {};
bool exitHookRegistered = false;

// PC colour number 0 to 7 to its ANSI colour number.
constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Writes everything, retrying interruptions and waiting on a full
// non-blocking descriptor; gives up on other errors (a full disk, a closed
// pipe) and returns their errno, 0 when everything was written.
int writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p {fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        return n < 0 ? errno : ENOSPC;
    }
    return 0;
}

// One row, trimmed, in UTF-8 or ASCII, with "\n": no allocation, so that it
// can run from a signal handler too.
int writeRow(int fd, bool utf8, const ScreenGrid::Row& row) {
    char buffer[ScreenGrid::columns * 3 + 1];
    size_t end = ScreenGrid::columns;
    while (end > 0 && row[end - 1].character == ' ') --end;
    size_t n = 0;
    for (size_t i = 0; i < end; ++i) {
        uint8_t b = row[i].character;
        if (utf8) {
            const Utf8Glyph& g = cp437Utf8(b);
            for (uint8_t k = 0; k < g.length; ++k) buffer[n++] = g.bytes[k];
        } else {
            buffer[n++] = cp437Ascii(b);
        }
    }
    buffer[n++] = '\n';
    return writeAll(fd, buffer, n);
}

// The first errno of a failed row, 0 when every row was written.
int writeScreen(int fd, bool utf8, const ScreenGrid& grid) {
    int failure = 0;
    int last = grid.lastWrittenRow();
    for (int r = 1; r <= last; ++r) {
        const int rc = writeRow(fd, utf8, grid.row(r));
        if (failure == 0) failure = rc;
    }
    return failure;
}

void onStopSignal(int) {
    int saved = errno;
    stopRequested = 1;
    if (wakeWrite >= 0) {
        char c = 1;
        (void)!::write(wakeWrite, &c, 1);
    }
    errno = saved;
}

void onFatalSignal(int signal) {
    BatchConsole::restoreTerminal();
    // The disposition was reset on entry (SA_RESETHAND); the signal now takes
    // its default course.
    ::raise(signal);
}

void drainWakePipe() {
    if (wakeRead < 0) return;
    char buffer[64];
    while (::read(wakeRead, buffer, sizeof buffer) > 0) {
    }
}

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

std::string csi(int n, char final) { return "\x1b[" + std::to_string(n) + final; }

// Scan code of "ESC [ n ~".
int tildeKey(int n) {
    switch (n) {
        case 1: case 7: return scan::home;
        case 2: return scan::insert;
        case 3: return scan::del;
        case 4: case 8: return scan::end;
        case 5: return scan::pageUp;
        case 6: return scan::pageDown;
        case 11: return scan::f1;
        case 12: return scan::f2;
        case 13: return scan::f3;
        case 14: return scan::f4;
        case 15: return scan::f5;
        case 17: return scan::f6;
        case 18: return scan::f7;
        case 19: return scan::f8;
        case 20: return scan::f9;
        case 21: return scan::f10;
        default: return -1;
    }
}

// Scan code of the final letter of "ESC [ ... x" or "ESC O x".
int letterKey(char final) {
    switch (final) {
        case 'A': return scan::up;
        case 'B': return scan::down;
        case 'C': return scan::right;
        case 'D': return scan::left;
        case 'H': return scan::home;
        case 'F': return scan::end;
        case 'Z': return scan::shiftTab;
        case 'P': return scan::f1;
        case 'Q': return scan::f2;
        case 'R': return scan::f3;
        case 'S': return scan::f4;
        default: return -1;
    }
}

// How many bytes the escape sequence at the start of s takes: 0 when it is
// not complete yet. scanCode gets the key (-1: a sequence of no known key).
size_t parseEscape(std::string_view s, int& scanCode) {
    scanCode = -1;
    if (s.size() < 2) return 0;
    char kind = s[1];
    if (kind == 'O') {  // SS3: application cursor keys and F1 to F4
        if (s.size() < 3) return 0;
        scanCode = letterKey(s[2]);
        return 3;
    }
    if (kind != '[') return 1;  // ESC then another key: ESC alone
    if (s.size() >= 3 && s[2] == '[') {  // Linux console F1 to F5: ESC [ [ A..E
        if (s.size() < 4) return 0;
        if (s[3] >= 'A' && s[3] <= 'E') scanCode = scan::f1 + (s[3] - 'A');
        return 4;
    }
    size_t i = 2;
    int first = -1;
    int value = -1;
    while (i < s.size()) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 1000) value = 1000;
        } else if (c == ';') {
            if (first < 0) first = value;
            value = -1;
        } else if (c >= 0x40 && c <= 0x7E) {
            if (first < 0) first = value;
            scanCode = c == '~' ? tildeKey(first) : letterKey(c);
            return i + 1;
        } else if (c < 0x20 || c > 0x3F) {
            return i;  // not a sequence after all: drop what was read of it
        }
        ++i;
    }
    return 0;
}

size_t utf8Length(uint8_t lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 0;
    if (lead >= 0xC2) return 2;
    return 0;
}

}  // namespace

// ----------------------------------------------------------------- helpers

bool monochromeDisplay(const char* noColor, const char* term, int colours) {
    if (noColor != nullptr && *noColor != '\0') return true;
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return true;
    return colours < 8;
}

bool detectMonochromeDisplay() {
    const char* term = std::getenv("TERM");
    return monochromeDisplay(std::getenv("NO_COLOR"), term, terminalColours(term));
}

bool localeUsesUtf8() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

// ------------------------------------------------------------ construction

BatchConsole::BatchConsole(BatchConsoleOptions options) : options_(options) {
    outputTerminal_ = options_.outputIsTerminal.value_or(isTerminal(options_.outputFd));
    inputTerminal_ = options_.inputIsTerminal.value_or(isTerminal(options_.inputFd));
    utf8_ = options_.utf8.value_or(localeUsesUtf8());
    monochrome_ = options_.monochrome.value_or(detectMonochromeDisplay());

    if (!outputTerminal_) {
        int fd = options_.outputFd;
        bool utf8 = utf8_;
        grid_.setScrollListener([this, fd, utf8](const ScreenGrid::Row& row) { noteOutput(writeRow(fd, utf8, row)); });
    }
    if (activeConsole == nullptr) {
        activeConsole = this;
        if (outputTerminal_) {
            terminalOutFd = options_.outputFd;
        } else {
            redirectedGrid = &grid_;
            redirectedUtf8 = utf8_;
            redirectedDumped = 0;
            redirectedOutFd = options_.outputFd;
        }
        if (options_.handleSignals) installSignalHandlers();
        if (options_.finishAtExit && !exitHookRegistered) {
            std::atexit(&BatchConsole::atExit);
            exitHookRegistered = true;
        }
    }
    if (inputTerminal_) enterKeyboardMode();
}

BatchConsole::~BatchConsole() {
    finish();
    if (activeConsole == this) {
        if (signalsInstalled_) removeSignalHandlers();
        terminalOutFd = -1;
        redirectedOutFd = -1;
        redirectedGrid = nullptr;
        activeConsole = nullptr;
    }
}

void BatchConsole::enterKeyboardMode() {
    // A run started in the background of an interactive shell would be
    // stopped (SIGTTOU, SIGTTIN) by touching its terminal; it reads no keys.
    pid_t foreground = ::tcgetpgrp(options_.inputFd);
    if (foreground >= 0 && foreground != ::getpgrp()) {
        inputTerminal_ = false;
        return;
    }
    struct termios mode;
    if (::tcgetattr(options_.inputFd, &mode) != 0) {
        inputTerminal_ = false;
        return;
    }
    if (!modeSaved) {
        savedMode = mode;
        modeFd = options_.inputFd;
        modeSaved = 1;
    }
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(options_.inputFd, TCSANOW, &mode);
}

void BatchConsole::installSignalHandlers() {
    if (wakeRead < 0) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) ::sigaction(stopSignals[i], &action, &previousStop[i]);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);

    // Only where nobody handles the signal: the program's own fault handler
    // restores the terminal itself.
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&fatal.sa_mask);
    for (size_t i = 0; i < 5; ++i) {
        struct sigaction current {};
        ::sigaction(fatalSignals[i], nullptr, &current);
        fatalInstalled[i] = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
        if (fatalInstalled[i]) ::sigaction(fatalSignals[i], &fatal, &previousFatal[i]);
    }
    signalsInstalled_ = true;
}

void BatchConsole::removeSignalHandlers() {
    for (size_t i = 0; i < 3; ++i) ::sigaction(stopSignals[i], &previousStop[i], nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    for (size_t i = 0; i < 5; ++i) {
        if (!fatalInstalled[i]) continue;
        struct sigaction current {};
        ::sigaction(fatalSignals[i], nullptr, &current);
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == onFatalSignal)
            ::sigaction(fatalSignals[i], &previousFatal[i], nullptr);
        fatalInstalled[i] = false;
    }
    stopRequested = 0;
    drainWakePipe();
    signalsInstalled_ = false;
}

void BatchConsole::atExit() {
    if (activeConsole != nullptr) activeConsole->finish();
}

void BatchConsole::restoreTerminal() {
    if (modeSaved) {
        ::tcsetattr(modeFd, TCSANOW, &savedMode);
        modeSaved = 0;
    }
    if (terminalOutFd >= 0) {
        static const char reset[] = "\x1b[0m\x1b[?25h\r\n";
        writeAll(terminalOutFd, reset, sizeof reset - 1);
        terminalOutFd = -1;
    }
    if (redirectedOutFd >= 0 && redirectedGrid != nullptr && !redirectedDumped) {
        redirectedDumped = 1;
        writeScreen(redirectedOutFd, redirectedUtf8 != 0, *redirectedGrid);
    }
}

void BatchConsole::finish() {
    if (outputTerminal_) {
        if (colourWritten_) emit("\x1b[0m");
        if (cursorHidden_) emit("\x1b[?25h");
        if (grid_.x() > 1) {  // let the shell's prompt start on a line of its own
            emit("\r\n");
            grid_.newLine();
        }
        colourWritten_ = false;
        cursorHidden_ = false;
        lastAttribute_ = -1;
        flushOut();
    } else {
        bool dumpedBySignalPath = activeConsole == this && redirectedDumped;
        if (!dumpedBySignalPath) noteOutput(writeScreen(options_.outputFd, utf8_, grid_));
        grid_.clear();
    }
    if (outputErrno_ != 0 && !outputErrorReported_) {
        outputErrorReported_ = true;
        errorLine(std::string("vellox: standard output could not be written: ") + std::strerror(outputErrno_));
    }
    if (inputTerminal_ && modeSaved && modeFd == options_.inputFd) {
        ::tcsetattr(modeFd, TCSANOW, &savedMode);
        modeSaved = 0;
    }
}

// ------------------------------------------------------------------ output

void BatchConsole::flushOut() {
    if (out_.empty()) return;
    noteOutput(writeAll(options_.outputFd, out_.data(), out_.size()));
    out_.clear();
}

void BatchConsole::noteOutput(int error) {
    if (outputErrno_ == 0) outputErrno_ = error;
}

void BatchConsole::errorLine(std::string_view cp437) {
    std::string line;
    for (char c : cp437) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (utf8_) {
            const Utf8Glyph& g = cp437Utf8(b);
            line.append(g.bytes, g.length);
        } else {
            line.push_back(cp437Ascii(b));
        }
    }
    line.push_back('\n');
    writeAll(2, line.data(), line.size());
}

void BatchConsole::setAttributeFor(uint8_t attribute) {
    if (monochrome_ || attribute == lastAttribute_) return;
    int fg = attribute & 0x0F;
    int bg = attribute >> 4;
    // Light grey on black, the PC's normal attribute, is the terminal's own
    // default pair, so that the run reads well on a light terminal too.
    int fgCode = fg == 7 ? 39 : fg < 8 ? 30 + ansiOfPc[fg] : 90 + ansiOfPc[fg - 8];
    int bgCode = bg == 0 ? 49 : bg < 8 ? 40 + ansiOfPc[bg] : 100 + ansiOfPc[bg - 8];
    emit("\x1b[" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m");
    lastAttribute_ = attribute;
    colourWritten_ = true;
}

void BatchConsole::appendGlyph(uint8_t byte) {
    if (utf8_) {
        const Utf8Glyph& g = cp437Utf8(byte);
        out_.append(g.bytes, g.length);
    } else {
        out_.push_back(cp437Ascii(byte));
    }
}

void BatchConsole::write(std::string_view cp437) {
    if (!outputTerminal_) {
        grid_.write(cp437);
        return;
    }
    for (char c : cp437) {
        uint8_t b = static_cast<uint8_t>(c);
        setAttributeFor(grid_.attribute());
        appendGlyph(b);
        bool lastColumn = grid_.x() == ScreenGrid::columns;
        grid_.put(b);
        // The model wraps at once; the terminal would wait for the next
        // character, so the wrap is made explicit to keep both in step.
        if (lastColumn) emit("\r\n");
    }
    flushOut();
}

void BatchConsole::newLine() {
    grid_.newLine();
    if (!outputTerminal_) return;
    emit("\r\n");
    flushOut();
}

void BatchConsole::gotoXY(int column, int row) {
    int oldRow = grid_.y();
    if (!grid_.gotoXY(column, row) || !outputTerminal_) return;
    // Relative moves: the model's rows need not be the terminal's rows (the
    // run starts wherever the shell left the cursor).
    if (row < oldRow) emit(csi(oldRow - row, 'A'));
    if (row > oldRow) emit(csi(row - oldRow, 'B'));
    emit("\r");
    if (column > 1) emit(csi(column - 1, 'C'));
    flushOut();
}

void BatchConsole::clearScreen() {
    grid_.clear();
    if (!outputTerminal_) return;
    setAttributeFor(grid_.attribute());  // the terminal clears in the current background
    emit("\x1b[2J\x1b[H");
    flushOut();
}

void BatchConsole::hideCursor() {
    if (!outputTerminal_) return;
    emit("\x1b[?25l");
    cursorHidden_ = true;
    flushOut();
}

void BatchConsole::setCursorShape(int, int) {
    // A terminal keeps its own cursor shape; showing the cursor is what the
    // restore amounts to.
    if (!outputTerminal_) return;
    emit("\x1b[?25h");
    cursorHidden_ = false;
    flushOut();
}

void BatchConsole::flush() {
    // Redirected rows are written when they scroll off and at finish; the
    // rest of the screen may still be overwritten.
    if (outputTerminal_) flushOut();
}

// ---------------------------------------------------------------- keyboard

void BatchConsole::readAvailable() {
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(options_.inputFd, buffer, sizeof buffer);
        if (n > 0) {
            in_.append(buffer, static_cast<size_t>(n));
            struct pollfd p {options_.inputFd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The terminal is gone (hang-up): nobody is left to answer, which
            // reads as a stop request.
            inputClosed_ = true;
            stopRequested = 1;
        }
        return;
    }
}

bool BatchConsole::waitForInput(int milliseconds) {
    struct pollfd p {options_.inputFd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        readAvailable();
        return true;
    }
}

void BatchConsole::decode() {
    // A sequence or character split over reads is completed by a short wait
    // for its remaining bytes; a lone ESC is the Escape key.
    constexpr int completionWait = 30;
    size_t guard = 0;
    while (!in_.empty() && ++guard < 10000) {
        uint8_t b = static_cast<uint8_t>(in_[0]);
        if (b == 0x1B) {
            int scanCode = -1;
            size_t used = parseEscape(in_, scanCode);
            if (used == 0 && !inputClosed_ && waitForInput(completionWait)) continue;
            if (used == 0) used = in_.size() == 1 ? 1 : in_.size();
            if (used == 1) {
                keys_.push_back(key::escape);
            } else if (scanCode >= 0) {
                keys_.push_back(0);
                keys_.push_back(scanCode);
            }
            in_.erase(0, used);
            continue;
        }
        if (b >= 0x80 && utf8_) {
            size_t length = utf8Length(b);
            if (length == 0) {
                in_.erase(0, 1);
                keys_.push_back('?');
                continue;
            }
            if (in_.size() < length && !inputClosed_ && waitForInput(completionWait)) continue;
            if (in_.size() < length) {
                in_.clear();
                keys_.push_back('?');
                continue;
            }
            char32_t cp = b & (0xFF >> (length + 1));
            bool valid = true;
            for (size_t i = 1; i < length; ++i) {
                uint8_t c = static_cast<uint8_t>(in_[i]);
                valid = valid && (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3F);
            }
            int byte = valid ? unicodeToCp437(cp) : -1;
            keys_.push_back(byte >= 0 ? byte : '?');
            in_.erase(0, length);
            continue;
        }
        in_.erase(0, 1);
        if (b == 0) {  // Ctrl-@ reads as 0 and 3 on the PC
            keys_.push_back(0);
            keys_.push_back(3);
        } else if (b == 127) {
            keys_.push_back(key::backspace);
        } else if (b == '\n') {
            keys_.push_back(key::enter);
        } else {
            keys_.push_back(b);
        }
    }
}

bool BatchConsole::keyPressed() {
    flushOut();
    if (stopRequested || !keys_.empty()) return true;
    if (inputTerminal_ && !inputClosed_) {
        struct pollfd p {options_.inputFd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
            readAvailable();
            decode();
        }
    }
    return stopRequested || !keys_.empty();
}

int BatchConsole::readKey() {
    flushOut();
    for (;;) {
        if (stopRequested) {
            stopRequested = 0;
            drainWakePipe();
            return key::ctrlC;
        }
        if (!keys_.empty()) {
            int code = keys_.front();
            keys_.pop_front();
            return code;
        }
        // No keyboard: a read that nobody can ever answer reads as a stop.
        if (!inputTerminal_ || inputClosed_) return key::ctrlC;
        struct pollfd p[2] = {{options_.inputFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        int n = ::poll(p, wakeRead >= 0 ? 2 : 1, -1);
        if (n < 0) continue;  // interrupted: look at the stop flag again
        if (wakeRead >= 0 && (p[1].revents & POLLIN)) drainWakePipe();
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            readAvailable();
            decode();
        }
    }
}

}  // namespace vellox::platform
