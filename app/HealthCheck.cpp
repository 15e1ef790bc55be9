#include "app/HealthCheck.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/Output.h"
#include "app/RunContext.h"
#include "bbs/NodeIdentity.h"
#include "bbs/Paths.h"
#include "bbs/Text.h"
#include "msgbase/BaseCheck.h"
#include "msgbase/MessageBase.h"

namespace vellox::app {

namespace {

// The length to which the run cuts a database's path.
constexpr std::size_t pathCapacity = 79;

struct Tally {
    std::vector<std::string> conferences;     // numbers of those to repair, in file order
    std::vector<std::string> users;           // user bases to repair
    std::vector<std::string> missingFolders;  // numbers of conferences whose message folder is not there
    std::vector<std::string> missingUsers;    // user bases that are not there
    uint32_t unread = 0;                      // sound bases the engine could not read

    bool anyToRepair() const { return !conferences.empty() || !users.empty(); }
    bool anyMissing() const { return !missingFolders.empty() || !missingUsers.empty(); }
    bool anyProblem() const { return anyToRepair() || anyMissing(); }
};

}  // namespace

std::string counted(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& names, const char* last) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? last : ", ";
        out += names[i];
    }
    return out;
}

void reportBase(RunContext& ctx, const std::string& heading, const msgbase::BaseFindings& found, const char* one,
                const char* many) {
    setColour(ctx, ctx.isMonochrome ? 7 : 10);
    if (!found.missing.empty()) {
        printLine(ctx, heading + ": not found");
    } else if (!found.sound()) {
        printLine(ctx, heading + ": needs repair");
    } else if (found.readThroughEngine) {
        printLine(ctx, heading + ": sound, " + counted(found.count, one, many));
    } else {
        printLine(ctx, heading + ": files sound, records not read");
    }
    setColour(ctx, ctx.isMonochrome ? 7 : 12);
    for (const std::string& line : found.missing) printLine(ctx, "  " + line);
    for (const std::string& line : found.problems) printLine(ctx, "  " + line);
    setColour(ctx, ctx.isMonochrome ? 7 : 14);
    for (const std::string& line : found.warnings) printLine(ctx, "  Warning: " + line);
    for (const std::string& line : found.notes) printLine(ctx, "  Note: " + line);
    setColour(ctx, normalColour(ctx));
}

namespace {

void count(Tally& tally, std::vector<std::string>& toRepair, std::vector<std::string>& missing,
           const msgbase::BaseFindings& found, const std::string& name) {
    if (!found.missing.empty()) {
        missing.push_back(name);
    } else if (!found.sound()) {
        toRepair.push_back(name);
    } else if (!found.readThroughEngine) {
        ++tally.unread;
    }
}

// The conference in CONFDESC.DAT record `record`.
msgbase::ConferenceDescription readDescription(RunContext& ctx, uint32_t record) {
    const std::string& name = ctx.confDesc.name();
    std::array<uint8_t, msgbase::ConferenceDescription::size> bytes{};
    checkIoResult(ctx, ctx.confDesc.seek(record), name);
    checkIoResult(ctx, ctx.confDesc.read(bytes.data()), name);
    return *msgbase::ConferenceDescription::decode(bytes);
}

// Whether the data file is there as the run looks for it: an ordinary file
// (hidden and system files and directories do not count).
bool databasePresent(RunContext& ctx, const std::string& dataFile) {
    // Any failure to get the attributes counts as absent, not only a missing file.
    platform::FileAttributes a;
    return ctx.platform.files.attributes(dataFile, a) == platform::dos::ok && !a.directory && !a.volumeLabel &&
           !a.hidden && !a.system;
}

}  // namespace

std::vector<CheckedConference> conferencesToCheck(RunContext& ctx, std::vector<std::string>& missingFolders) {
    std::vector<CheckedConference> out;
    uint32_t records = 0;
    checkIoResult(ctx, ctx.confDesc.recordCount(records), ctx.confDesc.name());
    for (uint32_t record = 0; record < records; ++record) {
        const msgbase::ConferenceDescription c = readDescription(ctx, record);
        if (c.name.empty()) continue;
        const std::optional<std::string> fileName = msgbase::conferenceFileName(c.number);
        if (!fileName) continue;
        const std::string database = (c.messagePath + *fileName).substr(0, pathCapacity);
        const std::string heading = "Conference" + formatNumber(c.number, 7) + "  --  " + c.name;
        if (!databasePresent(ctx, database + ".DAT")) {
            // A conference without a base yet has nothing to check; one
            // whose folder is not there (a drive map that does not fit, a
            // drive that is not mapped) cannot be checked, which is a
            // problem of its own.
            msgbase::BaseFindings absent;
            for (const std::string& line : bbs::missingMessageFolder(ctx.platform.files, c.messagePath))
                absent.missing.push_back(line.substr(line.find_first_not_of(' ')));
            if (!absent.missing.empty()) {
                reportBase(ctx, heading, absent, "message", "messages");
                missingFolders.push_back(std::to_string(c.number));
            }
            continue;
        }
        out.push_back({c.number, heading, database});
    }
    return out;
}

