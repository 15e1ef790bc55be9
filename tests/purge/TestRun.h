// A maintenance run for in-process tests of the purge layer: the services
// the test gives, master settings that the test sets, and the reporting kept
// as lines instead of going to a console and a log.
//
// printLine and printText build lines (the text of printText waits for the
// next printLine); logLine and logErrorStamp go to the log lines only.
// fatalError, stopOnCtrlC and endRun throw Ended, which the test catches;
// reportDatabaseFailure records the engine's code and class and abandons
// the conference, as the run driver does for the skippable failures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "isam/Status.h"
#include "purge/MaintenanceRun.h"

namespace vellox::purge::testing {

struct Ended {
    int code = 0;
    std::string message;
};

class TestRun : public MaintenanceRun {
public:
    explicit TestRun(platform::Platform& services) : MaintenanceRun(services) {}

    const MaintenanceSettings& masterSettings() const override { return settings; }

    void printLine(std::string_view text) override {
        lines.push_back(pending + std::string(text));
        pending.clear();
    }
    void printText(std::string_view text) override { pending += text; }
    void logLine(std::string_view text) override { log.emplace_back(text); }
    void setColour(int colour) override { colours.push_back(colour); }
    void logErrorStamp() override { log.emplace_back("<stamp>"); }
    [[noreturn]] void fatalError(int code, std::string_view message, std::string_view = {}) override {
        throw Ended{code, std::string(message)};
    }
    void checkIoResult(uint16_t code, std::string_view fileName) override {
        if (code != 0) throw Ended{code, "file " + std::string(fileName)};
    }
    void reportDatabaseFailure() override {
        failures.push_back({engine.isamError, isam::isamErrorClass(engine)});
        conferenceAborted = true;
    }
    [[noreturn]] void stopOnCtrlC() override { throw Ended{255, "Ctrl-C"}; }
    [[noreturn]] void endRun(int exitCode) override { throw Ended{exitCode, "end"}; }

    struct Failure {
        int code;
        int errorClass;
    };

    MaintenanceSettings settings;
    std::vector<std::string> lines;
    std::string pending;
    std::vector<std::string> log;
    std::vector<int> colours;
    std::vector<Failure> failures;
};

}  // namespace vellox::purge::testing
