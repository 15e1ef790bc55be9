#include "purge/ConferenceAccess.h"

#include <array>
#include <span>

#include "bbs/Paths.h"
#include "bbs/Retry.h"
#include "bbs/Text.h"
#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/TypedFiles.h"
#include "purge/Deletion.h"
#include "purge/MaintenanceRun.h"
#include "purge/PurgeSteps.h"

namespace vellox::purge {

using bbs::formatNumber;

namespace {

constexpr std::size_t pathCapacity = 79;
constexpr std::size_t labelCapacity = 12;
constexpr int32_t counterRecord = 1;
// The head of a message that the limit purge reads: every field its keys
// are built from.
constexpr uint16_t limitPurgeHeadLength = 221;

// Two lines on the screen after an empty one, and the same two in the log
// after the error stamp.
void reportToScreenAndLog(MaintenanceRun& run, const std::string& screenFirst, const std::string& screenSecond,
                          const std::string& logFirst, const std::string& logSecond) {
    platform::Console& console = run.platform.console;
    console.newLine();
    console.write(screenFirst);
    console.newLine();
    if (!screenSecond.empty()) {
        console.write(screenSecond);
        console.newLine();
    }
    run.logErrorStamp();
    run.logLine(logFirst);
    if (!logSecond.empty()) run.logLine(logSecond);
}

// Reads the counter record, recomputes it from the indexes and writes it
// back; the caller holds the write lock. False, with the engine's status,
// when the record cannot be read or written.
bool recomputeCounters(MaintenanceRun& run, bool rereadShortRecord) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    std::array<uint8_t, ConferenceHeader::size> record{};
    isam::getRec(e, c.database, counterRecord, record);
    if (!e.isamOk && e.isamError == isam::code::readError && rereadShortRecord) {
        run.platform.clock.sleepMilliseconds(500 + run.platform.random.random(500));
        isam::getRec(e, c.database, counterRecord, record);
    }
    if (!e.isamOk) return false;
    ConferenceHeader header = *ConferenceHeader::decode(record);

    header.activeMessages =
        static_cast<uint16_t>(isam::usedKeys(e, c.database, 1) - isam::usedKeys(e, c.database, 6));
    // An empty key 1 finds nothing (class 1) and leaves the numbers as they
    // are; a search that failed (a page that could not be read) leaves the
    // refresh undone, as a failed read of the record does.
    auto searchFailed = [&] { return !e.isamOk && isam::isamErrorClass(e) != 1; };
    int32_t found = 0;
    std::string key = isam::wordKey(0xFFFF);
    isam::findKeyRef(e, c.database, 1, found, key, -1);
    if (searchFailed()) return false;
    const uint16_t highest = e.isamOk ? isam::keyToWord(key) : 0;
    if (highest > header.highMessageNumber) header.highMessageNumber = highest;
    key = isam::wordKey(0);
    isam::findKeyRef(e, c.database, 1, found, key, 1);
    if (searchFailed()) return false;
    if (e.isamOk) header.lowMessageNumber = isam::keyToWord(key);

    header.raw = header.encode();
    isam::putRec(e, c.database, counterRecord, header.raw);
    if (!e.isamOk) return false;
    c.header = header;
    return true;
}

}  // namespace

bool readConferenceHeader(MaintenanceRun& run, std::string_view path) {
    const std::string name(path.substr(0, pathCapacity));
    platform::FileAttributes attributes;
    const uint16_t found = run.platform.files.attributes(name, attributes);
    // Only a base that is not there is passed over; one that cannot be
    // looked at (a device error) is an I/O failure like any on its header.
    if (found != platform::dos::fileNotFound && found != platform::dos::pathNotFound) run.checkIoResult(found, name);
    if (found != platform::dos::ok || attributes.directory || attributes.volumeLabel || attributes.hidden ||
        attributes.system) {
        return false;
    }
    platform::RecordFile file(run.platform.files, ConferenceHeader::size);
    std::array<uint8_t, ConferenceHeader::size> record{};
    run.checkIoResult(file.open(name, platform::Access::readOnly, platform::Share::denyNone), name);
    run.checkIoResult(file.seek(counterRecord), name);
    run.checkIoResult(file.read(record.data()), name);
    run.checkIoResult(file.close(), name);
    run.current.header = *ConferenceHeader::decode(record);
    return true;
}

bool openConferenceDatabase(MaintenanceRun& run, std::string_view nameIn) {
    const std::string name(nameIn.substr(0, pathCapacity));
    isam::Engine& e = run.engine;
    const bool net = run.bbs.bbsNetType != 0;
    bbs::retryEngineCall(run, bbs::databaseOpenRetry, [&] {
        isam::openFileblock(e, run.current.database, name, /*readOnly=*/false, /*noLocking=*/false,
                            /*saveMode=*/false, net);
    });
    if (e.isamOk) return true;
    const int16_t code = e.isamError;
    const std::string first = "  Error " + formatNumber(code, 6) + " opening " + name;
    const std::string second = "  " + isam::engineErrorText(code) + ".";
    reportToScreenAndLog(run, first, second, first, second);
    // Which host files these are, and the one that the host's permissions
    // refuse (a file left to another account), if any.
    if (const std::string host = bbs::fileblockHostNote(run.platform.files, name); !host.empty()) {
        run.platform.console.write("  " + host);
        run.platform.console.newLine();
        run.logLine("  " + host);
    }
    return false;
}

