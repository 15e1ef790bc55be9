// Where a removed message came from, for the Complete log level: a line
// telling local messages (of a user who is, or is no longer, in ALLUSERS),
// messages of network users (TCNETUSR), echo mail and enhanced UTI mail
// apart, then its author, addressee and subject, then an empty line.
#pragma once

#include <string>
#include <string_view>

namespace vellox::purge {

class MaintenanceRun;

// The three lines for the message in run.currentMessage. The user bases are
// opened at the first report and stay open until the run closes them at its
// end (bbs/UserBases.h); one that cannot be opened ends the run.
void printOrigin(MaintenanceRun& run);
// The first of them.
void classifyOrigin(MaintenanceRun& run);
// The text cut or padded with spaces to exactly 23 characters.
std::string padTo23(std::string_view text);

}  // namespace vellox::purge
