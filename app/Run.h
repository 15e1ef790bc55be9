// The run: start-up, the pass over the configured conferences, the summary,
// and the exit procedure that every termination goes through.
#pragma once

#include <string>

#include "bbs/Retry.h"
#include "isam/Engine.h"
#include "platform/Platform.h"
#include "purge/MaintenanceRun.h"

namespace vellox::app {

struct RunContext;
struct RunFault;

// What a run read and wrote, for the benchmarks.
struct RunStatistics {
    purge::ScanStatistics scan;
    isam::EngineStats engine;  // index page transfers
    bbs::LockWaitStatistics lockWaits;
};

struct RunOptions {
    // Report fatal signals as run-time faults (the program's main sets this;
    // in-process tests leave the process's signal handling alone).
    bool catchFatalSignals = false;
    // Async-signal-safe restore of the terminal for the fault handler.
    void (*restoreTerminal)() = nullptr;
    // A malformed drive map (VELLOX_DRIVES), as the host platform describes
    // it; not empty: the run ends at start with this text (code 3).
    std::string driveMapError;
    // The host's description of a working directory under no mapped drive,
    // shown when the file system cannot tell the current directory.
    std::string unmappedDirectoryText;
    // Filled at the end of the run when not null.
    RunStatistics* statistics = nullptr;
    // false: every read of the engine goes to the file system, as when the
    // memory of its read cache cannot be had (isam/ReadCache.h).
    bool readCache = true;
};

// The whole run on the given services. Returns the process exit code (0 to
// 255): 0 normally, 1 when a duplicate was deleted or marked, 255 after a
// Ctrl-C stop, otherwise the low 8 bits of the fatal error's or the fault's
// number.
int runMain(platform::Platform& platform, const RunOptions& options = {});

// Runs once per termination: restores the cursor and attribute, closes what
// the run left open and writes out the log; for a fault (not null) it writes
// the stamp and the fault line to the log first. Returns the exit code for
// the termination's own code.
int exitProcedure(RunContext& ctx, int code, const RunFault* fault);

// Start-up step 21: unless the blocked purge is off, finds VELLOX.LST in the
// current directory or along the search path and prepares it (2048-byte
// buffer; the purge opens it per conference). Without a list the blocked
// purge is switched off for this run, in memory only.
void prepareBlockList(RunContext& ctx);

// Called by every polling loop that reads the character 3: the Ctrl-C
// message, the NODEINFO.DAT update for what was removed, exit code 255.
[[noreturn]] void stopOnCtrlC(RunContext& ctx);

}  // namespace vellox::app
