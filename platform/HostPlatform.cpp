/*
 * Builds the host services around one drive map, which the file system and the environment both
 * take.
 */
#include "platform/HostPlatform.h"

#include <unistd.h>

#include <cstdlib>

namespace vellox::platform {

namespace {
DriveMap driveMapOfEnvironment(std::string& error) {
    return DriveMap::fromEnvironment(std::getenv("VELLOX_DRIVES"), error);
}
}  // namespace

// driveMapError_ is declared before drives_, so it is already constructed when the map's reader
// fills it in.
HostPlatform::HostPlatform(int argc, const char* const* argv, BatchConsoleOptions consoleOptions)
    : drives_(driveMapOfEnvironment(driveMapError_)),
      files_(drives_),
      environment_(argc, argv, drives_),
      console_(consoleOptions) {}

std::string HostPlatform::workingDirectory() {
    std::string out;
    // With a null buffer, getcwd allocates the result, hence the free; on failure the text stays
    // empty.
    if (char* c = ::getcwd(nullptr, 0)) {
        out = c;
        std::free(c);
    }
    return out;
}

std::string HostPlatform::unmappedDirectoryText() const {
    return unmappedDirectoryMessage(workingDirectory(), drives_);
}

}  // namespace vellox::platform
