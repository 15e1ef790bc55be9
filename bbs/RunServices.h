// What the lower layers of a run need from the run that uses them.
//
// The BBS environment, the message processing and the configuration are
// called by the run driver and report through it: a line on the screen and
// in the log, an error stamp, a fatal error, the check of a file result, the
// report of an engine failure and the Ctrl-C stop. RunServices declares these
// and holds the few run-wide settings and results that the lower layers
// read and fill in (the search path, the installation, the progress mark,
// the engine). Each layer above adds its own state by deriving from it; the
// run driver's RunContext is the last of the line and implements the
// reporting, so a run still has one context object.
//
// fatalError, stopOnCtrlC and endRun never return: they end the run by unwinding to
// the run driver, which runs the exit procedure. Code of the lower layers
// lets that pass and never catches it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/Installation.h"
#include "bbs/Progress.h"
#include "bbs/Retry.h"
#include "isam/Engine.h"
#include "platform/Platform.h"

namespace vellox::bbs {

class RunServices {
public:
    explicit RunServices(platform::Platform& services) : platform(services), engine(services.files, services.clock) {}
    virtual ~RunServices() = default;
    RunServices(const RunServices&) = delete;
    RunServices& operator=(const RunServices&) = delete;

    // ---- reporting
    // The text and a line end to the screen, and to the log while it is open.
    virtual void printLine(std::string_view text) = 0;
    // The same without the line end.
    virtual void printText(std::string_view text) = 0;
    // The text and a line end to the log only, while it is open.
    virtual void logLine(std::string_view text) = 0;
    // The screen's foreground colour, 0..15.
    virtual void setColour(int colour) = 0;
    // The error stamp line in the log, which is opened for it when needed.
    virtual void logErrorStamp() = 0;
    // Reports "Error" + the code + the message, and the note under it when
    // there is one (lines that give the host path or say what to do, '\n'
    // between them; empty ones are left out), and ends the run.
    [[noreturn]] virtual void fatalError(int code, std::string_view message, std::string_view note = {}) = 0;
    // After every plain file operation: returns for 0 and for codes without
    // a meaning to the run, ends the run for the others.
    virtual void checkIoResult(uint16_t code, std::string_view fileName) = 0;
    // After an engine call on the current conference failed for good: from
    // the engine's status, reports and skips the conference, or halts.
    virtual void reportDatabaseFailure() = 0;
    // The Ctrl-C stop: ends the run with exit code 255.
    [[noreturn]] virtual void stopOnCtrlC() = 0;
    // Ends the run with the exit code, after the caller has reported why.
    [[noreturn]] virtual void endRun(int exitCode) = 0;

    // Reads every waiting key; the character 3 (Ctrl-C, or a stop request)
    // stops the run.
    void drainKeyboard() {
        while (platform.console.keyPressed()) {
            if (platform.console.readKey() == 3) stopOnCtrlC();
        }
    }

    // ---- services and run-wide settings
    platform::Platform& platform;
    // The ISAM engine of this run (one workstation); started by the node
    // identification, stopped by the exit procedure.
    isam::Engine engine;

    bool isMonochrome = false;
    std::string searchPath;     // PATH, read once at start (at most 255 characters)
    std::string lastFoundPath;  // result of the last search or full-path expansion
    BbsInstallation bbs;        // set once by locateBbs
    ProgressMark progress;
    uint16_t nodeNumber = 0;    // the node (and the engine's workstation) number
    bool nodeTaken = false;     // a node was taken from AUTONODE.DAT
    LockWaitStatistics lockWaits;  // the retry loops' waits for locks in the way

    // The user databases, open from the first origin report to the end of
    // the run.
    isam::FileblockPtr localUserBase = nullptr;    // ALLUSERS
    isam::FileblockPtr networkUserBase = nullptr;  // TCNETUSR
};

}  // namespace vellox::bbs
