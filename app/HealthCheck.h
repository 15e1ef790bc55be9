// CHECK: a read-only health report of every base of the installation.
#pragma once

namespace vellox::app {

struct RunContext;

// Checks every conference's message base and the two user bases, prints a
// line per base and a closing line, and ends the program: exit code 0 when
// everything is sound, 1 when a problem was found. Nothing is written but
// the log, when the configuration's log levels ask for one.
[[noreturn]] void runHealthCheck(RunContext& ctx);

}  // namespace vellox::app
