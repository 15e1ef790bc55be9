#include "app/ConferencePass.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/Output.h"
#include "app/RunContext.h"
#include "bbs/NodeIdentity.h"
#include "bbs/Paths.h"
#include "bbs/Retry.h"
#include "isam/Fileblocks.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "platform/Coding.h"
#include "purge/ConferenceAccess.h"
#include "purge/Deletion.h"
#include "purge/DuplicateScan.h"
#include "msgbase/MessageBase.h"
#include "purge/Purges.h"
#include "setup/ConfigFile.h"

namespace vellox::app {

namespace {

using purge::deleteMode::off;

constexpr size_t screenNameWidth = 25;

bool markedOff(const setup::ConfigHeader& h, const setup::ConferenceSettings& s) {
    return s.purgeMarked == 0 || h.markedDeleteMode == off;
}
bool blockedOff(const setup::ConfigHeader& h, const setup::ConferenceSettings& s) {
    return s.deleteBlocked == 0 || h.blockedDeleteMode == off;
}
bool duplicatesOff(const setup::ConfigHeader& h, const setup::ConferenceSettings& s) {
    return s.deleteDuplicates == 0 || h.duplicateDeleteMode == off;
}
bool oldOff(const setup::ConfigHeader& h, const setup::ConferenceSettings& s) {
    return s.deleteOld == 0 || h.oldDeleteMode == off;
}

// The conference's line on the screen (not in the log). A conference that
// reported nothing leaves its line for the next one to overwrite.
void showConferenceLine(RunContext& ctx) {
    platform::Console& console = ctx.platform.console;
    if (!ctx.conferenceLogged) console.gotoXY(1, console.whereY() - 1);
    ctx.conferenceLogged = false;
    const msgbase::ConferenceDescription& c = ctx.current.conference;
    std::string name = c.name.substr(0, screenNameWidth);
    name.resize(screenNameWidth, ' ');
    setColour(ctx, 10);
    console.write("Conference" + formatNumber(c.number, 7) + "  --  " + name);
    console.newLine();
    setColour(ctx, 11);
}

// Reads CONFDESC.DAT record `record` into the conference state; a failure
// ends the run.
void readConferenceDescription(RunContext& ctx, uint16_t record) {
    const std::string& name = ctx.confDesc.name();
    std::array<uint8_t, msgbase::ConferenceDescription::size> bytes{};
    checkIoResult(ctx, ctx.confDesc.seek(record), name);
    checkIoResult(ctx, ctx.confDesc.read(bytes.data()), name);
    ctx.current.conference = *msgbase::ConferenceDescription::decode(bytes);
}

}  // namespace

std::vector<std::string> RunContext::messageBaseFiles() {
    std::vector<std::string> files;
    const std::string& name = confDesc.name();
    uint32_t records = 0;
    app::checkIoResult(*this, confDesc.recordCount(records), name);
    std::array<uint8_t, msgbase::ConferenceDescription::size> bytes{};
    for (uint32_t k = 0; k < records; ++k) {
        app::checkIoResult(*this, confDesc.seek(k), name);
        app::checkIoResult(*this, confDesc.read(bytes.data()), name);
        const std::optional<msgbase::ConferenceDescription> d = msgbase::ConferenceDescription::decode(bytes);
        if (!d) continue;
        if (const std::optional<std::string> base = msgbase::conferenceFileName(d->number))
            files.push_back(d->messagePath + *base + ".DAT");
    }
    return files;
}

namespace {

// Whether a networked base's workstation dialog file is set up: present,
// as long as the dialog of a message base's six keys for every workstation,
// and marked valid. A run sets up a missing or damaged one when it opens the
// base; a dry run, which changes nothing, cannot.
bool dialogReady(RunContext& ctx, const std::string& database) {
    constexpr int messageBaseKeys = 6;
    const uint32_t dialogBytes = isam::dialogSize(messageBaseKeys, bbs::highestNode);
    platform::FileSystem& fs = ctx.platform.files;
    platform::FileHandle h = platform::invalidHandle;
    if (fs.open(database + ".DIA", platform::Access::readOnly, platform::Share::denyNone, h) != 0) return false;
    uint32_t size = 0, got = 0;
    uint8_t head[3] = {};
    const bool ok = fs.size(h, size) == 0 && size == dialogBytes && fs.readAt(h, 0, head, 3, got) == 0 && got == 3 &&
                    getU16(head + 1) == isam::dialogMarker;
    fs.close(h);
    return ok;
}

// The entries of keys 6 and 1 and the counter record's activeMessages, read
// under one read lock so that they are one state of the base. False, with
// the engine's status, when they could not be read.
bool readCounts(RunContext& ctx, int32_t& markedEntries, int32_t& entries, uint16_t& stored) {
    isam::Engine& e = ctx.engine;
    purge::ConferenceState& c = ctx.current;
    bbs::retryEngineCall(ctx, bbs::purgeReadRetry, [&] { isam::readLockFileblock(e, c.database); });
    if (!e.isamOk) return false;
    std::array<uint8_t, msgbase::ConferenceHeader::size> record{};
    isam::getRec(e, c.database, 1, record);
    if (e.isamOk) stored = msgbase::ConferenceHeader::decode(record)->activeMessages;
    if (e.isamOk) markedEntries = isam::usedKeys(e, c.database, 6);
    if (e.isamOk) entries = isam::usedKeys(e, c.database, 1);
    const bool ok = e.isamOk;
    const int16_t error = e.isamError;
    isam::unlockFileblock(e, c.database);
    if (!ok) {
        // The failure to report is the read's, not the unlock's.
        e.isamOk = false;
        e.isamError = error;
        return false;
    }
    return e.isamOk;
}

// The last old check was made on the run's date (its year since 1900).
bool oldCheckedToday(const RunContext& ctx, const setup::ConferenceSettings& s) {
    return s.oldCheckYear == ctx.runDate.year && s.oldCheckMonth == ctx.runDate.month &&
           s.oldCheckDay == ctx.runDate.day;
}

// Runs the functions on the open database (each only while the conference
// is not abandoned).
void runFunctions(RunContext& ctx) {
    const setup::ConfigHeader& h = ctx.config.header;
    const setup::ConferenceSettings& s = ctx.config.settings;
    purge::ConferenceState& c = ctx.current;
    auto flushQueue = [&] {
        if (!ctx.conferenceAborted) purge::flushUnderLock(ctx);
    };
    if (!ctx.conferenceAborted && s.purgeMarked != 0 && h.markedDeleteMode == purge::deleteMode::remove) {
        purge::purgeMarkedMessages(ctx);
    }
    if (!ctx.conferenceAborted && !blockedOff(h, s)) purge::purgeBlockedMessages(ctx);
    flushQueue();
    if (!ctx.conferenceAborted && (c.duplicateCheckDue || c.oldCheckDue)) purge::scanDuplicatesAndOld(ctx);
    flushQueue();
    if (!ctx.conferenceAborted) purge::refreshConferenceCounters(ctx);
    if (!ctx.conferenceAborted && c.conference.maxMessages != 0 &&
        c.header.activeMessages > c.conference.maxMessages) {
        purge::purgeOverLimit(ctx);
        purge::refreshConferenceCounters(ctx);
    }
}

}  // namespace

void processConference(RunContext& ctx) {
    ctx.drainKeyboard();
    setup::readConferenceSettings(ctx, ctx.configIndex);
    setup::ConferenceSettings& s = ctx.config.settings;
    const setup::ConfigHeader& h = ctx.config.header;
    purge::ConferenceState& c = ctx.current;

    if (s.conferenceNumber != ctx.configIndex - 1) {
        printLine(ctx, "Your " + ctx.config.configFileName + " has been corrupted at conf " +
                           std::to_string(ctx.configIndex) + ".");
        if (const std::string host = bbs::hostPathNote(ctx.platform.files, ctx.config.file.name()); !host.empty())
            printLine(ctx, host);
        // The warning stays on the screen: the next conference's line must
        // not overwrite it.
        ctx.conferenceLogged = true;
        return;
    }
    uint32_t conferences = 0;
    checkIoResult(ctx, ctx.confDesc.recordCount(conferences), ctx.confDesc.name());
    if (s.conferenceNumber >= conferences) return;
    if (markedOff(h, s) && duplicatesOff(h, s) && oldOff(h, s) && blockedOff(h, s)) return;

    readConferenceDescription(ctx, s.conferenceNumber);
    if (c.conference.name.empty()) return;
    // File names hold exactly three digits: a conference numbered above 999
    // cannot have a database.
    const std::optional<std::string> baseName = msgbase::conferenceFileName(c.conference.number);
    if (!baseName) return;
    c.conferenceDigits = baseName->substr(3);
    c.databaseLabel = *baseName + ": ";

    showConferenceLine(ctx);
    const std::string database = c.conference.messagePath + *baseName;
    if (!purge::readConferenceHeader(ctx, database + ".DAT")) {
        // A conference without a base yet is passed over. One whose folder
        // is not there (a drive map that does not fit the installation, a
        // drive that is not mapped) is not: its work cannot be done, and
        // the run does not end as complete. The lines stay on the screen.
        const std::vector<std::string> missing = bbs::missingMessageFolder(ctx.platform.files, c.conference.messagePath);
        if (!missing.empty()) {
            purge::logConferenceHeading(ctx);
            setColour(ctx, 12);
            for (const std::string& line : missing) printLine(ctx, line);
            setColour(ctx, normalColour(ctx));
            ctx.noteFailure(platform::dos::pathNotFound);
        }
        return;
    }
    c.highAtStart = c.header.highMessageNumber;
    c.highestNumberScanned = 0;
    c.remainingMessages = c.header.activeMessages;
    if (c.highAtStart == 0) return;

    c.cutoffDate = static_cast<int32_t>(ctx.today) - static_cast<int32_t>(s.daysToKeep);
    if (ctx.runDate.year > 1900) ctx.runDate.year = static_cast<uint16_t>(ctx.runDate.year - 1900);

    const bool checkedToday = oldCheckedToday(ctx, s);
    c.oldCheckDue = !oldOff(h, s) && !(checkedToday && s.lastNumberChecked == c.highAtStart);
    c.fullScan = c.oldCheckDue && !(checkedToday && s.lastNumberChecked != 0);
    // A last number above the highest: the database was renumbered, and the
    // duplicate scan must cover all of it.
    if (s.lastNumberChecked > c.highAtStart) s.lastNumberChecked = 0;
    c.duplicateCheckDue = s.lastNumberChecked < c.highAtStart && !duplicatesOff(h, s);
    c.lastNumberChecked = s.lastNumberChecked;
    if (markedOff(h, s) && blockedOff(h, s) && !c.duplicateCheckDue && !c.oldCheckDue) return;

    if (ctx.mode == purge::RunMode::dryRun && ctx.bbs.bbsNetType != 0 && !dialogReady(ctx, database)) {
        printLine(ctx, "  A real run would first set up this base's dialog file; skipped.");
        if (const std::string host = bbs::hostPathNote(ctx.platform.files, database + ".DIA"); !host.empty())
            printLine(ctx, "  " + host);
        ctx.conferenceLogged = true;
        return;
    }
    if (!purge::openConferenceDatabase(ctx, database)) {
        // A base flagged for repair (10010) is refused at every open until
        // vellox REPAIR or WCREPAIR rebuilds it: reported with the engine's
        // text, and the conference is no longer maintained, which a
        // nightly job must learn. Like any other failure to open, it leaves
        // the conference undone.
        if (ctx.engine.isamError == isam::code::fileDefect) ctx.flaggedBaseSkipped = true;
        ctx.noteFailure(ctx.engine.isamError);
        // The failure was written to the log, which a run without log
        // levels opened for it only.
        if (!h.anyLogLevel()) closeLog(ctx);
        // The report stays on the screen under the conference's line.
        ctx.conferenceLogged = true;
        return;
    }
    ctx.conferenceAborted = false;
    c.queue.clear();

    // A damaged base with more marked entries than messages would give a
    // wrapped count of active messages, and the limit purge would then
    // delete every message: nothing is done to it.
    // The counts are only compared when both could be read: a failure to
    // read them is no sign of damage, and leaves the conference undone.
    int32_t markedEntries = 0, entries = 0;
    uint16_t stored = 0;
    if (!readCounts(ctx, markedEntries, entries, stored)) {
        purge::logConferenceHeading(ctx);
        ctx.noteFailure(ctx.engine.isamError);
        reportDatabaseFailure(ctx);
        purge::closeConferenceDatabase(ctx);
        return;
    }
    if (markedEntries > entries) {
        purge::logConferenceHeading(ctx);
        printLine(ctx, "  Please run WCREPAIR on this conference to rebuild the message keys.");
        purge::closeConferenceDatabase(ctx);
        return;
    }
    // The counter record is rewritten only by a refresh: a run stopped
    // after a flush and before its refresh leaves one that counts messages
    // no longer there, and the old-message floor would be reached too late.
    // Every decision goes by the indexes; the refresh then writes their
    // count as always.
    const auto active = static_cast<uint16_t>(entries - markedEntries);
    if (stored != active) {
        purge::logConferenceHeading(ctx);
        printLine(ctx, "  Counter record: " + std::to_string(stored) + " active messages, indexes " +
                           std::to_string(active) + "; the run counts " + std::to_string(active) + ".");
    }
    c.header.activeMessages = active;
    c.remainingMessages = active;

    runFunctions(ctx);
    // Deletions still queued belong to an abandoned conference: they were
    // counted and will not be done.
    ctx.counters.notRemoved += static_cast<uint32_t>(c.queue.count);
    purge::dropQueue(ctx);
    if (ctx.conferenceAborted) ctx.noteFailure(ctx.engine.isamError);

    if (!purge::closeConferenceDatabase(ctx)) {
        purge::logConferenceHeading(ctx);
        ctx.noteFailure(ctx.engine.isamError);
        reportDatabaseFailure(ctx);
        return;
    }
    if (ctx.conferenceAborted) return;
    // What the scan has covered: the base's highest number when it started,
    // or a higher one that it read. A message that a node posts after the
    // scan's last read lies above both, so the next run still compares it;
    // one posted meanwhile under an author the walk had passed, with a lower
    // number than one it read later, is taken as checked.
    if (c.duplicateCheckDue) s.lastNumberChecked = std::max(c.highAtStart, c.highestNumberScanned);
    if (c.oldCheckDue) {
        s.oldCheckYear = ctx.runDate.year;
        s.oldCheckMonth = ctx.runDate.month;
        s.oldCheckDay = ctx.runDate.day;
    }
    setup::writeConferenceSettings(ctx, ctx.configIndex);
}

}  // namespace vellox::app
