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
//       date, its screen output going to /dev/null (WCNODEID passed on from
//       the environment, for a sample made with --net).
//   bench_run_bench delete DRIVE
//       Deletes every fifth message of the largest message base in DRIVE, in
//       groups of 50 as the run's deletion queue does.
//   bench_run_bench repair DRIVE
//       Flags the largest message base in DRIVE for repair (openForUpdate
//       1, as a crash leaves it) and rebuilds it as vellox REPAIR does
//       (msgbase/Rebuild.h): its backup, the scan of its data file, the
//       mended records and the index file written anew.
//   bench_run_bench sqlite SAMPLE AFTER DRIVE
//       Side by side with SQLite: SAMPLE is the sample as made, AFTER a copy
//       of it after a whole run, DRIVE a fresh copy. The messages of SAMPLE
//       go into one SQLite table with the message's fields and the six
//       indexes of a message base, in a file beside DRIVE's message bases
//       (synchronous=OFF, journal_mode=OFF); then both walk every message in
//       author order reading its head, and both delete, with their index
//       entries, the messages that the run removed (in SAMPLE's key 1 and
//       not in AFTER's): SQLite in one transaction, Vellox in groups of 50
//       as the run's deletion queue does, on DRIVE. Built only with SQLite's
//       development files (libsqlite3-dev); without them it says so and
//       measures nothing.
//
// run, delete, repair and sqlite change DRIVE: give each a fresh copy. The
// driver holds no large data of its own, so the peak resident size it
// reports is the run's. Exit codes: 0 measured (or SQLite not built in), 1
// the installation is missing or unusable, 2 wrong usage.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <unordered_map>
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

#ifdef VELLOX_BENCH_SQLITE
#include <sqlite3.h>
#endif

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

