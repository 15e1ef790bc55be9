// A run's services held in memory, and builders for the files of a small BBS
// installation, shared by the in-process tests of the run, the BBS
// environment and the configuration file.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/RunContext.h"
#include "bbs/Installation.h"
#include "platform/Coding.h"
#include "platform/FixedClock.h"
#include "platform/MapEnvironment.h"
#include "platform/MemoryConsole.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Platform.h"
#include "platform/SeededRandom.h"
#include "setup/ConfigFile.h"

namespace vellox::testing {

struct MemoryRun {
    platform::MemoryFileSystem files;
    // 7 March 2024, 09:05:03.
    platform::FixedClock clock{2024, 3, 7, 9, 5, 3};
    platform::SeededRandom random{7};
    platform::MapEnvironment environment;
    platform::MemoryConsole console;
    platform::Platform platform{files, clock, random, environment, console};

    std::string file(std::string_view path) { return files.fileText(path); }
    std::vector<std::string> screen() const { return console.lines(); }
};

inline std::array<uint8_t, bbs::makewildRecordSize> makewildBytes(std::string_view version, uint8_t netType = 0,
                                                                  std::string_view userDir = "USERS\\",
                                                                  std::string_view nodeInfoDir = "",
                                                                  std::string_view attachmentDir = "FILES\\",
                                                                  uint32_t flags = 0) {
    std::array<uint8_t, bbs::makewildRecordSize> record{};
    bbs::MakewildRecord m;
    m.version = std::string(version);
    m.userDir = std::string(userDir);
    m.nodeInfoDir = std::string(nodeInfoDir);
    m.attachmentDir = std::string(attachmentDir);
    m.netType = netType;
    m.flags = flags;
    m.encode(record);
    return record;
}

inline std::string bytesOf(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// CONFDESC.DAT records: name counted at 0, number at 590.
inline std::string confDescBytes(const std::vector<std::string>& names) {
    std::string out;
    for (size_t k = 0; k < names.size(); ++k) {
        std::array<uint8_t, msgbase::ConferenceDescription::size> record{};
        putCounted(record.data(), 255, names[k]);
        putU16(record.data() + 590, static_cast<uint16_t>(k));
        out += bytesOf(record.data(), record.size());
    }
    return out;
}

inline std::string nodeInfoBytes(int32_t counter, uint16_t added = 0) {
    std::array<uint8_t, bbs::nodeInfoRecordSize> record{};
    bbs::NodeInfoRecord{counter, added}.encode(record);
    return bytesOf(record.data(), record.size());
}

inline std::string configBytes(const setup::ConfigHeader& header,
                               const std::vector<setup::ConferenceSettings>& conferences = {}) {
    setup::ConfigRecord record{};
    header.encode(record);
    std::string out = bytesOf(record.data(), record.size());
    for (const setup::ConferenceSettings& s : conferences) {
        s.encode(record);
        out += bytesOf(record.data(), record.size());
    }
    return out;
}

// Runs f and returns the exit code of the RunTermination it ends with, or
// -1 when it returns normally.
inline int terminationCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const app::RunTermination& t) {
        return t.code;
    }
    return -1;
}

// A BBS in C:\WC with MAKEWILD.DAT, CONFDESC.DAT (conferences named as
// given), NODEINFO.DAT, and VELLOX.CFG in the current directory C:\WC.
inline void installBbs(MemoryRun& run, std::string_view version = "3.50",
                       const std::vector<std::string>& conferences = {"Main", "Sysop"}) {
    const auto makewild = makewildBytes(version);
    run.files.writeFile("C:\\WC\\MAKEWILD.DAT", bytesOf(makewild.data(), makewild.size()));
    run.files.writeFile("C:\\WC\\CONFDESC.DAT", confDescBytes(conferences));
    run.files.writeFile("C:\\WC\\NODEINFO.DAT", nodeInfoBytes(1000));
    run.files.writeFile("C:\\WC\\VELLOX.CFG", configBytes(setup::newConfigHeader()));
    run.files.setCurrentDirectory("C:\\WC");
}

}  // namespace vellox::testing
