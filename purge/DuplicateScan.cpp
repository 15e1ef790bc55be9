#include "purge/DuplicateScan.h"

#include <algorithm>
#include <climits>
#include <span>
#include <string>
#include <string_view>

#include "bbs/Calendar.h"
#include "bbs/Progress.h"
#include "bbs/Retry.h"
#include "bbs/Text.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "purge/CandidateComparison.h"
#include "purge/Deletion.h"
#include "purge/MaintenanceRun.h"
#include "purge/MessageChecksum.h"
#include "purge/PurgeSteps.h"

namespace vellox::purge {

using bbs::formatNumber;

namespace {

// The head of a message as the walk reads it: the fixed part and 259 text
// bytes (one head section of a 512-byte record).
constexpr uint16_t headLength = 506;
// A textLength of this or more cannot be a message of the BBS: such a
// record is passed over.
constexpr uint16_t impossibleTextLength = 12002;
constexpr std::size_t packedNameLength = 19;
constexpr std::size_t senderLength = 25;  // what the author index holds of a name
constexpr uint16_t highestNumber = 65535;
constexpr std::string_view mailRoom = "WILDCAT! MAIL ROOM";

// The first 25 characters of a name: the part of it the author index keeps.
std::string_view senderPart(const std::string& name) { return std::string_view(name).substr(0, senderLength); }

class Walk {
public:
    explicit Walk(MaintenanceRun& run)
        : run_(run), e_(run.engine), c_(run.current), settings_(run.masterSettings()) {}

    void run();

private:
    enum class Step { goOn, stop };

    void readHead();
    bool headIsUnusable() const {
        return !e_.isamOk || run_.currentMessage.header.engineLink != 0;
    }
    bool stepForward();
    Step position(bool& walkDone);
    Step visit();
    Step collectCandidate();
    Step advance(bool& batchGoesOn, bool& walkDone);
    void endBatch();

    MaintenanceRun& run_;
    isam::Engine& e_;
    ConferenceState& c_;
    const MaintenanceSettings& settings_;

