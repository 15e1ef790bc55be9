// The whole-run fault driver: a run of the program in process on a sample
// installation held in memory, behind a FaultInjectionFileSystem that fails
// one call of the run (by its overall call index) or cuts the power after
// one, and the check of what such a run leaves behind.
//
// The invariant after a faulty run, and again after a clean second run on
// what it left:
//  - every Fileblock either has openForUpdate 0 and isam::checkFileblock
//    (what `isamtool check` runs, References::live) finds nothing, or has
//    openForUpdate 1, so that the BBS and the next run refuse it until
//    WCREPAIR rebuilds it; none is missing;
//  - every message that the run did not decide to remove is still in key 1
//    of every sound message base, its text unchanged. The runs are
//    deterministic (fixed clock, seeded random), and a fault only ever makes
//    a run do less: so the messages a run may have decided to remove are
//    exactly those that the clean run removed (present before it, absent
//    after it); all others must be there;
//  - VELLOX.CFG and NODEINFO.DAT hold, record by record, either their old
//    bytes or their new bytes, and as many records as before or as after
//    the clean run. The new VELLOX.CFG records are the clean run's. The new
//    NODEINFO record is the old one with the message counter lowered by
//    the messages the run removed: exactly those gone from the sound bases
//    when every base is sound, and at most those plus what the clean run
//    removed from the flagged bases otherwise;
//  - a run kept out by the run lock (its lock refused, as when another run
//    holds it) ends with its own exit code and its one line, and changed
//    no file;
//  - a run whose files differ from the clean run's (the log and the run
//    lock's file aside) did not
//    end as complete: its exit code is neither 0 nor 1, and the last lines
//    on the screen and in the log name the failure ("Error"). A fault that
//    left every file as the clean run left it was harmless (a retry
//    succeeded, or a read was repeated): its run may end as the clean run
//    did;
//  - after the second run the same holds, the messages that may be gone
//    being those that the clean run and a clean run after it removed (the
//    first run's marked duplicates go in the second), and the NODEINFO
//    record lowered from the faulty run's by what the second run removed;
//  - the second run leaves every flagged base as it found it and reports
//    each of them with the engine's code 10010; it ends as complete (0 or
//    1) when no base is flagged, and otherwise as incomplete with 10010's
//    exit code, its last line naming vellox REPAIR;
//  - after flagged bases, vellox REPAIR rebuilds them (exit 0), every base
//    is then sound and unflagged, a run after it ends as complete, and
//    every message of a flagged base that the two clean runs keep is still
//    there with its text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FaultInjectionFileSystem.h"
#include "platform/MemoryFileSystem.h"
#include "sample/Installation.h"

namespace vellox::testing::sweep {

// Every file of a memory file system by full path; directories as the path
// with a trailing '\' and no bytes.
using Files = std::map<std::string, std::vector<uint8_t>>;

Files snapshotOf(platform::MemoryFileSystem& fs);
void restore(platform::MemoryFileSystem& fs, const Files& files);

enum class Injection {
    none,
    ioError,     // the call fails with 152 (lock: refused), nothing transferred
    diskFull,    // from the call on, no write extends a file (a write: short)
    shortWrite,  // the call (a write) transfers half its bytes, no error
    powerCut,    // calls 1 to n reach the files, no later call does
};
const char* injectionName(Injection injection);

struct RunResult {
    int exitCode = 0;
    std::vector<std::string> screen;
    std::vector<std::string> errors;  // standard error
    Files files;
    uint64_t calls = 0;
    std::vector<platform::LoggedCall> callLog;  // with logCalls only
};

// One whole run on a copy of `start`, the injection at call n. readCache
// false: every read of the engine reaches the file system (app::RunOptions).
RunResult runOnce(const Files& start, Injection injection = Injection::none, uint64_t n = 0,
                  bool logCalls = false, const std::vector<std::string>& arguments = {}, bool readCache = true);

// A call of a run named by its kind, the last component of its file and
// its occurrence among the calls of that kind on that file (from 1), so
// that a regression case names the call it fails in words that outlive
// small changes to the run elsewhere.
struct CallOf {
    platform::FsOp op;
    std::string file;
    uint32_t occurrence = 1;
};
// Its overall index in the log (from 1); 0 when the log has no such call.
uint64_t indexOf(const std::vector<platform::LoggedCall>& log, const CallOf& call);
// The other way round: the call at index n (from 1) of the log.
CallOf callAt(const std::vector<platform::LoggedCall>& log, uint64_t n);
const char* opName(platform::FsOp op);

// The sweeps' own installation: four conferences with old, marked, blocked,
// duplicate and over-limit messages, so that every purge writes. The
// regression cases name calls of its run.
sample::Installation ownInstallation();
// True when VELLOX_SWEEP_SEED or VELLOX_SWEEP_MESSAGES asks for the standard
// sample of that seed (default 1) and size (default 300) instead, networked
// unless VELLOX_SWEEP_NET gives another network type (0: local).
bool sampleRequested();
// The standard sample of a seed and a size (messages of its largest
// conference) on a network type, with bulk old messages and copies, as of
// the sweeps' date.
sample::Installation standardInstallation(uint32_t seed, uint32_t messages, uint8_t net);
// The installation that the sweeps run on: the requested sample, or the own.
sample::Installation sweepInstallation();
Files installedFiles(const sample::Installation& installation);

// The message bases and user bases of the installation (full names
// without extension).
std::vector<std::string> messageBaseNames(const sample::Installation& installation);
std::vector<std::string> userBaseNames();

// What a clean run starts from and leaves, against which faulty runs are
// checked.
struct Reference {
    sample::Installation installation;
    bool readCache = true;  // the runs' engine has its read cache
    Files before;
    RunResult clean;
    RunResult second;  // a clean run after the clean run
    // By base: number -> text before the run; the numbers the clean run removed.
    std::map<std::string, std::map<uint16_t, std::vector<uint8_t>>> messagesBefore;
    std::map<std::string, std::set<uint16_t>> removedByClean;
    // Those that the clean run and a second run after it removed: what may
    // be gone after the second run of a sweep.
    std::map<std::string, std::set<uint16_t>> removedByTwo;
};
Reference makeReference(const sample::Installation& installation, bool readCache = true);

// The log of a run stopped dead (a power cut) against the clean run's:
// what it appended is the start of what the clean run appended, in whole
// lines, and names every message that the run took out of a sound base and
// that the clean run's log names (the lines under a base's "Conference"
// heading hold its number). Empty when that holds.
std::vector<std::string> checkLogAhead(const Reference& reference, const RunResult& run);

// The problems of one faulty run and of the second run after it; empty when
// the invariant holds.
std::vector<std::string> checkRun(const Reference& reference, const RunResult& run, bool secondRun = true);

}  // namespace vellox::testing::sweep
