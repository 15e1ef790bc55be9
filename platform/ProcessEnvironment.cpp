/*
 * Copies the command line once at construction, but looks variables up live and translates only
 * PATH.
 */
#include "platform/ProcessEnvironment.h"

#include <unistd.h>

#include <cstdlib>

namespace vellox::platform {

ProcessEnvironment::ProcessEnvironment(int argc, const char* const* argv, DriveMap drives)
    : drives_(std::move(drives)) {
    // Starts at 1 because argv[0] conventionally holds the program's name.
    for (int i = 1; i < argc && argv != nullptr; ++i)
        if (argv[i] != nullptr) arguments_.emplace_back(argv[i]);
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) {
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    if (key != "PATH") return std::string(value);
    std::string cwd;
    // With a null buffer getcwd allocates the result, hence the free; on failure cwd stays empty.
    if (char* c = ::getcwd(nullptr, 0)) {
        cwd = c;
        std::free(c);
    }
    return dosSearchPath(value, cwd, drives_);
}

}  // namespace vellox::platform
