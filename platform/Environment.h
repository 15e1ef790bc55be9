// Environment variables and program arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The value of a variable, or nothing when it is not set. The host
    // implementation gives PATH in DOS form: each host directory under a
    // mapped drive becomes its DOS path and the directories are joined with
    // ';' (directories under no mapped drive are left out).
    virtual std::optional<std::string> get(std::string_view name) = 0;
    // The program's arguments, without the program name.
    virtual const std::vector<std::string>& arguments() = 0;
};

}  // namespace vellox::platform
