/*
 * Puts the input terminal into a key-at-a-time mode, turns stop signals into flags that the
 * program polls, and undoes its terminal changes at the end or on a fatal signal. The state sits
 * in file-level variables because a signal handler gets no object, and the static methods read and
 * write that same state. The first session to be constructed installs the handlers and its
 * destructor removes them. Each value a handler depends on is stored before the flag or length
 * that announces it.
 */
#include "platform/TerminalSession.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace vellox::platform {

namespace {

// ---- process-wide state reached from signal handlers (see the header).
volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t hangupFlag = 0;
volatile sig_atomic_t lastStopSignal = 0;
int wakeRead = -1;  // self-pipe: a caught signal wakes a blocked key read
int wakeWrite = -1;
const TerminalSession* ownerSession = nullptr;
void (*fatalRestore)() = nullptr;

struct termios savedMode;
// Nonzero while savedMode and modeFd are valid; both are filled before it is set, since a fatal
// signal may come in between.
volatile sig_atomic_t modeSaved = 0;
int modeFd = -1;

struct RestoreBytes {
    char bytes[512];
    volatile sig_atomic_t length = 0;
    volatile sig_atomic_t fd = -1;

    // The length is 0 while the bytes change and is set last, so a handler interrupting the copy
    // writes nothing instead of a mixture. At most 512 bytes are kept: of 600 given, the last 88
    // are dropped.
    void set(int to, std::string_view s) {
        length = 0;
        const size_t n = s.size() < sizeof bytes ? s.size() : sizeof bytes;
        if (n > 0) std::memcpy(bytes, s.data(), n);
        fd = to;
        length = static_cast<sig_atomic_t>(n);
    }
    // Clears the length before writing, so a second call, even from a signal arriving during the
    // write, does not send the bytes again.
    void writeOnce() {
        const sig_atomic_t n = length;
        length = 0;
        if (n > 0 && fd >= 0) writeAllBytes(fd, bytes, static_cast<size_t>(n));
    }
};
RestoreBytes lineRestore;
RestoreBytes fullScreenRestore;

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousStop[3];
struct sigaction previousPipe;
struct sigaction previousFatal[5];
bool fatalInstalled[5] = {};

void onStopSignal(int signal) {
    // The write below may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    stopFlag = 1;
    lastStopSignal = signal;
    if (signal == SIGHUP || signal == SIGTERM) hangupFlag = 1;
    if (wakeWrite >= 0) {
        char c = 1;
        (void)!::write(wakeWrite, &c, 1);
    }
    errno = saved;
}

void onFatalSignal(int signal) {
    if (fatalRestore != nullptr) {
        fatalRestore();
    } else {
        TerminalSession::restoreTerminal();
    }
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

}  // namespace

// A short write moves on by what was taken: if 4 of 10 bytes go out, the next call offers the
// remaining 6.
int writeAllBytes(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits up to a second for room and then tries again whatever poll reports; the number
            // of retries has no limit.
            struct pollfd p {fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        // A write that returns 0 sets no errno, so it is reported as a full disk.
        return n < 0 ? errno : ENOSPC;
    }
    return 0;
}

bool isTerminalFd(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

TerminalSession::TerminalSession(Options options) : options_(options) {
    if (ownerSession == nullptr) {
        ownerSession = this;
        owner_ = true;
        fatalRestore = options_.fatalRestore;
        if (options_.handleSignals) installSignalHandlers();
    }
    if (options_.inputIsTerminal) enterKeyboardMode();
}

TerminalSession::~TerminalSession() {
    // The mode goes back while the fatal handlers are still installed, so a fault before this
    // point still restores the terminal.
    restoreKeyboardMode();
    if (owner_) {
        if (signalsInstalled_) removeSignalHandlers();
        lineRestore.length = 0;
        fullScreenRestore.length = 0;
        fatalRestore = nullptr;
        ownerSession = nullptr;
    }
}

void TerminalSession::enterKeyboardMode() {
    // A run started in the background of an interactive shell would be
    // stopped (SIGTTOU, SIGTTIN) by touching its terminal; it reads no keys.
    const pid_t foreground = ::tcgetpgrp(options_.inputFd);
    // A failing tcgetpgrp (-1) does not count as background; tcgetattr then decides whether the
    // descriptor is usable.
    if (foreground >= 0 && foreground != ::getpgrp()) return;
    struct termios mode;
    if (::tcgetattr(options_.inputFd, &mode) != 0) return;
    keyboard_ = true;
    // A mode saved earlier is kept, because the terminal may already be in the changed mode by
    // now.
    if (!modeSaved) {
        savedMode = mode;
        modeFd = options_.inputFd;
        modeSaved = 1;
    }
    resumeKeyboardMode();
}

void TerminalSession::resumeKeyboardMode() {
    if (!keyboard_ || !modeSaved || modeFd != options_.inputFd) return;
    struct termios mode = savedMode;
    // Starts from the saved mode each time, so settings left by another user of the terminal do
    // not carry over. With ICRNL off Enter arrives as 13, with IXON off Ctrl-S and Ctrl-Q arrive
    // as keys, and with ISTRIP off bytes above 127 keep their top bit.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    // A read blocks until at least one byte is there, with no timeout.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(options_.inputFd, TCSANOW, &mode);
}

void TerminalSession::suspendKeyboardMode() {
    if (keyboard_ && modeSaved && modeFd == options_.inputFd) ::tcsetattr(modeFd, TCSANOW, &savedMode);
}

void TerminalSession::restoreKeyboardMode() {
    if (keyboard_ && modeSaved && modeFd == options_.inputFd) {
        ::tcsetattr(modeFd, TCSANOW, &savedMode);
        modeSaved = 0;
    }
}

void TerminalSession::installSignalHandlers() {
    // The pipe outlives the session and is reused by the next owner. Being non-blocking, a full
    // pipe cannot hang the handler, and drainWakePipe() ends once the pipe is empty.
    if (wakeRead < 0) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // An interrupted read is restarted instead of failing with EINTR, so the flag alone would not
    // end a blocked read; the byte in the pipe does.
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
    // SA_NODEFER leaves the signal unblocked inside its handler, so the raise there takes effect
    // at once.
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&fatal.sa_mask);
    for (size_t i = 0; i < 5; ++i) {
        struct sigaction current {};
        ::sigaction(fatalSignals[i], nullptr, &current);
        // sa_handler is meaningful only without SA_SIGINFO, hence the flag test first.
        fatalInstalled[i] = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
        if (fatalInstalled[i]) ::sigaction(fatalSignals[i], &fatal, &previousFatal[i]);
    }
    signalsInstalled_ = true;
}

void TerminalSession::removeSignalHandlers() {
    for (size_t i = 0; i < 3; ++i) ::sigaction(stopSignals[i], &previousStop[i], nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    for (size_t i = 0; i < 5; ++i) {
        if (!fatalInstalled[i]) continue;
        struct sigaction current {};
        ::sigaction(fatalSignals[i], nullptr, &current);
        // A handler that someone else installed in the meantime stays in place.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == onFatalSignal)
            ::sigaction(fatalSignals[i], &previousFatal[i], nullptr);
        fatalInstalled[i] = false;
    }
    // Cleared after the handlers are gone, so a late signal cannot set them again for the next
    // session.
    stopFlag = 0;
    hangupFlag = 0;
    lastStopSignal = 0;
    drainWakePipe();
    signalsInstalled_ = false;
}

bool TerminalSession::stopRequested() { return stopFlag != 0; }
void TerminalSession::requestStop() { stopFlag = 1; }
// Leaves hangupFlag and lastStopSignal alone, so the cause can still be asked for after the stop
// is taken.
void TerminalSession::takeStop() {
    stopFlag = 0;
    drainWakePipe();
}
bool TerminalSession::hungUp() { return hangupFlag != 0; }
int TerminalSession::stopSignal() { return lastStopSignal; }
int TerminalSession::wakeFd() { return wakeRead; }

void TerminalSession::setLineRestore(int fd, std::string_view bytes) { lineRestore.set(fd, bytes); }
void TerminalSession::setFullScreenRestore(int fd, std::string_view bytes) { fullScreenRestore.set(fd, bytes); }

void TerminalSession::restoreFullScreen() { fullScreenRestore.writeOnce(); }

// The full screen is left first, so that the line bytes act on the screen that remains. Each part
// disarms itself, which makes a repeated call harmless.
void TerminalSession::restoreTerminal() {
    fullScreenRestore.writeOnce();
    if (modeSaved) {
        ::tcsetattr(modeFd, TCSANOW, &savedMode);
        modeSaved = 0;
    }
    lineRestore.writeOnce();
}

}  // namespace vellox::platform
