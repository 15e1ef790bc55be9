// The process's terminal session: the keyboard mode of the input terminal,
// the stop signals, and the way back to the terminal as the run found it.
//
// Keyboard mode. When standard input is a terminal it is put in
// non-canonical mode without echo and with ISIG off, so that Ctrl-C arrives
// as the character 3 where the program polls. A run in the background of its
// terminal leaves the terminal alone (touching it would stop the process)
// and reads no keys. The mode is suspended (the saved mode put back) while
// another owner of the terminal, such as curses, runs, resumed after, and
// restored at the end.
//
// Stop requests. SIGINT, SIGTERM and SIGHUP are caught and read as a stop
// request; SIGTERM and SIGHUP also mark the session as hung up (nobody is
// left to type). A caught signal writes to a wake-up pipe, so that a
// blocked key read can wait on it beside its input. SIGPIPE is ignored: a
// closed pipe must not kill a run in the middle of changing a database.
//
// Restoring. The fatal signals nobody else handles (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) run the restore function given at installation, then take
// their default course. restoreTerminal() writes the precomputed restore
// strings of the full screen and of the line output, and puts the saved
// keyboard mode back, using only async-signal-safe calls.
//
// A process has one keyboard and one set of signal dispositions: the first
// session constructed owns them; sessions constructed while it lives handle
// nothing process-wide.
#pragma once

#include <string_view>

namespace vellox::platform {

// Writes everything, retrying interruptions and waiting on a full
// non-blocking descriptor; gives up on other errors (a full disk, a closed
// pipe) and returns their errno, 0 when everything was written.
// Async-signal-safe.
int writeAllBytes(int fd, const char* data, size_t length);

bool isTerminalFd(int fd);

class TerminalSession {
public:
    struct Options {
        int inputFd = 0;
        bool inputIsTerminal = false;
        bool handleSignals = true;
        // Called on a fatal signal before it takes its default course, in
        // place of restoreTerminal() (which it is to call itself).
        void (*fatalRestore)() = nullptr;
    };

    explicit TerminalSession(Options options);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // True when the session owns the process-wide state.
    bool owner() const { return owner_; }
    // False when input is no terminal, or a terminal this run must leave
    // alone (it runs in the background).
    bool keyboard() const { return keyboard_; }

    void suspendKeyboardMode();
    void resumeKeyboardMode();
    // Puts the saved mode back for good (resumeKeyboardMode() sets it again).
    void restoreKeyboardMode();

    // The stop flag of the process (set by the stop signals and by a console
    // whose input has ended).
    static bool stopRequested();
    static void requestStop();
    // Clears the stop flag and empties the wake-up pipe.
    static void takeStop();
    // SIGTERM or SIGHUP was caught while the signals were handled.
    static bool hungUp();
    // The last stop signal caught (SIGINT, SIGTERM or SIGHUP), 0 when none
    // was; it stays when the stop is taken.
    static int stopSignal();
    // The read end of the wake-up pipe, -1 when there is none.
    static int wakeFd();

    // The bytes that give an output terminal back from the line output and
    // from the full screen (empty: nothing to write). Kept in static
    // storage for restoreTerminal(); longer strings are cut.
    static void setLineRestore(int fd, std::string_view bytes);
    static void setFullScreenRestore(int fd, std::string_view bytes);
    // Writes the full-screen restore bytes (if set) and clears them, then
    // the line restore bytes, and puts the saved keyboard mode back.
    static void restoreTerminal();
    // Only the full-screen restore bytes, for the end of the process in
    // full screen.
    static void restoreFullScreen();

private:
    void enterKeyboardMode();
    void installSignalHandlers();
    void removeSignalHandlers();

    Options options_;
    bool owner_ = false;
    bool keyboard_ = false;
    bool signalsInstalled_ = false;
};

}  // namespace vellox::platform
