// The driver of `make bench` (bench/run_bench.sh): a whole maintenance run in
// process on a copy of a sample installation, set against the time it takes
// only to read that installation's message files; and the cost of deleting
// messages as the run deletes them, apart from the scan that finds them.
//
//   bench_run_bench run DRIVE LEVEL
//       DRIVE is the host folder that is drive C:, with the BBS in C:\WC and
//       the sample's manifest in DRIVE/MANIFEST.TXT. Sets the four log
//       levels of C:\WC\VELLOX.CFG to LEVEL (1 Brief, 2 Complete; every other
//       setting stays the sample's), reads the message files twice and times
//       the second read, then runs the maintenance run at the manifest's
//       date, its screen output going to /dev/null.
//   bench_run_bench delete DRIVE
//       Deletes every fifth message of the largest message base in DRIVE, in
//       groups of 50 as the run's deletion queue does.
//   bench_run_bench repair DRIVE
//       Flags the largest message base in DRIVE for repair (openForUpdate
//       1, as a crash leaves it) and rebuilds it as vellox REPAIR does
//       (msgbase/Rebuild.h): its backup, the scan of its data file, the
//       mended records and the index file written anew.
//
// Both change the installation: give each a fresh copy. The driver holds no
// large data of its own, so the peak resident size it reports is the run's.
// Exit codes: 0 measured, 1 the installation is missing or unusable, 2 wrong
// usage.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/Run.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/BatchConsole.h"
#include "platform/DriveMap.h"
#include "platform/FixedClock.h"
#include "platform/MapEnvironment.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "bbs/RunServices.h"
#include "msgbase/MessageBase.h"
#include "msgbase/Rebuild.h"
#include "setup/ConfigFile.h"

namespace {

using namespace vellox;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* home = "C:\\WC";
constexpr const char* homeFolder = "WC";
constexpr const char* manifestName = "MANIFEST.TXT";
// The run's deletion queue holds this many messages between flushes.
constexpr size_t deletionGroup = 50;

struct Failure {
    std::string text;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident size of this process so far, in MiB.
double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double per(uint64_t count, uint64_t of) { return of == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(of); }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// ------------------------------------------------------------ the manifest

struct Base {
    uint16_t conference = 0;
    std::string database;  // DOS path without extension
    uint32_t messages = 0;
    std::string name;
};

struct Manifest {
    platform::DosDate today;
    std::vector<Base> bases;  // conferences with a database
};

// The manifest's installation line (TODAY as M/D/YYYY in its sixth field)
// and its conference lines.
Manifest readManifest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"no sample manifest at " + path.string() + " (make the sample with bench/run_bench.sh)"};
    Manifest m;
    bool dated = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() >= 6 && f[0] == "installation") {
            const std::vector<std::string> d = split(f[5], '/');
            if (d.size() == 3) {
                m.today.month = static_cast<uint16_t>(std::stoi(d[0]));
                m.today.day = static_cast<uint16_t>(std::stoi(d[1]));
                m.today.year = static_cast<uint16_t>(std::stoi(d[2]));
                dated = true;
            }
        } else if (f.size() >= 10 && f[0] == "conference" && f[2] != "-") {
            m.bases.push_back({static_cast<uint16_t>(std::stoi(f[1])), f[2], static_cast<uint32_t>(std::stoul(f[3])), f[9]});
        }
    }
    if (!dated) throw Failure{path.string() + " has no installation line with a date"};
    return m;
}

platform::DriveMap driveC(const fs::path& drive) {
    platform::DriveMap drives;
    std::string error;
    if (!drives.parse("C=" + drive.string(), error)) throw Failure{"drive C=" + drive.string() + ": " + error};
    return drives;
}

fs::path checkedDrive(const std::string& argument) {
    const fs::path drive = fs::absolute(argument).lexically_normal();
    if (!fs::is_directory(drive / homeFolder) || !fs::exists(drive / homeFolder / "VELLOX.CFG"))
        throw Failure{"no sample installation in " + drive.string() + " (expected " + homeFolder +
                      "/VELLOX.CFG there; bench/run_bench.sh makes one)"};
    return drive;
}

// ---------------------------------------------------------------- the run

