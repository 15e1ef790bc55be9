#include "purge/Deletion.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "bbs/Paths.h"
#include "bbs/Retry.h"
#include "bbs/Text.h"
#include "isam/Delete.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "purge/ConferenceAccess.h"
#include "purge/MaintenanceRun.h"

namespace vellox::purge {

using bbs::formatNumber;

namespace {

constexpr std::size_t maxKeyText = 30;

std::string cutKey(const std::string& key) { return key.substr(0, maxKeyText); }

// Counts the attached files' names of every base, once per run.
void countAttachmentNames(MaintenanceRun& run);
// Before the lock of a flush that may erase files: when a node may have
// posted a message since the names were counted, they are counted again.
void recountIfPosted(MaintenanceRun& run);

// A line about the current conference: the heading first, then the line.
void report(MaintenanceRun& run, const std::string& line) {
    logConferenceHeading(run);
    run.printLine(line);
}

// The host path of a file that the line before named, and whether the
// host's permissions refused the change.
void reportHostPath(MaintenanceRun& run, const std::string& path, bool refused) {
    if (const std::string host = bbs::hostPathNote(run.platform.files, path); !host.empty())
        run.printLine("  " + host + (refused ? ": permission denied" : ""));
}

}  // namespace

void logConferenceHeading(MaintenanceRun& run) {
    // The flag starts out true in MaintenanceRun, so no heading is written until it has been
    // cleared for a conference.
    if (run.conferenceLogged) return;
    const ConferenceDescription& c = run.current.conference;
    run.logLine("Conference" + formatNumber(c.number, 7) + "  --  " + c.name);
    run.conferenceLogged = true;
}

void addPendingDeletion(MaintenanceRun& run, int32_t recordNumber, const MessageHeader& header) {
    DeletionQueue& queue = run.current.queue;
    PendingDeletion& entry = queue.entries[static_cast<std::size_t>(queue.count++)];
    entry.inUse = true;
    entry.recordNumber = recordNumber;
    entry.keys = buildKeys(header, run.bbs.subjectThreads);
    entry.attachment = header.attachment;
    entry.eraseAfterFlush = false;
    // Queued, the message no longer stays: its name no longer keeps a file.
    run.attachmentNames.leave(entry.attachment);
}

QueueResult queueDeletion(MaintenanceRun& run, const std::string& numberKey) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    int32_t record = 0;
    // Outside the write lock: a node's lock in the way is waited out.
    bbs::retryEngineCall(run, bbs::purgeReadRetry,
                         [&] { isam::findKey(e, c.database, 1, record, cutKey(numberKey)); });
    if (!e.isamOk) {
        if (e.isamError == isam::code::noMatchingKey) {
            report(run, "Please run WCREPAIR on this conference to rebuild the message keys.");
        }
        if (isam::isamErrorClass(e) >= 2) run.noteFailure(e.isamError);
        return {isam::isamErrorClass(e), false};
    }
    c.currentRecord = record;
    // The names are counted (which may read every base) before the lock
    // below is had, never under it.
    if (!run.currentMessage.header.attachment.empty()) countAttachmentNames(run);
    // The 50th message flushes the queue. The write lock is had before the
    // message joins it: a stop while the lock is waited for flushes only
    // messages that their callers have counted.
    const bool fills = c.queue.count == DeletionQueue::capacity - 1;
    if (fills) {
        recountIfPosted(run);
        lockWithRetry(run, c.databaseLabel);
    }
    addPendingDeletion(run, record, run.currentMessage.header);
    QueueResult result;
    // Decided now, so that its line follows the message's; the file itself
    // goes with the flush that deletes the message.
    PendingDeletion& entry = c.queue.entries[static_cast<std::size_t>(c.queue.count - 1)];
    entry.eraseAfterFlush = attachmentMayGo(run, entry.attachment);
    result.attachmentErased = entry.eraseAfterFlush;
    if (fills) {
        flushDeletionQueue(run);
        // The flush's outcome is not this message's: taking it for a
        // failure to queue this one left a message that the flush did
        // delete out of the counts.
        result.flushErrorClass = isam::isamErrorClass(e);
        // Released at once: the caller reports the message next, and the
        // origin report may wait for a user base that a node holds. A flush
        // that failed keeps the lock and its status for the caller's
        // report, which abandons the conference.
        if (result.flushErrorClass < 2) isam::unlockFileblock(e, c.database);
    }
    return result;
}

