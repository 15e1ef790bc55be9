// The console and log layer: every line the run reports goes through
// printLine and printText, to the screen and, while it is open, to the log.
//
// The log (VELLOX.LOG, or the numbered name) is CP437 text with CR LF line
// ends, always appended to and never truncated. Each line goes to it whole,
// in an append at the end of the file (TextFile), so that another program
// writing to the same log cannot overwrite or tear it; lines gathered before
// a change go in one append (see below). The first failure to open or write it is told in one line on
// standard error, naming the log and the error; the run goes on, and ends
// with that failure's code where it would have ended with 0 or 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/Calendar.h"
#include "bbs/Text.h"
#include "platform/Clock.h"

namespace vellox::app {

struct RunContext;

// Lines for the log are gathered and appended together, each whole: before
// the run changes any other file (writeGatheredLog, from the file system's
// change hook that runMain sets), when 64 KiB have gathered, and when the
// log is closed. The log thus never lags behind the files: after a kill or
// a power cut it holds every line written before the last change.

// The text and a line end to the console, and to the log when it is open.
void printLine(RunContext& ctx, std::string_view text);
// The same without the line end, so that a later printLine completes it.
void printText(RunContext& ctx, std::string_view text);
// The text and a line end to the log only, when it is open.
void logLine(RunContext& ctx, std::string_view text);

// Sets the console's foreground colour (0..15).
void setColour(RunContext& ctx, int colour);
// The run's normal colour: 11 on a colour display, 7 on a monochrome one.
int normalColour(const RunContext& ctx);

// The right-aligned decimal form of a number (bbs/Text.h).
using bbs::formatNumber;

// "3/7/2024 at 9:05:03": month, day, the whole year and the hour without
// padding, minutes and seconds in two digits, as the run's headers show a
// moment.
inline std::string momentText(const platform::DosDate& d, const platform::DosTime& t) {
    return std::to_string(d.month) + "/" + std::to_string(d.day) + "/" + std::to_string(d.year) + " at " +
           std::to_string(t.hour) + ":" + bbs::twoDigits(t.minute) + ":" + bbs::twoDigits(t.second);
}

// Finds logFileName in the current directory and then along searchPath and
// opens it for appending, or creates it under the bare name in the current
// directory; sets logOpen and leaves the log's full path in lastFoundPath.
void openLog(RunContext& ctx);
// The header's "       Logging to  " line with the log's full path (in
// lastFoundPath, as openLog leaves it), and under it the log's host path.
void printLoggingTo(RunContext& ctx);
// Writes out and closes the log if it is open; clears logOpen.
void closeLog(RunContext& ctx);
// Appends the whole lines gathered for the log, if it is open.
void writeGatheredLog(RunContext& ctx);

// One stamp line in the log (never on the console), opening the log first:
// "  Vellox Error  --  M/D/YYYY at H:MM:SS" from the clock at the call.
void logErrorStamp(RunContext& ctx);

// Reports in colour 12 ("Error" + the code in six characters + ":  " +
// message, then each line of the note ('\n' between them, empty ones left
// out) on a line of its own, indented by noteIndent to stand under the
// message's text), always in the log as well, and ends the run with the
// code's exit code (fatalExitCode).
constexpr std::string_view noteIndent = "               ";
[[noreturn]] void fatalError(RunContext& ctx, int code, std::string_view message, std::string_view note = {});

// The exit code of a fatal error: the code, of which the system sees the
// low eight bits; 255 (a run that stopped early) when those are 0 or 1,
// which a nightly job would read as a complete run. The error line keeps
// the code itself, "Error      0:" included.
int fatalExitCode(int code);

// Sorts a file operation's result code: 0 and codes without a meaning here
// return; 2, 3, 4, 5, 100..149, 150..199 and 200..214 end the run through
// fatalError with the code and a text naming the file, and under it the
// file's host path ("Host path: ...", with ": permission denied" for a 5
// that the file's permissions explain) and, for a drive that is not
// mapped, how to map it.
void checkIoResult(RunContext& ctx, uint16_t code, std::string_view fileName);

// Reports an engine failure on the current conference from the engine's
// isamError and isamErrorClass(): skips the conference (sets
// conferenceAborted) or, for a class-4 code outside the skippable ones, halts
// the run. The first form reads the run's engine; the second takes the two
// values.
void reportDatabaseFailure(RunContext& ctx);
void reportDatabaseFailure(RunContext& ctx, int isamError, int errorClass);

}  // namespace vellox::app
