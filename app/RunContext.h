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

#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "bbs/Progress.h"
#include "isam/Engine.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/TypedFiles.h"
#include "setup/ConfigFile.h"

namespace vellox::app {

// Thrown to end the run with an exit code (the process sees its low 8 bits).
struct RunTermination {
    int code = 0;
};

// The run's totals.
//
// The counters are kept in 32 bits: the summary prints them in six
// characters and their sum lowers NODEINFO.DAT's 32-bit counter, and a run
// over many large conferences can remove more than 65535 messages; 16-bit
// counters would wrap and tell the BBS a wrong count.
struct RunCounters {
    uint32_t markedPurged = 0;       // already marked deleted, purged
    uint32_t oldDeleted = 0;         // old messages deleted or marked
    uint32_t duplicatesDeleted = 0;  // duplicates deleted or marked
    uint32_t blockedDeleted = 0;     // from blocked names, deleted or marked
    uint32_t overLimitDeleted = 0;   // over the conference's message limit
    uint32_t markedOnly = 0;         // of the above, only marked (still present)
};

// Set by the purges when they print a line for a message of the current
// conference; cleared before each conference.
struct ConferenceActivity {
    bool marked = false;
    bool old = false;
    bool duplicates = false;
    bool blocked = false;

    bool any() const { return marked || old || duplicates || blocked; }
    void clear() { *this = ConferenceActivity{}; }
};

// Record sizes of the run's own files.
constexpr uint32_t conferenceDescriptionSize = 600;
constexpr uint32_t logBufferSize = 4096;
constexpr uint32_t blockListBufferSize = 2048;

struct RunContext {
    explicit RunContext(platform::Platform& services);
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    platform::Platform& platform;
    // The ISAM engine of this run (one workstation); started by the node
    // identification, stopped by the exit procedure.
    isam::Engine engine;

    RunCounters counters;

    // Run-wide state.
    std::string programName = "Vellox";  // used by the log's error stamp
    bool isMonochrome = false;
    platform::DosDate runDate;  // read once at start; the conference pass
                                // later keeps the year as years since 1900
    platform::DosTime runTime;  // the start time
    bbs::DayNumber today = 0;
    uint32_t configIndex = 0;         // configuration record being processed, 1..N
    bool conferenceLogged = true;     // current conference's heading is in the log
    ConferenceActivity conferenceActivity;
    bool outOfMemory = false;         // set by onHeapExhausted
    uint16_t candidateCount = 0;      // duplicate candidates allocated
    std::string currentSender;        // author being compared (25 characters)

    // CONFDESC.DAT in the BBS home directory, 600-byte records, read-only
    // and shared, open from start-up to the exit procedure.
    platform::RecordFile confDesc;
    bool confDescOpen = false;
    // VELLOX.LST, prepared at start-up, opened and read per conference.
    platform::TextFile blockList;
    std::string blockListName;
    bool blockListOpen = false;
    bool nodeTaken = false;  // a node was taken from AUTONODE.DAT

    // Log and search state.
    bool logOpen = false;
    std::string logFileName = "VELLOX.LOG";
    std::string lastFoundPath;  // result of the last search or full-path expansion
    std::string searchPath;     // PATH, read once at start
    platform::TextFile logFile;

    setup::ConfigState config;
    bbs::BbsInstallation bbs;

    bool conferenceAborted = false;  // set by reportDatabaseFailure
    bbs::ProgressMark progress;
};

// The engine's current isamError: the code of the last engine call that
// failed, 0 before any (the configuration checks report it as their code).
int currentIsamError(RunContext& ctx);

}  // namespace vellox::app
