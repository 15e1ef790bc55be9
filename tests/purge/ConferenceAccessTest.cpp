// Conference access: the retry loops of the open, the user bases and the
// purges' reads, counted on a fault-injecting file system with a clock that
// only moves when the program waits; the counter refresh; the over-limit
// purge.
#include <gtest/gtest.h>

#include <algorithm>

#include "bbs/Text.h"
#include "bbs/UserBases.h"
#include "isam/Insert.h"
#include "isam/Locking.h"
#include "isam/Pages.h"
#include "isam/ReadCache.h"
#include "isam/ErrorTexts.h"
#include "isam/Status.h"
#include "purge/ConferenceAccess.h"
#include "purge/Deletion.h"
#include "purge/Purges.h"
#include "tests/purge/ConferenceFixture.h"

namespace vellox::purge::testing {
namespace {

namespace flag = messageFlags;
using platform::FsOp;

class ConferenceAccessTest : public ConferenceFixture {
protected:
    void SetUp() override {
        for (uint16_t n = 1; n <= 5; ++n) add(message(n));
        ASSERT_EQ(sample::writeInstallation(memory, clock, home, installation), "");
        run.bbs.userDir = home + "\\USERS\\";
        bbs::identifyNode(run);
    }
};

struct OpenCase {
    const char* what;
    uint16_t dosCode;
    uint32_t failingOpens;  // 0: every one
    bool opens;
    uint64_t tries;
    unsigned waits;
};

// Any failure is tried three times; a drive that is not ready (class 2, as a
// lock) up to 1000 times; every failed try is followed by a wait of 200 to
// 399 ms.
TEST_F(ConferenceAccessTest, DatabaseOpenRetries) {
    const OpenCase cases[] = {
        {"file missing", platform::dos::fileNotFound, 0, false, 3, 3},
        {"access denied", platform::dos::accessDenied, 0, false, 3, 3},
        {"drive not ready throughout", platform::dos::driveNotReady, 0, false, 1000, 1000},
        {"drive not ready for a while", platform::dos::driveNotReady, 7, true, 8, 7},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        files.clearFaults();
        files.addFault({FsOp::open, "MSG001.DAT", 0, c.failingOpens, c.dosCode});
        const uint64_t before = files.failures(FsOp::open);
        const unsigned sleeps = clock.sleepCalls();
        const uint64_t slept = clock.totalSleptMilliseconds();
        run.log.clear();
        EXPECT_EQ(openConferenceDatabase(run, base), c.opens);
        EXPECT_EQ(files.failures(FsOp::open) - before + (c.opens ? 1 : 0), c.tries);
        EXPECT_EQ(clock.sleepCalls() - sleeps, c.waits);
        const uint64_t waited = clock.totalSleptMilliseconds() - slept;
        EXPECT_GE(waited, 200u * c.waits);
        EXPECT_LE(waited, 399u * c.waits);
        if (c.opens) {
            EXPECT_TRUE(closeConferenceDatabase(run));
            continue;
        }
        const int16_t code = engine().isamError;
        const std::string first = "  Error " + bbs::formatNumber(code, 6) + " opening " + base;
        const std::string second = "  " + isam::engineErrorText(code) + ".";
        EXPECT_EQ(run.log, (std::vector<std::string>{"<stamp>", first, second}));
        const std::vector<std::string> screen = console.lines();
        ASSERT_GE(screen.size(), 3u);
        EXPECT_EQ(screen[screen.size() - 3], "");
        EXPECT_EQ(screen[screen.size() - 2], first);
        EXPECT_EQ(screen[screen.size() - 1], second);
        EXPECT_TRUE(run.lines.empty());  // nothing went through printLine
    }
}

// The user bases wait out a lock (up to 1000 tries, 200 to 399 ms apart);
// any other failure is tried three times without waiting, then ends the run.
TEST_F(ConferenceAccessTest, UserBaseOpenRetries) {
    const OpenCase cases[] = {
        {"missing", platform::dos::fileNotFound, 0, false, 3, 0},
        {"drive not ready throughout", platform::dos::driveNotReady, 0, false, 1000, 1000},
        {"drive not ready for a while", platform::dos::driveNotReady, 4, true, 5, 4},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        files.clearFaults();
        files.addFault({FsOp::open, "ALLUSERS.DAT", 0, c.failingOpens, c.dosCode});
        const uint64_t before = files.failures(FsOp::open);
        const unsigned sleeps = clock.sleepCalls();
        try {
            bbs::openLocalUserBase(run);
            EXPECT_TRUE(c.opens);
            EXPECT_NE(run.localUserBase, nullptr);
            bbs::closeUserBases(run);
            EXPECT_EQ(run.localUserBase, nullptr);
        } catch (const Ended& end) {
            EXPECT_FALSE(c.opens);
            EXPECT_EQ(end.code, engine().isamError);
            EXPECT_EQ(end.message, "ALLUSERS: BTree Isam Error");
        }
        EXPECT_EQ(files.failures(FsOp::open) - before + (c.opens ? 1 : 0), c.tries);
        EXPECT_EQ(clock.sleepCalls() - sleeps, c.waits);
    }
}

// The reads of the purges are tried 10 times while the drive is not ready,
// 500 to 999 ms apart; then the conference is abandoned with the engine's
// report.
TEST_F(ConferenceAccessTest, PurgeReadsRetryThenAbandon) {
    ASSERT_TRUE(openConferenceDatabase(run, base));
    run.current.databaseLabel = "MSG001: ";
    // A marked message for the purge to read.
    std::string key = isam::wordKey(3);
    int32_t record = 0;
    isam::findKey(engine(), db(), 1, record, key);
    ASSERT_TRUE(engine().isamOk);
    isam::addKey(engine(), db(), 6, record, key);
    ASSERT_TRUE(engine().isamOk);

    // What the read cache holds of the base goes, so that the reads reach
    // the failing drive.
    isam::dropCachedBlocks(engine(), *db());
    files.failReadsOf("MSG001.DAT");
    const uint64_t before = files.failures(FsOp::read);
    const unsigned sleeps = clock.sleepCalls();
    const uint64_t slept = clock.totalSleptMilliseconds();
    purgeMarkedMessages(run);
    EXPECT_EQ(files.failures(FsOp::read) - before, 10u);
    EXPECT_EQ(clock.sleepCalls() - sleeps, 9u);
    EXPECT_GE(clock.totalSleptMilliseconds() - slept, 9u * 500);
    EXPECT_LE(clock.totalSleptMilliseconds() - slept, 9u * 999);
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0].code, isam::code::driveNotReady);
    EXPECT_EQ(run.failures[0].errorClass, 2);
    EXPECT_TRUE(run.conferenceAborted);
    EXPECT_EQ(run.counters.markedPurged, 0u);
    files.clearFaults();
    EXPECT_TRUE(closeConferenceDatabase(run));
}

