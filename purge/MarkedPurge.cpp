/*
 * Walks key 6 of the current conference's database, which lists the messages marked deleted, and
 * hands each to the deletion queue. Each pass loads the head section into run.currentMessage,
 * queues that message by number and releases the fileblock before stepping on. Error class 2 or
 * above abandons the conference. Class 1 ends only this purge, silently when it comes from the
 * step and with an error line when it comes from the queueing.
 */
#include "bbs/Retry.h"
#include "bbs/Text.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "purge/Deletion.h"
#include "purge/MaintenanceRun.h"
#include "purge/PurgeSteps.h"
#include "purge/Purges.h"

namespace vellox::purge {

using bbs::formatNumber;

void purgeMarkedMessages(MaintenanceRun& run) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    const uint8_t level = run.masterSettings().markedLogLevel;
    // Lives outside the lambda because each step hands the same string back to the engine calls.
    std::string key = isam::wordKey(0);
    // Positions on the first (then the next) entry of key 6 and reads the
    // head section of its message.
    auto step = [&](bool first) {
        bbs::retryStepThenRead(
            run, bbs::purgeReadRetry,
            [&] {
                if (first) {
                    isam::searchKey(e, c.database, 6, c.currentRecord, key);
                } else {
                    isam::nextKey(e, c.database, 6, c.currentRecord, key);
                }
                return true;
            },
            [&] { readHeadSection(run); });
    };
    for (step(true);; step(false)) {
        // Checked before currentMessage is used, since after a failed step its header need not
        // belong to this entry.
        const int16_t errorClass = isam::isamErrorClass(e);
        if (errorClass >= 2) return abandonConference(run);
        if (errorClass == 1) return;  // no (further) marked message

        run.drainKeyboard();
        const MessageHeader& m = run.currentMessage.header;
        const uint16_t number = m.number;
        if (level != logLevel::noLog) {
            announce(run, "  Deleting", formatNumber(number, 7), "  Purging deleted message.");
            run.conferenceActivity.marked = true;
        }
        const QueueResult queued = queueDeletion(run, isam::wordKey(number));
        if (queued.errorClass == 0) {
            reportRemoved(run, level, queued.attachmentErased);
            ++run.counters.markedPurged;
            // Tested after the report and the count, so a message that was queued is still counted
            // when the flush fails.
            if (queued.flushErrorClass >= 2) return abandonConference(run);
        } else if (queued.errorClass == 1) {
            errorLine(run, "Error" + formatNumber(e.isamError, 6) + ": Error trying to delete" +
                               formatNumber(number, 6) + "  Marked message purge ending.");
            isam::unlockFileblock(e, c.database);
            return;
        } else {
            return abandonConference(run);
        }
        isam::unlockFileblock(e, c.database);
    }
}

}  // namespace vellox::purge
