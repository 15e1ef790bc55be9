// The soak test: BBS nodes (the bbs-node tool, one process each) post, read
// and mark messages on a networked installation while Vellox runs on it
// again and again, for VELLOX_SOAK_SECONDS seconds (30 unless set; `make
// soak` runs the long form). Vellox runs in this process, on the host's
// files and clock, so that its engine's figures can be read. The nodes let
// 5 ms pass between two operations, as busy nodes do: one of them holds a
// lock of a base most of the time, and no run may skip a conference for it.
//
// At the end every base is sound (isamtool check, keys and counters as the
// checks of BaseChecks.h want them), every message a node posted is still
// there or its removal is in the log (every function logs at the Brief
// level, and no conference has a message limit, whose purge lists
// nothing), and no process failed or hung.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Run.h"
#include "bbs/Calendar.h"
#include "platform/MapEnvironment.h"
#include "platform/MemoryConsole.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "sample/StandardSample.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

int soakSeconds() {
    const char* value = std::getenv("VELLOX_SOAK_SECONDS");
    const int seconds = value ? std::atoi(value) : 0;
    return seconds > 0 ? seconds : 30;
}

// A node process, its standard output in a file.
struct NodeProcess {
    pid_t pid = -1;
    fs::path output;
    uint16_t conference = 0;
};

NodeProcess startNode(const fs::path& drive, int workstation, uint16_t conference, int seconds) {
    NodeProcess node;
    node.output = drive / ("node" + std::to_string(workstation) + ".txt");
    node.conference = conference;
    node.pid = e2e::startProcess(e2e::toolPath("bbs-node"),
                                 {"--workstation", std::to_string(workstation), "--seconds", std::to_string(seconds),
                                  "--operations", "10000000", "--pause", "5",
                                  "C:\\WC\\MSGS\\MSG00" + std::to_string(conference)},
                                 {{"VELLOX_DRIVES", "C=" + drive.string()}}, node.output);
    return node;
}

// The numbers a node reports under `verb` ("posted", "marked").
std::set<uint16_t> reported(const std::string& output, const std::string& verb) {
    std::set<uint16_t> out;
    std::istringstream in(output);
    std::string word;
    long number = 0;
    while (in >> word) {
        if (word == verb && in >> number) out.insert(static_cast<uint16_t>(number));
    }
    return out;
}

// Per conference number, the message numbers that the log says were
// deleted or marked.
std::map<uint16_t, std::set<uint16_t>> loggedRemovals(const std::vector<std::string>& log) {
    std::map<uint16_t, std::set<uint16_t>> out;
    uint16_t conference = 0;
    for (const std::string& line : log) {
        if (line.rfind("Conference", 0) == 0 && line.size() > 17) {
            conference = static_cast<uint16_t>(std::stoi(line.substr(10, 7)));
        } else if (line.rfind("  Deleting", 0) == 0 && line.size() > 17) {
            out[conference].insert(static_cast<uint16_t>(std::stoi(line.substr(10, 7))));
        } else if (line.rfind("  Marking", 0) == 0 && line.size() > 17) {
            out[conference].insert(static_cast<uint16_t>(std::stoi(line.substr(9, 8))));
        }
    }
    return out;
}