// The four log levels of the configuration header; the rest as it was.
void setLogLevels(const fs::path& config, uint8_t level) {
    std::fstream f(config, std::ios::binary | std::ios::in | std::ios::out);
    setup::ConfigRecord record{};
    if (!f.read(reinterpret_cast<char*>(record.data()), record.size())) throw Failure{"cannot read " + config.string()};
    setup::ConfigHeader header = setup::ConfigHeader::decode(record);
    header.blockedLogLevel = header.markedLogLevel = header.oldLogLevel = header.duplicateLogLevel = level;
    header.encode(record);
    f.seekp(0);
    if (!f.write(reinterpret_cast<const char*>(record.data()), record.size())) throw Failure{"cannot write " + config.string()};
}

// The message files of the installation: MSG*.DAT and MSG*.IX of HOME\MSGS.
std::vector<fs::path> messageFiles(const fs::path& drive) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(drive / homeFolder / "MSGS")) {
        const std::string name = upper(entry.path().filename().string());
        const std::string ext = upper(entry.path().extension().string());
        if (entry.is_regular_file() && name.rfind("MSG", 0) == 0 && (ext == ".DAT" || ext == ".IX"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Reads every file whole, as `cat FILES > /dev/null` does; the bytes read.
uint64_t readAll(const std::vector<fs::path>& files) {
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    for (const fs::path& path : files) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) throw Failure{"cannot open " + path.string()};
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                ::close(fd);
                throw Failure{"cannot read " + path.string()};
            }
            if (n == 0) break;
            total += static_cast<uint64_t>(n);
        }
        ::close(fd);
    }
    return total;
}

fs::path logFile(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (upper(entry.path().filename().string()) == "VELLOX.LOG") return entry.path();
    return folder / "VELLOX.LOG";
}

uint64_t sizeOf(const fs::path& path) {
    std::error_code ignored;
    const auto size = fs::file_size(path, ignored);
    return ignored ? 0 : size;
}

// The summary lines the run appended to the log, "label: count" each.
std::string summaryOfLog(const fs::path& log, uint64_t from) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return "(no log)";
    in.seekg(static_cast<std::streamoff>(from));
    const struct {
        const char* label;
        const char* shown;
    } labels[] = {{"Marked Messages:", "marked"},
                  {"Old Messages:", "old"},
                  {"Over the Makewild Limit:", "over limit"},
                  {"Blocked User Names:", "blocked"},
                  {"Duplicates:", "duplicates"}};
    std::vector<std::string> values(std::size(labels));
    std::string line;
    while (std::getline(in, line)) {
        for (size_t i = 0; i < std::size(labels); ++i) {
            if (line.rfind(labels[i].label, 0) != 0) continue;
            std::string v = line.substr(std::string(labels[i].label).size());
            v.erase(0, v.find_first_not_of(" \t"));
            v.erase(v.find_last_not_of(" \t\r") + 1);
            values[i] = v;
        }
    }
    std::string text;
    for (size_t i = 0; i < std::size(labels); ++i) {
        if (values[i].empty()) continue;
        text += (text.empty() ? "" : ", ") + std::string(labels[i].shown) + " " + values[i];
    }
    return text.empty() ? "(not in the log)" : text;
}

// The host's files, counting the read calls that reach the message bases'
// data files (MSGnnn.DAT), whatever engine call made them.
class CountingFileSystem : public platform::PosixFileSystem {
public:
    using PosixFileSystem::PosixFileSystem;
    uint64_t dataReads = 0;

    uint16_t open(std::string_view path, platform::Access access, platform::Share share,
                  platform::FileHandle& handle) override {
        const uint16_t rc = PosixFileSystem::open(path, access, share, handle);
        if (rc == 0 && isMessageData(path)) dataHandles_.insert(handle);
        return rc;
    }
    uint16_t close(platform::FileHandle handle) override {
        dataHandles_.erase(handle);
        return PosixFileSystem::close(handle);
    }
    uint16_t read(platform::FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override {
        dataReads += dataHandles_.count(handle);
        return PosixFileSystem::read(handle, buffer, count, transferred);
    }
    uint16_t readAt(platform::FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                    uint32_t& transferred) override {
        dataReads += dataHandles_.count(handle);
        return PosixFileSystem::readAt(handle, offset, buffer, count, transferred);
    }

private:
    static bool isMessageData(std::string_view path) {
        const size_t slash = path.find_last_of('\\');
        const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
        return name.size() == 10 && name.substr(0, 3) == "MSG" && name.substr(6) == ".DAT";
    }
    std::unordered_set<platform::FileHandle> dataHandles_;
};

struct RunResult {
    int code = 0;
    double seconds = 0;
    app::RunStatistics statistics;
    uint64_t dataReads = 0;  // read calls on the message data files
};

// The run as the program's main makes it, on a fixed clock at the sample's
// date, in the home, with standard output on /dev/null.
RunResult timedRun(const fs::path& drive, const platform::DosDate& today) {
    const fs::path folder = drive / homeFolder;
    if (::chdir(folder.c_str()) != 0) throw Failure{"cannot enter " + folder.string()};
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0) throw Failure{"cannot redirect standard output"};
    ::dup2(null, 1);
    ::close(null);

