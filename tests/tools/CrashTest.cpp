// The crash test: the real `vellox` is killed with SIGKILL at random moments
// of runs on a sample installation, as a power cut or an emulator that dies
// would stop it, and what it leaves must be safe to keep:
//   - every message base either has openForUpdate 0 and is sound (isamtool
//     check, and the keys, counters and free lists of BaseChecks.h, but for
//     what a networked base may show between the engine calls of one change:
//     see stopWindow), or has openForUpdate 1, which makes the BBS and the
//     next run refuse it until WCREPAIR rebuilds it;
//   - every message of a sound base is one of the installation's, with its
//     text unchanged, and every message missing from it is one that a run
//     that was not stopped removes (a stopped run does a prefix of the same
//     work: the run's decisions depend only on the files and the date, which
//     libfaketime fixes);
//   - VELLOX.CFG and NODEINFO.DAT hold, record by record, either the bytes
//     they had or the bytes a complete run leaves, never a torn record;
//   - a second run then reports every base flagged for repair with the
//     engine's message and skips it, which leaves it incomplete (10010's
//     exit code, its last line naming vellox REPAIR), and leaves every
//     other base sound with the messages of a complete run, less those that
//     the stopped run had marked (they are purged as marked messages now,
//     as a second complete run would purge them);
//   - after flagged bases, vellox REPAIR rebuilds them and a third run
//     finishes the work: they too end with the messages of a complete run,
//     less those marked.
//
// Half of the points run on a local installation and half on a networked
// one (MS-Net locks, workstation dialog files), whose dialog slots a killed
// run leaves behind. VELLOX_CRASH_POINTS (8 unless set), VELLOX_CRASH_MESSAGES
// (6000) and VELLOX_CRASH_SEED (drawn, and printed, unless set) choose the
// test's size; `make crash` runs the long form.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "sample/StandardSample.h"
#include "setup/ConfigFile.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

unsigned setting(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    const long n = value ? std::atol(value) : 0;
    return n > 0 ? static_cast<unsigned>(n) : fallback;
}

// libfaketime, preloaded into vellox so that every run sees the same date.
using e2e::fakeTimeLibrary;

// The moment every run starts at, and the same day for the sample's dates.
constexpr const char* runStart = "@2024-03-20 04:00:00";
constexpr int runYear = 2024, runMonth = 3, runDay = 20;

// What one copy of the installation holds, as far as the test compares it.
struct State {
    // Per database name, the message numbers with their texts.
    std::map<std::string, std::map<uint16_t, std::string>> texts;
    std::map<std::string, std::set<std::string>> problems;  // those allowed
    std::string config;    // VELLOX.CFG
    std::string nodeInfo;  // NODEINFO.DAT
};

struct Installation {
    fs::path pristine;                  // the drive as written, never run on
    std::vector<std::string> databases; // DOS base names
    bool net = false;
    State before;
    State complete;  // after a run that was not stopped
    State twice;     // after a second one on what it left
    double runSeconds = 0;
};

std::map<std::string, std::string> velloxEnvironment(const fs::path& drive, const std::string& fakeTime) {
    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    env["WCNODEID"] = "9";
    env["LD_PRELOAD"] = fakeTime;
    env["FAKETIME"] = runStart;
    return env;
}

// Starts vellox (with the command word, if any) in drive's C:\WC, its
// output going to drive/out.txt.
pid_t startVellox(const fs::path& drive, const std::string& fakeTime, const char* word = nullptr) {
    const std::string program = e2e::toolPath("vellox");
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : velloxEnvironment(drive, fakeTime)) envStrings.push_back(k + "=" + v);
    const fs::path home = drive / "WC";
    const fs::path output = drive / "out.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> envp;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(word), nullptr};
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(home.c_str()) != 0) _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        e2e::removeFakeTimeObjects(getpid());
        execve(program.c_str(), argv, envp.data());
        _exit(121);
    }
    return pid;
}

// A run to its end: the exit code (-1 when it did not end normally).
int runToEnd(const fs::path& drive, const std::string& fakeTime, const char* word = nullptr) {
    const pid_t pid = startVellox(drive, fakeTime, word);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void copyDrive(const fs::path& from, const fs::path& to) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    fs::copy(from, to, fs::copy_options::recursive);
}