// The base with the most messages.
const Base& largestBase(const Manifest& manifest) {
    if (manifest.bases.empty()) throw Failure{"the manifest lists no message base"};
    return *std::max_element(manifest.bases.begin(), manifest.bases.end(),
                             [](const Base& a, const Base& b) { return a.messages < b.messages; });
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

// The host's files, counting the read and write calls that reach the
// message bases' data files (MSGnnn.DAT) and index files (MSGnnn.IX),
// whatever engine call made them.
class CountingFileSystem : public platform::PosixFileSystem {
public:
    using PosixFileSystem::PosixFileSystem;
    struct Calls {
        uint64_t reads = 0;
        uint64_t writes = 0;
    };
    Calls data, index;

    uint16_t open(std::string_view path, platform::Access access, platform::Share share,
                  platform::FileHandle& handle) override {
        const uint16_t rc = PosixFileSystem::open(path, access, share, handle);
        if (rc == 0) {
            if (isMessageFile(path, ".DAT")) kinds_[handle] = &data;
            if (isMessageFile(path, ".IX")) kinds_[handle] = &index;
        }
        return rc;
    }
    uint16_t close(platform::FileHandle handle) override {
        kinds_.erase(handle);
        return PosixFileSystem::close(handle);
    }
    uint16_t read(platform::FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override {
        if (Calls* c = kindOf(handle)) ++c->reads;
        return PosixFileSystem::read(handle, buffer, count, transferred);
    }
    uint16_t readAt(platform::FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                    uint32_t& transferred) override {
        if (Calls* c = kindOf(handle)) ++c->reads;
        return PosixFileSystem::readAt(handle, offset, buffer, count, transferred);
    }
    uint16_t write(platform::FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        if (Calls* c = kindOf(handle)) ++c->writes;
        return PosixFileSystem::write(handle, buffer, count, transferred);
    }
    uint16_t writeAt(platform::FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                     uint32_t& transferred) override {
        if (Calls* c = kindOf(handle)) ++c->writes;
        return PosixFileSystem::writeAt(handle, offset, buffer, count, transferred);
    }

private:
    static bool isMessageFile(std::string_view path, std::string_view extension) {
        const size_t slash = path.find_last_of('\\');
        const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
        return name.size() == 6 + extension.size() && name.substr(0, 3) == "MSG" && name.substr(6) == extension;
    }
    Calls* kindOf(platform::FileHandle handle) {
        const auto it = kinds_.find(handle);
        return it == kinds_.end() ? nullptr : it->second;
    }
    std::unordered_map<platform::FileHandle, Calls*> kinds_;
};

struct RunResult {
    int code = 0;
    double seconds = 0;
    app::RunStatistics statistics;
    CountingFileSystem::Calls data, index;  // calls on the message data and index files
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
        // The node of a networked sample, from the bench's own environment.
        if (const char* node = std::getenv("WCNODEID")) environment.set("WCNODEID", node);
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
        r.data = files.data;
        r.index = files.index;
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
              << "    data-file read calls      " << fixed(per(r.data.reads, s.messagesVisited), 3)
              << " per message visited (" << r.data.reads << ", at the file layer: the record reads above, the\n"
              << "                              further sections of long records, the purges' and the counters' reads)\n"
              << "  index pages                 " << e.pageReads << " read, " << e.pageWrites << " written; "
              << r.index.reads << " read calls reached the index files\n"
              << "  write calls                 " << r.data.writes << " to the data files, " << r.index.writes
              << " to the index files\n"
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

// An engine as the run starts it (bbs/NodeIdentity.cpp): no network, eight
// page buffers, 2000 bytes kept free, a 512-byte work buffer.
void startEngine(isam::Engine& e) {
    isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0);
    check(e, "engine start");
    if (!isam::prepareVariableRecords(e, 512)) throw Failure{"no work buffer"};
}

void stopEngine(isam::Engine& e) {
    isam::releaseVariableRecords(e);
    isam::exitIsam(e);
}

// The message numbers in key 1 of an open base, in order.
std::vector<uint16_t> keyOneNumbers(isam::Engine& e, isam::FileblockPtr fb) {
    std::vector<uint16_t> numbers;
    int32_t record = 0;
    std::string key;
    for (isam::searchKey(e, fb, 1, record, key); e.isamOk; isam::nextKey(e, fb, 1, record, key))
        numbers.push_back(isam::keyToWord(key));
    return numbers;
}

// Key 4 of a message base holds the subject (21 bytes) or the message
// answered (4 bytes), as the BBS's version has it.
bool subjectThreadsOf(const isam::FileblockPtr fb) { return fb->keyCount >= 4 && fb->subfiles[4].keyLength != 4; }

// Deletes the messages of an open base as the run's deletion queue does:
// in groups of 50, each found through key 1 and its keys built from its
// head, then under the write lock every key over the whole group in turn
// (keys 5 and 6 where the message has them), then the records.
void deleteInGroups(isam::Engine& e, isam::FileblockPtr fb, const std::vector<uint16_t>& numbers) {
    const bool threads = subjectThreadsOf(fb);
    std::vector<uint8_t> buffer(isam::maxVariableRecord);
    std::vector<Pending> group;
    group.reserve(deletionGroup);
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
            group.push_back({record, msgbase::buildKeys(*header, threads)});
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
}

int deleteCommand(const std::string& driveArgument) {
    const fs::path drive = checkedDrive(driveArgument);
    const Manifest manifest = readManifest(drive / manifestName);
    const Base base = largestBase(manifest);

    platform::PosixFileSystem files(driveC(drive));
    platform::FixedClock clock(manifest.today.year, manifest.today.month, manifest.today.day, 4, 30);
    isam::Engine e(files, clock);
    startEngine(e);
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, base.database);
    check(e, "open " + base.database);

    // Every fifth message in number order, from the walk of key 1.
    std::vector<uint16_t> numbers;
    {
        const std::vector<uint16_t> all = keyOneNumbers(e, fb);
        for (size_t i = 4; i < all.size(); i += 5) numbers.push_back(all[i]);
    }

    const isam::EngineStats before = e.stats;
    const Clock::time_point start = Clock::now();
    deleteInGroups(e, fb, numbers);
    const double seconds = secondsSince(start);
    const uint64_t reads = e.stats.pageReads - before.pageReads, writes = e.stats.pageWrites - before.pageWrites;
    const Clock::time_point closeStart = Clock::now();
    isam::closeFileblock(e, fb);
    check(e, "close");
    const double closeSeconds = secondsSince(closeStart);
    const uint64_t closeWrites = e.stats.pageWrites - before.pageWrites - writes;
    stopEngine(e);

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

// ---------------------------------------------------------- beside SQLite

#ifdef VELLOX_BENCH_SQLITE

// An engine over DRIVE at the sample's date.
struct BenchEngine {
    platform::PosixFileSystem files;
    platform::FixedClock clock;
    isam::Engine e;
    BenchEngine(const fs::path& drive, const platform::DosDate& today)
        : files(driveC(drive)), clock(today.year, today.month, today.day, 4, 30), e(files, clock) {
        startEngine(e);
    }
    ~BenchEngine() { stopEngine(e); }
    isam::FileblockPtr open(const std::string& database, bool readOnly) {
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, database, readOnly);
        check(e, "open " + database);
        return fb;
    }
    void close(isam::FileblockPtr& fb) {
        isam::closeFileblock(e, fb);
        check(e, "close");
    }
};

// Per base of the manifest: the numbers in SAMPLE's key 1 that AFTER's key
// 1 no longer holds, which the run removed.
std::vector<std::vector<uint16_t>> removedByTheRun(const fs::path& sample, const fs::path& after,
                                                   const Manifest& manifest) {
    BenchEngine before(sample, manifest.today), later(after, manifest.today);
    std::vector<std::vector<uint16_t>> removed;
    for (const Base& base : manifest.bases) {
        isam::FileblockPtr a = before.open(base.database, true), b = later.open(base.database, true);
        const std::vector<uint16_t> was = keyOneNumbers(before.e, a), is = keyOneNumbers(later.e, b);
        before.close(a);
        later.close(b);
        std::vector<uint16_t>& gone = removed.emplace_back();
        std::set_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(gone));
    }
    return removed;
}

