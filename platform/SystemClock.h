// The host's local clock and a real wait, and a random source seeded from
// the host.
#pragma once

#include <random>

#include "platform/Clock.h"

namespace vellox::platform {

class SystemClock : public Clock {
public:
    DosDate date() override;
    DosTime time() override;
    // Sleeps (nanosleep) for at least the given time; a signal does not cut
    // the wait short.
    void sleepMilliseconds(uint32_t milliseconds) override;
};

class SystemRandom : public Random {
public:
    SystemRandom();
    uint32_t random(uint32_t n) override;

private:
    std::mt19937 engine_;
};

}  // namespace vellox::platform
