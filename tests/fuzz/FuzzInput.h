// Helpers shared by the fuzz harnesses: the platform of an in-memory run,
// and the property check that stops the fuzzer with a readable reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/FixedClock.h"
#include "platform/MapEnvironment.h"
#include "platform/MemoryConsole.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Platform.h"
#include "platform/SeededRandom.h"

namespace vellox::fuzz {

// A violated property is a fault like a crash: libFuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                              \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

// The input read front to back; reads past its end give zeros / the rest.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::span<const uint8_t> take(size_t n) {
        n = std::min(n, size_ - at_);
        std::span<const uint8_t> s(data_ + at_, n);
        at_ += n;
        return s;
    }
    std::span<const uint8_t> rest() { return take(size_ - at_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// One machine in memory: drive C:, a fixed clock, no keys pressed.
struct MemoryMachine {
    platform::MemoryFileSystem files;
    platform::FixedClock clock{2024, 3, 20, 4, 30, 0};
    platform::SeededRandom random{7};
    platform::MapEnvironment environment;
    platform::MemoryConsole console;
    platform::Platform services{files, clock, random, environment, console};

    void put(const std::string& path, std::span<const uint8_t> bytes) {
        files.writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
};

}  // namespace vellox::fuzz