    std::string authorKey_ = std::string(packedNameLength, '\0');  // the walk's position in key 2
    std::string remembered_;
    std::string probe_;
    CandidateBatch batch_;
    uint16_t lastNumberSeen_ = 0;
};

void Walk::readHead() {
    MessageBuffer& m = run_.currentMessage;
    const std::span<uint8_t> head = std::span<uint8_t>(m.bytes).first(headLength);
    m.length = headLength;
    ++run_.scanStatistics.headReads;
    isam::getVariableRecPart(e_, c_.database, c_.currentRecord, head, m.length);
    if (!e_.isamOk) return;
    // A shorter record reads as if the rest of its head were zeros.
    std::fill(head.begin() + m.length, head.end(), uint8_t{0});
    MessageHeader::decodeInto(head, m.header);
}

// searchNextKey on key 2 from authorKey_, which becomes the entry found.
// False when that entry is not greater: the index runs backwards.
bool Walk::stepForward() {
    remembered_ = authorKey_;
    isam::searchNextKey(e_, c_.database, 2, c_.currentRecord, authorKey_);
    // searchNextKey stores the key it searched for (the one just after
    // authorKey_) back into it even when the search fails. A retry must
    // search from the key it started from, or it would step over the entry
    // whose key is exactly that one: the next message of the same author.
    if (!e_.isamOk) authorKey_ = remembered_;
    return !e_.isamOk || authorKey_ > remembered_;
}

// Steps 1 and 2 of a batch: position on the next author to look at and read
// the head of its first message.
Walk::Step Walk::position(bool& walkDone) {
    isam::searchKey(e_, c_.database, 2, c_.currentRecord, authorKey_);
    run_.candidateCount = 0;
    bool backwards = false;
    bbs::retryEngineCall(run_, bbs::scanReadRetry, [&] {
        remembered_ = authorKey_;
        isam::searchKey(e_, c_.database, 2, c_.currentRecord, authorKey_);
        if (!e_.isamOk) return;
        if (authorKey_ < remembered_) {
            backwards = true;
            return;
        }
        while (!c_.fullScan) {
            // The author's last entry: the largest key of its name.
            probe_.assign(authorKey_, 0, packedNameLength);
            probe_ += isam::wordKey(highestNumber);
            int32_t lastRecord = INT32_MAX;
            isam::findKeyRef(e_, c_.database, 2, lastRecord, probe_, -1);
            if (!e_.isamOk) return;
            if (isam::keyToWord(std::string_view(probe_).substr(packedNameLength)) >= c_.lastNumberChecked) break;
            authorKey_ = probe_;
            backwards = !stepForward();
            if (backwards || !e_.isamOk) return;
        }
        readHead();
    });
    if (backwards) {
        run_.reportDatabaseFailure();
        return Step::stop;
    }
    if (headIsUnusable()) {
        // Class 1: no author left to look at.
        if (isam::isamErrorClass(e_) != 1) abandonConference(run_);
        walkDone = true;
        return Step::stop;
    }
    const MessageHeader& m = run_.currentMessage.header;
    run_.currentSender = senderPart(m.from);
    // The index entry must be the one the BBS made for this record. When it
    // is not, the index and the data disagree and nothing more of this base
    // is looked at; the conference still completes.
    probe_ = isam::packName(m.from, packedNameLength);
    probe_ += isam::wordKey(m.number);
    if (probe_ != authorKey_) {
        walkDone = true;
        return Step::stop;
    }
    return Step::goOn;
}

// Steps 2 to 4 of a message: old, a candidate, or passed over.
Walk::Step Walk::visit() {
    const MessageHeader& m = run_.currentMessage.header;
    ++run_.scanStatistics.messagesVisited;
    c_.highestNumberScanned = std::max(c_.highestNumberScanned, m.number);
    if ((m.flags & messageFlags::deleted) != 0 || m.textLength >= impossibleTextLength || m.engineLink != 0) {
        return Step::goOn;
    }
    const bool noDelete = (m.flags & messageFlags::noDelete) != 0;
    if (c_.oldCheckDue && static_cast<int32_t>(m.date) <= c_.cutoffDate && !noDelete &&
        c_.remainingMessages > settings_.minimumMessagesKept) {
        removeOldMessage(run_);
        return run_.conferenceAborted ? Step::stop : Step::goOn;
    }
    if (c_.duplicateCheckDue && !noDelete && m.from != mailRoom) return collectCandidate();
    return Step::goOn;
}

Walk::Step Walk::collectCandidate() {
    MessageBuffer& buffer = run_.currentMessage;
    ++run_.candidateCount;
    if (run_.candidateLimit >= 0 && batch_.pool.size() >= static_cast<std::size_t>(std::max(run_.candidateLimit, 1))) {
        onHeapExhausted(run_);
        return Step::goOn;
    }
    DuplicateCandidate& candidate = batch_.pool.emplace_back();
    batch_.slots[run_.candidateCount] = &candidate;
    candidate.number = buffer.header.number;
    candidate.addresseeKey[0] = static_cast<uint8_t>(packedNameLength);
    isam::packNameInto(buffer.header.to, std::span<uint8_t>(candidate.addresseeKey).subspan(1));

    const bool ignoreDate = settings_.ignoreDate != 0, ignoreSubject = settings_.ignoreSubject != 0;
    ChecksumResult sum = messageChecksum(std::span<const uint8_t>(buffer.bytes).first(headLength), partialReadLimit,
                                         ignoreDate, ignoreSubject);
    if (sum.moreTextNeeded) {
        bbs::retryEngineCall(run_, bbs::scanReadRetry, [&] {
            buffer.length = static_cast<uint16_t>(buffer.bytes.size());
            ++run_.scanStatistics.sampleReads;
            isam::getVariableRec(e_, c_.database, c_.currentRecord, buffer.bytes, buffer.length);
        });
        if (!e_.isamOk) {
            if (isam::isamErrorClass(e_) != 1) abandonConference(run_);
            return Step::stop;
        }
        sum = messageChecksum(std::span<const uint8_t>(buffer.bytes).first(buffer.length), fullReadLimit, ignoreDate,
                              ignoreSubject);
    }
    candidate.checksum = sum.checksum;
    return Step::goOn;
}

// Step 7 of a message: on to the next entry of key 2 and the head of its
// message. batchGoesOn tells whether the next message may join the batch.
Walk::Step Walk::advance(bool& batchGoesOn, bool& walkDone) {
    lastNumberSeen_ = run_.currentMessage.header.number;
    batchGoesOn = false;
    if (run_.outOfMemory) {
        // The message that got no candidate starts the next batch.
        --run_.candidateCount;
        bbs::advanceProgress(run_, 5);
        return Step::goOn;
    }
    bool backwards = false;
    bbs::retryStepThenRead(
        run_, bbs::scanReadRetry,
        [&] {
            backwards = !stepForward();
            return !backwards;
        },
        [&] { readHead(); });
    if (backwards) {
        run_.reportDatabaseFailure();
        return Step::stop;
    }
    if (headIsUnusable()) {
        if (!e_.isamOk && isam::isamErrorClass(e_) == 1) {
            walkDone = true;
            bbs::advanceProgress(run_, 5);
            return Step::goOn;
        }
        abandonConference(run_);
        return Step::stop;
    }
    bbs::advanceProgress(run_, 5);
    // The author index holds 25 characters of a name, so that is what tells
    // authors apart.
    batchGoesOn = senderPart(run_.currentMessage.header.from) == run_.currentSender &&
                  run_.candidateCount < CandidateBatch::capacity;
    return Step::goOn;
}

void Walk::run() {
    run_.outOfMemory = false;
    for (bool walkDone = false; !walkDone;) {
        if (position(walkDone) == Step::stop) return;
        for (bool batchGoesOn = true; batchGoesOn;) {
            run_.drainKeyboard();
            if (visit() == Step::stop) return;
            if (advance(batchGoesOn, walkDone) == Step::stop) return;
        }
        const int count = run_.candidateCount;
        if (count == CandidateBatch::capacity) {
            logConferenceHeading(run_);
            run_.setColour(14);
            run_.printLine(" ");
            run_.printLine("Comparing the first 2000 messages from " + run_.currentSender);
            run_.setColour(11);
        }
        if (count > 1 && lastNumberSeen_ > c_.lastNumberChecked) sortByChecksum(run_, batch_, 1, count);
        if (run_.conferenceAborted) return;
        if (count == CandidateBatch::capacity || run_.outOfMemory) {
            run_.setColour(14);
            run_.printLine(" ");
            run_.printLine("Continuing comparison of messages from " + run_.currentSender);
            run_.setColour(11);
            run_.outOfMemory = false;
        }
        batch_.clear();
        run_.candidateCount = 0;
    }
}

}  // namespace

void scanDuplicatesAndOld(MaintenanceRun& run) {
    Walk walk(run);
    walk.run();
    run.candidateCount = 0;
}

void removeOldMessage(MaintenanceRun& run) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    const MaintenanceSettings& settings = run.masterSettings();
    const uint8_t level = settings.oldLogLevel;
    const MessageHeader& m = run.currentMessage.header;
    const uint16_t number = m.number;

