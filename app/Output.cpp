#include "app/Output.h"

#include <algorithm>

#include "app/RunContext.h"
#include "bbs/Calendar.h"
#include "bbs/Paths.h"
#include "isam/Status.h"

namespace vellox::app {

namespace {

// Line breaks and the DOS end-of-text mark inside a reported text would cut
// the log's lines apart or end the file early for DOS readers; names,
// subjects and other texts of callers can hold them. The log receives '?'
// for them; the console shows every byte as its glyph anyway.
std::string forLog(std::string_view text) {
    std::string out(text);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\x1A'; }, '?');
    return out;
}

// What a file operation's code means, for a line on standard error.
std::string ioErrorText(uint16_t code) {
    switch (code) {
        case 2: return "file not found";
        case 3: return "path not found";
        case 4: return "too many open files";
        case 5: return "access denied";
        case 100: return "disk read error";
        case 101: return "disk write error (is the disk full?)";
        case 152: return "drive not ready";
        default: return "I/O error";
    }
}

// The log is the sysop's record of what was removed: a failure to open or
// write it is told on standard error once, and the run goes on (the exit
// procedure then ends it with the failure's code instead of 0 or 1).
void noteLogResult(RunContext& ctx, uint16_t code) {
    if (code == 0 || ctx.logFailure != 0) return;
    ctx.logFailure = code;
    const std::string& path = ctx.logPath.empty() ? ctx.logFileName : ctx.logPath;
    const std::string host = ctx.platform.files.hostPathOf(path);
    const bool refused = code == platform::dos::accessDenied &&
                         ctx.platform.files.permissionDenied(path, platform::Access::readWrite);
    ctx.platform.console.errorLine("vellox: the log " + path + (host.empty() ? "" : " (" + host + ")") +
                                   " cannot be written: error " + std::to_string(code) + ", " +
                                   (refused ? "permission denied" : ioErrorText(code)));
}

}  // namespace

int currentIsamError(RunContext& ctx) { return ctx.engine.isamError; }

int fatalExitCode(int code) {
    const int low = code & 0xFF;
    return low == 0 || low == 1 ? 255 : code;
}

void RunContext::printLine(std::string_view text) { app::printLine(*this, text); }
void RunContext::printText(std::string_view text) { app::printText(*this, text); }
void RunContext::logLine(std::string_view text) { app::logLine(*this, text); }
void RunContext::setColour(int colour) { app::setColour(*this, colour); }
void RunContext::logErrorStamp() { app::logErrorStamp(*this); }
void RunContext::fatalError(int code, std::string_view message, std::string_view note) {
    app::fatalError(*this, code, message, note);
}
void RunContext::checkIoResult(uint16_t code, std::string_view fileName) { app::checkIoResult(*this, code, fileName); }
void RunContext::reportDatabaseFailure() { app::reportDatabaseFailure(*this); }

namespace {

// Bytes of whole lines that may gather before they are appended.
constexpr size_t logGatherLimit = 64 * 1024;

void gatherLogLine(RunContext& ctx, std::string_view text) {
    noteLogResult(ctx, ctx.logFile.addLine(forLog(text)));
    if (ctx.logFile.gathered() >= logGatherLimit) writeGatheredLog(ctx);
}

}  // namespace

void printLine(RunContext& ctx, std::string_view text) {
    ctx.platform.console.write(text);
    ctx.platform.console.newLine();
    if (ctx.logOpen) gatherLogLine(ctx, text);
}

void printText(RunContext& ctx, std::string_view text) {
    ctx.platform.console.write(text);
    if (ctx.logOpen) noteLogResult(ctx, ctx.logFile.write(forLog(text)));
}

void logLine(RunContext& ctx, std::string_view text) {
    if (ctx.logOpen) gatherLogLine(ctx, text);
}

void writeGatheredLog(RunContext& ctx) {
    if (ctx.logOpen && ctx.logFile.gathered() != 0) noteLogResult(ctx, ctx.logFile.flushLines());
}

void setColour(RunContext& ctx, int colour) { ctx.platform.console.setForeground(colour); }

int normalColour(const RunContext& ctx) { return ctx.isMonochrome ? 7 : 11; }

void openLog(RunContext& ctx) {
    platform::FileSystem& fs = ctx.platform.files;
    ctx.lastFoundPath = platform::searchAlongPath(fs, ctx.logFileName, ctx.searchPath);
    uint16_t rc = 0;
    if (!ctx.lastFoundPath.empty()) {
        ctx.logFile.assign(ctx.lastFoundPath);
        rc = ctx.logFile.openForAppend();
    } else {
        ctx.lastFoundPath = ctx.logFileName;
        ctx.logFile.assign(ctx.lastFoundPath);
        rc = ctx.logFile.createNew();
    }
    ctx.lastFoundPath = fs.fullPath(ctx.lastFoundPath);
    ctx.logPath = ctx.lastFoundPath;
    // A log that could not be opened is not written to; the run goes on.
    ctx.logOpen = rc == 0;
    noteLogResult(ctx, rc);
}

void printLoggingTo(RunContext& ctx) {
    printLine(ctx, "       Logging to  " + ctx.lastFoundPath);
    if (const std::string host = ctx.platform.files.hostPathOf(ctx.lastFoundPath); !host.empty())
        printLine(ctx, "       Host path:  " + host);
}

void closeLog(RunContext& ctx) {
    if (ctx.logFile.isOpen()) noteLogResult(ctx, ctx.logFile.close());
    ctx.logOpen = false;
}

void logErrorStamp(RunContext& ctx) {
    // A dry run leaves the log alone, but for a fatal error.
    if (!ctx.logOpen && ctx.mode != purge::RunMode::dryRun) openLog(ctx);
    const platform::DosDate d = ctx.platform.clock.date();
    const platform::DosTime t = ctx.platform.clock.time();
    logLine(ctx, "  " + ctx.programName + " Error" + "  --  " + std::to_string(d.month) + "/" +
                     std::to_string(d.day) + "/" + std::to_string(d.year) + " at " + std::to_string(t.hour) +
                     ":" + bbs::twoDigits(t.minute) + ":" + bbs::twoDigits(t.second));
}

void fatalError(RunContext& ctx, int code, std::string_view message, std::string_view note) {
    // A fatal end inside the setup editor is reported on the terminal's
    // normal screen, where it stays after the program has ended.
    ctx.platform.console.leaveFullScreen();
    setColour(ctx, 12);
    if (!ctx.logOpen) openLog(ctx);
    printLine(ctx, " ");
    printLine(ctx, "Error " + formatNumber(code, 6) + ":  " + std::string(message));
    // The note's lines stand under the message's text.
    for (std::size_t start = 0; start < note.size();) {
        std::size_t end = note.find('\n', start);
        if (end == std::string_view::npos) end = note.size();
        if (end > start) printLine(ctx, std::string(noteIndent) + std::string(note.substr(start, end - start)));
        start = end + 1;
    }
    throw RunTermination{fatalExitCode(code)};
}

void checkIoResult(RunContext& ctx, uint16_t code, std::string_view fileName) {
    const std::string name(fileName);
    if (code == 0) return;
    // A file on a drive that VELLOX_DRIVES does not map cannot be found
    // however often the run is repeated: the report says which drive.
    // Under the message, the file's host path (for a refused access, with
    // whether its permissions refuse it).
    platform::FileSystem& fs = ctx.platform.files;
    const std::string host = bbs::hostPathNote(fs, name, code == platform::dos::accessDenied);
    if (code == 2 || code == 3) {
        const std::string note = host + "\n" + fs.unmappedDriveNote(name);
        fatalError(ctx, code, code == 2 ? "File not found: " + name + "." : "Path not found for " + name + ".", note);
    }
    if (code == 4) fatalError(ctx, code, "Too many open files -- opening " + name + ".", host);
    if (code == 5) fatalError(ctx, code, "Access denied -- accessing " + name + ".", host);
    if (code >= 100 && code <= 149) fatalError(ctx, code, "I/O Error accessing " + name + ".", host);
    // These texts name no file; the host path says which one it was.
    if (code >= 150 && code <= 199) fatalError(ctx, code, "Critical Dos Error.", host);
    if (code >= 200 && code <= 214) fatalError(ctx, code, "Fatal Dos Error.", host);
}

namespace {

// Class-4 codes after which the run only skips the conference: damage
// confined to this database (the index or data of one Fileblock).
bool skippableSevereCode(int code) {
    switch (code) {
    case 10070:
    case 10075:
    case 10125:
    case 10164:
    case 10170:
    case 10340:
    case 10445:
        return true;
    default:
        return false;
    }
}

}  // namespace

void reportDatabaseFailure(RunContext& ctx, int isamError, int errorClass) {
    const std::string code = formatNumber(isamError, 1);
    auto report = [&](const std::string& line) {
        setColour(ctx, 12);
        printLine(ctx, line);
        setColour(ctx, 11);
    };
    switch (errorClass) {
    case 0:
        report("Severe Btree Error Detected, skipping this message database.");
        break;
    case 1:
        break;
    case 2:
        report(code + ": Unable to lock message database.");
        break;
    case 3:
        report(code + ": Severe Btree Error, skipping this message database.");
        break;
    default:
        if (!skippableSevereCode(isamError)) {
            fatalError(ctx, isamError, "Severe Btree Error, Halting Vellox.");
        }
        report("Error: " + code + ": Severe Btree Error, skipping this message database.");
        break;
    }
    ctx.conferenceAborted = true;
}

void reportDatabaseFailure(RunContext& ctx) {
    reportDatabaseFailure(ctx, ctx.engine.isamError, isam::isamErrorClass(ctx.engine));
}

}  // namespace vellox::app