void lockWithRetry(MaintenanceRun& run, std::string_view labelIn) {
    const std::string label(labelIn.substr(0, labelCapacity));
    isam::Engine& e = run.engine;
    bbs::retryEngineCall(run, bbs::writeLockRetry, [&] { isam::lockFileblock(e, run.current.database); });
    if (e.isamOk) return;
    const int16_t code = e.isamError;
    const std::string line = label + " " + formatNumber(code, 1) + ":  " + isam::engineErrorText(code);
    reportToScreenAndLog(run, line, "", "  " + line, "");
    // A run that could not get on with its work did not complete.
    run.endRun(255);
}

void refreshConferenceCounters(MaintenanceRun& run) {
    isam::Engine& e = run.engine;
    lockWithRetry(run, run.current.databaseLabel);
    if (!recomputeCounters(run, true)) run.fatalError(e.isamError, isam::engineErrorText(e.isamError));
    isam::unlockFileblock(e, run.current.database);
}

bool refreshConferenceCountersOnce(MaintenanceRun& run) {
    isam::Engine& e = run.engine;
    isam::lockFileblock(e, run.current.database);
    if (!e.isamOk) return false;
    const bool written = recomputeCounters(run, false);
    isam::unlockFileblock(e, run.current.database);
    return written;
}

bool closeConferenceDatabase(MaintenanceRun& run) {
    isam::closeFileblock(run.engine, run.current.database);
    return run.engine.isamOk;
}

void purgeOverLimit(MaintenanceRun& run) {
    isam::Engine& e = run.engine;
    ConferenceState& c = run.current;
    const bool network = run.bbs.bbsNetType != 0;
    const uint16_t limit = c.conference.maxMessages;
    c.queue.clear();
    // Kept wider than a message number, so that a message numbered 65535
    // ends the walk instead of starting it again from the lowest number.
    uint32_t position = c.header.lowMessageNumber;
    bool messagesLeft = true;
    while (messagesLeft && c.header.activeMessages > limit) {
        lockWithRetry(run, c.databaseLabel);
        uint16_t unmarkedQueued = 0;
        for (;;) {
            if (position > 0xFFFF) {
                messagesLeft = false;
                break;
            }
            int32_t record = 0;
            std::string key = isam::wordKey(static_cast<uint16_t>(position));
            isam::searchKey(e, c.database, 1, record, key);
            if (!e.isamOk) {
                // The end of key 1 (class 1) ends the walk; a search that
                // failed leaves the conference undone.
                if (isam::isamErrorClass(e) != 1) run.reportDatabaseFailure();
                messagesLeft = false;
                break;
            }
            std::array<uint8_t, MessageHeader::size> head{};
            uint16_t length = limitPurgeHeadLength;
            isam::getVariableRecPart(e, c.database, record, std::span(head).first(limitPurgeHeadLength), length);
            position = static_cast<uint32_t>(isam::keyToWord(key)) + 1;
            if (!e.isamOk) {
                // The oldest messages go first: one that cannot be read is
                // not passed over for a newer one, which the limit would
                // then remove in its place. The queued ones, all older, are
                // still deleted; the conference is left undone.
                run.reportDatabaseFailure();
                messagesLeft = false;
                break;
            }
            const MessageHeader message = *MessageHeader::decode(head);
            if ((message.flags & messageFlags::noDelete) == 0) {
                addPendingDeletion(run, record, message);
                // A run does not list these; a dry run shows each, with
                // its origin as at the Complete level.
                if (run.mode == RunMode::dryRun) {
                    announce(run, "  Deleting", bbs::formatNumber(message.number, 7),
                             "  Over the message limit of " + std::to_string(limit) + ".");
                    run.conferenceActivity.overLimit = true;
                    run.currentMessage.header = message;
                    reportRemoved(run, logLevel::complete, false);
                }
                if ((message.flags & messageFlags::deleted) == 0) ++unmarkedQueued;
            }
            const int queued = c.queue.count;
            if (queued == DeletionQueue::capacity ||
                (queued <= c.header.activeMessages && c.header.activeMessages - queued <= limit)) {
                break;
            }
        }
        const int queued = c.queue.count;
        if (queued > 0) {
            if (network) {
                std::array<uint8_t, ConferenceHeader::size> record{};
                isam::getRec(e, c.database, counterRecord, record);
                if (e.isamOk) c.header = *ConferenceHeader::decode(record);
            }
            flushDeletionQueue(run, /*report=*/false);
            // Marked messages were never counted as active.
            c.header.activeMessages =
                c.header.activeMessages > unmarkedQueued ? static_cast<uint16_t>(c.header.activeMessages - unmarkedQueued) : 0;
            if (network) {
                c.header.raw = c.header.encode();
                isam::putRec(e, c.database, counterRecord, c.header.raw);
            }
        }
        isam::unlockFileblock(e, c.database);
        run.counters.overLimitDeleted += static_cast<uint32_t>(queued);
        c.queue.clear();
    }
}

}  // namespace vellox::purge
