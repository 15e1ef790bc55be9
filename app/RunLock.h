// One run at a time on an installation.
//
// Two programs working on one BBS at once (a cron job and the sysop's run
// by hand, two nightly lines that overlap) interleave their changes to the
// same bases and their lines in one log. So every mode that works on the
// installation (a run, DRYRUN, CHECK, REPAIR, RESET, HIGH, SETUP: every
// word but HELP; not the usage screen) holds the run lock from the moment
// the BBS is found to the end of its exit procedure.
//
// The lock is an exclusive byte-range lock on VELLOX.RUN in the BBS home
// directory, a file of this program's own that the BBS never opens. It is
// never removed or truncated (a file removed and made again could be locked
// by two runs at once, each holding one of them): when it is missing it is
// made as VELLOX.RU_ and renamed into place, and a rename never replaces a
// file, so of two runs that make it at the same moment one places its file
// and the other removes its own, and both then lock the one in place. On the host the byte-range locks are open-file-description locks
// (PosixFileSystem), so the lock holds between hosts that share the folder
// and goes away with the process, however it ends.
//
// VELLOX.RUN:
//   offset  length  content
//   0       10      the start time of the run that holds the lock (or held
//                   it last): "HH:MM:SS" and CR LF, written when the lock
//                   is taken
//   256     1       the byte that is locked; it lies past the text, so that
//                   a host that keeps other programs from reading a locked
//                   region (a Windows client of the share) lets the run
//                   that is refused read the time
//
// A run that finds the lock held prints one line, "Another Vellox run is
// working on this BBS (since HH:MM:SS); this one stops.", and ends at once
// with exit code runLockedExitCode, writing nothing else: no log, no file.
// A lock that cannot be taken at all (a file system without byte-range
// locks) is not another run: the run ends with a fatal error that says so
// (exit code 255 for its DOS code 1), since it could not keep a second run
// out.
//
// The lock's file is opened for writing, and a run writes the log and may
// take a node from AUTONODE.DAT: every mode (CHECK too) needs the account
// that may write the BBS home directory. An account that may only read it
// is refused at VELLOX.RUN with "Access denied" and its host path.
#pragma once

namespace vellox::app {

struct RunContext;

inline constexpr const char* runLockFileName = "VELLOX.RUN";
inline constexpr const char* runLockNewName = "VELLOX.RU_";  // VELLOX.RUN while it is made
// The exit code of a run that another run kept out; no other end of the
// program gives it.
inline constexpr int runLockedExitCode = 254;

// Takes the run lock of the installation at ctx.bbs.bbsHome and writes the
// run's start time into VELLOX.RUN; a failure to open or create the file
// ends the run through the file checks. When another run holds it: the
// line above, and the run ends with runLockedExitCode; when no lock can be
// taken, the fatal error above.
void takeRunLock(RunContext& ctx);
// Gives the lock back; nothing when it is not held.
void releaseRunLock(RunContext& ctx);

}  // namespace vellox::app