    RunResult r;
    const Clock::time_point start = Clock::now();
    {
        CountingFileSystem files(driveC(drive));
        platform::FixedClock clock(today.year, today.month, today.day, 4, 30);
        platform::SystemRandom random;
        platform::MapEnvironment environment;
        environment.set("WCHOME", home);
        platform::BatchConsoleOptions consoleOptions;
        // No key is read from the terminal the benchmark runs in, and the
        // console does not wait for the end of the process to finish.
        consoleOptions.inputIsTerminal = false;
        consoleOptions.finishAtExit = false;
        platform::BatchConsole console(consoleOptions);
        platform::Platform platform{files, clock, random, environment, console};
        app::RunOptions options;
        options.statistics = &r.statistics;
        r.code = app::runMain(platform, options);
        console.finish();
        r.dataReads = files.dataReads;
    }
    r.seconds = secondsSince(start);

    ::dup2(saved, 1);
    ::close(saved);
    return r;
}

const char* levelName(int level) { return level == 1 ? "Brief" : "Complete"; }

int runCommand(const std::string& driveArgument, int level) {
    const fs::path drive = checkedDrive(driveArgument);
    const Manifest manifest = readManifest(drive / manifestName);
    const fs::path folder = drive / homeFolder;
    setLogLevels(folder / "VELLOX.CFG", static_cast<uint8_t>(level));

    const std::vector<fs::path> files = messageFiles(drive);
    readAll(files);
    const Clock::time_point catStart = Clock::now();
    const uint64_t bytes = readAll(files);
    const double catSeconds = secondsSince(catStart);

    const fs::path log = logFile(folder);
    const uint64_t logBefore = sizeOf(log);
    const double residentBefore = peakResidentMiB();
    const RunResult r = timedRun(drive, manifest.today);
    const double resident = peakResidentMiB();
    const uint64_t logAfter = sizeOf(logFile(folder));

    const purge::ScanStatistics& s = r.statistics.scan;
    const isam::EngineStats& e = r.statistics.engine;
    std::cout << "Run, log level " << level << " (" << levelName(level) << ")\n"
              << "  read of the message files   " << fixed(bytes / 1048576.0, 1) << " MiB in " << files.size()
              << " files: " << fixed(catSeconds, 3) << " s, warm ("
              << fixed(catSeconds > 0 ? bytes / 1048576.0 / catSeconds : 0, 0) << " MiB/s)\n"
              << "  whole run                   " << fixed(r.seconds, 3) << " s wall, "
              << fixed(catSeconds > 0 ? r.seconds / catSeconds : 0, 1) << " x the read; exit code " << r.code
              << "\n"
              << "  peak resident memory        " << fixed(resident, 1) << " MiB (the driver before the run "
              << fixed(residentBefore, 1) << " MiB)\n"
              << "  messages visited            " << s.messagesVisited << "\n"
              << "    per message visited       head reads " << fixed(per(s.headReads, s.messagesVisited), 3)
              << ", sample reads " << fixed(per(s.sampleReads, s.messagesVisited), 4) << ", comparison reads "
              << fixed(per(s.comparisonReads, s.messagesVisited), 4) << ", index page reads "
              << fixed(per(e.pageReads, s.messagesVisited), 3) << "\n"
              << "    data-file read calls      " << fixed(per(r.dataReads, s.messagesVisited), 3)
              << " per message visited (" << r.dataReads << ", at the file layer: the record reads above, the\n"
              << "                              further sections of long records, the purges' and the counters' reads)\n"
              << "  index pages                 " << e.pageReads << " read, " << e.pageWrites << " written\n"
              << "  summary                     " << summaryOfLog(logFile(folder), logBefore) << "\n"
              << "  log                         +" << fixed((logAfter - logBefore) / 1024.0, 1) << " KiB\n";
    return 0;
}

// -------------------------------------------------------------- deletion

struct Pending {
    int32_t record = 0;
    msgbase::MessageKeys keys;
};

void check(const isam::Engine& e, const std::string& what) {
    if (!e.isamOk) throw Failure{what + ": engine error " + std::to_string(e.isamError)};
}

