// vellox-sample: builds a small WildCat! 3.x installation to try Vellox on.
//
//   vellox-sample [--seed N] [--version TEXT] [--net N] HOME
//
// HOME is the DOS path of the BBS home directory to create (C:\WC); it is
// mapped to the host through VELLOX_DRIVES, as Vellox maps it. The tool
// writes there:
//   MAKEWILD.DAT  the BBS configuration: version TEXT (default 3.50),
//                 network type N (default 0), no automatic node selection,
//                 users in the directory USERS of HOME, NODEINFO.DAT in
//                 HOME, attachments in the directory FILES
//   CONFDESC.DAT  a few conferences with their messages in the directory
//                 MSGS and message limits; one slot is left unused (no name)
//   NODEINFO.DAT  record 0 with a message counter
//   VELLOX.CFG    the configuration header only, every function on
// The seed (default 1) chooses the number of conferences, their limits and
// the counter's starting value, so one seed always gives the same files.
//
// An existing installation is never touched: when HOME already holds
// MAKEWILD.DAT the tool stops without writing anything.
//
// Exit codes: 0 written, 1 a file could not be written, 2 wrong usage.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bbs/Installation.h"
#include "platform/DriveMap.h"
#include "platform/PosixFileSystem.h"
#include "platform/SeededRandom.h"
#include "platform/TypedFiles.h"
#include "purge/MessageBase.h"
#include "setup/ConfigFile.h"

namespace {

using namespace vellox;

int usage() {
    std::cerr << "usage: vellox-sample [--seed N] [--version TEXT] [--net N] HOME\n"
                 "  HOME  DOS path of the BBS home directory to create, e.g. C:\\WC\n"
                 "        (drives are mapped to host directories by VELLOX_DRIVES)\n";
    return 2;
}

bool parseNumber(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && value <= max;
}

// Makes the directory and every missing one above it.
bool makeDirectories(platform::FileSystem& fs, const std::string& path) {
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '\\') continue;
        const std::string part = path.substr(0, i);
        if (part.empty() || part.back() == ':') continue;
        platform::FileAttributes a;
        if (fs.attributes(part, a) == 0) {
            if (!a.directory) return false;
            continue;
        }
        if (fs.makeDirectory(part) != 0) return false;
    }
    return true;
}

bool writeRecords(platform::FileSystem& fs, const std::string& path, uint32_t size,
                  const std::vector<const uint8_t*>& records) {
    platform::RecordFile file(fs, size);
    if (file.create(path) != 0) return false;
    for (const uint8_t* r : records) {
        if (file.write(r) != 0) return false;
    }
    return file.close() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long seed = 1, net = 0;
    std::string version = "3.50";
    std::string home;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 0xFFFFFFFFul, seed)) return usage();
        } else if (arg == "--version" && i + 1 < argc) {
            version = argv[++i];
        } else if (arg == "--net" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 255, net)) return usage();
        } else if (!arg.empty() && arg[0] != '-' && home.empty()) {
            home = arg;
        } else {
            return usage();
        }
    }
    if (home.empty()) return usage();
    while (home.size() > 3 && home.back() == '\\') home.pop_back();

    std::string error;
    const char* drivesVariable = std::getenv("VELLOX_DRIVES");
    platform::DriveMap drives = platform::DriveMap::fromEnvironment(drivesVariable, error);
    if (!error.empty()) {
        std::cerr << "vellox-sample: VELLOX_DRIVES: " << error << "\n";
        return 2;
    }
    platform::PosixFileSystem fs(drives);
    home = fs.fullPath(home);
    if (home.size() > 40) {
        std::cerr << "vellox-sample: " << home << " is too long for the BBS's directory fields\n";
        return 2;
    }
    const std::string dir = home.back() == '\\' ? home : home + "\\";

    if (platform::isPlainFile(fs, dir + "MAKEWILD.DAT")) {
        std::cerr << "vellox-sample: " << dir << "MAKEWILD.DAT exists; an installation is never overwritten\n";
        return 1;
    }
    for (const char* sub : {"", "USERS", "FILES", "MSGS"}) {
        if (!makeDirectories(fs, dir + sub)) {
            std::cerr << "vellox-sample: cannot make the directory " << dir << sub << "\n";
            return 1;
        }
    }

    platform::SeededRandom random(static_cast<uint32_t>(seed));

    std::array<uint8_t, bbs::makewildRecordSize> makewild{};
    bbs::MakewildRecord m;
    m.version = version;
    m.userDir = dir + "USERS\\";
    m.nodeInfoDir = "";
    m.attachmentDir = dir + "FILES\\";
    m.netType = static_cast<uint8_t>(net);
    m.flags = 0;
    m.encode(makewild);

    const char* names[] = {"Main Board", "Local Chatter", "", "Sysop Notes", "Network Mail", "Programming"};
    const size_t conferenceCount = 3 + random.random(4);  // 3 to 6, one of them the unused slot
    std::vector<std::array<uint8_t, purge::ConferenceDescription::size>> conferences;
    for (size_t k = 0; k < conferenceCount; ++k) {
        purge::ConferenceDescription c;
        c.name = names[k];
        c.messagePath = dir + "MSGS\\";
        c.number = static_cast<uint16_t>(k);
        c.maxMessages = random.random(2) == 0 ? 0 : static_cast<uint16_t>(100 * (1 + random.random(10)));
        conferences.push_back(c.encode());
    }

    std::array<uint8_t, bbs::nodeInfoRecordSize> nodeInfo{};
    bbs::NodeInfoRecord counters;
    counters.messageCounter = static_cast<int32_t>(1000 + random.random(9000));
    counters.encode(nodeInfo);

    setup::ConfigRecord config{};
    setup::newConfigHeader().encode(config);

    std::vector<const uint8_t*> conferenceRecords;
    for (const auto& c : conferences) conferenceRecords.push_back(c.data());
    const struct {
        const char* name;
        uint32_t size;
        std::vector<const uint8_t*> records;
    } files[] = {
        {"MAKEWILD.DAT", bbs::makewildRecordSize, {makewild.data()}},
        {"CONFDESC.DAT", purge::ConferenceDescription::size, conferenceRecords},
        {"NODEINFO.DAT", bbs::nodeInfoRecordSize, {nodeInfo.data()}},
        {"VELLOX.CFG", setup::configRecordSize, {config.data()}},
    };
    for (const auto& f : files) {
        if (!writeRecords(fs, dir + f.name, f.size, f.records)) {
            std::cerr << "vellox-sample: cannot write " << dir << f.name << "\n";
            return 1;
        }
        std::cout << "wrote " << dir << f.name << "\n";
    }
    std::cout << "WildCat! " << version << " installation in " << home << " with " << conferenceCount
              << " conference slots\n";
    return 0;
}
