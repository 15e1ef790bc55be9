// The setup editor run in process: a small BBS in C:\WC, the program started
// with SETUP from the current directory C:\WORK, a scripted keyboard, and the
// screen caught at the moment the editor waits for a key the script does not
// give. That read is the end of input: the editor then ends as on a hang-up.
//
// Also: the configuration records as bytes, built by hand from their
// little-endian layout, for comparing written files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Run.h"
#include "platform/Console.h"
#include "tests/app/MemoryRun.h"

namespace vellox::testing {

// The 80 x 25 cells as CP437 byte and attribute.
struct ScreenShot {
    std::array<std::array<uint8_t, 80>, 25> characters{};
    std::array<std::array<uint8_t, 80>, 25> attributes{};

    uint8_t character(int column, int row) const { return characters[row - 1][column - 1]; }
    uint8_t attribute(int column, int row) const { return attributes[row - 1][column - 1]; }
    // The CP437 bytes of a row from a column, count cells long.
    std::string text(int column, int row, int count) const {
        return std::string(reinterpret_cast<const char*>(&characters[row - 1][column - 1]), count);
    }
};

// Takes a screen shot at the first read that finds no scripted key.
class SnapshotConsole : public platform::MemoryConsole {
public:
    int readKey() override {
        if (pendingKeys() == 0 && !shot) {
            ScreenShot s;
            for (int r = 1; r <= 25; ++r) {
                for (int c = 1; c <= 80; ++c) {
                    s.characters[r - 1][c - 1] = characterAt(c, r);
                    s.attributes[r - 1][c - 1] = attributeAt(c, r);
                }
            }
            shot = s;
        }
        return MemoryConsole::readKey();
    }
    std::optional<ScreenShot> shot;

    void pushKeysOf(std::initializer_list<int> codes) {
        for (int code : codes) pushKey(code);
    }
};

struct EditorRun {
    static constexpr const char* configPath = "C:\\WORK\\VELLOX.CFG";

    platform::MemoryFileSystem files;
    platform::FixedClock clock{2024, 3, 7, 9, 5, 3};
    platform::SeededRandom random{7};
    platform::MapEnvironment environment{std::vector<std::string>{"SETUP"}};
    SnapshotConsole console;
    platform::Platform platform{files, clock, random, environment, console};

    // CONFDESC.DAT with these names (record k numbered k), and VELLOX.CFG in
    // the current directory when config is given.
    explicit EditorRun(const std::vector<std::string>& conferences, std::optional<std::string> config = {}) {
        const auto makewild = makewildBytes("3.50");
        files.writeFile("C:\\WC\\MAKEWILD.DAT", bytesOf(makewild.data(), makewild.size()));
        files.writeFile("C:\\WC\\CONFDESC.DAT", confDescBytes(conferences));
        files.writeFile("C:\\WC\\NODEINFO.DAT", nodeInfoBytes(1000));
        files.makeDirectories("C:\\WORK");
        files.setCurrentDirectory("C:\\WORK");
        environment.set("WCHOME", "C:\\WC");
        if (config) files.writeFile(configPath, *config);
    }

    int run() { return app::runMain(platform); }
    std::string config() { return files.fileText(configPath); }
    bool configExists() { return files.exists(configPath); }
    std::vector<std::string> lines() const { return console.lines(); }

    // Keys: plain codes; extended ones through ext().
    void keys(std::string_view plain) { console.pushKeys(plain); }
    void ext(int scanCode) { console.pushExtended(scanCode); }
    void ext(int scanCode, int times) {
        for (int i = 0; i < times; ++i) console.pushExtended(scanCode);
    }
};

// Little-endian fields, written out by hand.
inline void putLe16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Record 0 in file order: version; blocked, marked, old, duplicate log
// levels; old, duplicate, marked, blocked delete modes; ignoreDate,
// ignoreSubject; reserved; minimumMessagesKept.
struct HeaderBytes {
    uint16_t version = 4;
    uint8_t blockedLog = 1, markedLog = 1, oldLog = 1, duplicateLog = 1;
    uint8_t oldMode = 1, duplicateMode = 0, markedMode = 1, blockedMode = 1;
    uint8_t ignoreDate = 0, ignoreSubject = 0;
    uint16_t reserved = 0, minimumKept = 0;

    std::string bytes() const {
        std::string out;
        putLe16(out, version);
        for (uint8_t b : {blockedLog, markedLog, oldLog, duplicateLog, oldMode, duplicateMode, markedMode, blockedMode,
                          ignoreDate, ignoreSubject}) {
            out.push_back(static_cast<char>(b));
        }
        putLe16(out, reserved);
        putLe16(out, minimumKept);
        return out;
    }
};

// A conference record in file order.
struct ConferenceBytes {
    uint16_t number = 0, days = 30, lastChecked = 0, year = 0, month = 0, day = 0;
    uint8_t marked = 1, blocked = 1, duplicates = 1, old = 1;

    std::string bytes() const {
        std::string out;
        for (uint16_t w : {number, days, lastChecked, year, month, day}) putLe16(out, w);
        for (uint8_t b : {marked, blocked, duplicates, old}) out.push_back(static_cast<char>(b));
        return out;
    }
};

inline std::string fileOf(const HeaderBytes& header, const std::vector<ConferenceBytes>& conferences = {}) {
    std::string out = header.bytes();
    for (const ConferenceBytes& c : conferences) out += c.bytes();
    return out;
}

// The default record of CONFDESC.DAT record k: switches on for a named
// conference, off for an unused slot.
inline ConferenceBytes defaultConference(uint16_t number, bool named) {
    ConferenceBytes c;
    c.number = number;
    c.marked = c.blocked = c.duplicates = c.old = named ? 1 : 0;
    return c;
}

}  // namespace vellox::testing
