// The walk over the author index (key 2) that removes old messages and
// finds the duplicates among each author's new messages.
//
// Author by author, the walk reads the 506-byte head of every message (its
// fixed part and the first 259 text bytes). A message older than the
// conference's age limit is deleted or marked while more than
// minimumMessagesKept messages remain; any other message that may have a
// copy becomes a candidate of 24 bytes: its number, its packed addressee and
// the checksum of a sample of its text. The candidates of one author, at
// most 2000 at a time, form a batch that the candidate comparison searches
// for copies; messages of one author that fall into different batches are
// never compared. Unless the whole base must be scanned, authors without a
// message numbered above lastNumberChecked are passed over unread.
#pragma once

namespace vellox::purge {

class MaintenanceRun;

// Runs on the open conference database when run.current.oldCheckDue or
// duplicateCheckDue holds. Returns when the index is exhausted, when the
// index and a record disagree (quietly: the conference still completes),
// or when the conference was abandoned after an engine failure.
void scanDuplicatesAndOld(MaintenanceRun& run);

// Deletes or marks the message in run.currentMessage (its head read) as
// old, with its log lines.
void removeOldMessage(MaintenanceRun& run);

// A duplicate candidate could not be had: the line saying so; sets
// run.outOfMemory, and the scan compares the candidates it has.
void onHeapExhausted(MaintenanceRun& run);

}  // namespace vellox::purge
