/*
 * Kills the process at a chosen write or truncate call, counted across all files together, and
 * passes the calls before it on to the fault-injecting base class.
 */
#include "platform/CrashingFileSystem.h"

#include <csignal>
#include <cstdio>

namespace vellox::platform {

uint16_t CrashingFileSystem::write(FileHandle h, const void* b, uint32_t n, uint32_t& t) {
    count();
    return FaultInjectionFileSystem::write(h, b, n, t);
}

uint16_t CrashingFileSystem::writeAt(FileHandle h, uint32_t o, const void* b, uint32_t n, uint32_t& t) {
    count();
    return FaultInjectionFileSystem::writeAt(h, o, b, n, t);
}

uint16_t CrashingFileSystem::append(FileHandle h, const void* b, uint32_t n, uint32_t& t) {
    count();
    return FaultInjectionFileSystem::append(h, b, n, t);
}

uint16_t CrashingFileSystem::truncate(FileHandle h) {
    count();
    return FaultInjectionFileSystem::truncate(h);
}

void CrashingFileSystem::count() {
    // Counted before the call is passed on: with crashAt_ at 3, two calls go through and the third
    // changes nothing.
    if (++writes_ == crashAt_) {
        // SIGKILL cannot be caught and skips the exit-time flush, so buffered standard output
        // would be lost without this.
        std::fflush(stdout);
        // Killed as kill -9 kills: nothing closed, nothing flushed.
        std::raise(SIGKILL);
    }
}

}  // namespace vellox::platform
