/*
 * Reads key codes from a descriptor and joins them with line output and the terminal's keyboard
 * mode over the life of a run. Bytes go from readAvailable() into the decoder, decode() settles
 * sequences that arrive in pieces, and keyPressed() and readKey() report the result, looking at
 * stop requests first. Both flush the output before they look for a key, so a prompt is visible by
 * then. The console whose session is the owner is kept in activeConsole, where the exit hook finds
 * it. suspend() and resume() bracket the time in which something else drives the terminal.
 */
#include "platform/BatchConsole.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/Cp437.h"

namespace vellox::platform {

namespace {

// The console that finishes at the end of the process (one at a time).
BatchConsole* activeConsole = nullptr;
// An atexit registration cannot be withdrawn, so the hook is registered once per process and looks
// up the console of the moment through activeConsole.
bool exitHookRegistered = false;

std::string terminalTypeOf(const BatchConsoleOptions& o) {
    if (o.terminalType) return *o.terminalType;
    const char* term = std::getenv("TERM");
    return term != nullptr ? term : "";
}

TerminalSession::Options sessionOptions(const BatchConsoleOptions& o) {
    TerminalSession::Options s;
    s.inputFd = o.inputFd;
    s.inputIsTerminal = o.inputIsTerminal.value_or(isTerminalFd(o.inputFd));
    s.handleSignals = o.handleSignals;
    s.fatalRestore = &BatchConsole::restoreTerminal;
    return s;
}

}  // namespace

// ----------------------------------------------------------------- helpers

namespace {
bool monochromeOf(const std::string& term) {
    return monochromeDisplay(std::getenv("NO_COLOR"), term.c_str(), TerminalStrings::load(term.c_str()).colours());
}
}  // namespace

bool monochromeDisplay(const char* noColor, const char* term, int colours) {
    if (noColor != nullptr && *noColor != '\0') return true;
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return true;
    return colours < 8;
}

bool detectMonochromeDisplay() {
    const char* term = std::getenv("TERM");
    return monochromeDisplay(std::getenv("NO_COLOR"), term, TerminalStrings::load(term).colours());
}

bool localeUsesUtf8() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    // Copied because the string returned by setlocale may be overwritten by the next call, which
    // follows at once.
    std::string saved = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    }
    // nl_langinfo answers for the locale in force, so the environment's locale was set just for
    // the question; the former one is put back here.
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

// ------------------------------------------------------------ construction

BatchConsole::BatchConsole(BatchConsoleOptions options)
    : options_(std::move(options)),
      terminalType_(terminalTypeOf(options_)),
      utf8_(options_.utf8.value_or(localeUsesUtf8())),
      monochrome_(options_.monochrome ? *options_.monochrome : monochromeOf(terminalType_)),
      session_(sessionOptions(options_)),
      output_(ScreenOutputOptions{options_.outputFd, options_.outputIsTerminal.value_or(isTerminalFd(options_.outputFd)),
                                  utf8_, monochrome_, session_.owner()},
              TerminalStrings::load(terminalType_.c_str())),
      decoder_(output_.strings().keys(), utf8_) {
    if (session_.owner()) {
        activeConsole = this;
        if (options_.finishAtExit && !exitHookRegistered) {
            std::atexit(&BatchConsole::atExit);
            exitHookRegistered = true;
        }
    }
    if (session_.keyboard()) output_.keypadTransmit(true);
}

BatchConsole::~BatchConsole() {
    finish();
    if (activeConsole == this) activeConsole = nullptr;
}

void BatchConsole::atExit() {
    if (activeConsole == nullptr) return;
    // The full screen is left first, because finish() may still write output and an error line.
    TerminalSession::restoreFullScreen();
    activeConsole->finish();
}

void BatchConsole::restoreTerminal() {
    TerminalSession::restoreTerminal();
    ScreenOutput::restoreAfterFatal();
}

void BatchConsole::finish() {
    // Ending the output comes before the error check, so that a failure in its last writes is
    // reported too. The flag keeps the report to one line when the destructor calls finish() again
    // after an earlier call.
    output_.finish();
    if (output_.error() != 0 && !outputErrorReported_) {
        outputErrorReported_ = true;
        errorLine(std::string("vellox: standard output could not be written: ") + std::strerror(output_.error()));
    }
    session_.restoreKeyboardMode();
}

