/*
 * Reads the host's local time afresh for each date or time request and cuts it down to DOS fields,
 * so a date and a time asked for separately can fall on either side of midnight. The wait and the
 * random source share no state with it.
 */
#include "platform/SystemClock.h"

#include <cerrno>
#include <ctime>

namespace vellox::platform {

namespace {
struct Now {
    struct tm local {};
    long nanoseconds = 0;
};

Now now() {
    Now n;
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ::localtime_r(&ts.tv_sec, &n.local);
    n.nanoseconds = ts.tv_nsec;
    return n;
}
}  // namespace

DosDate SystemClock::date() {
    Now n = now();
    return DosDate{static_cast<uint16_t>(n.local.tm_year + 1900), static_cast<uint16_t>(n.local.tm_mon + 1),
                   static_cast<uint16_t>(n.local.tm_mday), static_cast<uint16_t>(n.local.tm_wday)};
}

DosTime SystemClock::time() {
    Now n = now();
    // A leap second (60) is shown as 59, which DOS cannot tell apart.
    uint16_t second = static_cast<uint16_t>(n.local.tm_sec > 59 ? 59 : n.local.tm_sec);
    // The division truncates: 987,654,321 ns gives 98 hundredths, and the result stays within 0 to
    // 99.
    return DosTime{static_cast<uint16_t>(n.local.tm_hour), static_cast<uint16_t>(n.local.tm_min), second,
                   static_cast<uint16_t>(n.nanoseconds / 10'000'000)};
}

void SystemClock::sleepMilliseconds(uint32_t milliseconds) {
    struct timespec request {
        static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L
    };
    // An interrupted nanosleep leaves the unslept time here, and it becomes the next request.
    struct timespec remaining {};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

SystemRandom::SystemRandom() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine_.seed(seed);
}

uint32_t SystemRandom::random(uint32_t n) {
    if (n == 0) return 0;
    // For n = 6 an output of 0x80000000 gives 3; the result stays below n.
    return static_cast<uint32_t>((static_cast<uint64_t>(engine_()) * n) >> 32);
}

}  // namespace vellox::platform
