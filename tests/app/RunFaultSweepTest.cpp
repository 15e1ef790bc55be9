// The whole run with a fault at each of its I/O calls in turn, and with the
// power cut after each of them: the driver and the invariant are those of
// tests/app/RunSweep.h.
//
// The calls are counted on a clean run first. By default (CI) a
// deterministic spread of about 300 calls gets the I/O error, always
// including the first call of every kind, a spread of 100 writes the full
// disk and the short write, and the power is cut at 200 points spread over
// the run; with VELLOX_SWEEP=full (make sweep) every call and every write is
// swept (an even spread of 5000, with every kind, when a run has more) and
// the power cut after every call (again at most an even spread of 5000).
// VELLOX_SWEEP_SEED, VELLOX_SWEEP_MESSAGES and VELLOX_SWEEP_NET sweep the
// standard sample of that seed and size instead (tests/app/RunSweep.h).
//
// The faults: an I/O error (152) on the call, whatever its kind; on a write
// also a full disk from that write on, and a short write of that write
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/app/RunSweep.h"

namespace vellox::testing::sweep {
namespace {

bool fullSweep() {
    const char* mode = std::getenv("VELLOX_SWEEP");
    return mode != nullptr && std::string(mode) == "full";
}

const Reference& reference() {
    static const Reference ref = makeReference(sweepInstallation());
    return ref;
}

// The regression cases name calls of the own installation's run. They were
// found on runs whose every read reached the files, and are kept on such
// runs (the engine's, when the memory of its read cache cannot be had): most
// of the reads they fail are served from the cache otherwise, and the
// sweeps above cover the calls that the cached run makes.
constexpr bool regressionReadCache = false;

const Reference& ownReference() {
    static const Reference ref = makeReference(ownInstallation(), regressionReadCache);
    return ref;
}

// Call indexes from 1: `count` spread evenly over the run, with the first
// call of every kind.
std::vector<uint64_t> spread(const std::vector<platform::LoggedCall>& calls, uint64_t count) {
    std::set<uint64_t> chosen;
    const uint64_t total = calls.size();
    if (count >= total) {
        for (uint64_t n = 1; n <= total; ++n) chosen.insert(n);
    } else {
        for (uint64_t k = 0; k < count; ++k) chosen.insert(1 + k * total / count);
        std::set<platform::FsOp> seen;
        for (uint64_t n = 1; n <= total; ++n)
            if (seen.insert(calls[n - 1].op).second) chosen.insert(n);
    }
    return {chosen.begin(), chosen.end()};
}

class RunFaultSweep : public ::testing::TestWithParam<Injection> {};

// The clean run itself keeps the invariant, and every kind of call the
// sweep is meant to fail is made by it.
TEST(RunFaultSweepReference, CleanRunWritesThroughEveryPurge) {
    const Reference& ref = reference();
    EXPECT_EQ(checkRun(ref, ref.clean), std::vector<std::string>{});
    EXPECT_EQ(ref.clean.exitCode, 1);  // duplicates were marked
    std::set<platform::FsOp> kinds;
    for (const platform::LoggedCall& c : ref.clean.callLog) kinds.insert(c.op);
    // A local installation takes no locks and makes no dialog file.
    std::vector<platform::FsOp> expected = {platform::FsOp::open, platform::FsOp::read, platform::FsOp::write,
                                            platform::FsOp::seek, platform::FsOp::truncate, platform::FsOp::remove};
    if (ref.installation.netType != 0) {
        expected.push_back(platform::FsOp::rename);
        expected.push_back(platform::FsOp::lock);
    }
    for (platform::FsOp op : expected) EXPECT_TRUE(kinds.count(op)) << opName(op);
    // The sweep's own installation: a removal in every base.
    if (!sampleRequested()) {
        for (const char* base : {"C:\\WC\\MSGS\\MSG000", "C:\\WC\\MSGS\\MSG001", "C:\\WC\\MSGS\\MSG003"})
            EXPECT_FALSE(ref.removedByClean.at(base).empty()) << base;
    }
}

TEST_P(RunFaultSweep, InvariantHoldsAfterTheFaultAndASecondRun) {
    const Injection injection = GetParam();
    const Reference& ref = reference();
    const std::vector<platform::LoggedCall>& calls = ref.clean.callLog;
    ASSERT_FALSE(calls.empty());
    std::vector<uint64_t> points;
    if (injection == Injection::powerCut) {
        // After call k for k from 0 (nothing reaches the files) on; in full
        // every one, up to an even spread of 5000.
        const uint64_t count = fullSweep() ? std::min<uint64_t>(calls.size() + 1, 5000) : 200;
        std::set<uint64_t> chosen;
        for (uint64_t k = 0; k < count; ++k) chosen.insert(k * (calls.size() + 1) / count);
        points.assign(chosen.begin(), chosen.end());
    } else if (injection == Injection::ioError) {
        points = spread(calls, fullSweep() ? 5000 : 300);
    } else {
        // The writes alone, spread the same way: 100 of them by default.
        std::vector<uint64_t> writes;
        for (uint64_t n = 1; n <= calls.size(); ++n)
            if (calls[n - 1].op == platform::FsOp::write) writes.push_back(n);
        const uint64_t count = fullSweep() ? 5000 : 100;
        std::set<uint64_t> chosen;
        for (uint64_t k = 0; k < std::min<uint64_t>(count, writes.size()); ++k)
            chosen.insert(writes[k * writes.size() / std::min<uint64_t>(count, writes.size())]);
        points.assign(chosen.begin(), chosen.end());
    }
    size_t failed = 0;
    for (uint64_t n : points) {
        const RunResult run = runOnce(ref.before, injection, n, false, {}, ref.readCache);
        const std::vector<std::string> problems = checkRun(ref, run);
        if (problems.empty()) continue;
        // The first ones tell enough; VELLOX_SWEEP_SHOW=all tells every one.
        const char* show = std::getenv("VELLOX_SWEEP_SHOW");
        if (++failed > 20 && !(show && std::string(show) == "all")) continue;
        const CallOf call = callAt(calls, n == 0 ? 1 : n);
        std::string text;
        for (const std::string& p : problems) text += "\n  " + p;
        ADD_FAILURE() << injectionName(injection) << " at call " << n << " (" << opName(call.op) << " " << call.file
                      << " #" << call.occurrence << "), exit " << run.exitCode << ":" << text;
    }
    EXPECT_EQ(failed, 0u) << "of " << points.size() << " runs";
    RecordProperty("runs", static_cast<int>(points.size()));
}

// A fault that a sweep once found breaking the invariant, as the call of
// the clean run it hits.
struct RegressionCase {
    const char* what;
    Injection injection;
    CallOf call;
};

// The run after each fault and the second run keep the invariant of
// RunSweep.h.
void expectInvariantHolds(const Reference& ref, const std::vector<RegressionCase>& cases) {
    for (const RegressionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t n = indexOf(ref.clean.callLog, c.call);
        if (n == 0) {
            ADD_FAILURE() << "the clean run makes no " << opName(c.call.op) << " #" << c.call.occurrence << " of "
                          << c.call.file;
            continue;
        }
        const RunResult run = runOnce(ref.before, c.injection, n, false, {}, ref.readCache);
        EXPECT_EQ(checkRun(ref, run), std::vector<std::string>{}) << "exit " << run.exitCode;
    }
}

// The log is written ahead of the files: a run stopped dead after any of its
// calls leaves a log, in whole lines, that names every message it took out.
TEST(RunFaultSweepReference, APowerCutLeavesALogThatNamesWhatWentFromTheBases) {
    const Reference& ref = ownReference();
    ASSERT_EQ(checkLogAhead(ref, ref.clean), std::vector<std::string>{});
    const uint64_t calls = ref.clean.callLog.size();
    const uint64_t count = std::min<uint64_t>(calls, 400);
    size_t failed = 0;
    for (uint64_t k = 1; k <= count; ++k) {
        const uint64_t n = k * calls / count;
        const RunResult run = runOnce(ref.before, Injection::powerCut, n, false, {}, ref.readCache);
        const std::vector<std::string> problems = checkLogAhead(ref, run);
        if (!problems.empty() && ++failed <= 5)
            ADD_FAILURE() << "power cut after call " << n << " (" << opName(callAt(ref.clean.callLog, n).op) << " "
                          << callAt(ref.clean.callLog, n).file << "): " << ::testing::PrintToString(problems);
    }
    EXPECT_EQ(failed, 0u);
}

// The faults found on the sweeps' own installation.
TEST(RunFaultRegression, FaultsTheSweepsFound) {
    using platform::FsOp;
    const std::vector<RegressionCase> cases = {
        // The engine.
        {"a page write fails inside a key deletion: the half-made change was written back with openForUpdate 0",
         Injection::ioError, {FsOp::write, "MSG000.IX", 1}},
        {"a page read fails inside a key deletion: a message kept its key 6 entry without its key 1 entry",
         Injection::ioError, {FsOp::read, "MSG000.IX", 11}},
        {"a page write cut short: half a page on file", Injection::shortWrite, {FsOp::write, "MSG000.IX", 1}},
        {"a message record write cut short: half a header on file", Injection::shortWrite,
         {FsOp::write, "MSG003.DAT", 8}},
        {"the power cut between the creation of a message base's dialog file and its one byte",
         Injection::powerCut, {FsOp::create, "MSG000.DI$", 1}},
        {"the power cut between the creation of a user base's dialog file and its one byte", Injection::powerCut,
         {FsOp::create, "TCNETUSR.DI$", 1}},
        // The purges.
        {"the lock for a flush is refused: queued deletions were counted and never done", Injection::ioError,
         {FsOp::lock, "MSG000.DIA", 49}},
        {"the lock for a blocked purge is refused: counted, not done", Injection::ioError,
         {FsOp::lock, "MSG000.DIA", 12}},
        {"a record write fails in a deletion: counted, and the run ended as complete", Injection::ioError,
         {FsOp::write, "MSG003.DAT", 8}},
        {"an over-limit head cannot be read: a newer message was removed in its place", Injection::ioError,
         {FsOp::read, "MSG001.DAT", 24}},
        {"a marked message's head read fails once: the retry stepped past it", Injection::ioError,
         {FsOp::read, "MSG000.DAT", 5}},
        {"a blocked author's head read fails once: the retry stepped past it", Injection::ioError,
         {FsOp::read, "MSG000.DAT", 6}},
        {"a head read of the duplicate scan fails once: the retry stepped past it", Injection::ioError,
         {FsOp::read, "MSG000.DAT", 44}},
        {"the key counts cannot be read after the open: told as damage, the conference passed over",
         Injection::ioError, {FsOp::unlock, "MSG000.DIA", 2}},
        {"a message base cannot be looked at: passed over as if absent", Injection::ioError,
         {FsOp::attributes, "MSG000.DAT", 1}},
        {"an attached file cannot be looked at: the run ended as complete", Injection::ioError,
         {FsOp::attributes, "OLD1.ZIP", 1}},
        // The run.
        {"VELLOX.LST cannot be looked at: the blocked purge silently off", Injection::ioError,
         {FsOp::attributes, "VELLOX.LST", 1}},
        {"a VELLOX.CFG record write cut short: a torn settings record", Injection::shortWrite,
         {FsOp::write, "VELLOX.CFG", 1}},
        {"NODEINFO.DAT cannot be written: the run ended as complete", Injection::ioError,
         {FsOp::write, "NODEINFO.DAT", 1}},
        {"AUTONODE.DAT cannot be written back: the run ended as complete", Injection::ioError,
         {FsOp::write, "AUTONODE.DAT", 2}},
    };
    expectInvariantHolds(ownReference(), cases);
}

// Faults that a sweep of a larger installation found, the standard sample
// of seed 3 with 600 messages in a local installation: two whole batches of
// the duplicate scan and a full deletion queue in Programming (MSG006).
TEST(RunFaultRegression, FaultsASweepOfTheStandardSampleFound) {
    using platform::FsOp;
    const std::vector<RegressionCase> cases = {
        {"a read fails while the scan steps to the author's next message: the retry stepped over it, and the run "
         "ended as complete without that old message",
         Injection::ioError, {FsOp::read, "MSG006.IX", 13}},
        {"a read fails in the flush that the 50th queued message set off: that message was deleted but not counted, "
         "and NODEINFO.DAT was lowered by one message less",
         Injection::ioError, {FsOp::read, "MSG006.DAT", 1017}},
    };
    expectInvariantHolds(makeReference(standardInstallation(3, 600, 0), regressionReadCache), cases);
}

// A fault that a sweep of the networked standard sample of seed 11 with 1500
// messages found, once the run kept 8 page buffers.
TEST(RunFaultRegression, FaultsASweepOfTheNetworkedSampleFound) {
    using platform::FsOp;
    const std::vector<RegressionCase> cases = {
        {"a page read fails in the counter refresh's search for the lowest number: the counter record was written "
         "as if key 1 were empty there, and the run ended as complete",
         Injection::ioError, {FsOp::read, "MSG006.IX", 259}},
    };
    expectInvariantHolds(makeReference(standardInstallation(11, 1500, 2), regressionReadCache), cases);
}

INSTANTIATE_TEST_SUITE_P(Faults, RunFaultSweep,
                         ::testing::Values(Injection::ioError, Injection::diskFull, Injection::shortWrite,
                                           Injection::powerCut),
                         [](const ::testing::TestParamInfo<Injection>& info) {
                             switch (info.param) {
                             case Injection::ioError: return std::string("IoError");
                             case Injection::diskFull: return std::string("DiskFull");
                             case Injection::shortWrite: return std::string("ShortWrite");
                             case Injection::powerCut: return std::string("PowerCut");
                             default: return std::string("None");
                             }
                         });

}  // namespace
}  // namespace vellox::testing::sweep
