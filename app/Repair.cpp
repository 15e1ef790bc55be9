/*
 * Checks the bases one after another, rebuilds the conferences found unsound, and turns the
 * outcome into a closing line and an exit code. runRepair drives it: each conference is checked,
 * handed to repairConference if unsound, and checked again there, while user bases are only
 * checked and reported. Both paths record results in one Tally, which closingLine and the exit
 * code are worked out from at the end. The run ends by throwing RunTermination, which runMain
 * catches before its exit procedure closes the log and the engine.
 */
#include "app/Repair.h"

#include <string>
#include <vector>

#include "app/HealthCheck.h"
#include "app/Output.h"
#include "app/RunContext.h"
#include "bbs/Retry.h"
#include "isam/Fileblocks.h"
#include "msgbase/BaseCheck.h"
#include "msgbase/Rebuild.h"

namespace vellox::app {

namespace {

struct Tally {
    std::vector<std::string> repaired;     // conferences rebuilt and sound now
    std::vector<std::string> notRepaired;  // conferences still not sound
    std::vector<std::string> users;        // damaged user bases
    std::vector<std::string> missingFolders;  // conferences whose message folder is not there
    std::vector<std::string> missingUsers;    // user bases that are not there
    uint32_t leftOut = 0;
    uint32_t unread = 0;
    // Stays at the first nonzero code, so later failures do not hide the one that came first; 0
    // means none.
    int failure = 0;  // the first I/O failure's code
};

// Puts the normal colour back afterwards, so that lines printed without a colour of their own do
// not inherit this one.
void line(RunContext& ctx, int colour, const std::string& text) {
    setColour(ctx, ctx.isMonochrome ? 7 : colour);
    printLine(ctx, text);
    setColour(ctx, normalColour(ctx));
}

std::string whatWasDone(const msgbase::RebuildResult& r) {
    return "repaired: " + counted(r.indexed, "message", "messages") + " indexed, " +
           counted(r.sectionsFreed, "section", "sections") + " freed, " + counted(r.chainsCut, "chain", "chains") +
           " cut, " + counted(r.leftOut, "message", "messages") + " left out";
}

// Rebuilds one unsound conference and files its number under exactly one of repaired and
// notRepaired.
void repairConference(RunContext& ctx, Tally& tally, const CheckedConference& c) {
    const std::string label = msgbase::baseLabel(c.database) + ": ";
    const std::string number = std::to_string(c.number);
    const msgbase::RebuildResult r = msgbase::rebuildMessageBase(ctx, c.database, ctx.runDate, ctx.runTime);
    // The backup is announced even when the rebuild then failed, but not when the base was left
    // unchanged.
    if (!r.backupFolder.empty() && r.outcome != msgbase::RebuildResult::Outcome::notChanged)
        line(ctx, 14, "  " + label + "backed up in " + r.backupFolder);
    for (const std::string& note : r.notes) line(ctx, 14, "  Note: " + label + note);
    if (r.outcome != msgbase::RebuildResult::Outcome::rebuilt) {
        line(ctx, 12, "  " + r.text);
        // A refused rebuild sets no failure code; its entry in notRepaired still makes the run end
        // with 1.
        if (r.failure != 0 && r.outcome != msgbase::RebuildResult::Outcome::refused && tally.failure == 0)
            tally.failure = r.failure;
        tally.notRepaired.push_back(number);
        return;
    }
    line(ctx, 10, "  " + label + whatWasDone(r));
    for (const msgbase::RebuiltMessage& m : r.messages) {
        // A message number of 0 leaves only the record to name it by: number 12 in record 40 gives
        // "message 12 (record 40)", number 0 gives "record 40".
        const std::string which = m.number != 0 ? "message " + std::to_string(m.number) + " (record " +
                                                      std::to_string(m.record) + ")"
                                                : "record " + std::to_string(m.record);
        line(ctx, 14, "  " + label + which + " " + (m.leftOut ? "left out: " : m.relinked ? "mended: " : "cut: ") +
                          m.reason);
    }
    tally.leftOut += r.leftOut;
    // The fresh check decides, not the rebuild's own outcome: a base that was rebuilt but is still
    // unsound counts as not repaired.
    const msgbase::BaseFindings after = msgbase::checkMessageBase(ctx, c.database);
    reportBase(ctx, "  " + label + "now", after, "message", "messages");
    (after.sound() ? tally.repaired : tally.notRepaired).push_back(number);
}

// True only if the database was opened for writing and closed again without an engine error, so
// that a second check is worthwhile. With net type 0 nothing is opened.
bool setUpDialog(RunContext& ctx, const std::string& database) {
    if (ctx.bbs.bbsNetType == 0) return false;
    isam::Engine& e = ctx.engine;
    isam::FileblockPtr fb = nullptr;
    bbs::retryEngineCall(ctx, bbs::databaseOpenRetry, [&] {
        isam::openFileblock(e, fb, database, /*readOnly=*/false, /*noLocking=*/false, /*saveMode=*/false, true);
    });
    if (!e.isamOk) return false;
    isam::closeFileblock(e, fb);
    return e.isamOk;
}

// Unsound bases take precedence: while there are any, the line gives only the advice, and repaired
// conferences or left-out messages go unmentioned.
std::string closingLine(const Tally& tally) {
    if (!tally.notRepaired.empty() || !tally.users.empty()) {
        return "Run " + repairAdvice(tally.notRepaired, tally.users, "vellox REPAIR again or WCREPAIR") + ".";
    }
    std::string out;
    if (tally.repaired.empty()) {
        if (tally.unread == 0) return "Every base is sound.";
        return "No problem found; the records of " + counted(tally.unread, "base were", "bases were") + " not read.";
    }
    out = "Repaired " + std::string(tally.repaired.size() == 1 ? "conference " : "conferences ") +
          joined(tally.repaired, ", ") + "; every base is sound";
    if (tally.leftOut > 0)
        out += "; " + counted(tally.leftOut, "message left out is", "messages left out are") +
               " kept in the backup folders";
    return out + ".";
}

}  // namespace

void runRepair(RunContext& ctx) {
    startReport(ctx, "Repair");

    Tally tally;
    for (const CheckedConference& c : conferencesToCheck(ctx, tally.missingFolders)) {
        ctx.drainKeyboard();
        msgbase::BaseFindings found = msgbase::checkMessageBase(ctx, c.database);
        // A networked base whose dialog file no program has set up yet
        // cannot be read read-only: its dialog is set up as a run's open
        // sets it up, and the base is checked again.
        if (found.sound() && !found.readThroughEngine && setUpDialog(ctx, c.database))
            found = msgbase::checkMessageBase(ctx, c.database);
        reportBase(ctx, c.heading, found, "message", "messages");
        if (!found.sound()) {
            repairConference(ctx, tally, c);
        } else if (!found.readThroughEngine) {
            // Sound as far as the check went, but its records were not read through the engine,
            // even after the attempt to set up the dialog.
            ++tally.unread;
        }
    }
    for (const char* base : {"ALLUSERS", "TCNETUSR"}) {
        ctx.drainKeyboard();
        const msgbase::BaseFindings found = msgbase::checkUserBase(ctx, ctx.bbs.userDir + base);
        reportBase(ctx, base, found, "user", "users");
        // Tested before soundness, so that an absent user base is listed as missing and not sent
        // to WCREPAIR.
        if (!found.missing.empty()) {
            tally.missingUsers.push_back(base);
        } else if (!found.sound()) {
            line(ctx, 14, std::string("  ") + base + ": its records are the BBS's own; use WCREPAIR on it");
            tally.users.push_back(base);
        } else if (!found.readThroughEngine) {
            ++tally.unread;
        }
    }

    printLine(ctx, "");
    setColour(ctx, ctx.isMonochrome ? 7 : 14);
    // What is not there cannot be repaired; it is told first.
    const bool missing = !tally.missingFolders.empty() || !tally.missingUsers.empty();
    if (missing) printLine(ctx, missingLine(tally.missingFolders, tally.missingUsers));
    // With something missing and no base repaired or damaged, the closing line is dropped: it
    // could otherwise say that every base is sound right under the missing ones.
    const bool anyBaseWork = !tally.repaired.empty() || !tally.notRepaired.empty() || !tally.users.empty();
    if (!missing || anyBaseWork) printLine(ctx, closingLine(tally));
    // An I/O failure outranks the 0 or 1 below. Code 10070 passes through and reaches the system
    // as its low byte, 86; code 256, whose low byte is 0, becomes 255.
    if (tally.failure != 0) throw RunTermination{fatalExitCode(tally.failure)};
    const bool unsound = !tally.notRepaired.empty() || !tally.users.empty() || missing;
    // Left-out messages give 1 even when every base is sound again, since the bases now lack them.
    throw RunTermination{unsound || tally.leftOut > 0 ? 1 : 0};
}

}  // namespace vellox::app
