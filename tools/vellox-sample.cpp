// vellox-sample: builds a complete WildCat! 3.x installation to try Vellox on,
// for the demo, the end-to-end tests and the benchmarks.
//
//   vellox-sample [--seed N] [--version TEXT] [--net N] [--autonode]
//                 [--today M/D/YYYY] [--messages N] [--duplicates P]
//                 [--old P] [--manifest FILE] HOME
//   vellox-sample --help | --version
//
// HOME is the BBS home directory to create, in one of two forms:
//   - a host folder, absolute or relative to the working directory (./WC,
//     /srv/bbs/drive_c/WC, WC). With VELLOX_DRIVES set, it must lie under a
//     mapped drive and is written as its DOS form there. Without it, the
//     tool maps C: to the folder that holds HOME (HOME is then C:\WC for
//     ./WC) and ends by showing the command line that runs vellox on it.
//   - a full DOS path with its drive letter (C:\WC), mapped to the host
//     through VELLOX_DRIVES as Vellox maps it. Without VELLOX_DRIVES, where
//     C: would be the root of the host, it is refused, asking for a drive
//     map or a host folder. A DOS path without a drive (\WC, C:WC) is
//     refused.
// The host root itself, and a HOME whose DOS form holds a blank, are
// refused. An existing installation is never touched: when HOME already
// holds MAKEWILD.DAT the tool stops without writing anything.
//
// Options:
//   --seed N          chooses the generated texts, times and counts (default
//                     1); the same seed and the same --today always give
//                     byte-identical files
//   --version TEXT    BBS version in MAKEWILD.DAT (default 3.50: subject
//                     threads, key 4 in its subject form; 3.0: reply form).
//                     Any text not starting with '-' is written, so that
//                     unsupported versions can be tried; key 4 then takes
//                     the reply form. --version with no such value after it
//                     (alone, last, or before another option) shows the
//                     tool's version instead
//   --net N           network type in MAKEWILD.DAT (default 0)
//   --autonode        sets the automatic node selection flag of MAKEWILD.DAT
//   --today M/D/YYYY  the reference date of the message dates (default: the
//                     system date); years 1980 to 2078
//   --messages N      messages of the largest conference, Programming
//                     (default 2500, 1 to 5000000). A conference holds at
//                     most 60000 of them, since message numbers are words:
//                     beyond that the rest goes into further conferences
//                     "Programming 2", "Programming 3", ... of up to 60000
//                     messages each, numbered from 8 on
//   --duplicates P    P percent (0 to 50, default 0) of the recent messages
//                     of the Programming conferences' main author are
//                     exact copies of its message just before, in the same
//                     batch of the duplicate scan
//   --old P           the first P percent (0 to 50, default 0) of that
//                     author's messages are old
//   --manifest FILE   also writes the list of planted content to FILE, a DOS
//                     path or a host path (tools/ToolOptions.h)
//
// The installation, its files and the manifest's format are described with
// the library that writes them: sample/Installation.h and
// sample/StandardSample.h.
//
// Exit codes: 0 written, 1 a file could not be written, 2 wrong arguments
// or a HOME too long to be used.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "platform/DriveMap.h"
#include "platform/HostPlatform.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "sample/StandardSample.h"
#include "tools/ToolOptions.h"

namespace {

using namespace vellox;

constexpr uint32_t maxMessagesOption = 5000000;
constexpr uint32_t maxShareOption = 50;

const char usageText[] =
    "usage: vellox-sample [--seed N] [--version TEXT] [--net N] [--autonode]\n"
    "                     [--today M/D/YYYY] [--messages N] [--duplicates P]\n"
    "                     [--old P] [--manifest FILE] HOME\n"
    "       vellox-sample --help | --version\n"
    "  HOME  the BBS home directory to create: a host folder (./WC; without\n"
    "        VELLOX_DRIVES, drive C: is then the folder that holds it), or a full\n"
    "        DOS path such as C:\\WC, its drive mapped by VELLOX_DRIVES\n"
    "  --seed N          generated content (default 1)\n"
    "  --version TEXT    BBS version (default 3.50; 3.0 for reply threads)\n"
    "  --net N           network type (default 0)\n"
    "  --autonode        automatic node selection through AUTONODE.DAT\n"
    "  --today M/D/YYYY  reference date of the message dates (default today)\n"
    "  --messages N      messages of the largest conference (default 2500;\n"
    "                    more than 60000 go into further conferences)\n"
    "  --duplicates P    percent of bulk copies in those conferences (0-50, default 0)\n"
    "  --old P           percent of bulk old messages in them (0-50, default 0)\n"
    "  --manifest FILE   list of planted content, a host path or a DOS path\n"
    "                    (format: see the source)\n"
    "Exit 0 written; 1 a file could not be written; 2 wrong arguments.\n";

const tools::Tool tool{"vellox-sample", usageText};

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= max;
}

