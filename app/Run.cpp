#include "app/Run.h"

#include <csignal>
#include <exception>
#include <optional>

#include "app/ConferencePass.h"
#include "app/Fault.h"
#include "app/HealthCheck.h"
#include "app/Repair.h"
#include "app/Output.h"
#include "app/RunContext.h"
#include "app/RunLock.h"
#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "bbs/NodeIdentity.h"
#include "bbs/Paths.h"
#include "bbs/UserBases.h"
#include "bbs/Progress.h"
#include "isam/Locking.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/ChangeHookFileSystem.h"
#include "platform/OverlayFileSystem.h"
#include "purge/ConferenceAccess.h"
#include "purge/Deletion.h"
#include "setup/CommandLine.h"
#include "setup/ConfigFile.h"

namespace vellox::app {

RunContext::RunContext(platform::Platform& services)
    : SetupRun(services), logFile(services.files, logBufferSize) {}

void RunContext::stopOnCtrlC() { app::stopOnCtrlC(*this); }
void RunContext::endRun(int exitCode) { throw RunTermination{exitCode}; }

namespace {

constexpr size_t searchPathCapacity = 255;
constexpr const char* versionTitle = "VELLOX v2.61 -- Message Utility for Wildcat 3+";

// CP437 box drawing.
constexpr char boxTopLeft = '\xDA', boxTopRight = '\xBF', boxBottomLeft = '\xC0', boxBottomRight = '\xD9',
               boxHorizontal = '\xC4', boxVertical = '\xB3';

std::string clockText(const platform::DosTime& t) {
    return formatNumber(t.hour, 2) + ":" + bbs::twoDigits(t.minute) + ":" + bbs::twoDigits(t.second);
}

void showBanner(RunContext& ctx) {
    platform::Console& console = ctx.platform.console;
    const std::string margin(12, ' ');
    const std::string rule(53, boxHorizontal);
    console.setForeground(15);
    console.write(margin + boxTopLeft + rule + boxTopRight);
    console.newLine();
    console.write(margin + boxVertical + "   ");
    console.setForeground(11);
    console.write(versionTitle);
    console.setForeground(15);
    console.write(std::string("    ") + boxVertical);
    console.newLine();
    console.write(margin + boxBottomLeft + rule + boxBottomRight);
    console.normalAttribute();
}

// Exit steps 4 to 7. A conference database left open by a run that ended
// in the middle of a conference gets its counters refreshed and is closed,
// so that the BBS finds it consistent. The refresh is tried once: the run
// may be ending because the lock or the refresh failed already, and the end
// must not wait again or end the run a second time. A node taken from
// AUTONODE.DAT is given back before the engine stops.
// Returns the exit code of a failure to give the node back (0: none).
int shutDownEngine(RunContext& ctx) {
    isam::Engine& e = ctx.engine;
    isam::releaseVariableRecords(e);
    if (ctx.current.database != nullptr && isam::isFileblockOpen(e, ctx.current.database)) {
        purge::refreshConferenceCountersOnce(ctx);
        purge::closeConferenceDatabase(ctx);
    }
    bbs::closeUserBases(ctx);
    // A node taken from AUTONODE.DAT goes back to the pool, whatever ended
    // the run; a failure to write the table ends nothing more, but a run
    // that leaves its node taken is not complete.
    int failure = 0;
    try {
        bbs::releaseNode(ctx);
    } catch (const RunTermination& t) {
        failure = t.code;
    }
    if (e.engineInitialised) isam::exitIsam(e);
    return failure;
}

int32_t removedMessages(const RunCounters& c, bool withOverLimit);

// Seconds from the start of the run to `end`; a run that passes midnight
// goes on counting.
uint32_t elapsedSeconds(const platform::DosTime& start, const platform::DosTime& end) {
    const auto seconds = [](const platform::DosTime& t) { return (t.hour * 60u + t.minute) * 60u + t.second; };
    constexpr uint32_t day = 24 * 60 * 60;
    return (seconds(end) + day - seconds(start)) % day;
}

// "0:03:07": hours, minutes and seconds.
std::string durationText(uint32_t seconds) {
    return std::to_string(seconds / 3600) + ":" + bbs::twoDigits(seconds / 60 % 60) + ":" + bbs::twoDigits(seconds % 60);
}

// A summary line: the label, and the value ending in column 40, as the
// counters' lines do.
std::string summaryLine(const std::string& label, const std::string& value) {
    constexpr std::size_t width = 40;
    const std::size_t used = label.size() + value.size();
    return label + std::string(used < width ? width - used : 1, ' ') + value;
}

void printSummary(RunContext& ctx, const platform::DosTime& end) {
    const RunCounters& c = ctx.counters;
    const struct {
        const char* label;
        uint32_t value;
    } lines[] = {
        {"Marked Messages:                  ", c.markedPurged},
        {"Old Messages:                     ", c.oldDeleted},
        {"Over the Makewild Limit:          ", c.overLimitDeleted},
        {"Blocked User Names:               ", c.blockedDeleted},
        {"Duplicates:                       ", c.duplicatesDeleted},
    };
    if (ctx.mode == purge::RunMode::dryRun) printLine(ctx, "Dry run: nothing was changed.");
    for (const auto& line : lines) printLine(ctx, line.label + formatNumber(static_cast<int32_t>(line.value), 6));
    // The lines above count what the purges chose; what a failure then left
    // in place is told apart, so that the summary counts only what was done.
    if (c.notRemoved != 0)
        printLine(ctx, "Counted, but left in place:       " + formatNumber(static_cast<int32_t>(c.notRemoved), 6));
    // What left the bases (a message only marked stays in its base), which
    // the BBS's message counter is lowered by, and how long the run took.
    const bool dryRun = ctx.mode == purge::RunMode::dryRun;
    printLine(ctx, summaryLine(dryRun ? "Total that would be removed:" : "Total removed:",
                               std::to_string(removedMessages(c, true))));
    printLine(ctx, summaryLine("Elapsed time:", durationText(elapsedSeconds(ctx.runTime, end))));
}

// Steps 25 to 28: the summary and the start and end times.
void printTotals(RunContext& ctx) {
    printLine(ctx, " ");
    const platform::DosTime endTime = ctx.platform.clock.time();
    printSummary(ctx, endTime);
    setColour(ctx, ctx.isMonochrome ? 7 : 14);
    printLine(ctx, "");
    printLine(ctx, "Start Time: " + clockText(ctx.runTime));
    printLine(ctx, "End   Time: " + clockText(endTime));
}

// What stopped the run, as the sysop sent it: a Ctrl-C (or SIGINT, which
// is what a Ctrl-C sends), or a stop signal from outside.
std::string stopLine(int signal) {
    const char* what = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "CTRL-C";
    return std::string("[") + what + "] detected.  Program stopping gracefully.";
}

int32_t removedMessages(const RunCounters& c, bool withOverLimit) {
    int64_t sum = int64_t{c.markedPurged} + c.oldDeleted + c.duplicatesDeleted + c.blockedDeleted;
    if (withOverLimit) sum += c.overLimitDeleted;
    return static_cast<int32_t>(sum - c.markedOnly - c.notRemoved);
}

[[noreturn]] void runSequence(RunContext& ctx, const RunOptions& options) {
    platform::Console& console = ctx.platform.console;
    platform::FileSystem& fs = ctx.platform.files;
    platform::Clock& clock = ctx.platform.clock;

    // 1-3: display, open-state flags, date and time.
    ctx.programName = "Vellox";
    ctx.isMonochrome = bbs::detectMonochrome(console);
    console.setBackground(0);
    ctx.confDescOpen = ctx.blockListOpen = ctx.config.configOpen = ctx.logOpen = ctx.nodeTaken = false;
    ctx.conferenceLogged = true;
    ctx.runTime = clock.time();
    ctx.runDate = clock.date();
    ctx.today = bbs::dayNumber(ctx.runDate.year, ctx.runDate.month, ctx.runDate.day);

    // 4-5: the exit procedure is runMain's handler of every termination. The
    // console delivers Ctrl-C (and a stop request) as the character 3 where
    // the run polls the keyboard; nothing else interrupts the run.

    // --help and --version need no BBS: they come before anything is looked
    // for.
    setup::handleInformationOptions(ctx);

    // 6: the search path.
    ctx.searchPath = ctx.platform.environment.get("PATH").value_or("");
    if (ctx.searchPath.size() > searchPathCapacity) ctx.searchPath.resize(searchPathCapacity);

    // Every DOS path below is taken through the drive map and relative to
    // the current directory: both must be sound before any file is touched.
    // Without them no log can be reached either; the fatal line is the
    // whole report.
    if (!options.driveMapError.empty()) {
        ctx.logFailure = platform::dos::pathNotFound;
        fatalError(ctx, 3, options.driveMapError);
    }
    std::string currentDirectory;
    if (fs.currentDirectory(currentDirectory) != 0) {
        ctx.logFailure = platform::dos::pathNotFound;
        fatalError(ctx, 3,
                   !options.unmappedDirectoryText.empty()
                       ? options.unmappedDirectoryText
                       : "The current directory lies under no drive of VELLOX_DRIVES; map its drive there.");
    }

    // 7-8: the BBS and its conference list. Once the BBS is found, one run
    // at a time works on it: every mode takes the run lock but HELP and the
    // usage screen, which only show text.
    bbs::locateBbs(ctx);
    const setup::CommandLine line = setup::parseCommandLine(ctx.platform.environment.arguments());
    if (!line.usage && line.word != setup::CommandWord::help) takeRunLock(ctx);
    const std::string confDescName = ctx.bbs.bbsHome + "\\CONFDESC.DAT";
    checkIoResult(ctx, ctx.confDesc.open(confDescName, platform::Access::readOnly, platform::Share::denyNone),
                  confDescName);
    ctx.confDescOpen = true;

    // 9: the command line.
    if (!ctx.platform.environment.arguments().empty()) setup::dispatchCommandLine(ctx);

    // 10: totals and progress mark.
    ctx.counters = RunCounters{};
    ctx.progress.reset();

    // 11-14: the configuration file.
    if (!setup::findConfigFile(ctx)) {
        // DRYRUN, CHECK and REPAIR offer no setup editor: they work on the
        // bases of a configuration that is there.
        if (ctx.mode != purge::RunMode::maintenance) setup::configNotFound(ctx);
        setup::configNotFoundDialogue(ctx);
    }
    setup::openConfigFile(ctx);
    ctx.config.header.minimumMessagesKept = 10;
    setup::checkConfigVersion(ctx);
    const bool dryRun = ctx.mode == purge::RunMode::dryRun;
    if (dryRun) {
        // Every function reports as at the Complete level; nothing reaches
        // the log but a fatal error.
        setup::ConfigHeader& h = ctx.config.header;
        h.blockedLogLevel = h.markedLogLevel = h.oldLogLevel = h.duplicateLogLevel = purge::logLevel::complete;
    }

    if (ctx.mode == purge::RunMode::check) runHealthCheck(ctx);
    if (ctx.mode == purge::RunMode::repair) runRepair(ctx);

    // 15-20: banner, log, run header.
    showBanner(ctx);
    if (!dryRun && ctx.config.header.anyLogLevel()) openLog(ctx);
    if (!ctx.isMonochrome) setColour(ctx, 14);
    printLine(ctx, "");
    printLine(ctx, "Vellox v2.61 Activity on " + momentText(ctx.runDate, ctx.runTime));
    if (ctx.logOpen) printLoggingTo(ctx);
    printLine(ctx, "");

    // 21-23: block list, node and engine, screen.
    prepareBlockList(ctx);
    bbs::identifyNode(ctx);
    console.hideCursor();
    setColour(ctx, normalColour(ctx));

    // 24: the conferences, in file order.
    const uint32_t configRecords = setup::configRecordCount(ctx);
    for (uint32_t k = 1; k < configRecords; ++k) {
        ctx.configIndex = k;
        ctx.conferenceActivity.clear();
        processConference(ctx);
        if (ctx.conferenceActivity.any()) printLine(ctx, " ");
    }
    // The origin report keeps the user bases open from its first message on.
    bbs::closeUserBases(ctx);

    // 25-29: summary, times, reminder.
    printTotals(ctx);
    uint32_t conferences = 0;
    checkIoResult(ctx, ctx.confDesc.recordCount(conferences), confDescName);
    if (conferences >= configRecords) {
        printLine(ctx, "");
        printLine(ctx, "You need to run \"Vellox Setup\" to configure new conferences.");
    }

    // A conference that a failure left undone: the run is not complete, and
    // its last line says so (the failure itself is reported above).
    // A base skipped as flagged for repair gets the last line, which names
    // the command that mends it.
    if (ctx.conferenceFailure != 0) {
        setColour(ctx, 12);
        printLine(ctx, "");
        if (!ctx.flaggedBaseSkipped || ctx.conferenceFailure != isam::code::fileDefect) {
            printLine(ctx, "Error " + formatNumber(ctx.conferenceFailure, 6) +
                               ":  A failure left a conference undone; see its report above.");
        }
        if (ctx.flaggedBaseSkipped) {
            printLine(ctx, "Error " + formatNumber(isam::code::fileDefect, 6) +
                               ":  A message base flagged for repair was skipped; run vellox REPAIR.");
        }
    }

    // 30-31: the BBS's message counter, the end. A counter that could not be
    // updated no longer agrees with the bases: the run is not complete.
    uint16_t failure = 0;
    if (!bbs::updateNodeMessageCount(ctx, 0, removedMessages(ctx.counters, true), &failure)) {
        setColour(ctx, 12);
        printLine(ctx, "Error " + formatNumber(failure, 6) + ":  Unable to update the message counter in NODEINFO.DAT");
        if (const std::string host = bbs::hostPathNote(ctx.platform.files, ctx.bbs.nodeInfoName,
                                                       failure == platform::dos::accessDenied);
            !host.empty())
            printLine(ctx, std::string(noteIndent) + host);
        throw RunTermination{fatalExitCode(failure)};
    }
    throw RunTermination{0};
}

}  // namespace

void prepareBlockList(RunContext& ctx) {
    if (ctx.config.header.blockedDeleteMode == setup::deleteMode::off) return;
    uint16_t failure = 0;
    ctx.lastFoundPath = platform::searchAlongPath(ctx.platform.files, "VELLOX.LST", ctx.searchPath, failure);
    // A list that could not be looked for is not known to be absent: the
    // run does not go on without the blocked purge.
    if (ctx.lastFoundPath.empty() && failure != 0) checkIoResult(ctx, failure, "VELLOX.LST");
    if (ctx.lastFoundPath.empty()) {
        // In memory only: the stored setting is the sysop's.
        ctx.config.header.blockedDeleteMode = setup::deleteMode::off;
        return;
    }
    ctx.blockListName = ctx.lastFoundPath;
    ctx.blockList.assign(ctx.blockListName);
    ctx.blockListOpen = true;
}

int exitProcedure(RunContext& ctx, int code, const RunFault* fault) {
    try {
        platform::Console& console = ctx.platform.console;
        console.leaveFullScreen();
        if (ctx.isMonochrome) {
            console.setCursorShape(12, 13);
        } else {
            console.setCursorShape(6, 7);
        }
        console.normalAttribute();
        // --help and --version end with their own last line, and a run kept
        // out by another with its one line.
        if (!setup::isInformationOption(ctx.platform.environment.arguments()) && !ctx.runLockRefused)
            console.write(" ");
        console.flush();
    } catch (...) {
    }
    int nodeFailure = 0;
    try {
        nodeFailure = shutDownEngine(ctx);
    } catch (...) {
    }
    // Close results are not checked here: the run is over either way.
    if (ctx.blockListOpen) {
        if (ctx.blockList.isOpen()) ctx.blockList.close();
        ctx.blockListOpen = false;
    }
    if (ctx.config.configOpen) {
        ctx.config.file.close();
        ctx.config.configOpen = false;
    }
    if (ctx.confDescOpen) {
        ctx.confDesc.close();
        ctx.confDescOpen = false;
    }
    if (fault) {
        try {
            logErrorStamp(ctx);
            logLine(ctx, faultLine(*fault));
        } catch (...) {
        }
    }
    closeLog(ctx);
    // Last: the run lock is held until everything the run changes is done.
    releaseRunLock(ctx);
    if (code == 0 && ctx.counters.duplicatesDeleted > 0) code = 1;
    // A dry run tells whether the run would remove anything at all.
    if (code <= 1 && ctx.mode == purge::RunMode::dryRun) {
        const RunCounters& c = ctx.counters;
        code = c.markedPurged + c.oldDeleted + c.overLimitDeleted + c.blockedDeleted + c.duplicatesDeleted > 0 ? 1 : 0;
    }
    // A run whose log could not be written has not left the record it
    // reports: it does not end as complete.
    if ((code == 0 || code == 1) && ctx.logFailure != 0) code = ctx.logFailure;
    if ((code == 0 || code == 1) && nodeFailure != 0) code = nodeFailure;
    // Nor has one in which a failure left a conference undone.
    if ((code == 0 || code == 1) && ctx.conferenceFailure != 0) code = fatalExitCode(ctx.conferenceFailure);
    return code & 0xFF;
}

void stopOnCtrlC(RunContext& ctx) {
    // The stop line goes into the log too, and the summary of what was done
    // follows it there as on the screen: the log of a stopped run says so
    // instead of breaking off.
    setColour(ctx, 14);
    printLine(ctx, " ");
    printLine(ctx, stopLine(ctx.platform.console.stopSignal()));
    // The duplicate candidates belong to the scan and are released as the
    // termination unwinds it.
    ctx.candidateCount = 0;
    // Messages already reported and counted as deleted are deleted before
    // the BBS is told of them: one try at the lock, since the run is
    // stopping.
    // When the lock cannot be had (a node holds it; the stop may have come
    // while the run waited for it), they stay in the base, and neither the
    // summary nor the BBS's counter counts them as removed.
    if (ctx.current.database != nullptr && isam::isFileblockOpen(ctx.engine, ctx.current.database) &&
        !purge::flushUnderLockOnce(ctx)) {
        ctx.counters.notRemoved += static_cast<uint32_t>(ctx.current.queue.count);
        purge::dropQueue(ctx);
    }
    // Once the conference pass has begun there is a summary to give.
    if (ctx.configIndex > 0) {
        setColour(ctx, normalColour(ctx));
        printTotals(ctx);
    }
    // The over-limit purge is not counted here, as the stop has always done.
    bbs::updateNodeMessageCount(ctx, 0, removedMessages(ctx.counters, false));
    throw RunTermination{255};
}

int runMain(platform::Platform& host, const RunOptions& options) {
    // DRYRUN is the run itself on a layer over the files that takes every
    // change in memory: the decisions are the run's own, and no byte of the
    // installation changes. Only the log of a fatal error is written.
    const setup::CommandLine line = setup::parseCommandLine(host.environment.arguments());
    std::optional<platform::OverlayFileSystem> overlay;
    std::optional<platform::Platform> layered;
    if (line.word == setup::CommandWord::dryRun && !line.usage) {
        overlay.emplace(host.files);
        layered.emplace(platform::Platform{*overlay, host.clock, host.random, host.environment, host.console});
    }
    platform::Platform& below = layered ? *layered : host;
    platform::ChangeHookFileSystem files(below.files);
    platform::Platform platform{files, below.clock, below.random, below.environment, below.console};
    RunContext ctx(platform);
    files.setHook([&ctx] { writeGatheredLog(ctx); });
    // The hook goes before ctx does: what ctx's engine still writes while
    // it is destroyed comes after the log is closed.
    struct HookRemoval {
        platform::ChangeHookFileSystem& files;
        ~HookRemoval() { files.setHook({}); }
    } hookRemoval{files};
    ctx.engine.useReadCache = options.readCache;
    if (overlay) {
        overlay->setWriteThrough([&ctx](std::string_view path) {
            const std::size_t slash = path.find_last_of("\\:");
            const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
            // The log of a fatal error, and the run lock that keeps other
            // runs out while this one looks.
            return name == ctx.logFileName || name == runLockFileName || name == runLockNewName;
        });
    }
    if (options.catchFatalSignals) installFatalSignalHandlers(ctx, options.restoreTerminal);
    int code = 0;
    bool faulted = false;
    RunFault fault;
    try {
        runSequence(ctx, options);
    } catch (const RunTermination& termination) {
        code = termination.code;
    } catch (...) {
        fault = faultOfException(std::current_exception());
        code = fault.errorNumber;
        faulted = true;
    }
    const int exitCode = exitProcedure(ctx, code, faulted ? &fault : nullptr);
    if (options.statistics) *options.statistics = RunStatistics{ctx.scanStatistics, ctx.engine.stats, ctx.lockWaits};
    if (options.catchFatalSignals) removeFatalSignalHandlers();
    return exitCode;
}

}  // namespace vellox::app
