/*
 * Repeats engine calls until they succeed or a policy gives up. A lock in the way is waited out by
 * total time through LockBackoff when the policy asks for it; other failures count against the
 * policy's number of tries. The engine status each attempt leaves behind steers the loop.
 */
#include "bbs/Retry.h"

#include <algorithm>

#include "bbs/RunServices.h"
#include "isam/Status.h"

namespace vellox::bbs {

uint32_t LockBackoff::next(platform::Random& random) {
    if (waited_ >= lockPatience) return 0;
    // The test above keeps the subtraction above 0: with 749800 waited and a bound of 500, the
    // wait is cut to 200 and the next call gives 0.
    const uint32_t wait = std::min(bound_ + random.random(bound_), lockPatience - waited_);
    waited_ += wait;
    bound_ = std::min(bound_ * 2, longestLockWait);
    return wait;
}

bool lockInTheWay(int16_t isamError) {
    switch (isamError) {
        case isam::code::lockFailed:
        case isam::code::readLockFailed:
        case isam::code::lockPreventsOpen:
        case isam::code::lockPreventsDoing:
        case isam::code::lockPreventsOperation:
            return true;
        default:
            return false;
    }
}

int retryEngineCall(RunServices& run, const RetryPolicy& policy, const std::function<void()>& attempt) {
    int tries = 0;
    int counted = 0;  // the tries that count against the policy's numbers
    LockBackoff backoff;
    for (;;) {
        attempt();
        ++tries;
        if (run.engine.isamOk) return tries;
        if (policy.lockBackoff && lockInTheWay(run.engine.isamError)) {
            const uint32_t wait = backoff.next(run.platform.random);
            if (wait == 0) return tries;
            run.drainKeyboard();
            run.platform.clock.sleepMilliseconds(wait);
            ++run.lockWaits.waits;
            run.lockWaits.longestCallMs = std::max(run.lockWaits.longestCallMs, backoff.waited());
            continue;
        }
        ++counted;
        const bool locked = isam::isamErrorClass(run.engine) == 2;
        // The limit follows the latest failure's class while the count covers both: under
        // databaseOpenRetry, five locked tries and then another failure give 6 against 3, and the
        // loop ends.
        const bool again = counted < (locked ? policy.lockAttempts : policy.attempts);
        if ((locked || policy.waitAfterAnyFailure) && (again || policy.waitAfterLast)) {
            run.drainKeyboard();
            const uint32_t extra = policy.randomWait ? run.platform.random.random(policy.waitBase) : 0;
            run.platform.clock.sleepMilliseconds(policy.waitBase + extra);
        }
        if (!again) return tries;
    }
}

int retryStepThenRead(RunServices& run, const RetryPolicy& policy, const std::function<bool()>& step,
                      const std::function<void()>& read) {
    bool stepped = false;
    return retryEngineCall(run, policy, [&] {
        if (!stepped) {
            // A step that returns false with the engine's status good ends the whole loop as a
            // success, with nothing read.
            if (!step() || !run.engine.isamOk) return;
            stepped = true;
        }
        read();
    });
}

}  // namespace vellox::bbs
