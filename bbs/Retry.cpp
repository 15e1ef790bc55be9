/*
 * Repeats engine calls under a RetryPolicy, judging each try by the engine's status, not by a
 * return value from the callback.
 */
#include "bbs/Retry.h"

#include "bbs/RunServices.h"
#include "isam/Status.h"

namespace vellox::bbs {

int retryEngineCall(RunServices& run, const RetryPolicy& policy, const std::function<void()>& attempt) {
    int tries = 0;
    for (;;) {
        attempt();
        ++tries;
        if (run.engine.isamOk) return tries;
        // The class is read afresh after each try, so the limit can change midway: under
        // databaseOpenRetry, an unlocked failure on try 40 stops at once, as 40 is past 3.
        const bool locked = isam::isamErrorClass(run.engine) == 2;
        const bool again = tries < (locked ? policy.lockAttempts : policy.attempts);
        if ((locked || policy.waitAfterAnyFailure) && (again || policy.waitAfterLast)) {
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
            // If step returns false while the engine reports success, the loop ends without a
            // read.
            if (!step() || !run.engine.isamOk) return;
            stepped = true;
        }
        read();
    });
}

}  // namespace vellox::bbs
