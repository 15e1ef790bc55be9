// The services of the real host, owned in one place, for main() and the
// tools:
//
//     int main(int argc, char** argv) {
//         vellox::platform::HostPlatform host(argc, argv);
//         vellox::platform::Platform platform = host.platform();
//         ...
//     }
//
// The drive map is read from VELLOX_DRIVES once, at construction; a malformed
// value is kept in driveMapError() for the program to report (the entries
// that were well formed are used meanwhile, and none at all when no entry
// was). The console is the host console on standard input and output: line
// output, and the full screen of the setup editor (HostConsole.h).
#pragma once

#include <string>

#include "platform/HostConsole.h"
#include "platform/DriveMap.h"
#include "platform/Platform.h"
#include "platform/PosixFileSystem.h"
#include "platform/ProcessEnvironment.h"
#include "platform/SystemClock.h"

namespace vellox::platform {

class HostPlatform {
public:
    HostPlatform(int argc, const char* const* argv, BatchConsoleOptions consoleOptions = {});
    HostPlatform(const HostPlatform&) = delete;
    HostPlatform& operator=(const HostPlatform&) = delete;

    Platform platform() { return Platform{files_, clock_, random_, environment_, console_}; }

    PosixFileSystem& files() { return files_; }
    HostConsole& console() { return console_; }
    const DriveMap& drives() const { return drives_; }
    // Empty unless VELLOX_DRIVES is malformed; then a text naming the entry.
    const std::string& driveMapError() const { return driveMapError_; }
    // The host's working directory, for the message of an unmapped one.
    static std::string workingDirectory();
    // The text for a working directory under no mapped drive.
    std::string unmappedDirectoryText() const;

    // For the program's fatal-signal path: see BatchConsole::restoreTerminal.
    static void restoreTerminal() { HostConsole::restoreTerminal(); }

private:
    std::string driveMapError_;
    DriveMap drives_;
    PosixFileSystem files_;
    ProcessEnvironment environment_;
    SystemClock clock_;
    SystemRandom random_;
    HostConsole console_;
};

}  // namespace vellox::platform
