// The state of a run that the maintenance functions work in: the master
// settings they read, the run's totals, and the conference being worked on
// with its open database, its counter record, its deletion queue and the
// current message buffer.
//
// MaintenanceRun extends the run's services (bbs/RunServices.h); the layers
// above derive from it, and the run driver's context is the one object that
// holds all of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/RunServices.h"
#include "isam/Engine.h"
#include "msgbase/MessageBase.h"
#include "platform/TypedFiles.h"
#include "purge/AttachmentNames.h"

namespace vellox::purge {

// The purges speak the message base's vocabulary (msgbase/MessageBase.h).
using msgbase::buildKeys;
using msgbase::ConferenceDescription;
using msgbase::ConferenceHeader;
using msgbase::conferenceFileName;
using msgbase::isPlainAttachmentName;
using msgbase::markedDeletedFlags;
using msgbase::messageBufferSize;
using msgbase::MessageHeader;
using msgbase::MessageKeys;
using msgbase::messageTextCapacity;
using msgbase::NameCut;
using msgbase::shownAttachmentName;
namespace messageFlags = msgbase::messageFlags;

// Encodings of the master settings.
namespace logLevel {
constexpr uint8_t noLog = 0, brief = 1, complete = 2;
}
namespace deleteMode {
constexpr uint8_t markOnly = 0, remove = 1, off = 2;
}

// The master settings that the maintenance functions read: the
// configuration header (which extends this with its format fields) as the
// run keeps it in memory. The run changes two of them in memory only: the
// blocked purge is off for a run without a block list, and at least 10
// messages are always kept.
struct MaintenanceSettings {
    uint8_t blockedLogLevel = 0;
    uint8_t markedLogLevel = 0;
    uint8_t oldLogLevel = 0;
    uint8_t duplicateLogLevel = 0;
    uint8_t oldDeleteMode = 0;
    uint8_t duplicateDeleteMode = 0;
    uint8_t markedDeleteMode = 0;  // Delete or Off: the marked purge has no Mark Only form
    uint8_t blockedDeleteMode = 0;
    uint8_t ignoreDate = 0;     // 1: duplicates need not agree in date and time
    uint8_t ignoreSubject = 0;  // 1: duplicates need not agree in subject
    uint16_t minimumMessagesKept = 0;

    bool anyLogLevel() const {
        return blockedLogLevel != 0 || markedLogLevel != 0 || oldLogLevel != 0 || duplicateLogLevel != 0;
    }
    bool operator==(const MaintenanceSettings&) const = default;
};

// The run's totals.
//
// The counters are kept in 32 bits: the summary prints them in six
// characters and their sum lowers NODEINFO.DAT's 32-bit counter, and a run
// over many large conferences can remove more than 65535 messages; 16-bit
// counters would wrap and tell the BBS a wrong count.
struct RunCounters {
    uint32_t markedPurged = 0;       // already marked deleted, purged
    uint32_t oldDeleted = 0;         // old messages deleted or marked
    uint32_t duplicatesDeleted = 0;  // duplicates deleted or marked
    uint32_t blockedDeleted = 0;     // from blocked names, deleted or marked
    uint32_t overLimitDeleted = 0;   // over the conference's message limit
    uint32_t markedOnly = 0;         // of the above, only marked (still present)
    // Of the above, counted when queued for deletion but left in the base:
    // a step of their deletion failed, or their conference was abandoned
    // with them still queued. The summary and NODEINFO.DAT count only what
    // was done, so these are taken off again.
    uint32_t notRemoved = 0;
};

// Set by the purges when they print a line for a message of the current
// conference; cleared before each conference.
struct ConferenceActivity {
    bool marked = false;
    bool old = false;
    bool duplicates = false;
    bool blocked = false;
    bool overLimit = false;  // listed by a dry run only

    bool any() const { return marked || old || duplicates || blocked || overLimit; }
    void clear() { *this = ConferenceActivity{}; }
};

// A message waiting in the deletion queue, with the index entries to remove.
struct PendingDeletion {
    bool inUse = false;         // cleared when a step fails: its later steps are skipped
    int32_t recordNumber = 0;   // the record that key 1 names
    MessageKeys keys;           // keys 1..6 as stored, with hasKey5 and hasKey6
    std::string attachment;     // its attachment field as stored
    // Its attached file is erased once the flush has deleted the message:
    // a file goes only after its message, so that no stop in between
    // leaves a message without its file.
    bool eraseAfterFlush = false;
};

// Up to 50 messages of the open conference waiting to be deleted under one
// write lock. Entries 0..count-1 are queued, in the order they came.
struct DeletionQueue {
    static constexpr int capacity = 50;
    std::array<PendingDeletion, capacity> entries;
    int count = 0;