// The openForUpdate byte of a base, as isamtool dump reports it; -1 when
// the dump fails.
int openForUpdate(const fs::path& drive, const std::string& name) {
    const e2e::ToolResult r =
        e2e::runTool(e2e::toolPath("isamtool"), {"dump", name}, drive, e2e::driveEnvironment(drive));
    const std::string field = "\"openForUpdate\": ";
    const size_t at = r.out.find(field);
    if (r.exitCode != 0 || at == std::string::npos) return -1;
    return r.out[at + field.size()] - '0';
}

// What a stop may leave in a networked base, whose changes are made one
// engine call at a time, each whole on disk with openForUpdate 0 between
// them:
//   - the counts of the counter record lag behind the indexes until the
//     conference's counters are refreshed (the next run refreshes them);
//   - a message being marked has lost its key-5 entry but not yet its
//     waiting flag (the next run marks it, with "Failure deleting message
//     key 5."), or has its deleted flag but no key-6 entry yet (it stays
//     marked, outside the marked purge, until WCREPAIR rebuilds the keys).
bool stopWindow(const std::string& problem) {
    return problem.rfind("the counter record says", 0) == 0 || problem.rfind("the counter record's", 0) == 0 ||
           problem.rfind("key 5 lacks the entry of", 0) == 0 || problem.rfind("key 6 lacks the entry of", 0) == 0;
}

struct BaseState {
    std::map<uint16_t, std::string> texts;  // message numbers with their texts
    std::set<std::string> problems;
};

// The messages of a sound base (every check of BaseChecks.h a failure, but
// those that `expected` allows). A base is read in network mode once it has
// a published dialog file (the engine opens it so only then), and as a
// local one before.
BaseState baseState(const fs::path& drive, const std::string& name,
                    const std::function<bool(const std::string&)>& expected) {
    const std::string leaf = name.substr(name.rfind('\\') + 1);
    // A dialog file of one byte is one that a stop left between its
    // creation and its first publication: no workstation has a view of it
    // yet, and the next open for update publishes it. A read-only open in
    // network mode refuses it (10440); a local one reads the base.
    const fs::path dialog = drive / "WC" / "MSGS" / (leaf + ".DIA");
    const bool net = fs::exists(dialog) && fs::file_size(dialog) > 1;
    const e2e::BaseContents contents = e2e::checkMessageBase(drive, name, true, net, expected);
    BaseState out;
    for (const auto& [number, m] : contents.messages) out.texts[number] = m.text;
    out.problems.insert(contents.problems.begin(), contents.problems.end());
    return out;
}

State stateOf(const fs::path& drive, const Installation& inst, const std::set<std::string>& skip = {},
              const std::function<bool(const std::string&)>& expected = {}) {
    State s;
    for (const std::string& name : inst.databases) {
        if (skip.count(name)) continue;
        BaseState b = baseState(drive, name, expected);
        s.texts[name] = std::move(b.texts);
        s.problems[name] = std::move(b.problems);
    }
    s.config = e2e::readFile(drive / "WC" / "VELLOX.CFG");
    s.nodeInfo = e2e::readFile(drive / "WC" / "NODEINFO.DAT");
    return s;
}

// The message numbers by which `now` differs from `expected`: "+N" for one
// that only `now` holds, "-N" for one that it lacks, "~N" for a changed text.
std::string differences(const std::map<uint16_t, std::string>& now, const std::map<uint16_t, std::string>& expected) {
    std::string out;
    for (const auto& [number, text] : now) {
        const auto it = expected.find(number);
        if (it == expected.end()) out += " +" + std::to_string(number);
        else if (it->second != text) out += " ~" + std::to_string(number);
    }
    for (const auto& [number, text] : expected) {
        if (!now.count(number)) out += " -" + std::to_string(number);
    }
    return out;
}

// Record by record, `now` holds either `before`'s bytes or `after`'s.
void expectWholeRecords(const std::string& what, const std::string& now, const std::string& before,
                        const std::string& after, size_t recordSize) {
    EXPECT_TRUE(now.size() == before.size() || now.size() == after.size()) << what << ": " << now.size() << " bytes";
    for (size_t at = 0; at < now.size(); at += recordSize) {
        const std::string record = now.substr(at, recordSize);
        EXPECT_TRUE(record == before.substr(at, recordSize) || record == after.substr(at, recordSize))
            << what << ": record " << at / recordSize << " is torn";
    }
}

