#include "app/RunLock.h"

#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "app/Output.h"
#include "app/RunContext.h"
#include "bbs/Paths.h"
#include "bbs/Text.h"

namespace vellox::app {

namespace {

constexpr uint32_t startTimeLength = 10;  // "HH:MM:SS" CR LF
constexpr uint32_t lockedByte = 256;

std::string timeOfDay(const platform::DosTime& t) {
    return bbs::twoDigits(t.hour) + ":" + bbs::twoDigits(t.minute) + ":" + bbs::twoDigits(t.second);
}

// The "HH:MM:SS" at the start of the bytes; empty when they hold no time of
// day (a file that its holder has just made and not written yet).
std::string startTimeIn(std::string_view bytes) {
    if (bytes.size() < 8) return {};
    const std::string_view t = bytes.substr(0, 8);
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(t[i])) != 0; };
    if (!digit(0) || !digit(1) || t[2] != ':' || !digit(3) || !digit(4) || t[5] != ':' || !digit(6) || !digit(7))
        return {};
    auto number = [&](size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
    if (number(0) > 23 || number(3) > 59 || number(6) > 59) return {};
    return std::string(t);
}

// Opens VELLOX.RUN for reading and writing, making it first when it is
// missing (see RunLock.h).
uint16_t openLockFile(platform::FileSystem& fs, const std::string& home, const std::string& name,
                      platform::FileHandle& handle) {
    uint16_t rc = fs.open(name, platform::Access::readWrite, platform::Share::denyNone, handle);
    if (rc != platform::dos::fileNotFound) return rc;
    const std::string fresh = home + "\\" + runLockNewName;
    platform::FileHandle made = platform::invalidHandle;
    rc = fs.create(fresh, made);
    if (rc != platform::dos::ok) return rc;
    fs.close(made);
    // Refused when another run placed its file first (or took this one
    // into place): the file left over, if any, goes.
    if (fs.rename(fresh, name) != platform::dos::ok) fs.remove(fresh);
    return fs.open(name, platform::Access::readWrite, platform::Share::denyNone, handle);
}

}  // namespace

void takeRunLock(RunContext& ctx) {
    platform::FileSystem& fs = ctx.platform.files;
    const std::string name = ctx.bbs.bbsHome + "\\" + runLockFileName;
    platform::FileHandle handle = platform::invalidHandle;
    const uint16_t rc = openLockFile(fs, ctx.bbs.bbsHome, name, handle);
    if (rc != platform::dos::ok) {
        checkIoResult(ctx, rc, name);
        fatalError(ctx, rc, "Unable to open " + name + ".");
    }
    if (!fs.lockRegion(handle, lockedByte, 1)) {
        // No lock at all (a file system without byte-range locks) is not
        // another run: the run cannot keep a second one out, and stops.
        if (const uint16_t why = fs.lockFailure(handle); why != platform::dos::ok) {
            fs.close(handle);
            fatalError(ctx, why,
                       "The run lock on " + name + " cannot be taken: " +
                           (why == platform::dos::invalidFunction
                                ? std::string("its file system offers no byte-range locks.")
                                : "error " + std::to_string(why) + "."),
                       bbs::hostPathNote(fs, name));
        }
        std::array<char, startTimeLength> bytes{};
        uint32_t got = 0;
        fs.readAt(handle, 0, bytes.data(), startTimeLength, got);
        fs.close(handle);
        // No time yet: the holder has just taken the lock and not yet
        // written its time, so it started now.
        std::string since = startTimeIn(std::string_view(bytes.data(), got));
        if (since.empty()) since = timeOfDay(ctx.platform.clock.time());
        ctx.runLockRefused = true;
        platform::Console& console = ctx.platform.console;
        console.setForeground(12);
        console.write("Another Vellox run is working on this BBS (since " + since + "); this one stops.");
        console.newLine();
        throw RunTermination{runLockedExitCode};
    }
    ctx.runLock = handle;
    const std::string text = timeOfDay(ctx.runTime) + "\r\n";
    uint32_t written = 0;
    checkIoResult(ctx, fs.writeAt(handle, 0, text.data(), startTimeLength, written), name);
}

void releaseRunLock(RunContext& ctx) {
    if (ctx.runLock == platform::invalidHandle) return;
    // Closing the file gives the lock back.
    ctx.platform.files.close(ctx.runLock);
    ctx.runLock = platform::invalidHandle;
}

}  // namespace vellox::app