    bool empty() const { return count == 0; }
    void clear() { count = 0; }
};

// A message read from the open database: the bytes read (at most the fixed
// part and 12001 text bytes) and the fixed part decoded from them.
struct MessageBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(messageBufferSize);
    uint16_t length = 0;  // bytes delivered by the last read
    MessageHeader header;
};

// The conference being worked on, from the start of the conference pass's
// work on it until it returns.
struct ConferenceState {
    ConferenceDescription conference;   // its CONFDESC.DAT record
    std::string conferenceDigits;       // its number in three digits
    ConferenceHeader header;            // the database's counter record
    uint16_t highAtStart = 0;           // highMessageNumber before opening
    uint16_t remainingMessages = 0;     // activeMessages before opening, less the
                                        // messages deleted or marked since
    // today - daysToKeep; a message dated on or before it is old. Negative
    // when daysToKeep exceeds today: then no message is old.
    int32_t cutoffDate = 0;
    bool oldCheckDue = false;
    bool fullScan = false;
    bool duplicateCheckDue = false;
    uint16_t lastNumberChecked = 0;     // only numbers above it can be duplicates
    uint16_t highestNumberScanned = 0;  // the highest number the duplicate scan read

    isam::FileblockPtr database = nullptr;  // open between open and close
    int32_t currentRecord = 0;              // record found by the last key operation
    std::string databaseLabel;              // "MSG" + digits + ": "
    DeletionQueue queue;
};

// What the duplicate and old scan read from the data files, for the
// benchmark: it shows whether the walk stays at one head read per message.
struct ScanStatistics {
    uint64_t messagesVisited = 0;  // messages the walk read the head of
    uint64_t headReads = 0;        // reads of a message's first 506 bytes (tries included)
    uint64_t sampleReads = 0;      // whole-message reads for a checksum sample that needed more text
    uint64_t comparisonReads = 0;  // whole-message reads of the candidate comparison
};

// What the program does: a maintenance run, the same run with its
// decisions listed and nothing changed (DRYRUN), a read-only health report
// of every base (CHECK), or the rebuild of every damaged message base
// (REPAIR).
enum class RunMode { maintenance, dryRun, check, repair };

class MaintenanceRun : public bbs::RunServices {
public:
    explicit MaintenanceRun(platform::Platform& services)
        : RunServices(services), blockList(services.files, blockListBufferSize) {}

    static constexpr uint32_t blockListBufferSize = 2048;

    // The master settings as the run has them in memory.
    virtual const MaintenanceSettings& masterSettings() const = 0;
    // The data files of the installation's message bases (full DOS paths,
    // ".DAT" included), whose messages may name the attached files that the
    // run erases. The open conference's base is counted besides them.
    virtual std::vector<std::string> messageBaseFiles() { return {}; }

    RunMode mode = RunMode::maintenance;
    RunCounters counters;
    ScanStatistics scanStatistics;
    bbs::DayNumber today = 0;  // the run's date as a day number
    bool conferenceLogged = true;  // the current conference's heading is in the log
    ConferenceActivity conferenceActivity;
    bool conferenceAborted = false;  // set by reportDatabaseFailure
    // The exit code of the first conference that a failure left undone (its
    // open, a step of its purges or its close); 0 while none. A run with
    // one does not end as complete.
    int conferenceFailure = 0;
    // Keeps the first such failure (a code of 0 or 1 counts as 255, which a
    // nightly job does not read as a complete run).
    void noteFailure(int code) {
        if (conferenceFailure == 0) conferenceFailure = code > 1 ? code : 255;
    }
    // A base was skipped because it is flagged for repair (10010): the run
    // is not complete, and its last line names vellox REPAIR.
    bool flaggedBaseSkipped = false;
    bool outOfMemory = false;        // set when a duplicate candidate cannot be had
    uint16_t candidateCount = 0;     // duplicate candidates held
    std::string currentSender;       // author whose messages are compared

    ConferenceState current;
    // The attached files that messages which stay still name, in every
    // conference; counted the first time a removal needs it.
    AttachmentNames attachmentNames;
    MessageBuffer currentMessage;
    // The kept, lower-numbered message of a pair the duplicate comparison
    // looks at; currentMessage then holds the other.
    MessageBuffer referenceMessage;
    // Test hook: the duplicate candidates one batch gets before the heap
    // runs short (at least 1); -1 = as many as a batch holds.
    int32_t candidateLimit = -1;

    // VELLOX.LST, found at start-up and read by the blocked purge of every
    // conference. Off for the run without it.
    platform::TextFile blockList;
    std::string blockListName;
    bool blockListOpen = false;
};

}  // namespace vellox::purge
