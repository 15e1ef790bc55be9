// Steps shared by the maintenance functions: reading the head section of a
// message, the lines reported for a removed message, and giving up on a
// conference after a lasting engine failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellox::purge {

class MaintenanceRun;

// Reads the first section (data record) of the message at
// run.current.currentRecord into run.currentMessage and decodes its fixed
// part; only the fixed part is used afterwards. Bytes the record does not
// cover read as 0.
void readHeadSection(MaintenanceRun& run);

// The verb of a removal as the run shows it: in a dry run "  Deleting"
// becomes "  Would delete" and "  Marking" "  Would mark".
std::string shownVerb(const MaintenanceRun& run, std::string_view verb);

// The heading if it is due, then verb (e.g. "  Deleting", as shownVerb
// shows it), the number in colour 14 and the rest of the line in colour 11.
void announce(MaintenanceRun& run, const std::string& verb, const std::string& number, const std::string& rest);

// After a message was queued for deletion or marked: at log level 2 its
// origin lines, and when its attached file was erased (and the level is not
// 0) a line saying so.
void reportRemoved(MaintenanceRun& run, uint8_t level, bool attachmentErased);

// An error line in colour 12 under the conference's heading.
void errorLine(MaintenanceRun& run, const std::string& text);
// The error line of a message that could not be marked deleted, with the
// engine's code.
void markFailureLine(MaintenanceRun& run, uint16_t number);

// The heading, then the engine failure's report, which skips the
// conference or halts the run.
void abandonConference(MaintenanceRun& run);

}  // namespace vellox::purge