void flushDeletionQueue(MaintenanceRun& run, bool reportFailures) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    std::span<PendingDeletion> queued(c.queue.entries.data(), static_cast<std::size_t>(c.queue.count));
    auto failed = [&](PendingDeletion& p, const std::string& line) {
        // An entry that is not there (class 1) is the base's state, told by
        // its line; only a failing transfer or lock leaves the run undone.
        if (isam::isamErrorClass(e) >= 2) run.noteFailure(e.isamError);
        if (reportFailures) report(run, line);
        p.inUse = false;
    };
    auto deleteKeys = [&](int k, auto hasKey) {
        for (PendingDeletion& p : queued) {
            if (!p.inUse || !hasKey(p)) continue;
            isam::deleteKey(e, c.database, k, p.recordNumber, p.keys.key(k));
            if (e.isamOk) continue;
            failed(p, "Error deleting key #" + std::to_string(k));
            // A message still in key 1 is still in the base; once out of
            // key 1 it is gone for the BBS, whatever step failed after.
            if (k == 1) ++run.counters.notRemoved;
        }
    };
    for (int k = 1; k <= 4; ++k) deleteKeys(k, [](const PendingDeletion&) { return true; });
    deleteKeys(5, [](const PendingDeletion& p) { return p.keys.hasKey5; });
    deleteKeys(6, [](const PendingDeletion& p) { return p.keys.hasKey6; });
    for (PendingDeletion& p : queued) {
        if (!p.inUse) continue;
        isam::deleteVariableRec(e, c.database, p.recordNumber);
        if (!e.isamOk) failed(p, "Error deleting message record.");
    }
    // A message left in place still names its file, whichever entry was to
    // erase it. The erases leave the engine's status as the flush left it,
    // which the callers read.
    for (PendingDeletion& p : queued)
        if (!p.inUse) run.attachmentNames.comeBack(p.attachment);
    for (PendingDeletion& p : queued) {
        if (!p.eraseAfterFlush) continue;
        if (p.inUse && !run.attachmentNames.named(p.attachment)) {
            eraseAttachmentFile(run, p.attachment);
        } else if (reportFailures) {
            report(run, "Message attachment " + shownAttachmentName(p.attachment) + " stays with its message.");
        }
    }
    c.queue.clear();
}

void dropQueue(MaintenanceRun& run) {
    DeletionQueue& queue = run.current.queue;
    for (int k = 0; k < queue.count; ++k)
        run.attachmentNames.comeBack(queue.entries[static_cast<std::size_t>(k)].attachment);
    queue.clear();
}

void flushUnderLock(MaintenanceRun& run) {
    ConferenceState& c = run.current;
    if (c.queue.empty()) return;
    recountIfPosted(run);
    lockWithRetry(run, c.databaseLabel);
    flushDeletionQueue(run);
    isam::unlockFileblock(run.engine, c.database);
}

bool flushUnderLockOnce(MaintenanceRun& run) {
    ConferenceState& c = run.current;
    if (c.queue.empty()) return true;
    recountIfPosted(run);
    isam::lockFileblock(run.engine, c.database);
    if (!run.engine.isamOk) return false;
    flushDeletionQueue(run);
    isam::unlockFileblock(run.engine, c.database);
    return true;
}

int16_t markDeleted(MaintenanceRun& run, const std::string& numberKey, bool rereadFirst) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    MessageBuffer& m = run.currentMessage;
    lockWithRetry(run, c.databaseLabel);
    int32_t record = 0;
    isam::findKey(e, c.database, 1, record, cutKey(numberKey));
    if (e.isamOk) {
        c.currentRecord = record;
        if (rereadFirst) {
            m.length = static_cast<uint16_t>(m.bytes.size());
            isam::getVariableRec(e, c.database, record, m.bytes, m.length);
            if (e.isamOk) {
                if (auto h = MessageHeader::decode(std::span<const uint8_t>(m.bytes).first(m.length))) {
                    m.header = *h;
                }
            }
        }
    }
    if (!e.isamOk) {
        if (e.isamError == isam::code::noMatchingKey) {
            report(run, "  Please run WCREPAIR on this conference to rebuild the message keys.");
        }
        return isam::isamErrorClass(e);
    }

    // The record is rewritten whole from the buffer, so the buffer must
    // hold exactly the record its textLength describes: a longer or shorter
    // record would be cut or padded by the rewrite.
    MessageHeader& h = m.header;
    if (m.length < MessageHeader::size || h.textLength > messageTextCapacity ||
        m.length != MessageHeader::size + h.textLength) {
        report(run, "Probable message corruption, message " + std::to_string(isam::keyToWord(numberKey)));
        return 1;
    }

    const MessageKeys keys = buildKeys(h, run.bbs.subjectThreads);
    if (keys.hasKey5) {
        isam::deleteKey(e, c.database, 5, record, keys.key(5));
        if (!e.isamOk) {
            if (e.isamError != isam::code::keyToDeleteNotFound) return isam::isamErrorClass(e);
            report(run, "Failure deleting message key 5.");
        }
    }
    h.flags = markedDeletedFlags(h.flags);
    h.raw = h.encode();
    std::copy(h.raw.begin(), h.raw.end(), m.bytes.begin());
    isam::putVariableRec(e, c.database, record, std::span<const uint8_t>(m.bytes).first(m.length));
    if (!e.isamOk) {
        report(run, "Failure marking message record" + formatNumber(h.number, 7) + " as deleted.");
        return isam::isamErrorClass(e);
    }
    isam::addKey(e, c.database, 6, record, isam::wordKey(h.number));
    if (!e.isamOk && e.isamError == isam::code::duplicateKey) report(run, "Failure adding deleted message key.");
    const int16_t errorClass = isam::isamErrorClass(e);
    // Released at once: the caller reports the message next, and the
    // origin report may wait for a user base that a node holds.
    if (errorClass == 0) isam::unlockFileblock(e, c.database);
    return errorClass;
}