// On a networked BBS another node may hold the base's write lock. The run
// tries 1000 times, 500 to 999 ms apart (the engine's own refusal of the
// guard byte is immediate), then reports the lock and ends as a run that
// stopped early; the conference is left to the exit procedure.
class NetworkedConferenceTest : public ConferenceFixture {};

TEST_F(NetworkedConferenceTest, WriteLockRetriesThenEndsTheRun) {
    for (uint16_t n = 1; n <= 3; ++n) add(message(n));
    ASSERT_NO_FATAL_FAILURE(openNetworkedBase());
    ASSERT_EQ(engine().workstationNumber, 4);

    const uint16_t lockViolation = 33;
    files.addFault({FsOp::lock, "MSG001.DIA", 0, 0, lockViolation});
    const uint64_t before = files.failures(FsOp::lock);
    const unsigned sleeps = clock.sleepCalls();
    const uint64_t slept = clock.totalSleptMilliseconds();
    run.log.clear();
    try {
        lockWithRetry(run, "MSG001: and more");
        ADD_FAILURE() << "the lock was had";
    } catch (const Ended& end) {
        EXPECT_EQ(end.code, 255);
    }
    EXPECT_EQ(files.failures(FsOp::lock) - before, 1000u);
    EXPECT_EQ(clock.sleepCalls() - sleeps, 1000u);
    const uint64_t waited = clock.totalSleptMilliseconds() - slept;
    EXPECT_GE(waited, 1000u * 500);
    EXPECT_LE(waited, 1000u * 999);
    const std::string line = "MSG001: and  10330:  " + isam::engineErrorText(isam::code::lockFailed);
    EXPECT_EQ(run.log, (std::vector<std::string>{"<stamp>", "  " + line}));
    const std::vector<std::string> screen = console.lines();
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen[screen.size() - 2], "");
    EXPECT_EQ(screen[screen.size() - 1], line);

    files.clearFaults();
    lockWithRetry(run, run.current.databaseLabel);
    EXPECT_TRUE(engine().isamOk);
    isam::unlockFileblock(engine(), db());
    closeAndCheck();
}