void BatchConsole::suspend() {
    output_.keypadTransmit(false);
    output_.flush();
    output_.writeScrolledRows();
    session_.suspendKeyboardMode();
}

void BatchConsole::resume() {
    session_.resumeKeyboardMode();
    if (session_.keyboard()) output_.keypadTransmit(true);
}

void BatchConsole::errorLine(std::string_view cp437) {
    std::string line = utf8_ ? cp437ToUtf8(cp437) : cp437ToAsciiText(cp437);
    line.push_back('\n');
    // Goes straight to descriptor 2 and not through output_, so the message does not depend on an
    // output that may just have failed.
    writeAllBytes(2, line.data(), line.size());
}

// ---------------------------------------------------------------- keyboard

void BatchConsole::readAvailable() {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(options_.inputFd, buffer, sizeof buffer);
        if (n > 0) {
            decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)));
            // Asks without waiting whether more bytes are there, since another read on a blocking
            // descriptor could hang. With 300 bytes waiting, the first read takes up to 256 and
            // the loop goes round for the rest.
            struct pollfd p {options_.inputFd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The terminal is gone (hang-up): nobody is left to answer, which
            // reads as a stop request.
            inputClosed_ = true;
            TerminalSession::requestStop();
        }
        return;
    }
}

bool BatchConsole::waitForInput(int milliseconds) {
    struct pollfd p {options_.inputFd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        // A timeout (0) and a failed poll (negative) both count as no input; only an interrupted
        // poll is tried again, with the full wait.
        if (n <= 0) return false;
        readAvailable();
        return true;
    }
}

void BatchConsole::decode() {
    // A sequence or character split over reads is completed by a short wait
    // for its remaining bytes; what has not come by then is taken as it is
    // (a lone ESC is the Escape key).
    constexpr int completionWait = 30;
    decoder_.decode(false);
    while (decoder_.incomplete()) {
        // Each wait starts afresh, so pieces arriving 20 ms apart are still joined even if the
        // whole sequence takes longer than 30 ms.
        if (inputClosed_ || !waitForInput(completionWait)) {
            decoder_.decode(true);
            return;
        }
        decoder_.decode(false);
    }
}

bool BatchConsole::keyPressed() {
    output_.flush();
    // A stop request counts as a waiting key but is not taken here; it stays pending until
    // readKey() turns it into the character 3.
    if (TerminalSession::stopRequested() || decoder_.hasKey()) return true;
    if (session_.keyboard() && !inputClosed_) {
        struct pollfd p {options_.inputFd, POLLIN, 0};
        // POLLHUP is accepted without POLLIN so that a hang-up is noticed: the read then finds the
        // end of input and requests a stop, and the last line returns true.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
            readAvailable();
            decode();
        }
    }
    return TerminalSession::stopRequested() || decoder_.hasKey();
}

int BatchConsole::readKey() {
    output_.flush();
    for (;;) {
        if (TerminalSession::stopRequested()) {
            // Taking the request makes it read as one Ctrl-C; it goes ahead of keys already
            // decoded, which stay in the decoder.
            TerminalSession::takeStop();
            return key::ctrlC;
        }
        if (decoder_.hasKey()) return decoder_.takeKey();
        // No keyboard: a read that nobody can ever answer reads as a stop.
        if (!session_.keyboard() || inputClosed_) return key::ctrlC;
        const int wake = TerminalSession::wakeFd();
        struct pollfd p[2] = {{options_.inputFd, POLLIN, 0}, {wake, POLLIN, 0}};
        // Waits without limit for a key or the wake descriptor. When there is no wake descriptor
        // (negative), just the first entry is polled.
        const int n = ::poll(p, wake >= 0 ? 2 : 1, -1);
        if (n < 0) continue;  // interrupted: look at the stop flag again
        if (wake >= 0 && (p[1].revents & POLLIN) && !TerminalSession::stopRequested()) TerminalSession::takeStop();
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            readAvailable();
            decode();
        }
    }
}

}  // namespace vellox::platform