bool parseDate(const std::string& text, platform::DosDate& date) {
    const size_t a = text.find('/');
    const size_t b = a == std::string::npos ? a : text.find('/', a + 1);
    if (b == std::string::npos) return false;
    unsigned long m = 0, d = 0, y = 0;
    if (!parseNumber(text.substr(0, a), 12, m) || !parseNumber(text.substr(a + 1, b - a - 1), 31, d) ||
        !parseNumber(text.substr(b + 1), 2078, y))
        return false;
    if (m < 1 || d < 1 || y < 1980) return false;
    static const int monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > static_cast<unsigned long>(monthDays[m - 1])) return false;
    if (m == 2 && d == 29 && y % 4 != 0) return false;
    date.year = static_cast<uint16_t>(y);
    date.month = static_cast<uint16_t>(m);
    date.day = static_cast<uint16_t>(d);
    return true;
}

// The DOS form of HOME, and the drive map to write it under: see the head of
// this file. The problem line when HOME cannot be used.
std::optional<std::string> resolveHome(const std::string& argument, const std::string& hostCwd, bool driveMapGiven,
                                       platform::DriveMap& drives, std::string& home) {
    const std::string named = "HOME " + tools::quoted(argument);
    if (tools::isDosName(argument)) {
        platform::DosPath parsed;
        if (!platform::parseDosDirectory(argument, parsed))
            return named + " is not a full DOS path with a drive letter, such as C:\\WC";
        if (!driveMapGiven) {
            return named + " is a DOS path, and VELLOX_DRIVES is not set, so that C: would be the root of this "
                           "machine; map its drive (VELLOX_DRIVES='C=/srv/bbs/drive_c') or give HOME as a host "
                           "folder (./WC)";
        }
        home = argument;
    } else {
        const std::string path = tools::absoluteHostPath(argument, hostCwd);
        if (path.empty()) return named + " is a relative path, and the working directory cannot be read";
        if (path == "/") return named + " is the root of this machine; give a folder below it, such as ./WC";
        const size_t slash = path.rfind('/');
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        if (driveMapGiven) {
            const std::optional<platform::DosPath> mapped = drives.toDos(path);
            if (!mapped) {
                return named + " lies under no drive of VELLOX_DRIVES (" + drives.describe() +
                       "); map the drive that holds it, or give its DOS name";
            }
            home = mapped->text();
        } else {
            // C: is the folder that holds HOME.
            std::string error;
            drives = platform::DriveMap::fromEnvironment(("C=" + parent).c_str(), error);
            if (!error.empty() || drives.drive('C') == nullptr || drives.drive('C')->root != parent)
                return named + ": no folder " + tools::quoted(parent);
            home = "C:\\" + path.substr(slash + 1);
        }
    }
    // The BBS's paths cannot hold a blank, and the engine would take it out
    // of every Fileblock name under HOME.
    if (home.find(' ') != std::string::npos) return named + " has a blank in its DOS form " + tools::quoted(home);
    return std::nullopt;
}

}  // namespace

