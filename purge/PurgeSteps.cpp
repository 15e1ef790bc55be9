#include "purge/PurgeSteps.h"

#include <algorithm>
#include <span>

#include "bbs/Text.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "purge/Deletion.h"
#include "purge/MaintenanceRun.h"
#include "purge/Origin.h"

namespace vellox::purge {

void readHeadSection(MaintenanceRun& run) {
    MessageBuffer& m = run.currentMessage;
    std::fill(m.bytes.begin(), m.bytes.end(), uint8_t{0});
    isam::getRec(run.engine, run.current.database, run.current.currentRecord, m.bytes);
    m.length = 0;
    if (!run.engine.isamOk) return;
    const int32_t section = run.current.database->subfiles[0].slotLength;
    m.length = static_cast<uint16_t>(std::min<int32_t>(section, static_cast<int32_t>(m.bytes.size())));
    m.header = *MessageHeader::decode(m.bytes);
}

std::string shownVerb(const MaintenanceRun& run, std::string_view verb) {
    if (run.mode != RunMode::dryRun) return std::string(verb);
    if (verb == "  Deleting") return "  Would delete";
    if (verb == "  Marking") return "  Would mark";
    return std::string(verb);
}

void announce(MaintenanceRun& run, const std::string& verb, const std::string& number, const std::string& rest) {
    logConferenceHeading(run);
    run.printText(shownVerb(run, verb));
    run.setColour(14);
    run.printText(number);
    run.setColour(11);
    run.printLine(rest);
}

void reportRemoved(MaintenanceRun& run, uint8_t level, bool attachmentErased) {
    if (level == logLevel::complete) printOrigin(run);
    if (level != logLevel::noLog && attachmentErased) {
        run.printLine(run.mode == RunMode::dryRun ? "  The message's attached file would be deleted."
                                                  : "  The message's attached file has been deleted.");
    }
}

void errorLine(MaintenanceRun& run, const std::string& text) {
    // A failure of the engine told about a message: the run did not do all
    // it set out to. A message the base holds in a state the run refuses to
    // touch (class 1: not found, or corrupt) is the base's standing state,
    // told on every run, not a failure of this one.
    if (!run.engine.isamOk && isam::isamErrorClass(run.engine) >= 2) run.noteFailure(run.engine.isamError);
    logConferenceHeading(run);
    run.setColour(12);
    run.printLine(text);
    run.setColour(11);
}

void markFailureLine(MaintenanceRun& run, uint16_t number) {
    errorLine(run, "Error" + bbs::formatNumber(run.engine.isamError, 6) + ": Error marking" +
                       bbs::formatNumber(number, 6) + " as deleted.");
}

void abandonConference(MaintenanceRun& run) {
    logConferenceHeading(run);
    run.reportDatabaseFailure();
}

}  // namespace vellox::purge
