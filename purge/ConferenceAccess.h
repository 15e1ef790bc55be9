// Access to the open conference's message database while BBS nodes may be
// using it: the look at the counter record before opening, the open and the
// write lock with their retries, the refresh of the counter record, the
// close, and the purge of messages above the conference's message limit.
//
// The database is run.current.database, one at a time. The write lock is
// held only around one change (one message marked, one batch of deletions,
// one counter refresh).
#pragma once

#include <string>
#include <string_view>

namespace vellox::purge {

class MaintenanceRun;

// Reads record 1 of the data file at path (cut to 79 characters) into
// run.current.header without the engine and without a lock: a hint of
// whether the conference needs opening. False when there is no ordinary
// file of that name (hidden and system files and directories do not
// count). Each file step is checked; a failure ends the run.
bool readConferenceHeader(MaintenanceRun& run, std::string_view path);

// Opens the Fileblock name (cut to 79 characters) for update with locking,
// in network mode when the BBS runs on a network: 3 tries for any failure,
// up to 1000 while locked, 200 to 399 ms after every failed try. A final
// failure is reported (screen: an empty line, "  Error" + code + " opening "
// + name and the engine's text; log: the stamp and the same two lines).
// True when the database is open.
bool openConferenceDatabase(MaintenanceRun& run, std::string_view name);

// Takes the database's write lock: up to 1000 tries while locked, 500 to
// 999 ms apart. Returns only when the lock is held; otherwise reports the
// failure under label (cut to 12 characters) and ends the run with exit
// code 255.
void lockWithRetry(MaintenanceRun& run, std::string_view label);

// Under the write lock: record 1 read again, activeMessages recomputed as
// the entries of key 1 less those of key 6, highMessageNumber raised to the
// highest number in key 1 (never lowered), lowMessageNumber set to the
// lowest, record 1 written back; then the lock is released. A failure to
// read or write the record ends the run through fatalError.
void refreshConferenceCounters(MaintenanceRun& run);

// The refresh as the exit procedure makes it: one try at the lock and one
// at the refresh, nothing reported; the run is ending already. True when
// the counter record was written.
bool refreshConferenceCountersOnce(MaintenanceRun& run);

// Closes the database; true when that worked.
bool closeConferenceDatabase(MaintenanceRun& run);

// Deletes the lowest-numbered messages without No-Delete, 50 at most under
// one write lock, until activeMessages is within the conference's
// maxMessages or no message is left to look at. Nothing is printed and the
// attachments stay; overLimitDeleted counts what was deleted.
void purgeOverLimit(MaintenanceRun& run);

}  // namespace vellox::purge