Installation makeInstallation(const fs::path& root, bool net, unsigned messages) {
    Installation inst;
    inst.net = net;
    inst.pristine = root / (net ? "pristine-net" : "pristine-local");
    fs::create_directories(inst.pristine);
    sample::Options options;
    options.net = net ? 2 : 0;
    options.messages = messages;
    options.bulkDuplicates = 20;
    options.bulkOld = 20;
    options.today = bbs::dayNumber(runYear, runMonth, runDay);
    sample::Sample s = sample::standardSample(options);
    sample::countNodeInfo(s.installation);
    platform::PosixFileSystem files(e2e::driveMapOf(inst.pristine));
    platform::FixedClock clock(runYear, runMonth, runDay, 3);
    EXPECT_EQ(sample::writeInstallation(files, clock, "C:\\WC", s.installation), "");
    for (const fs::directory_entry& e : fs::directory_iterator(inst.pristine / "WC" / "MSGS")) {
        if (e.path().extension() == ".DAT") inst.databases.push_back("C:\\WC\\MSGS\\" + e.path().stem().string());
    }
    return inst;
}

TEST(Crash, KillNineAtRandomMomentsLeavesEveryBaseSoundOrFlagged) {
    const std::string fakeTime = fakeTimeLibrary();
    if (fakeTime.empty()) GTEST_FAIL() << "libfaketime is missing: install the Debian package faketime";
    const unsigned points = setting("VELLOX_CRASH_POINTS", 8);
    const unsigned messages = setting("VELLOX_CRASH_MESSAGES", 6000);
    const unsigned seed = setting("VELLOX_CRASH_SEED", std::random_device{}() % 1000000 + 1);
    RecordProperty("seed", static_cast<int>(seed));
    SCOPED_TRACE("VELLOX_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    const fs::path root = e2e::makeTempDirectory("vellox-crash");
    ASSERT_FALSE(root.empty());
    const fs::path work = root / "drive";
    std::vector<Installation> installations;
    for (bool net : {false, true}) installations.push_back(makeInstallation(root, net, messages));
    if (HasFailure()) return;

    // The complete run of each, timed, gives the span the kills fall into.
    for (Installation& inst : installations) {
        SCOPED_TRACE(inst.net ? "networked" : "local");
        inst.before = stateOf(inst.pristine, inst);
        copyDrive(inst.pristine, work);
        const auto start = std::chrono::steady_clock::now();
        const int code = runToEnd(work, fakeTime);
        inst.runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(code, 1) << e2e::readFile(work / "out.txt");
        inst.complete = stateOf(work, inst);
        ASSERT_NE(inst.complete.texts, inst.before.texts) << "the run removed nothing: the test shows nothing";
        ASSERT_EQ(runToEnd(work, fakeTime), 0) << e2e::readFile(work / "out.txt");
        inst.twice = stateOf(work, inst);
    }

    unsigned stoppedRuns = 0, flaggedBases = 0, halfChangedBases = 0;
    for (unsigned point = 0; point < points && !HasFailure(); ++point) {
        const Installation& inst = installations[point % 2];
        std::uniform_int_distribution<long> delay(0, static_cast<long>(inst.runSeconds * 1e6));
        const long micros = delay(random);
        SCOPED_TRACE(std::string(inst.net ? "networked" : "local") + " run killed after " +
                     std::to_string(micros) + " us");
        copyDrive(inst.pristine, work);

        const pid_t pid = startVellox(work, fakeTime);
        ASSERT_GT(pid, 0);
        const timespec pause{micros / 1000000, (micros % 1000000) * 1000};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        e2e::removeFakeTimeObjects(pid);
        if (WIFSIGNALED(status)) ++stoppedRuns;

        // What the stopped run left.
        std::set<std::string> flagged;
        for (const std::string& name : inst.databases) {
            const int flag = openForUpdate(work, name);
            ASSERT_TRUE(flag == 0 || flag == 1) << name << " cannot be read";
            if (flag == 1) flagged.insert(name);
        }
        flaggedBases += static_cast<unsigned>(flagged.size());
        const State left = inst.net ? stateOf(work, inst, flagged, stopWindow) : stateOf(work, inst, flagged);
        for (const auto& [name, problems] : left.problems) halfChangedBases += problems.empty() ? 0 : 1;
        for (const auto& [name, texts] : left.texts) {
            SCOPED_TRACE(name);
            const std::map<uint16_t, std::string>& before = inst.before.texts.at(name);
            const std::map<uint16_t, std::string>& complete = inst.complete.texts.at(name);
            for (const auto& [number, text] : texts) {
                ASSERT_TRUE(before.count(number)) << "message " << number << " was not in the base";
                EXPECT_EQ(text, before.at(number)) << "message " << number << " changed its text";
            }
            for (const auto& [number, text] : before) {
                if (!texts.count(number)) {
                    EXPECT_FALSE(complete.count(number)) << "message " << number << " is lost";
                }
            }
        }
        expectWholeRecords("VELLOX.CFG", left.config, inst.before.config, inst.complete.config,
                           setup::configRecordSize);
        expectWholeRecords("NODEINFO.DAT", left.nodeInfo, inst.before.nodeInfo, inst.complete.nodeInfo,
                           bbs::nodeInfoRecordSize);

        // A second run finishes the work on every base it may open; one
        // that skips a flagged base does not end as complete, and names
        // vellox REPAIR.
        const int code = runToEnd(work, fakeTime);
        const std::string screen = e2e::readFile(work / "out.txt");
        if (flagged.empty()) {
            EXPECT_TRUE(code == 0 || code == 1) << code << "\n" << screen;
        } else {
            EXPECT_EQ(code, 10010 & 0xFF) << screen;
            EXPECT_NE(screen.find("Error  10010:  A message base flagged for repair was skipped; run vellox REPAIR."),
                      std::string::npos)
                << screen;
        }
        for (const std::string& name : flagged) {
            EXPECT_NE(screen.find("Error  10010 opening " + name), std::string::npos) << screen;
        }
        // The second run removes all that a complete run removes. The
        // duplicates that the stopped run had marked it purges as marked
        // messages, as a second complete run purges all of them.
        // Only a marked message left outside key 6 stays so.
        std::set<std::string> leftOutside;
        for (const auto& [name, problems] : left.problems) {
            for (const std::string& p : problems) {
                if (p.rfind("key 6 lacks", 0) == 0) leftOutside.insert(name + ": " + p);
            }
        }
        std::string checking;
        std::function<bool(const std::string&)> stillOutside = [&](const std::string& problem) {
            return leftOutside.count(checking + ": " + problem) > 0;
        };
        State after;
        for (const std::string& name : inst.databases) {
            if (flagged.count(name)) continue;
            checking = name;
            after.texts[name] = baseState(work, name, stillOutside).texts;
        }
        // vellox REPAIR rebuilds the flagged bases, and a third run does
        // their work.
        if (!flagged.empty()) {
            const int repaired = runToEnd(work, fakeTime, "REPAIR");
            EXPECT_EQ(repaired, 0) << e2e::readFile(work / "out.txt");
            const int third = runToEnd(work, fakeTime);
            EXPECT_TRUE(third == 0 || third == 1) << third << "\n" << e2e::readFile(work / "out.txt");
            for (const std::string& name : flagged) {
                EXPECT_EQ(openForUpdate(work, name), 0) << name;
                after.texts[name] = baseState(work, name, {}).texts;
            }
        }
        for (const auto& [name, texts] : after.texts) {
            SCOPED_TRACE(name + " after the second run");
            // Between the two: all that a second complete run keeps, nothing that a
            // first one removes.
            std::map<uint16_t, std::string> purged;
            for (const auto& [number, text] : inst.complete.texts.at(name)) {
                if (texts.count(number) || inst.twice.texts.at(name).count(number)) purged[number] = text;
            }
            EXPECT_EQ(differences(texts, purged), "");
        }
    }
    std::cout << "crash points " << points << " (" << stoppedRuns << " runs stopped before their end; complete runs of "
              << installations[0].runSeconds << " s local, " << installations[1].runSeconds
              << " s networked), bases flagged " << flaggedBases << ", networked bases stopped between the calls of a change "
              << halfChangedBases << ", seed " << seed << "\n";
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace vellox