// The walk of the run's duplicate and old scan alone, over every base: key
// 2 from its first entry on with searchNextKey, the head section of each
// message read and its fixed part decoded.
uint64_t velloxWalk(const fs::path& drive, const Manifest& manifest) {
    BenchEngine b(drive, manifest.today);
    msgbase::MessageHeader header;
    std::vector<uint8_t> head(506);
    uint64_t messages = 0;
    for (const Base& base : manifest.bases) {
        isam::FileblockPtr fb = b.open(base.database, true);
        int32_t record = 0;
        std::string key;
        for (isam::searchKey(b.e, fb, 2, record, key); b.e.isamOk; isam::searchNextKey(b.e, fb, 2, record, key)) {
            uint16_t length = static_cast<uint16_t>(head.size());
            isam::getVariableRecPart(b.e, fb, record, head, length);
            check(b.e, "head of record " + std::to_string(record));
            std::fill(head.begin() + length, head.end(), uint8_t{0});
            if (msgbase::MessageHeader::decodeInto(head, header)) ++messages;
        }
        b.close(fb);
    }
    return messages;
}

// The run's removals done again on DRIVE, base by base, as the deletion
// queue does them.
void velloxDelete(const fs::path& drive, const Manifest& manifest, const std::vector<std::vector<uint16_t>>& removed) {
    BenchEngine b(drive, manifest.today);
    for (size_t i = 0; i < manifest.bases.size(); ++i) {
        if (removed[i].empty()) continue;
        isam::FileblockPtr fb = b.open(manifest.bases[i].database, false);
        deleteInGroups(b.e, fb, removed[i]);
        b.close(fb);
    }
}

class Sqlite {
public:
    explicit Sqlite(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw Failure{"sqlite: cannot open " + file.string()};
    }
    ~Sqlite() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw Failure{"sqlite: " + text + " in: " + sql};
        }
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw Failure{std::string("sqlite: ") + sqlite3_errmsg(db_) + " in: " + sql};
        statements_.push_back(s);
        return s;
    }
    void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw Failure{std::string("sqlite: ") + sqlite3_errmsg(db_)};
        sqlite3_reset(s);
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

