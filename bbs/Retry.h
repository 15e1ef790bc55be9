// The retry loops around engine calls that BBS nodes may hold up.
//
// A class-2 failure (a lock in the way, a drive not ready) is the normal
// sign of a node working on the same files, and is tried again after a
// random wait so that two waiting programs do not keep meeting; other
// failures get a few tries at most. The waits come from the platform's
// clock and random source, so tests count them instead of waiting.
//
// A reading call that meets another workstation's lock (its temporary read
// lock or its read lock refused because a writer holds the dialog's slot
// area) waits with a backoff instead of a fixed count: a node holds a lock
// for milliseconds, but nodes that keep working hold one most of the time,
// and a few tries can all fall on a held lock. The waits start short and
// double up to the write lock's, each drawn at random between its bound and
// twice it; together they come to the same patience as the write lock's
// 1,000 waits of 500 to 999 ms (750 on average). The run holds no lock of
// its own while it waits.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Clock.h"

namespace vellox::bbs {

class RunServices;

// The backoff of a reading call refused by a lock, in milliseconds.
inline constexpr uint32_t firstLockWait = 5;      // the first wait: 5 to 9 ms
inline constexpr uint32_t longestLockWait = 500;  // the bound stops doubling here: 500 to 999 ms
inline constexpr uint32_t lockPatience = 750000;  // what the waits of one call add up to at most

// The waits of one call, one at a time: wait k is drawn from bound..2 *
// bound - 1, the bound starting at firstLockWait and doubling up to
// longestLockWait. The wait that reaches lockPatience is cut to end
// exactly there; after it next() gives 0: the call has waited enough.
class LockBackoff {
public:
    uint32_t next(platform::Random& random);
    uint32_t waited() const { return waited_; }

private:
    uint32_t bound_ = firstLockWait;
    uint32_t waited_ = 0;
};

// True for the codes by which a call is refused because another
// workstation holds a lock (10330, 10332, 10355, 10397, 10399); a
// drive that is not ready (10110), also of class 2, is not one.
bool lockInTheWay(int16_t isamError);

// How long the run's calls waited for locks in the way, for the soak test
// and the benchmarks.
struct LockWaitStatistics {
    uint64_t waits = 0;            // backoff waits made
    uint32_t longestCallMs = 0;    // the most one call waited in all
};

struct RetryPolicy {
    int attempts = 1;       // tries in all for a failure of any class
    int lockAttempts = 1;   // tries in all while the failure is of class 2
    uint32_t waitBase = 0;  // a wait is waitBase + random(waitBase) ms
    // Wait after every failed try; otherwise only after a class-2 failure.
    bool waitAfterAnyFailure = false;
    // Wait also after the last try (as the open loops do); otherwise only
    // between tries.
    bool waitAfterLast = false;
    // Add random(waitBase) to each wait; otherwise wait exactly waitBase.
    bool randomWait = true;
    // A lock in the way is waited out with the LockBackoff (and one more
    // try after its last wait) instead of counting against lockAttempts,
    // which then govern the other class-2 failures alone.
    bool lockBackoff = false;
};

// Opening a conference database: 3 tries, up to 1000 while locked, 200 to
// 399 ms after every failure.
inline constexpr RetryPolicy databaseOpenRetry{3, 1000, 200, true, true};
// Opening a user base: the same counts, waiting only while locked.
inline constexpr RetryPolicy userBaseOpenRetry{3, 1000, 200, false, true};
// The write lock: up to 1000 tries while locked, 500 to 999 ms apart.
inline constexpr RetryPolicy writeLockRetry{1, 1000, 500, false, true};
// Reads of the run outside the write lock: a lock in the way waited out
// with the backoff; a drive that is not ready tried up to 10 times, 500 to
// 999 ms apart.
inline constexpr RetryPolicy purgeReadRetry{1, 10, 500, false, false, true, true};

// Reads of the duplicate and old scan: a lock in the way waited out with
// the backoff; a drive that is not ready tried up to 10 times, exactly 500
// ms apart.
inline constexpr RetryPolicy scanReadRetry{1, 10, 500, false, false, false, true};

// Runs attempt (one engine call or a short sequence of them) until the
// engine reports success or the policy gives up; the engine's status is the
// last try's. Returns the number of tries made. Before each wait the
// keyboard is drained (RunServices::drainKeyboard): a Ctrl-C or a stop
// signal stops the run there, holding no lock of its own, instead of after
// waits that can add up to many minutes. So a caller must be ready for the
// stop wherever it retries: what it has reported and counted is done, or is
// left to the stop's flush of the deletion queue.
int retryEngineCall(RunServices& run, const RetryPolicy& policy, const std::function<void()>& attempt);

// A step to an index entry and the read of what it reached, retried as
// retryEngineCall retries: once the step has succeeded it is not made
// again, so a retry after a failed read reads the same entry instead of
// stepping past it (which would pass a message over without a word). step
// returns false to end a try without the read; the engine's status decides
// as for any try.
int retryStepThenRead(RunServices& run, const RetryPolicy& policy, const std::function<bool()>& step,
                      const std::function<void()>& read);

}  // namespace vellox::bbs