// Nodes that keep working hold a lock of the base most of the time. Each
// lock request of the marked purge in turn (the parameter: how many pass
// first) is refused 40 times in a row, as if a writer held the slot area:
// a read outside the write lock (the step through key 6, the head of the
// message, the look-up of its number when it is queued) waits the lock out
// with the backoff, the write lock of the flush with its own waits, and
// the message is purged; the conference is not abandoned.
class NodeLockDuringPurgeTest : public ConferenceFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NodeLockDuringPurgeTest, TheReadsWaitTheLockOut) {
    for (uint16_t n = 1; n <= 3; ++n) add(message(n, "JOHN SMITH", n == 2 ? flag::deleted : 0));
    main().messages[1].flags = flag::deleted;
    ASSERT_NO_FATAL_FAILURE(openNetworkedBase());
    run.settings.markedLogLevel = logLevel::brief;

    const uint64_t locksBefore = files.calls(FsOp::lock);
    const uint32_t refusals = 40;
    files.addFault({FsOp::lock, "MSG001.DIA", GetParam(), refusals, 33});
    purgeMarkedMessages(run);
    flushUnderLock(run);
    const uint64_t locks = files.calls(FsOp::lock) - locksBefore;
    files.clearFaults();

    EXPECT_GE(locks, GetParam() + refusals) << "the refusals were all met";
    EXPECT_FALSE(run.conferenceAborted);
    EXPECT_TRUE(run.failures.empty());
    EXPECT_EQ(run.counters.markedPurged, 1u);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 3}));
    closeAndCheck();
}

// The purge of one marked message makes six lock requests without faults:
// four reads (the step to the entry, its head, the look-up of its number,
// the step past it) and the guard and slot area of the flush's write lock.
INSTANTIATE_TEST_SUITE_P(EachRequest, NodeLockDuringPurgeTest, ::testing::Range(0u, 6u));

}  // namespace
}  // namespace vellox::purge::testing