    uint16_t year = 0, month = 0, day = m.date;
    bbs::dateOfDayNumber(year, month, day);
    const std::string age = "  Message is " + formatNumber(static_cast<int32_t>(run.today) - m.date, 2) +
                            " days old.  Message date: " + std::to_string(month) + "/" + std::to_string(day) + "/" +
                            std::to_string(1900 + year);

    if (settings.oldDeleteMode == deleteMode::remove) {
        if (level != logLevel::noLog) {
            announce(run, "  Deleting", formatNumber(number, 7), age);
            run.conferenceActivity.old = true;
        }
        const QueueResult queued = queueDeletion(run, isam::wordKey(number));
        if (queued.errorClass == 0) {
            ++run.counters.oldDeleted;
            reportRemoved(run, level, queued.attachmentErased);
            if (c.remainingMessages > 0) --c.remainingMessages;
            if (queued.flushErrorClass >= 2) {
                abandonConference(run);
                return;
            }
        } else if (queued.errorClass == 1) {
            logConferenceHeading(run);
            run.printLine("Error" + formatNumber(e.isamError, 6) + ": Error trying to delete" + formatNumber(number, 6));
        } else {
            abandonConference(run);
            return;
        }
    } else if (settings.oldDeleteMode == deleteMode::markOnly) {
        if (level != logLevel::noLog) {
            announce(run, "  Marking", formatNumber(number, 8), age);
            run.conferenceActivity.old = true;
        }
        const int16_t errorClass = markDeleted(run, isam::wordKey(number), true);
        if (errorClass == 0) {
            ++run.counters.oldDeleted;
            ++run.counters.markedOnly;
            reportRemoved(run, level, false);
            if (c.remainingMessages > 0) --c.remainingMessages;
        } else if (errorClass == 1) {
            markFailureLine(run, number);
        } else {
            abandonConference(run);
            return;
        }
    }
    isam::unlockFileblock(e, c.database);
}

void onHeapExhausted(MaintenanceRun& run) {
    run.setColour(12);
    run.printLine(" ");
    run.printLine("Out of memory.  Comparing " + std::to_string(static_cast<int>(run.candidateCount) - 1) +
                  " messages from " + run.currentSender);
    run.setColour(11);
    run.outOfMemory = true;
}

}  // namespace vellox::purge