int deleteCommand(const std::string& driveArgument) {
    const fs::path drive = checkedDrive(driveArgument);
    const Manifest manifest = readManifest(drive / manifestName);
    if (manifest.bases.empty()) throw Failure{"the manifest lists no message base"};
    const Base base = *std::max_element(manifest.bases.begin(), manifest.bases.end(),
                                        [](const Base& a, const Base& b) { return a.messages < b.messages; });

    platform::PosixFileSystem files(driveC(drive));
    platform::FixedClock clock(manifest.today.year, manifest.today.month, manifest.today.day, 4, 30);
    isam::Engine e(files, clock);
    // The request of the run's engine start (bbs/NodeIdentity.cpp): eight
    // page buffers, 2000 bytes kept free, a 512-byte work buffer.
    isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0);
    check(e, "engine start");
    if (!isam::prepareVariableRecords(e, 512)) throw Failure{"no work buffer"};
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, base.database);
    check(e, "open " + base.database);

    // Every fifth message in number order, from the walk of key 1.
    std::vector<uint16_t> numbers;
    {
        int32_t record = 0;
        std::string key;
        uint32_t seen = 0;
        for (isam::searchKey(e, fb, 1, record, key); e.isamOk; isam::nextKey(e, fb, 1, record, key))
            if (++seen % 5 == 0) numbers.push_back(isam::keyToWord(key));
    }

    std::vector<uint8_t> buffer(isam::maxVariableRecord);
    std::vector<Pending> group;
    group.reserve(deletionGroup);
    const isam::EngineStats before = e.stats;
    const Clock::time_point start = Clock::now();
    for (size_t first = 0; first < numbers.size(); first += deletionGroup) {
        group.clear();
        for (size_t i = first; i < std::min(numbers.size(), first + deletionGroup); ++i) {
            int32_t record = 0;
            isam::findKey(e, fb, 1, record, isam::wordKey(numbers[i]));
            check(e, "message " + std::to_string(numbers[i]));
            uint16_t length = 0;
            isam::getVariableRec(e, fb, record, buffer, length);
            check(e, "record of message " + std::to_string(numbers[i]));
            const auto header = msgbase::MessageHeader::decode(std::span<const uint8_t>(buffer).first(length));
            if (!header) throw Failure{"message " + std::to_string(numbers[i]) + " has no valid header"};
            group.push_back({record, msgbase::buildKeys(*header, true)});
        }
        // The flush of the deletion queue: each key over the whole group in
        // turn, keys 5 and 6 where the message has them, then the records.
        isam::lockFileblock(e, fb);
        for (int k = 1; k <= 6; ++k) {
            for (const Pending& p : group) {
                if ((k == 5 && !p.keys.hasKey5) || (k == 6 && !p.keys.hasKey6)) continue;
                isam::deleteKey(e, fb, k, p.record, p.keys.key(k));
                check(e, "key " + std::to_string(k) + " of record " + std::to_string(p.record));
            }
        }
        for (const Pending& p : group) {
            isam::deleteVariableRec(e, fb, p.record);
            check(e, "record " + std::to_string(p.record));
        }
        isam::unlockFileblock(e, fb);
    }
    const double seconds = secondsSince(start);
    const uint64_t reads = e.stats.pageReads - before.pageReads, writes = e.stats.pageWrites - before.pageWrites;
    const Clock::time_point closeStart = Clock::now();
    isam::closeFileblock(e, fb);
    check(e, "close");
    const double closeSeconds = secondsSince(closeStart);
    const uint64_t closeWrites = e.stats.pageWrites - before.pageWrites - writes;
    isam::releaseVariableRecords(e);
    isam::exitIsam(e);

    const size_t n = numbers.size();
    std::cout << "Deletion, every fifth message of " << base.database << " (" << base.name << ", " << base.messages
              << " messages), in groups of " << deletionGroup << "\n"
              << "  deleted                     " << n << " in " << fixed(seconds, 3) << " s: "
              << fixed(n ? seconds * 1e6 / static_cast<double>(n) : 0, 1) << " us per message\n"
              << "  index pages per message     " << fixed(per(reads, n), 2) << " read, " << fixed(per(writes, n), 2)
              << " written\n"
              << "  close                       " << fixed(closeSeconds, 3) << " s, " << closeWrites
              << " pages written back\n";
    return 0;
}

int usage() {
    std::cerr << "usage: bench_run_bench run DRIVE LEVEL    (LEVEL 1 Brief or 2 Complete)\n"
                 "       bench_run_bench delete DRIVE\n"
                 "       bench_run_bench repair DRIVE\n"
                 "  DRIVE  host folder of drive C: with a sample installation in WC and its\n"
                 "         manifest in MANIFEST.TXT (bench/run_bench.sh makes them)\n";
    return 2;
}

}  // namespace

