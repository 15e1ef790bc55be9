// The state of one run of the program, from start-up to the exit procedure.
//
// Everything the run knows lives in one RunContext, which every part of the
// run receives by reference: the platform services, the totals, the
// run-wide flags, the log, the configuration and the BBS installation. There
// is no other mutable state in the program besides the engine's.
//
// Termination: fatalError, stopOnCtrlC and the normal end never return. They
// throw RunTermination, which only runMain catches; runMain then runs the
// exit procedure once. Code between them must let it pass: never catch (...)
// without rethrowing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/TypedFiles.h"
#include "setup/ConfigFile.h"

namespace vellox::app {

// Thrown to end the run with an exit code (the process sees its low 8 bits).
struct RunTermination {
    int code = 0;
};

using purge::ConferenceActivity;
using purge::RunCounters;

// The room kept for a log line (a longer one makes it grow).
constexpr uint32_t logBufferSize = 4096;

// The run's context: the state of every layer (the services, the
// installation, the maintenance state, the configuration) and the run
// driver's own, with the reporting that the layers below call.
struct RunContext : setup::SetupRun {
    explicit RunContext(platform::Platform& services);

    // ---- reporting for the layers below (Output.h)
    void printLine(std::string_view text) override;
    void printText(std::string_view text) override;
    void logLine(std::string_view text) override;
    void setColour(int colour) override;
    void logErrorStamp() override;
    [[noreturn]] void fatalError(int code, std::string_view message, std::string_view note = {}) override;
    void checkIoResult(uint16_t code, std::string_view fileName) override;
    void reportDatabaseFailure() override;
    [[noreturn]] void stopOnCtrlC() override;
    [[noreturn]] void endRun(int exitCode) override;
    // Every base that CONFDESC.DAT names (ConferencePass.cpp).
    std::vector<std::string> messageBaseFiles() override;

    // Run-wide state.
    std::string programName = "Vellox";  // used by the log's error stamp
    platform::DosDate runDate;  // read once at start; the conference pass
                                // later keeps the year as years since 1900
    platform::DosTime runTime;  // the start time
    uint32_t configIndex = 0;         // configuration record being processed, 1..N

    // The log (its name is chosen by the command line).
    bool logOpen = false;
    platform::TextFile logFile;
    std::string logPath;       // its full path, once opened
    uint16_t logFailure = 0;   // the first failure to open or write it

    // The run lock of the installation (RunLock.h).
    platform::FileHandle runLock = platform::invalidHandle;  // VELLOX.RUN, open and locked
    bool runLockRefused = false;  // another run holds it: this one ends without a word more
};

// The engine's current isamError: the code of the last engine call that
// failed, 0 before any (the configuration checks report it as their code).
int currentIsamError(RunContext& ctx);

}  // namespace vellox::app
