#include "purge/CandidateComparison.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "bbs/Progress.h"
#include "bbs/Retry.h"
#include "bbs/Text.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "purge/Deletion.h"
#include "purge/MaintenanceRun.h"
#include "purge/PurgeSteps.h"
#include "purge/TextCompare.h"

namespace vellox::purge {

using bbs::formatNumber;

namespace {

constexpr int maxDeleteAttempts = 10;

// Sorts the pointers at first..last into ascending order of the
// candidates. Which of two equal candidates comes first is left open: a run
// of equal checksums is sorted again by addressee and number, which no two
// candidates of a batch share (each is a message of its own), and only that
// order decides what is compared and removed.
template <typename Greater>
void sortSlots(CandidateBatch& batch, int first, int last, Greater greater) {
    auto* s = batch.slots.data();
    std::sort(s + first, s + last + 1,
              [&](const DuplicateCandidate* a, const DuplicateCandidate* b) { return greater(*b, *a); });
}

bool sameAddressee(const DuplicateCandidate& a, const DuplicateCandidate& b) {
    return a.addresseeKey == b.addresseeKey;
}

// Addressee key byte by byte, then number.
bool addresseeThenNumberGreater(const DuplicateCandidate& a, const DuplicateCandidate& b) {
    // The length byte is the same in every key, so the key bytes decide. Ordering by number within
    // an addressee puts the message to keep at the front of its group.
    const int order = std::memcmp(a.addresseeKey.data(), b.addresseeKey.data(), a.addresseeKey.size());
    if (order != 0) return order > 0;
    return a.number > b.number;
}

// Reads the whole message numbered `number` into m through key 1, trying
// again while it is locked. Returns the engine's error class (0: read).
int16_t readWholeMessage(MaintenanceRun& run, uint16_t number, MessageBuffer& m) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    const std::string key = isam::wordKey(number);
    // Each attempt looks the number up again instead of reusing the record found before. The
    // length is also set back to the full buffer size, because the read leaves the record's own
    // length in it.
    bbs::retryEngineCall(run, bbs::purgeReadRetry, [&] {
        int32_t record = 0;
        isam::findKey(e, c.database, 1, record, key);
        if (!e.isamOk) return;
        c.currentRecord = record;
        m.length = static_cast<uint16_t>(m.bytes.size());
        // Counts attempts that reach the record, so a message read again after a lock counts more
        // than once.
        ++run.scanStatistics.comparisonReads;
        isam::getVariableRec(e, c.database, record, m.bytes, m.length);
    });
    return e.isamOk ? int16_t{0} : isam::isamErrorClass(e);
}

// Decodes the fixed part of the message just read; true when the record
// holds exactly the fixed part and textLength text bytes. Any other record
// would be compared (and perhaps removed) on bytes that are not its own.
bool holdsWholeMessage(MessageBuffer& m) {
    const std::span<const uint8_t> read = std::span<const uint8_t>(m.bytes).first(m.length);
    if (!MessageHeader::decodeInto(read, m.header)) return false;
    // The match must be exact: a record with a single byte more or less than its header announces
    // is refused.
    return m.length == MessageHeader::size + m.header.textLength;
}

// Call only after holdsWholeMessage returned true; with a record shorter than the fixed part the
// subtraction would go below zero.
std::span<const uint8_t> textOf(const MessageBuffer& m) {
    return std::span<const uint8_t>(m.bytes).subspan(MessageHeader::size, m.length - MessageHeader::size);
}

void reportCorruption(MaintenanceRun& run, uint16_t number) {
    logConferenceHeading(run);
    run.printLine("Probable message corruption, message " + std::to_string(number));
}

// "  Deleting    130  Duplicate with   100", the numbers in colour 14.
void announceDuplicate(MaintenanceRun& run, const std::string& verb, int width, uint16_t number,
                       uint16_t kept) {
    logConferenceHeading(run);
    run.conferenceActivity.duplicates = true;
    run.printText(shownVerb(run, verb));
    run.setColour(14);
    run.printText(formatNumber(number, width));
    run.setColour(11);
    run.printText("  Duplicate with");
    run.setColour(14);
    run.printLine(formatNumber(kept, 6));
    run.setColour(11);
}

// These steer the loop in compareGroup: removed empties the slot, tryAgain reads and compares the
// candidate once more, failed moves on to the next candidate, and abandoned leaves the group at
// once.
enum class Removal { removed, tryAgain, failed, abandoned };

// Deletes or marks the duplicate in run.currentMessage, as the mode says.
Removal removeDuplicate(MaintenanceRun& run, uint16_t kept, int& errors) {
    const MaintenanceSettings& settings = run.masterSettings();
    const uint8_t level = settings.duplicateLogLevel;
    const MessageHeader& m = run.currentMessage.header;
    const uint16_t number = m.number;
    const bool remove = settings.duplicateDeleteMode == deleteMode::remove;
    if (level != logLevel::noLog) {
        announceDuplicate(run, remove ? "  Deleting" : "  Marking", remove ? 7 : 8, number, kept);
    }
    bool erased = false;
    int16_t errorClass = 0, flushErrorClass = 0;
    if (remove) {
        const QueueResult queued = queueDeletion(run, isam::wordKey(number));
        errorClass = queued.errorClass;
        flushErrorClass = queued.flushErrorClass;
        erased = queued.attachmentErased;
    } else {
        errorClass = markDeleted(run, isam::wordKey(number), false);
    }
    if (errorClass >= 2) {
        abandonConference(run);
        return Removal::abandoned;
    }
    if (errorClass == 1) {
        if (++errors < maxDeleteAttempts) return Removal::tryAgain;
        logConferenceHeading(run);
        const std::string code = formatNumber(run.engine.isamError, 6);
        run.printLine(remove ? "Error" + code + ":  Error trying to delete" + formatNumber(number, 6)
                             : "Error" + code + ": Error marking" + formatNumber(number, 6) + " as deleted.");
        return Removal::failed;
    }
    reportRemoved(run, level, erased);
    ++run.counters.duplicatesDeleted;
    if (!remove) ++run.counters.markedOnly;
    if (run.current.remainingMessages > 0) --run.current.remainingMessages;
    if (flushErrorClass >= 2) {
        abandonConference(run);
        return Removal::abandoned;
    }
    return Removal::removed;
}

}  // namespace

