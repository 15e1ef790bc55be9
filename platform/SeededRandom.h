// Reproducible random sources for tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform/Clock.h"

namespace vellox::platform {

// A Mersenne twister with a fixed seed. random(n) scales the 32-bit output
// to 0..n-1 by multiplication, so a seed gives the same sequence with every
// standard library.
class SeededRandom : public Random {
public:
    explicit SeededRandom(uint32_t seed = 1) : engine_(seed) {}
    uint32_t random(uint32_t n) override {
        if (n == 0) return 0;
        return static_cast<uint32_t>((static_cast<uint64_t>(engine_()) * n) >> 32);
    }

private:
    std::mt19937 engine_;
};

// Gives the scripted values in order (each reduced below n); when they are
// used up, it repeats the last one (0 when none was scripted).
class ScriptedRandom : public Random {
public:
    ScriptedRandom() = default;
    explicit ScriptedRandom(std::vector<uint32_t> values) : values_(std::move(values)) {}
    void push(uint32_t value) { values_.push_back(value); }
    uint32_t random(uint32_t n) override {
        ++calls_;
        if (n == 0) return 0;
        uint32_t v = 0;
        if (next_ < values_.size()) {
            v = values_[next_++];
        } else if (!values_.empty()) {
            v = values_.back();
        }
        return v % n;
    }
    unsigned calls() const { return calls_; }

private:
    std::vector<uint32_t> values_;
    size_t next_ = 0;
    unsigned calls_ = 0;
};

}  // namespace vellox::platform