// -------------------------------------------------------------- repair

// The services a rebuild reports through; it reports nothing itself.
class BenchRun : public bbs::RunServices {
public:
    using RunServices::RunServices;
    void printLine(std::string_view) override {}
    void printText(std::string_view) override {}
    void logLine(std::string_view) override {}
    void setColour(int) override {}
    void logErrorStamp() override {}
    [[noreturn]] void fatalError(int code, std::string_view message, std::string_view) override {
        throw Failure{"fatal error " + std::to_string(code) + ": " + std::string(message)};
    }
    void checkIoResult(uint16_t, std::string_view) override {}
    void reportDatabaseFailure() override {}
    [[noreturn]] void stopOnCtrlC() override { throw Failure{"stopped"}; }
    [[noreturn]] void endRun(int code) override { throw Failure{"ended with " + std::to_string(code)}; }
};

int repairCommand(const std::string& driveArgument) {
    const fs::path drive = checkedDrive(driveArgument);
    const Manifest manifest = readManifest(drive / manifestName);
    if (manifest.bases.empty()) throw Failure{"the manifest lists no message base"};
    const Base base = *std::max_element(manifest.bases.begin(), manifest.bases.end(),
                                        [](const Base& a, const Base& b) { return a.messages < b.messages; });
    platform::PosixFileSystem files(driveC(drive));
    {
        platform::FileHandle h = platform::invalidHandle;
        const uint8_t flagged = 1;
        uint32_t written = 0;
        if (files.open(base.database + ".DAT", platform::Access::readWrite, platform::Share::denyNone, h) != 0 ||
            files.writeAt(h, 20, &flagged, 1, written) != 0 || written != 1)
            throw Failure{"cannot flag " + base.database};
        files.close(h);
    }
    std::vector<fs::path> baseFiles;
    const std::string leaf = base.database.substr(base.database.find_last_of('\\') + 1);
    for (const char* extension : {".DAT", ".IX"}) baseFiles.push_back(drive / homeFolder / "MSGS" / (leaf + extension));
    readAll(baseFiles);
    const uint64_t bytes = readAll(baseFiles);

    platform::SystemClock clock;
    platform::SystemRandom random;
    platform::MapEnvironment environment;
    platform::BatchConsoleOptions consoleOptions;
    consoleOptions.inputIsTerminal = false;
    consoleOptions.finishAtExit = false;
    platform::BatchConsole console(consoleOptions);
    platform::Platform platform{files, clock, random, environment, console};
    BenchRun run(platform);
    run.bbs.subjectThreads = true;
    isam::initIsam(run.engine, 0, isam::minimumBuffersRequest + 2000, 0);
    if (!run.engine.isamOk || !isam::prepareVariableRecords(run.engine, 512)) throw Failure{"cannot start the engine"};

    const double residentBefore = peakResidentMiB();
    const Clock::time_point start = Clock::now();
    const msgbase::RebuildResult r =
        msgbase::rebuildMessageBase(run, base.database, platform::DosDate{2024, 3, 15, 5}, platform::DosTime{4, 30, 0, 0});
    const double seconds = secondsSince(start);
    const double resident = peakResidentMiB();
    isam::releaseVariableRecords(run.engine);
    isam::exitIsam(run.engine);
    if (r.outcome != msgbase::RebuildResult::Outcome::rebuilt) throw Failure{"the rebuild failed: " + r.text};

    std::cout << "Repair of the largest base, " << base.database << " (" << base.messages << " messages), flagged\n"
              << "  its files                   " << fixed(bytes / 1048576.0, 1) << " MiB\n"
              << "  rebuild                     " << fixed(seconds, 3) << " s wall, the backup copy included; "
              << r.indexed << " messages indexed, " << r.sectionsFreed << " sections freed\n"
              << "  peak resident memory        " << fixed(resident, 1) << " MiB (the driver before it "
              << fixed(residentBefore, 1) << " MiB)\n";
    return 0;
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "run" && (args[2] == "1" || args[2] == "2"))
            return runCommand(args[1], std::stoi(args[2]));
        if (args.size() == 2 && args[0] == "delete") return deleteCommand(args[1]);
        if (args.size() == 2 && args[0] == "repair") return repairCommand(args[1]);
    } catch (const Failure& f) {
        std::cerr << "bench_run_bench: " << f.text << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "bench_run_bench: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