namespace {

// The files still hold the messages queued so far, which no longer stay.
void leaveQueued(MaintenanceRun& run) {
    const DeletionQueue& queue = run.current.queue;
    for (int k = 0; k < queue.count; ++k) run.attachmentNames.leave(queue.entries[static_cast<std::size_t>(k)].attachment);
}

void countAttachmentNames(MaintenanceRun& run) {
    if (run.attachmentNames.counted()) return;
    ConferenceState& c = run.current;
    std::vector<std::string> files = run.messageBaseFiles();
    if (const std::optional<std::string> base = conferenceFileName(c.conference.number))
        files.push_back(c.conference.messagePath + *base + ".DAT");
    // An unreadable base may name any file: none is erased, and the run
    // did not do all it set out to.
    if (const uint16_t failure = run.attachmentNames.count(run.platform.files, files); failure != 0)
        run.noteFailure(failure);
    leaveQueued(run);
}

void recountIfPosted(MaintenanceRun& run) {
    const DeletionQueue& queue = run.current.queue;
    const bool erases = std::any_of(queue.entries.begin(), queue.entries.begin() + queue.count,
                                    [](const PendingDeletion& p) { return p.eraseAfterFlush; });
    if (!erases || !run.attachmentNames.postedSince(run.platform.files)) return;
    if (const uint16_t failure = run.attachmentNames.recount(run.platform.files); failure != 0) run.noteFailure(failure);
    leaveQueued(run);
}

}  // namespace

bool attachmentMayGo(MaintenanceRun& run, const std::string& name) {
    if (name.empty()) return false;
    countAttachmentNames(run);
    // A message that stays names the file: it is that message's, and this
    // one's removal says nothing about it.
    if (run.attachmentNames.named(name)) return false;
    const std::string shown = shownAttachmentName(name);
    if (!isPlainAttachmentName(name)) {
        report(run, "Unable to delete message attachment " + shown);
        return false;
    }
    platform::FileSystem& fs = run.platform.files;
    const std::string path = run.bbs.attachmentDir + name;
    platform::FileAttributes attributes;
    const uint16_t found = fs.attributes(path, attributes);
    if (found != platform::dos::ok || attributes.directory || attributes.volumeLabel) {
        // A missing file is the sysop's business; one that could not be
        // looked at is a failure of this run.
        if (found != platform::dos::ok && found != platform::dos::fileNotFound && found != platform::dos::pathNotFound)
            run.noteFailure(found);
        report(run, "Unable to delete message attachment " + shown);
        reportHostPath(run, path, false);
        return false;
    }
    return true;
}

bool eraseAttachmentFile(MaintenanceRun& run, const std::string& name) {
    if (const uint16_t code = run.platform.files.remove(run.bbs.attachmentDir + name); code != platform::dos::ok) {
        run.noteFailure(code);
        report(run, "Failure deleting message attachment " + shownAttachmentName(name));
        // A file is removed from its folder, whose permissions decide.
        const bool refused = code == platform::dos::accessDenied &&
                             run.platform.files.permissionDenied(run.bbs.attachmentDir, platform::Access::readWrite);
        reportHostPath(run, run.bbs.attachmentDir + name, refused);
        return false;
    }
    return true;
}

}  // namespace vellox::purge
