#include "app/Output.h"

#include <algorithm>

#include "app/RunContext.h"
#include "bbs/Calendar.h"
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
void RunContext::fatalError(int code, std::string_view message) { app::fatalError(*this, code, message); }
void RunContext::checkIoResult(uint16_t code, std::string_view fileName) { app::checkIoResult(*this, code, fileName); }
void RunContext::reportDatabaseFailure() { app::reportDatabaseFailure(*this); }

void printLine(RunContext& ctx, std::string_view text) {
    ctx.platform.console.write(text);
    ctx.platform.console.newLine();
    if (ctx.logOpen) ctx.logFile.writeLine(forLog(text));
}

void printText(RunContext& ctx, std::string_view text) {
    ctx.platform.console.write(text);
    if (ctx.logOpen) ctx.logFile.write(forLog(text));
}

void logLine(RunContext& ctx, std::string_view text) {
    if (ctx.logOpen) ctx.logFile.writeLine(forLog(text));
}

void setColour(RunContext& ctx, int colour) { ctx.platform.console.setForeground(colour); }

int normalColour(const RunContext& ctx) { return ctx.isMonochrome ? 7 : 11; }

void openLog(RunContext& ctx) {
    platform::FileSystem& fs = ctx.platform.files;
    ctx.lastFoundPath = platform::searchAlongPath(fs, ctx.logFileName, ctx.searchPath);
    if (!ctx.lastFoundPath.empty()) {
        ctx.logFile.assign(ctx.lastFoundPath);
        ctx.logFile.openForAppend();
    } else {
        ctx.lastFoundPath = ctx.logFileName;
        ctx.logFile.assign(ctx.lastFoundPath);
        ctx.logFile.createNew();
    }
    ctx.logOpen = true;
    ctx.lastFoundPath = fs.fullPath(ctx.lastFoundPath);
}

void closeLog(RunContext& ctx) {
    if (ctx.logFile.isOpen()) ctx.logFile.close();
    ctx.logOpen = false;
}

void logErrorStamp(RunContext& ctx) {
    if (!ctx.logOpen) openLog(ctx);
    const platform::DosDate d = ctx.platform.clock.date();
    const platform::DosTime t = ctx.platform.clock.time();
    logLine(ctx, "  " + ctx.programName + " Error" + "  --  " + std::to_string(d.month) + "/" +
                     std::to_string(d.day) + "/" + std::to_string(d.year) + " at " + std::to_string(t.hour) +
                     ":" + bbs::twoDigits(t.minute) + ":" + bbs::twoDigits(t.second));
}

void fatalError(RunContext& ctx, int code, std::string_view message) {
    setColour(ctx, 12);
    if (!ctx.logOpen) openLog(ctx);
    printLine(ctx, " ");
    printLine(ctx, "Error " + formatNumber(code, 6) + ":  " + std::string(message));
    throw RunTermination{fatalExitCode(code)};
}

void checkIoResult(RunContext& ctx, uint16_t code, std::string_view fileName) {
    const std::string name(fileName);
    if (code == 0) return;
    if (code == 2) fatalError(ctx, code, "File not found: " + name + ".");
    if (code == 3) fatalError(ctx, code, "Path not found for " + name + ".");
    if (code == 4) fatalError(ctx, code, "Too many open files -- opening " + name + ".");
    if (code == 5) fatalError(ctx, code, "Access denied -- accessing " + name + ".");
    if (code >= 100 && code <= 149) fatalError(ctx, code, "I/O Error accessing " + name + ".");
    if (code >= 150 && code <= 199) fatalError(ctx, code, "Critical Dos Error.");
    if (code >= 200 && code <= 214) fatalError(ctx, code, "Fatal Dos Error.");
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
