// Removing a message: Delete takes it out of all six indexes, frees its
// record and erases its attached file; Mark Only sets its deleted flag,
// moves it from the waiting-mail index (key 5) to the marked-deleted index
// (key 6) and leaves it in the database for review.
//
// Deletion is batched: a message is first queued with the index entries the
// BBS stored for it, and the queue is flushed under one write lock, index by
// index (key 1 of every entry, then key 2, ...), so that BBS nodes wait for
// one short change instead of fifty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellox::msgbase {
struct MessageHeader;
}

namespace vellox::purge {

class MaintenanceRun;
using msgbase::MessageHeader;

// The log line "Conference" + number (7 wide) + "  --  " + the whole name,
// once per conference, above its first reported line. Every line about a
// message or an error inside a conference calls it first.
void logConferenceHeading(MaintenanceRun& run);

struct QueueResult {
    int16_t errorClass = 0;         // as isamErrorClass: 0 queued, 1 not found, 2..4 failed
    // The message's attached file goes with it: the flush that deletes the
    // message erases it (and reports if that fails).
    bool attachmentErased = false;
    // The flush that the message set off as the 50th entry, as
    // isamErrorClass of its last step (0: none, or it ended well). The flush
    // reports and accounts for each entry it could not delete itself; the
    // message was queued all the same and counts as the others do.
    int16_t flushErrorClass = 0;
};

// Queues the message in run.currentMessage (its number given as wordKey)
// and decides on its attached file (attachmentMayGo). The record is the
// one key 1 names (it becomes run.current.currentRecord); its keys are
// built from the fields as stored, so they are exactly the entries the BBS
// made. The 50th entry flushes the queue under the write lock, which is
// released at once when the flush went well (the caller's own release is
// then a no-op) and otherwise left for the caller to release.
QueueResult queueDeletion(MaintenanceRun& run, const std::string& numberKey);

// Appends the message (its record and fixed part) to the queue with the
// keys built from its fields as stored.
void addPendingDeletion(MaintenanceRun& run, int32_t recordNumber, const MessageHeader& header);

// Deletes the keys and records of every queued message; the caller holds
// the write lock. A key or record that cannot be deleted leaves the rest of
// that message in place (its later steps are skipped, so no index entry is
// left pointing at a freed record) and, when report is set, prints an
// "Error deleting" line. Then the attached files of the deleted messages
// that were to go are erased, unless a message left in place names them
// (the line "Message attachment " + name + " stays with its message."). The
// queue is empty afterwards.
void flushDeletionQueue(MaintenanceRun& run, bool report = true);

// Empties the queue without deleting: the queued messages stay, and their
// names keep their files.
void dropQueue(MaintenanceRun& run);

// The queue flushed under the write lock, which is released afterwards.
// Nothing happens when the queue is empty. Before the lock, when the flush
// may erase files and a node may have posted since the names were counted
// (AttachmentNames::postedSince), the names are counted again, so that a
// message posted meanwhile keeps the file it names. The 50th message's
// flush in queueDeletion does the same.
void flushUnderLock(MaintenanceRun& run);
// The same with one try at the lock, for a run that is stopping: false when
// the lock could not be had (the queue is then left as it is).
bool flushUnderLockOnce(MaintenanceRun& run);

// Marks the message deleted in place under the write lock, which is
// released at once when the message is marked, and otherwise left, with
// the engine's status, for the caller's report and release. rereadFirst:
// read the whole message again under the lock (else run.currentMessage
// holds it, read whole just before). Returns the error class; class 1
// without an engine error when the stored record disagrees with its
// textLength (reported as probable corruption, nothing changed).
int16_t markDeleted(MaintenanceRun& run, const std::string& numberKey, bool rereadFirst);

// Whether the attached file `name` of a message being removed is to be
// erased with it: a plain name of a file in the attachment directory that
// no message which stays names (counting the names first, once per run).
// A name that a message which stays names is that message's: nothing is
// reported. Otherwise a file that cannot be erased is reported ("Unable to
// delete message attachment " + name) and false returned.
bool attachmentMayGo(MaintenanceRun& run, const std::string& name);

// Erases the attached file `name` now; the line "Failure deleting message
// attachment " + name when that fails. True when it was erased.
bool eraseAttachmentFile(MaintenanceRun& run, const std::string& name);

}  // namespace vellox::purge
