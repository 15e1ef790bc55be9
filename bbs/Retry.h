// The retry loops around engine calls that BBS nodes may hold up.
//
// A class-2 failure (a lock in the way, a drive not ready) is the normal
// sign of a node working on the same files, and is tried again after a
// random wait so that two waiting programs do not keep meeting; other
// failures get a few tries at most. The waits come from the platform's
// clock and random source, so tests count them instead of waiting.
#pragma once

#include <cstdint>
#include <functional>

namespace vellox::bbs {

class RunServices;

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
};

// Opening a conference database: 3 tries, up to 1000 while locked, 200 to
// 399 ms after every failure.
inline constexpr RetryPolicy databaseOpenRetry{3, 1000, 200, true, true};
// Opening a user base: the same counts, waiting only while locked.
inline constexpr RetryPolicy userBaseOpenRetry{3, 1000, 200, false, true};
// The write lock: up to 1000 tries while locked, 500 to 999 ms apart.
inline constexpr RetryPolicy writeLockRetry{1, 1000, 500, false, true};
// Reads inside the purges: up to 10 tries while locked, 500 to 999 ms apart.
inline constexpr RetryPolicy purgeReadRetry{1, 10, 500, false, false};

// Reads of the duplicate and old scan: up to 10 tries while locked, exactly
// 500 ms apart.
inline constexpr RetryPolicy scanReadRetry{1, 10, 500, false, false, false};

// Runs attempt (one engine call or a short sequence of them) until the
// engine reports success or the policy gives up; the engine's status is the
// last try's. Returns the number of tries made.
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
