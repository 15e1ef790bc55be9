/*
 * Deletes or marks as deleted, as the settings say, messages of the current conference whose
 * authors are named in a block list. A list line becomes an upper-case name of fixed length, then
 * a packed key; the walk through key 2 starts at that key and stops at the first entry of another
 * author. The open database, the header last read and the counters are shared through the run
 * object. Serious trouble with one name ends the work on the names after it as well.
 */
#include <set>

#include "bbs/Retry.h"
#include "bbs/Text.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Status.h"
#include "purge/Deletion.h"
#include "purge/MaintenanceRun.h"
#include "purge/PurgeSteps.h"
#include "purge/Purges.h"

namespace vellox::purge {

using bbs::formatNumber;

namespace {

// Characters of a list line past the 25th are ignored, so longer names that differ only there
// count as one.
constexpr std::size_t blockedNameLength = 25;
constexpr std::size_t packedNameLength = 19;

// Only done lets the caller go on to the next name. The other two both end the list and differ in
// whether the conference itself was given up.
enum class NameResult { done, purgeEnds, conferenceAbandoned };

// Every message of one prepared name, through key 2 from the name on.
NameResult purgeName(MaintenanceRun& run, const std::string& name) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    const MaintenanceSettings& settings = run.masterSettings();
    const uint8_t level = settings.blockedLogLevel;
    const uint8_t mode = settings.blockedDeleteMode;
    // Key entries are compared in unpacked form, so the name makes the same trip through packing.
    // Otherwise anything that packing alters would hide a match.
    const std::string keyed = asKeyed(name);
    std::string key = isam::packName(name, packedNameLength);
    for (bool first = true;; first = false) {
        run.drainKeyboard();
        bool author = false;
        bbs::retryStepThenRead(
            run, bbs::purgeReadRetry,
            [&] {
                // The first pass positions by the packed name. Later passes step on from key and
                // currentRecord as the pass before left them, so nothing in the loop body may
                // change key.
                if (first) {
                    isam::searchKey(e, c.database, 2, c.currentRecord, key);
                } else {
                    isam::nextKey(e, c.database, 2, c.currentRecord, key);
                }
                // Only the first 19 bytes of the entry are the name. When no entry is found isamOk
                // is false, which ends the walk just as another author's entry does.
                author = e.isamOk && isam::unpackName(std::string_view(key).substr(0, packedNameLength)) == keyed;
                return true;
            },
            [&] {
                if (author) readHeadSection(run);
            });
        // Tested before author, so that a failed search or read is not taken for the end of this
        // author's messages.
        if (isam::isamErrorClass(e) >= 2) {
            abandonConference(run);
            return NameResult::conferenceAbandoned;
        }
        if (!author) return NameResult::done;
        const MessageHeader& m = run.currentMessage.header;
        // Messages already marked are left as they are, in remove mode too, and are not announced
        // or counted again.
        if ((m.flags & messageFlags::deleted) != 0) continue;

        const uint16_t number = m.number;
        if (mode == deleteMode::remove) {
            if (level != logLevel::noLog) {
                announce(run, "  Deleting", formatNumber(number, 7), "  Message From " + name);
                run.conferenceActivity.blocked = true;
            }
            const QueueResult queued = queueDeletion(run, isam::wordKey(number));
            if (queued.errorClass == 0) {
                reportRemoved(run, level, queued.attachmentErased);
                ++run.counters.blockedDeleted;
                if (c.remainingMessages > 0) --c.remainingMessages;
                // A flush can fail although this deletion was accepted with class 0, so the
                // message is counted before the conference is given up.
                if (queued.flushErrorClass >= 2) {
                    abandonConference(run);
                    return NameResult::conferenceAbandoned;
                }
            } else if (queued.errorClass == 1) {
                // Class 1 ends the whole blocked purge here, whereas in the marking branch it
                // costs only the one message.
                errorLine(run, "Error" + formatNumber(e.isamError, 6) + ": Error trying to delete" +
                                   formatNumber(number, 6) + "  Blocked message purge ending.");
                isam::unlockFileblock(e, c.database);
                return NameResult::purgeEnds;
            } else {
                abandonConference(run);
                return NameResult::conferenceAbandoned;
            }
        } else if (mode == deleteMode::markOnly) {
            if (level != logLevel::noLog) {
                announce(run, "  Marking", formatNumber(number, 8), "  Message From " + name);
                run.conferenceActivity.blocked = true;
            }
            const int16_t errorClass = markDeleted(run, isam::wordKey(number), true);
            if (errorClass == 0) {
                reportRemoved(run, level, false);
                ++run.counters.markedOnly;
                ++run.counters.blockedDeleted;
                if (c.remainingMessages > 0) --c.remainingMessages;
            } else if (errorClass == 1) {
                markFailureLine(run, number);
            } else {
                abandonConference(run);
                return NameResult::conferenceAbandoned;
            }
        }
        isam::unlockFileblock(e, c.database);
    }
}

}  // namespace

std::string prepareBlockedName(std::string_view line) {
    // "john doe" becomes "JOHN DOE" followed by 17 spaces, 25 characters in all.
    std::string name = bbs::upperCase(line.substr(0, blockedNameLength));
    name.resize(blockedNameLength, ' ');
    return name;
}

std::string asKeyed(std::string_view preparedName) {
    return isam::unpackName(isam::packName(preparedName, packedNameLength));
}

void purgeBlockedMessages(MaintenanceRun& run) {
    platform::TextFile& list = run.blockList;
    run.checkIoResult(list.openForReading(), run.blockListName);
    // A name listed twice (in any letter case) is purged once: its messages
    // would otherwise be queued twice.
    std::set<std::string> seen;
    for (;;) {
        std::string line;
        bool atEnd = false;
        const uint16_t rc = list.readLine(line, atEnd);
        if (rc != 0) {
            // Closed before the check, so the list does not stay open whatever the check does
            // about the error.
            list.close();
            run.checkIoResult(rc, run.blockListName);
            return;
        }
        if (atEnd) break;
        // A line whose first 25 characters are spaces looks empty and is
        // skipped as one: as a name it would match every author whose name
        // the key holds as spaces only.
        const std::string name = prepareBlockedName(line);
        if (name.find_first_not_of(' ') == std::string::npos) continue;
        // The set holds packed names, so two lines that pack to the same key count as one; insert
        // then yields false.
        if (!seen.insert(isam::packName(name, packedNameLength)).second) continue;
        // Leaves the loop rather than the function, so that the list is still closed below.
        if (purgeName(run, name) != NameResult::done) break;
    }
    list.close();
}

}  // namespace vellox::purge