TEST(Soak, NodesAndRunsShareANetworkedInstallation) {
    const fs::path drive = e2e::makeTempDirectory("vellox-soak");
    ASSERT_FALSE(drive.empty());
    const int seconds = soakSeconds();

    platform::SystemClock clock;
    const platform::DosDate d = clock.date();
    sample::Options options;
    options.net = 2;
    options.messages = 1500;
    options.today = bbs::dayNumber(d.year, d.month, d.day);
    sample::Sample s = sample::standardSample(options);
    sample::Installation& inst = s.installation;
    for (sample::Conference& c : inst.conferences) c.maxMessages = 0;
    inst.config.blockedLogLevel = inst.config.markedLogLevel = inst.config.oldLogLevel =
        inst.config.duplicateLogLevel = setup::logLevel::brief;
    platform::PosixFileSystem files(e2e::driveMapOf(drive));
    ASSERT_EQ(sample::writeInstallation(files, clock, "C:\\WC", inst), "");

    const std::vector<NodeProcess> nodes = {startNode(drive, 20, 0, seconds), startNode(drive, 21, 0, seconds),
                                            startNode(drive, 22, 6, seconds)};
    for (const NodeProcess& n : nodes) ASSERT_GT(n.pid, 0);

    // Vellox runs until the nodes are done, and once more after them.
    const fs::path previous = fs::current_path();
    fs::current_path(drive / "WC");
    int runs = 0, badRuns = 0;
    uint32_t longestLock = 0, longestWait = 0;
    uint64_t lockWaits = 0;
    std::set<pid_t> running;
    for (const NodeProcess& n : nodes) running.insert(n.pid);
    std::map<pid_t, int> nodeStatus;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 120);
    for (bool last = false;; ) {
        platform::SystemRandom random;
        platform::MapEnvironment environment;
        environment.set("WCHOME", "C:\\WC");
        environment.set("WCNODEID", "9");
        platform::MemoryConsole console;
        console.setKeyboard(false);
        platform::Platform services{files, clock, random, environment, console};
        app::RunStatistics statistics;
        app::RunOptions runOptions;
        runOptions.statistics = &statistics;
        const int code = app::runMain(services, runOptions);
        ++runs;
        // Every run ends as complete: the nodes hold their locks for a few
        // milliseconds, though one of them holds one most of the time, and a
        // run waits out a refused read for minutes.
        if (code != 0 && code != 1) {
            ++badRuns;
            ADD_FAILURE() << "run " << runs << " ended with " << code << ":\n" << console.transcript();
        }
        longestLock = std::max(longestLock, statistics.engine.longestWriteLockMs);
        lockWaits += statistics.lockWaits.waits;
        longestWait = std::max(longestWait, statistics.lockWaits.longestCallMs);
        if (last || badRuns > 0) break;
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (waitpid(*it, &status, WNOHANG) == *it) {
                nodeStatus[*it] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        if (running.empty()) last = true;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the nodes did not end in time";
            for (pid_t p : running) kill(p, SIGKILL);
            break;
        }
    }
    fs::current_path(previous);
    for (pid_t p : running) {
        int status = 0;
        waitpid(p, &status, 0);
    }

    const std::vector<std::string> log = e2e::linesOf(e2e::readFile(drive / "WC" / "VELLOX.LOG"));
    const std::map<uint16_t, std::set<uint16_t>> removed = loggedRemovals(log);
    size_t posted = 0, marked = 0, lost = 0;
    std::map<uint16_t, e2e::BaseContents> bases;
    for (uint16_t conference : {0, 6}) {
        bases[conference] =
            e2e::checkMessageBase(drive, "C:\\WC\\MSGS\\MSG00" + std::to_string(conference), true, true);
    }
    for (const NodeProcess& n : nodes) {
        EXPECT_EQ(nodeStatus.count(n.pid) ? nodeStatus[n.pid] : -2, 0) << e2e::readFile(n.output);
        const std::string output = e2e::readFile(n.output);
        EXPECT_NE(output.find("done "), std::string::npos) << output;
        const std::set<uint16_t> numbers = reported(output, "posted");
        posted += numbers.size();
        marked += reported(output, "marked").size();
        const auto& messages = bases[n.conference].messages;
        const auto logged = removed.find(n.conference);
        for (uint16_t number : numbers) {
            if (messages.count(number)) continue;
            if (logged != removed.end() && logged->second.count(number)) continue;
            ++lost;
            ADD_FAILURE() << "message " << number << " of conference " << n.conference
                          << " is gone without a line in the log";
            if (lost > 10) break;
        }
    }
    EXPECT_GT(posted, 0u);
    EXPECT_GT(runs, 1);
    std::cout << "soak: " << seconds << " s, 3 nodes, " << posted << " messages posted, " << marked
              << " marked by the nodes, " << runs << " runs, " << lost
              << " lost; the longest write lock a run held: " << longestLock << " ms; " << lockWaits
              << " waits for a node's lock, the longest of one read " << longestWait << " ms\n";

    std::error_code ignored;
    fs::remove_all(drive, ignored);
}

}  // namespace
}  // namespace vellox
