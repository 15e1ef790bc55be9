// An environment held in memory for tests: variables by exact name (as a
// POSIX host treats them) and the program's arguments. PATH is given in its
// DOS form here, as the host environment would deliver it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Environment.h"

namespace vellox::platform {

class MapEnvironment : public Environment {
public:
    MapEnvironment() = default;
    explicit MapEnvironment(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

    std::optional<std::string> get(std::string_view name) override {
        auto it = variables_.find(std::string(name));
        if (it == variables_.end()) return std::nullopt;
        return it->second;
    }
    const std::vector<std::string>& arguments() override { return arguments_; }

    void set(std::string_view name, std::string_view value) { variables_[std::string(name)] = std::string(value); }
    void unset(std::string_view name) { variables_.erase(std::string(name)); }
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

private:
    std::map<std::string, std::string, std::less<>> variables_;
    std::vector<std::string> arguments_;
};

}  // namespace vellox::platform
