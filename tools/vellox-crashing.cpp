// vellox-crashing: the program as vellox, on a file system that kills it
// with SIGKILL right before its Nth write, for the tests that stop a repair
// or a run dead at a chosen point (not installed).
//
//   VELLOX_CRASH_AT_WRITE=N vellox-crashing [vellox's arguments]
//
// N from 1 kills the process before the Nth write, positioned write,
// append (a line of the log) or truncation; 0 or unset never does. At the end of a run that was not
// killed, "writes W" on standard error gives the writes it made, so that a
// test can spread its stops over them.
#include <cstdio>
#include <cstdlib>

#include "app/Run.h"
#include "platform/CrashingFileSystem.h"
#include "platform/HostPlatform.h"

int main(int argc, char** argv) {
    vellox::platform::HostPlatform host(argc, argv);
    const char* at = std::getenv("VELLOX_CRASH_AT_WRITE");
    vellox::platform::CrashingFileSystem files(host.files(), at ? std::strtoull(at, nullptr, 10) : 0);
    vellox::platform::Platform hosted = host.platform();
    vellox::platform::Platform platform{files, hosted.clock, hosted.random, hosted.environment, hosted.console};
    vellox::app::RunOptions options;
    options.driveMapError = host.driveMapError();
    options.unmappedDirectoryText = host.unmappedDirectoryText();
    const int code = vellox::app::runMain(platform, options);
    host.console().finish();
    std::fprintf(stderr, "writes %llu\n", static_cast<unsigned long long>(files.writes()));
    return code;
}
