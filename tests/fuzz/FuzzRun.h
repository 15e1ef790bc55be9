// The reporting of a run for the harnesses: lines are kept, and every way of
// ending the run throws Ended, which the harness catches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellox::fuzz {

struct Ended {
    int code = 0;
    std::string message;
};

template <typename Base>
class FuzzRun : public Base {
public:
    using Base::Base;
    void printLine(std::string_view text) override { lines.push_back(pending + std::string(text)), pending.clear(); }
    void printText(std::string_view text) override { pending += text; }
    void logLine(std::string_view text) override { log.emplace_back(text); }
    void setColour(int) override {}
    void logErrorStamp() override {}
    [[noreturn]] void fatalError(int code, std::string_view message, std::string_view = {}) override {
        throw Ended{code, std::string(message)};
    }
    void checkIoResult(uint16_t code, std::string_view fileName) override {
        if (code != 0) throw Ended{code, std::string(fileName)};
    }
    void reportDatabaseFailure() override { throw Ended{this->engine.isamError, "database"}; }
    [[noreturn]] void stopOnCtrlC() override { throw Ended{255, "Ctrl-C"}; }
    [[noreturn]] void endRun(int exitCode) override { throw Ended{exitCode, "end"}; }

    std::vector<std::string> lines;
    std::string pending;
    std::vector<std::string> log;
};

}  // namespace vellox::fuzz