void bindText(sqlite3_stmt* s, int column, const std::string& text) {
    sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Every message of SAMPLE, read whole through key 1 of its base, as one row
// with the message's fields. The six indexes are those of a message base:
// the number; the author, the addressee and the thread (the subject, or the
// message answered, as the BBS's version has it), each followed by the
// number; the addressee of waiting mail and the number of a marked message
// (those two for the messages that have the entries only). Returns the
// messages loaded.
uint64_t loadSqlite(Sqlite& db, const fs::path& sample, const Manifest& manifest) {
    db.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    db.exec("CREATE TABLE messages (conference INTEGER, number INTEGER, author TEXT, addressee TEXT, subject TEXT, "
            "date INTEGER, time INTEGER, flags INTEGER, reply_to INTEGER, text_length INTEGER, attachment TEXT, "
            "network_tag BLOB, text BLOB)");
    sqlite3_stmt* insert = db.prepare("INSERT INTO messages VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    BenchEngine b(sample, manifest.today);
    std::vector<uint8_t> buffer(isam::maxVariableRecord);
    uint64_t messages = 0;
    bool threads = true;
    db.exec("BEGIN");
    for (const Base& base : manifest.bases) {
        isam::FileblockPtr fb = b.open(base.database, true);
        threads = subjectThreadsOf(fb);
        int32_t record = 0;
        std::string key;
        for (isam::searchKey(b.e, fb, 1, record, key); b.e.isamOk; isam::nextKey(b.e, fb, 1, record, key)) {
            uint16_t length = 0;
            isam::getVariableRec(b.e, fb, record, buffer, length);
            check(b.e, "record " + std::to_string(record));
            const auto h = msgbase::MessageHeader::decode(std::span<const uint8_t>(buffer).first(length));
            if (!h) continue;
            sqlite3_bind_int(insert, 1, base.conference);
            sqlite3_bind_int(insert, 2, h->number);
            bindText(insert, 3, h->from);
            bindText(insert, 4, h->to);
            bindText(insert, 5, h->subject);
            sqlite3_bind_int(insert, 6, h->date);
            sqlite3_bind_int(insert, 7, h->time);
            sqlite3_bind_int(insert, 8, h->flags);
            sqlite3_bind_int(insert, 9, h->replyTo);
            sqlite3_bind_int(insert, 10, h->textLength);
            bindText(insert, 11, h->attachment);
            sqlite3_bind_blob(insert, 12, h->networkTag.data(), static_cast<int>(h->networkTag.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 13, buffer.data() + msgbase::MessageHeader::size,
                              static_cast<int>(length - msgbase::MessageHeader::size), SQLITE_TRANSIENT);
            db.step(insert);
            ++messages;
        }
        b.close(fb);
    }
    db.exec("COMMIT");
    db.exec("CREATE UNIQUE INDEX number_key ON messages (conference, number)");
    db.exec("CREATE INDEX author_key ON messages (conference, author, number)");
    db.exec("CREATE INDEX addressee_key ON messages (conference, addressee, number)");
    db.exec(threads ? "CREATE INDEX thread_key ON messages (conference, subject, number)"
                    : "CREATE INDEX thread_key ON messages (conference, reply_to, number)");
    db.exec("CREATE INDEX waiting_key ON messages (conference, addressee, number) WHERE flags & 6 = 2");
    db.exec("CREATE INDEX marked_key ON messages (conference, number) WHERE flags & 512 <> 0");
    db.exec("ANALYZE");
    return messages;
}

// Every message in author order through the author index, its fixed
// fields read (not its text).
uint64_t sqliteWalk(Sqlite& db, const Manifest& manifest) {
    sqlite3_stmt* walk = db.prepare(
        "SELECT number, author, addressee, subject, date, time, flags, reply_to, text_length, attachment, network_tag "
        "FROM messages INDEXED BY author_key WHERE conference = ?1 ORDER BY author, number");
    msgbase::MessageHeader h;
    uint64_t messages = 0;
    for (const Base& base : manifest.bases) {
        sqlite3_bind_int(walk, 1, base.conference);
        int rc;
        while ((rc = sqlite3_step(walk)) == SQLITE_ROW) {
            auto text = [&](int column, std::string& out) {
                out.assign(reinterpret_cast<const char*>(sqlite3_column_text(walk, column)),
                           static_cast<size_t>(sqlite3_column_bytes(walk, column)));
            };
            h.number = static_cast<uint16_t>(sqlite3_column_int(walk, 0));
            text(1, h.from);
            text(2, h.to);
            text(3, h.subject);
            h.date = static_cast<uint16_t>(sqlite3_column_int(walk, 4));
            h.time = sqlite3_column_int(walk, 5);
            h.flags = static_cast<uint16_t>(sqlite3_column_int(walk, 6));
            h.replyTo = static_cast<uint16_t>(sqlite3_column_int(walk, 7));
            h.textLength = static_cast<uint16_t>(sqlite3_column_int(walk, 8));
            text(9, h.attachment);
            std::memcpy(h.networkTag.data(), sqlite3_column_blob(walk, 10),
                        std::min<size_t>(h.networkTag.size(), static_cast<size_t>(sqlite3_column_bytes(walk, 10))));
            ++messages;
        }
        if (rc != SQLITE_DONE) throw Failure{"sqlite: the walk failed"};
        sqlite3_reset(walk);
    }
    return messages;
}

void sqliteDelete(Sqlite& db, const Manifest& manifest, const std::vector<std::vector<uint16_t>>& removed) {
    sqlite3_stmt* remove = db.prepare("DELETE FROM messages WHERE conference = ?1 AND number = ?2");
    db.exec("BEGIN");
    for (size_t i = 0; i < manifest.bases.size(); ++i) {
        for (uint16_t number : removed[i]) {
            sqlite3_bind_int(remove, 1, manifest.bases[i].conference);
            sqlite3_bind_int(remove, 2, number);
            db.step(remove);
        }
    }
    db.exec("COMMIT");
}

std::string ratioText(double sqlite, double vellox) {
    return vellox > 0 ? fixed(sqlite / vellox, 2) + " x Vellox's time" : "-";
}

#endif

int sqliteCommand(const std::string& sampleArgument, const std::string& afterArgument, const std::string& driveArgument) {
#ifndef VELLOX_BENCH_SQLITE
    (void)sampleArgument;
    (void)afterArgument;
    (void)driveArgument;
    std::cout << "Beside SQLite: not measured; this build has no SQLite (install libsqlite3-dev and build again)\n";
    return 0;
#else
    const fs::path sample = checkedDrive(sampleArgument), after = checkedDrive(afterArgument),
                   drive = checkedDrive(driveArgument);
    const Manifest manifest = readManifest(sample / manifestName);
    const std::vector<std::vector<uint16_t>> removed = removedByTheRun(sample, after, manifest);
    uint64_t removedCount = 0;
    for (const auto& r : removed) removedCount += r.size();

    const fs::path file = drive / homeFolder / "MSGS" / "MESSAGES.SQLITE";
    fs::remove(file);
    Sqlite db(file);
    Clock::time_point start = Clock::now();
    const uint64_t loaded = loadSqlite(db, sample, manifest);
    const double loadSeconds = secondsSince(start);

    start = Clock::now();
    const uint64_t velloxWalked = velloxWalk(drive, manifest);
    const double velloxWalkSeconds = secondsSince(start);
    start = Clock::now();
    const uint64_t sqliteWalked = sqliteWalk(db, manifest);
    const double sqliteWalkSeconds = secondsSince(start);

    start = Clock::now();
    velloxDelete(drive, manifest, removed);
    const double velloxDeleteSeconds = secondsSince(start);
    start = Clock::now();
    sqliteDelete(db, manifest, removed);
    const double sqliteDeleteSeconds = secondsSince(start);

    if (velloxWalked != sqliteWalked || sqliteWalked != loaded)
        throw Failure{"the walks read " + std::to_string(velloxWalked) + " and " + std::to_string(sqliteWalked) +
                      " heads of " + std::to_string(loaded) + " messages"};
    std::cout << "Beside SQLite " << sqlite3_libversion()
              << " (one table of the messages' fields, the six indexes, synchronous=OFF, journal_mode=OFF)\n"
              << "  loaded                      " << loaded << " messages in " << fixed(loadSeconds, 1)
              << " s (not compared), " << fixed(sizeOf(file) / 1048576.0, 0) << " MiB beside the message bases\n"
              << "  walk in author order        " << loaded << " heads: Vellox " << fixed(velloxWalkSeconds, 3)
              << " s, SQLite " << fixed(sqliteWalkSeconds, 3) << " s; SQLite "
              << ratioText(sqliteWalkSeconds, velloxWalkSeconds) << "\n"
              << "  deleting what the run removed " << removedCount << " messages with their index entries: Vellox "
              << fixed(velloxDeleteSeconds, 3) << " s (groups of 50), SQLite " << fixed(sqliteDeleteSeconds, 3)
              << " s (one transaction); SQLite " << ratioText(sqliteDeleteSeconds, velloxDeleteSeconds) << "\n";
    return 0;
#endif
}

int usage() {
    std::cerr << "usage: bench_run_bench run DRIVE LEVEL    (LEVEL 1 Brief or 2 Complete)\n"
                 "       bench_run_bench delete DRIVE\n"
                 "       bench_run_bench repair DRIVE\n"
                 "       bench_run_bench sqlite SAMPLE AFTER DRIVE\n"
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
    const Base base = largestBase(manifest);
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
        if (args.size() == 4 && args[0] == "sqlite") return sqliteCommand(args[1], args[2], args[3]);
    } catch (const Failure& f) {
        std::cerr << "bench_run_bench: " << f.text << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "bench_run_bench: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
