#include "platform/HostPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vellox::platform {

namespace {

// The map of VELLOX_DRIVES. An entry whose host directory does not exist
// would make every file of its drive look missing: it is refused at start,
// naming the directory.
DriveMap driveMapOfEnvironment(std::string& error) {
    const char* value = std::getenv("VELLOX_DRIVES");
    DriveMap map = DriveMap::fromEnvironment(value, error);
    if (!error.empty() || value == nullptr) return map;
    for (const DriveMap::Drive& d : map.drives()) {
        struct stat st;
        if (::stat(d.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = "VELLOX_DRIVES maps drive " + std::string(1, d.letter) + ": to " + d.root +
                    ", which is not an existing directory.";
            break;
        }
    }
    return map;
}

}  // namespace

HostPlatform::HostPlatform(int argc, const char* const* argv, BatchConsoleOptions consoleOptions)
    : drives_(driveMapOfEnvironment(driveMapError_)),
      files_(drives_),
      environment_(argc, argv, drives_),
      console_(consoleOptions) {}

std::string HostPlatform::workingDirectory() {
    std::string out;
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