namespace vellox::purge::testing {
namespace {

struct LimitCase {
    const char* what;
    uint16_t messages;
    uint16_t limit;
    std::set<uint16_t> noDelete;
    std::set<uint16_t> marked;
    std::vector<uint16_t> deleted;  // expected, in any order
    uint16_t activeAfter;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

std::vector<uint16_t> range(uint16_t first, uint16_t last) {
    std::vector<uint16_t> out;
    for (uint16_t n = first; n <= last; ++n) out.push_back(n);
    return out;
}

std::vector<uint16_t> joined(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class OverLimitTest : public ConferenceFixture, public ::testing::WithParamInterface<LimitCase> {};

// The lowest-numbered messages without No-Delete go, marked ones with them
// (they were never counted as active), until the active messages are within
// the limit or no message is left to look at.
TEST_P(OverLimitTest, DeletesTheLowestNumbers) {
    const LimitCase& c = GetParam();
    SCOPED_TRACE(c.what);
    main().maxMessages = c.limit;
    for (uint16_t n = 1; n <= c.messages; ++n) {
        uint16_t flags = 0;
        if (c.noDelete.count(n)) flags |= flag::noDelete;
        if (c.marked.count(n)) flags |= flag::deleted;
        sample::Message& m = add(message(n, n % 2 ? "JOHN SMITH" : "CHARLES FREDERICK WORTHINGTON III", flags));
        if (n % 5 == 0) m.attachment = "FILE" + std::to_string(n) + ".TXT";
        if (n % 7 == 0) m.flags |= flag::mailWaiting;
    }
    for (uint16_t n = 5; n <= c.messages; n += 5) installation.files.push_back({"FILE" + std::to_string(n) + ".TXT", "x"});
    ASSERT_NO_FATAL_FAILURE(openBase());
    refreshConferenceCounters(run);
    purgeOverLimit(run);
    refreshConferenceCounters(run);

    std::vector<uint16_t> expected;
    for (uint16_t n = 1; n <= c.messages; ++n)
        if (std::find(c.deleted.begin(), c.deleted.end(), n) == c.deleted.end()) expected.push_back(n);
    EXPECT_EQ(numbers(), expected);
    EXPECT_EQ(run.counters.overLimitDeleted, c.deleted.size());
    EXPECT_EQ(run.current.header.activeMessages, c.activeAfter);
    EXPECT_EQ(run.current.header.highMessageNumber, c.messages);
    EXPECT_TRUE(run.lines.empty());  // nothing is printed
    // Attachments stay with the over-limit purge.
    for (uint16_t n : c.deleted) {
        if (n % 5 == 0) {
            EXPECT_TRUE(memory.exists(home + "\\FILES\\FILE" + std::to_string(n) + ".TXT")) << n;
        }
    }
    expectKeysAgree();
    closeAndCheck();
}

// An index page that cannot be read in the walk over key 1 is no end of
// the messages: the conference is left undone with the engine's report,
// and nothing is deleted in place of what the walk could not see.
class LimitWalkTest : public ConferenceFixture {};

TEST_F(LimitWalkTest, AnIndexPageThatCannotBeReadLeavesTheConferenceUndone) {
    main().maxMessages = 100;
    for (uint16_t n = 1; n <= 130; ++n) add(message(n));
    ASSERT_NO_FATAL_FAILURE(openBase());
    refreshConferenceCounters(run);
    isam::invalidatePages(engine(), db());
    isam::dropCachedBlocks(engine(), *db());
    files.failReadsOf("MSG001.IX");
    purgeOverLimit(run);
    files.clearFaults();
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0].code, isam::code::driveNotReady);
    EXPECT_TRUE(run.conferenceAborted);
    EXPECT_EQ(run.counters.overLimitDeleted, 0u);
    EXPECT_EQ(numbers().size(), 130u);
    closeAndCheck();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverLimitTest,
    ::testing::Values(LimitCase{"30 over", 130, 100, {}, {}, range(1, 30), 100},
                      LimitCase{"80 over: batches of 50 and 30", 180, 100, {}, {}, range(1, 80), 100},
                      LimitCase{"No-Delete messages are passed over", 130, 100, {2, 5, 31}, {},
                                joined({1, 3, 4}, joined(range(6, 30), {32, 33})), 100},
                      LimitCase{"all that remain are No-Delete", 110, 100, [] {
                                    std::set<uint16_t> s;
                                    for (uint16_t n = 6; n <= 110; ++n) s.insert(n);
                                    return s;
                                }(), {}, range(1, 5), 105},
                      LimitCase{"marked messages in the range go along", 130, 100, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                range(1, 30), 100}),
    namedCase<LimitCase>);

}  // namespace
}  // namespace vellox::purge::testing