void sortByChecksum(MaintenanceRun& run, CandidateBatch& batch, int first, int last) {
    auto& s = batch.slots;
    if (last - first == 1) {
        if (s[first]->checksum == s[last]->checksum) sortChecksumRun(run, batch, first, last);
        return;
    }
    sortSlots(batch, first, last,
              [](const DuplicateCandidate& a, const DuplicateCandidate& b) { return a.checksum > b.checksum; });
    for (int start = first; start < last && !run.conferenceAborted;) {
        int end = start;
        while (end < last && s[end + 1]->checksum == s[start]->checksum) ++end;
        if (end > start) sortChecksumRun(run, batch, start, end);
        start = end + 1;
    }
}

void sortChecksumRun(MaintenanceRun& run, CandidateBatch& batch, int first, int last) {
    auto& s = batch.slots;
    if (last - first == 1) {
        if (!sameAddressee(*s[first], *s[last])) return;
        if (s[first]->number > s[last]->number) std::swap(s[first], s[last]);
        compareGroup(run, batch, first, last);
        return;
    }
    sortSlots(batch, first, last, addresseeThenNumberGreater);
    const uint16_t lastChecked = run.current.lastNumberChecked;
    for (int i = first; i < last && !run.conferenceAborted; ++i) {
        if (s[i] == nullptr) continue;
        int j = i;
        while (j < last && (s[j + 1] == nullptr || sameAddressee(*s[j + 1], *s[i]))) ++j;
        int newest = j;
        while (newest > i && s[newest] == nullptr) --newest;
        if (newest > i && s[newest]->number > lastChecked) compareGroup(run, batch, i, j);
    }
}

// The slot at first must be filled, and the numbers must rise from there. Later slots may be
// empty.
void compareGroup(MaintenanceRun& run, CandidateBatch& batch, int first, int last) {
    isam::Engine& e = run.engine;
    auto& s = batch.slots;
    const MaintenanceSettings& settings = run.masterSettings();
    const uint16_t lastChecked = run.current.lastNumberChecked;
    MessageBuffer& reference = run.referenceMessage;
    MessageBuffer& candidate = run.currentMessage;

    const uint16_t referenceNumber = s[first]->number;
    if (readWholeMessage(run, referenceNumber, reference) != 0) {
        // A reference that has vanished ends this pass only; sortChecksumRun then tries the next
        // message as the reference.
        if (e.isamError == isam::code::noMatchingKey) s[first] = nullptr;
        if (isam::isamErrorClass(e) >= 2) abandonConference(run);
        return;
    }
    // A record that disagrees with its textLength holds bytes that are not
    // this message's text: nothing is compared with it.
    if (!holdsWholeMessage(reference)) {
        reportCorruption(run, referenceNumber);
        return;
    }
    // Subjects are compared in upper case; the messages keep theirs as stored.
    const std::string referenceSubject = bbs::upperCase(reference.header.subject);

    for (int j = first + 1; j <= last; ++j) {
        run.drainKeyboard();
        // With lastChecked 120 and a group of 100, 115 and 130, only 130 is compared. 115 is not
        // removed, but can be the reference in a later pass.
        if (s[j] == nullptr || s[j]->number <= lastChecked) continue;
        int errors = 0;
        // Goes round again only after tryAgain. The candidate is then read and compared afresh, as
        // it may have changed or gone since the failed attempt.
        for (bool again = true; again && s[j] != nullptr;) {
            again = false;
            const int16_t errorClass = readWholeMessage(run, s[j]->number, candidate);
            if (errorClass != 0) {
                if (e.isamError == isam::code::noMatchingKey) s[j] = nullptr;
                if (errorClass >= 2) {
                    abandonConference(run);
                    return;
                }
                // Leaves the attempts for this candidate only; the loop over j goes on with the
                // next one.
                break;
            }
            if (!holdsWholeMessage(candidate)) {
                reportCorruption(run, s[j]->number);
                break;
            }
            const MessageHeader& r = reference.header;
            const MessageHeader& m = candidate.header;
            // A nonzero ignoreDate drops the time from the comparison along with the date.
            const bool sameMoment = settings.ignoreDate != 0 || (m.date == r.date && m.time == r.time);
            const bool sameSubject = settings.ignoreSubject != 0 || bbs::upperCase(m.subject) == referenceSubject;
            // The header fields are settled first, so the longer text comparison runs only for
            // messages that agree in them.
            if (!sameMoment || !sameSubject) break;
            if (!compareTexts(textOf(reference), r.textLength, textOf(candidate), m.textLength)) {
                bbs::advanceProgress(run, 4);
                break;
            }
            // A break in here leaves just the switch, so the unlock below follows each outcome
            // except abandoned, including before another attempt.
            switch (removeDuplicate(run, referenceNumber, errors)) {
                case Removal::abandoned: return;
                case Removal::removed: s[j] = nullptr; break;
                case Removal::tryAgain: again = true; break;
                case Removal::failed: break;
            }
            isam::unlockFileblock(e, run.current.database);
        }
    }
}

}  // namespace vellox::purge
