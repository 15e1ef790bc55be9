// CHECK: a read-only health report of every base of the installation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellox::msgbase {
struct BaseFindings;
struct ConferenceDescription;
}  // namespace vellox::msgbase

namespace vellox::app {

struct RunContext;

// Checks every conference's message base and the two user bases, prints a
// line per base and a closing line, and ends the program: exit code 0 when
// everything is sound, 1 when a problem was found or a base or message
// folder is missing. Nothing is written but
// the log, when the configuration's log levels ask for one.
[[noreturn]] void runHealthCheck(RunContext& ctx);

// ---- shared by CHECK and REPAIR

// The log opened (when the configuration asks for one), the node
// identified and the engine started, and the heading printed: "Vellox v2.61
// " + title + " on <moment>", the log's name under it.
void startReport(RunContext& ctx, const std::string& title);

// "1 message", "2 messages".
std::string counted(uint32_t n, const char* one, const char* many);
// "1, 6 and 7" with `last` before the last name.
std::string joined(const std::vector<std::string>& names, const char* last);
// The base's line ("heading: sound, 12 messages", ": needs repair", ...)
// and the lines of its findings under it; one and many name what count
// counts.
void reportBase(RunContext& ctx, const std::string& heading, const msgbase::BaseFindings& found, const char* one,
                const char* many);
// A conference of CONFDESC.DAT whose message base is there, as CHECK
// walks them: its heading ("Conference      6  --  Name") and its
// database (messagePath + "MSGnnn").
struct CheckedConference {
    uint16_t number = 0;
    std::string heading;
    std::string database;
};
// Every conference of CONFDESC.DAT with a name and a message base, in file
// order. A conference whose message folder is not there, or lies on a
// drive that is not mapped, gets its line here ("...: not found", with the
// DOS and host folders under it) and its number goes to missingFolders; one
// whose folder holds no base yet is passed over.
std::vector<CheckedConference> conferencesToCheck(RunContext& ctx, std::vector<std::string>& missingFolders);
// "Missing: the message folders of conferences 0, 1; ALLUSERS.DAT." for
// the conferences whose message folder is not there and the user bases
// (ALLUSERS, TCNETUSR) that are not there.
std::string missingLine(const std::vector<std::string>& folders, const std::vector<std::string>& userBases);
// What to run: conferenceTools ("vellox REPAIR or WCREPAIR") on the
// conferences, and WCREPAIR on the user bases, which vellox REPAIR does not
// rebuild: "vellox REPAIR or WCREPAIR on conferences 1, 7 and WCREPAIR on
// ALLUSERS".
std::string repairAdvice(const std::vector<std::string>& conferences, const std::vector<std::string>& users,
                         const std::string& conferenceTools);

}  // namespace vellox::app
