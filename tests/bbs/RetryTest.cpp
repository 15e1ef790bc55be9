// The retry loops around engine calls, on a clock that only moves when the
// run waits: every wait is counted, none is slept.
#include "bbs/Retry.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/RunContext.h"
#include "isam/Status.h"
#include "platform/SeededRandom.h"
#include "tests/app/MemoryRun.h"

namespace vellox::bbs {
namespace {

using testing::MemoryRun;

// The bound of wait k (from 0): 5, 10, 20, ... doubling up to 500.
uint32_t boundOf(size_t k) {
    uint32_t bound = firstLockWait;
    for (size_t i = 0; i < k && bound < longestLockWait; ++i) bound = std::min(bound * 2, longestLockWait);
    return bound;
}

std::vector<uint32_t> allWaits(platform::Random& random) {
    LockBackoff backoff;
    std::vector<uint32_t> waits;
    for (uint32_t w = backoff.next(random); w != 0; w = backoff.next(random)) waits.push_back(w);
    EXPECT_EQ(backoff.waited(), lockPatience);
    EXPECT_EQ(backoff.next(random), 0u) << "a spent patience stays spent";
    return waits;
}

// Each wait lies between its bound and twice it (the last one cut to end
// at the patience), and together they come to the patience exactly: the
// shortest draws make the most waits, the longest the fewest.
TEST(LockBackoff, WaitsDoubleAndAddUpToThePatience) {
    platform::ScriptedRandom shortest({0});
    platform::ScriptedRandom longest({999999999});  // bound - 1 for every bound of the series
    platform::SeededRandom seeded(7);
    const struct {
        const char* what;
        platform::Random& random;
        size_t waits;  // 0: not known in advance
    } cases[] = {
        // 5 + 10 + ... + 320 = 635 ms, then 1499 waits of 500 ms, the last cut.
        {"shortest draws", shortest, 7 + 1499},
        // 9 + 19 + ... + 639 = 1263 ms, then 750 waits of 999 ms, the last cut.
        {"longest draws", longest, 7 + 750},
        {"seeded draws", seeded, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> waits = allWaits(c.random);
        ASSERT_FALSE(waits.empty());
        if (c.waits != 0) {
            EXPECT_EQ(waits.size(), c.waits);
        }
        uint64_t sum = 0;
        for (size_t k = 0; k < waits.size(); ++k) {
            sum += waits[k];
            const uint32_t bound = boundOf(k);
            EXPECT_LE(waits[k], 2 * bound - 1) << "wait " << k;
            if (k + 1 < waits.size()) {
                EXPECT_GE(waits[k], bound) << "wait " << k;
            }
        }
        EXPECT_EQ(sum, lockPatience);
        EXPECT_LE(waits[0], 9u) << "a node's lock is held for milliseconds";
    }
}

// A run context on the memory platform, and an engine call that a lock
// keeps refusing with the given code for `refusals` tries (every try when
// negative), then succeeds.
struct RefusedCall {
    MemoryRun memory;
    app::RunContext ctx{memory.platform};
    int tries = 0;

    std::function<void()> attempt(int16_t code, int refusals) {
        return [this, code, refusals] {
            ++tries;
            if (refusals < 0 || tries <= refusals) {
                ctx.engine.isamOk = false;
                ctx.engine.isamError = code;
            } else {
                isam::clearStatus(ctx.engine);
            }
        };
    }
};

// A read refused by a node's lock, every time: the waits, counted on the
// clock, come to the patience, one try follows each wait, and the call
// ends with the lock's code.
TEST(RetryEngineCall, ALockInTheWayIsWaitedOutToThePatience) {
    for (const RetryPolicy* policy : {&purgeReadRetry, &scanReadRetry}) {
        for (int16_t code : {isam::code::lockPreventsOperation, isam::code::readLockFailed,
                             isam::code::lockPreventsDoing, isam::code::lockFailed}) {
            SCOPED_TRACE(code);
            RefusedCall call;
            const int tries = retryEngineCall(call.ctx, *policy, call.attempt(code, -1));
            EXPECT_EQ(call.memory.clock.totalSleptMilliseconds(), lockPatience);
            EXPECT_EQ(static_cast<unsigned>(tries), call.memory.clock.sleepCalls() + 1);
            EXPECT_EQ(tries, call.tries);
            EXPECT_FALSE(call.ctx.engine.isamOk);
            EXPECT_EQ(call.ctx.engine.isamError, code);
            EXPECT_EQ(call.ctx.lockWaits.waits, call.memory.clock.sleepCalls());
            EXPECT_EQ(call.ctx.lockWaits.longestCallMs, lockPatience);
        }
    }
}

// A stop (Ctrl-C, or SIGTERM from a service manager) that comes while a
// call waits for a lock that stays: the run stops at the next wait, not
// after the many minutes that the waits of the read's backoff, the write
// lock's or an open's tries can come to.
TEST(RetryEngineCall, AStopEndsTheWaitsAtOnce) {
    for (const RetryPolicy* policy : {&purgeReadRetry, &scanReadRetry, &writeLockRetry, &databaseOpenRetry}) {
        RefusedCall call;
        call.memory.console.pushKey(platform::key::ctrlC, 40);
        int code = 0;
        try {
            retryEngineCall(call.ctx, *policy, call.attempt(isam::code::lockFailed, -1));
        } catch (const app::RunTermination& t) {
            code = t.code;
        }
        EXPECT_EQ(code, 255) << "the run is stopped";
        EXPECT_LE(call.memory.clock.sleepCalls(), 41u);
        EXPECT_LE(call.memory.clock.totalSleptMilliseconds(), 41u * 999);
    }
}

// A lock that goes after a few tries costs milliseconds, not seconds.
TEST(RetryEngineCall, AShortLockCostsShortWaits) {
    RefusedCall call;
    EXPECT_EQ(retryEngineCall(call.ctx, purgeReadRetry, call.attempt(isam::code::lockPreventsOperation, 3)), 4);
    EXPECT_TRUE(call.ctx.engine.isamOk);
    EXPECT_EQ(call.memory.clock.sleepCalls(), 3u);
    EXPECT_GE(call.memory.clock.totalSleptMilliseconds(), 5u + 10 + 20);
    EXPECT_LE(call.memory.clock.totalSleptMilliseconds(), 9u + 19 + 39);
}

// The other failures keep their counts: a drive that is not ready is tried
// 10 times (500 to 999 ms apart for the purges, exactly 500 for the scan);
// a missing entry or a damaged page is not tried again. Tries refused by a
// lock before do not count against the 10.
TEST(RetryEngineCall, OtherFailuresKeepTheirCounts) {
    const struct {
        const char* what;
        const RetryPolicy& policy;
        int16_t code;
        int tries;
        uint32_t waits;
        uint64_t least, most;  // ms in all
    } cases[] = {
        {"drive not ready, purge", purgeReadRetry, isam::code::driveNotReady, 10, 9, 9 * 500, 9 * 999},
        {"drive not ready, scan", scanReadRetry, isam::code::driveNotReady, 10, 9, 9 * 500, 9 * 500},
        {"no such key", purgeReadRetry, isam::code::noMatchingKey, 1, 0, 0, 0},
        {"damaged page", scanReadRetry, isam::code::readError, 1, 0, 0, 0},
        {"write lock, no backoff", writeLockRetry, isam::code::lockFailed, 1000, 1000, 1000 * 500, 1000 * 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefusedCall call;
        EXPECT_EQ(retryEngineCall(call.ctx, c.policy, call.attempt(c.code, -1)), c.tries);
        EXPECT_EQ(call.memory.clock.sleepCalls(), c.waits);
        EXPECT_GE(call.memory.clock.totalSleptMilliseconds(), c.least);
        EXPECT_LE(call.memory.clock.totalSleptMilliseconds(), c.most);
        EXPECT_EQ(call.ctx.engine.isamError, c.code);
        EXPECT_EQ(call.ctx.lockWaits.waits, 0u);
    }

    RefusedCall mixed;
    auto locked = mixed.attempt(isam::code::lockPreventsOperation, -1);
    auto notReady = mixed.attempt(isam::code::driveNotReady, -1);
    int calls = 0;
    const int tries = retryEngineCall(mixed.ctx, purgeReadRetry, [&] { ++calls <= 5 ? locked() : notReady(); });
    EXPECT_EQ(tries, 5 + 10);
    EXPECT_EQ(mixed.ctx.lockWaits.waits, 5u);
    EXPECT_EQ(mixed.memory.clock.sleepCalls(), 5u + 9);
}

}  // namespace
}  // namespace vellox::bbs