namespace {

void checkConferences(RunContext& ctx, Tally& tally) {
    for (const CheckedConference& c : conferencesToCheck(ctx, tally.missingFolders)) {
        ctx.drainKeyboard();
        const msgbase::BaseFindings found = msgbase::checkMessageBase(ctx, c.database);
        reportBase(ctx, c.heading, found, "message", "messages");
        count(tally, tally.conferences, tally.missingFolders, found, std::to_string(c.number));
    }
}

void checkUserBases(RunContext& ctx, Tally& tally) {
    for (const char* base : {"ALLUSERS", "TCNETUSR"}) {
        ctx.drainKeyboard();
        const msgbase::BaseFindings found = msgbase::checkUserBase(ctx, ctx.bbs.userDir + base);
        reportBase(ctx, base, found, "user", "users");
        count(tally, tally.users, tally.missingUsers, found, base);
    }
}

// "Run vellox REPAIR or WCREPAIR on conferences 0, 6 and WCREPAIR on
// ALLUSERS.", or that every base is sound. vellox REPAIR rebuilds message
// bases only.
std::string closingLine(const Tally& tally) {
    if (!tally.anyToRepair()) {
        if (tally.unread == 0) return "Every base is sound.";
        return "No problem found; the records of " + counted(tally.unread, "base were", "bases were") +
               " not read.";
    }
    return "Run " + repairAdvice(tally.conferences, tally.users, "vellox REPAIR or WCREPAIR") + ".";
}

}  // namespace

std::string missingLine(const std::vector<std::string>& folders, const std::vector<std::string>& userBases) {
    std::vector<std::string> parts;
    if (!folders.empty()) {
        parts.push_back((folders.size() == 1 ? "the message folder of conference "
                                             : "the message folders of conferences ") +
                        joined(folders, ", "));
    }
    std::vector<std::string> users;
    for (const std::string& u : userBases) users.push_back(u + ".DAT");
    if (!users.empty()) parts.push_back(joined(users, " and "));
    return "Missing: " + joined(parts, "; ") + ".";
}

std::string repairAdvice(const std::vector<std::string>& conferences, const std::vector<std::string>& users,
                         const std::string& conferenceTools) {
    std::string line;
    if (!conferences.empty()) {
        line += conferenceTools + " on " + (conferences.size() == 1 ? "conference " : "conferences ") +
                joined(conferences, ", ");
        if (!users.empty()) line += " and ";
    }
    if (!users.empty()) line += "WCREPAIR on " + joined(users, " and ");
    return line;
}

void startReport(RunContext& ctx, const std::string& title) {
    if (ctx.config.header.anyLogLevel()) openLog(ctx);
    bbs::identifyNode(ctx);
    setColour(ctx, ctx.isMonochrome ? 7 : 14);
    printLine(ctx, "");
    printLine(ctx, "Vellox v2.61 " + title + " on " + momentText(ctx.runDate, ctx.runTime));
    if (ctx.logOpen) printLoggingTo(ctx);
    printLine(ctx, "");
    setColour(ctx, normalColour(ctx));
}

void runHealthCheck(RunContext& ctx) {
    startReport(ctx, "Health Check");

    Tally tally;
    checkConferences(ctx, tally);
    checkUserBases(ctx, tally);

    printLine(ctx, "");
    setColour(ctx, ctx.isMonochrome ? 7 : 14);
    // What is missing is told first: the bases that are there may still be
    // sound, but the check is not complete.
    if (tally.anyMissing()) printLine(ctx, missingLine(tally.missingFolders, tally.missingUsers));
    if (!tally.anyMissing() || tally.anyToRepair()) printLine(ctx, closingLine(tally));
    throw RunTermination{tally.anyProblem() ? 1 : 0};
}

}  // namespace vellox::app
