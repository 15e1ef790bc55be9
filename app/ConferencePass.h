// The work on one conference of the configuration file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellox::app {

struct RunContext;

// For a conference's message path (a DOS folder as CONFDESC.DAT holds it,
// normally ending in '\'; empty is the current directory) whose folder
// does not exist: the line that names the DOS folder and its host folder,
// and for a drive that is not mapped the line that says how to map it.
// Nothing when the folder exists (a conference without its MSGnnn.DAT yet
// has nothing to report).
std::vector<std::string> missingMessageFolder(RunContext& ctx, std::string_view messagePath);

// Processes configuration record ctx.configIndex: decides what is due, opens
// the conference's message database, runs the maintenance functions,
// refreshes its counters, closes it and writes the settings record back.
void processConference(RunContext& ctx);

}  // namespace vellox::app
