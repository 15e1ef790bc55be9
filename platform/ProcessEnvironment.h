// The environment and arguments of this process.
//
// Variables are read from the host environment at each call. PATH is given
// in the program's DOS form: the host's ':'-separated directories, each seen
// through the reverse drive map and joined with ';' (directories under no
// mapped drive are left out; see dosSearchPath).
#pragma once

#include <string>
#include <vector>

#include "platform/DriveMap.h"
#include "platform/Environment.h"

namespace vellox::platform {

class ProcessEnvironment : public Environment {
public:
    ProcessEnvironment(int argc, const char* const* argv, DriveMap drives = DriveMap());

    std::optional<std::string> get(std::string_view name) override;
    const std::vector<std::string>& arguments() override { return arguments_; }

private:
    std::vector<std::string> arguments_;
    DriveMap drives_;
};

}  // namespace vellox::platform