// "--version" with no value after it: the request for the tool's version.
bool asksForVersion(const std::vector<std::string>& args, size_t i) {
    return args[i] == "--version" && (i + 1 == args.size() || args[i + 1].rfind("-", 0) == 0);
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return tools::noArguments(tool);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help") return tools::showHelp(tool);
        if (asksForVersion(args, i)) return tools::showVersion(tool);
    }
    sample::Options o;
    std::string manifest, homeArgument;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--seed" || arg == "--version" || arg == "--net" ||
                                arg == "--today" || arg == "--messages" || arg == "--duplicates" ||
                                arg == "--old" || arg == "--manifest";
        if (takesValue && i + 1 == args.size())
            return tools::usageError(tool, "option " + tools::quoted(arg) + " needs a value");
        const std::string value = takesValue ? args[++i] : std::string();
        auto badValue = [&](const std::string& expected) {
            return tools::usageError(tool, arg + " " + tools::quoted(value) + " is not " + expected);
        };
        unsigned long n = 0;
        if (arg == "--seed") {
            if (!parseNumber(value, 0xFFFFFFFFul, n)) return badValue("a number from 0 to 4294967295");
            o.seed = static_cast<uint32_t>(n);
        } else if (arg == "--version") {
            o.version = value;
        } else if (arg == "--net") {
            if (!parseNumber(value, 255, n)) return badValue("a network type from 0 to 255");
            o.net = static_cast<uint8_t>(n);
        } else if (arg == "--autonode") {
            o.autonode = true;
        } else if (arg == "--today") {
            platform::DosDate d;
            if (!parseDate(value, d)) return badValue("a date M/D/YYYY from 1980 to 2078");
            o.today = bbs::dayNumber(d.year, d.month, d.day);
        } else if (arg == "--messages") {
            if (!parseNumber(value, maxMessagesOption, n) || n == 0)
                return badValue("a message count from 1 to " + std::to_string(maxMessagesOption));
            o.messages = static_cast<uint32_t>(n);
        } else if (arg == "--duplicates" || arg == "--old") {
            if (!parseNumber(value, maxShareOption, n))
                return badValue("a percentage from 0 to " + std::to_string(maxShareOption));
            (arg == "--old" ? o.bulkOld : o.bulkDuplicates) = static_cast<uint32_t>(n);
        } else if (arg == "--manifest") {
            manifest = value;
        } else if (!arg.empty() && arg[0] == '-') {
            return tools::usageError(tool, "unknown option " + tools::quoted(arg));
        } else if (!homeArgument.empty()) {
            return tools::usageError(tool, "unexpected argument " + tools::quoted(arg) + " after HOME");
        } else {
            homeArgument = arg;
        }
    }
    if (homeArgument.empty()) return tools::usageError(tool, "missing HOME");

    const char* drivesValue = std::getenv("VELLOX_DRIVES");
    const bool driveMapGiven = drivesValue != nullptr && *drivesValue != '\0';
    std::string error;
    platform::DriveMap drives = platform::DriveMap::fromEnvironment(drivesValue, error);
    if (!error.empty()) return tools::failure(tool, error, 2);
    const std::string hostCwd = platform::HostPlatform::workingDirectory();
    std::string home;
    if (auto problem = resolveHome(homeArgument, hostCwd, driveMapGiven, drives, home))
        return tools::failure(tool, *problem, 2);
    tools::FileArgument manifestFile;
    if (!manifest.empty()) {
        if (auto problem = tools::resolveFileArgument("--manifest", manifest, hostCwd, {}, drives, manifestFile))
            return tools::failure(tool, *problem, 2);
    }
    platform::PosixFileSystem fs(drives);
    platform::SystemClock clock;
    const std::string manifestPath = manifest.empty() ? std::string() : fs.fullPath(manifestFile.dos);

    const sample::SampleResult r =
        sample::writeSample(fs, clock, home, o, manifestPath, [](const sample::Written& w) {
            switch (w.kind) {
                case sample::Written::Kind::messageBase:
                    std::cout << "wrote " << w.path << " (" << w.messages << " messages)\n";
                    break;
                case sample::Written::Kind::userBases:
                    std::cout << "wrote " << w.path << "ALLUSERS and TCNETUSR\n";
                    break;
                case sample::Written::Kind::attachedFile:
                    break;
                case sample::Written::Kind::file:
                    std::cout << "wrote " << w.path << "\n";
                    break;
            }
        });
    if (!r.error.empty()) return tools::failure(tool, r.error, r.usableHome ? 1 : 2);
    // The version is CP437 text of the installation, shown as vellox shows it.
    std::cout << "WildCat! " << tools::TerminalText()(o.version) << " installation in " << r.home << " with "
              << r.conferenceSlots << " conference slots, dated " << sample::dateText(r.today) << "\n";
    if (!driveMapGiven) {
        // The drive map is the tool's own choice: the sysop needs it to run
        // vellox on the installation.
        std::string hostHome;
        fs.hostPath(r.home, hostHome);
        std::cout << "Run vellox on it: cd " << tools::shellQuoted(hostHome)
                  << " && VELLOX_DRIVES=" << tools::shellQuoted(drives.describe())
                  << " WCHOME=" << tools::shellQuoted(r.home) << " vellox\n";
    }
    return 0;
}
