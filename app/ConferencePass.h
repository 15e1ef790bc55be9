// The work on one conference of the configuration file.
#pragma once

namespace vellox::app {

struct RunContext;

// Processes configuration record ctx.configIndex: decides what is due, opens
// the conference's message database, runs the maintenance functions,
// refreshes its counters, closes it and writes the settings record back.
void processConference(RunContext& ctx);

}  // namespace vellox::app
