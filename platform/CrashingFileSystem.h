// A file system that ends the process as kill -9 would, right before a
// chosen write: for the tests that stop a program dead at every point of
// its work (isamtool apply --crash-after-writes, vellox-crashing).
#pragma once

#include <cstdint>

#include "platform/FaultInjectionFileSystem.h"

namespace vellox::platform {

// Counts every write, positioned write, append and truncation from 1 and
// raises SIGKILL before the crashAt-th (0: never): nothing of it, and
// nothing after it, reaches a file; nothing is closed or flushed. Standard
// output is flushed first, so that what the program printed is there.
class CrashingFileSystem : public FaultInjectionFileSystem {
public:
    CrashingFileSystem(FileSystem& inner, uint64_t crashAt) : FaultInjectionFileSystem(inner), crashAt_(crashAt) {}
    uint16_t write(FileHandle h, const void* b, uint32_t n, uint32_t& t) override;
    uint16_t writeAt(FileHandle h, uint32_t o, const void* b, uint32_t n, uint32_t& t) override;
    uint16_t append(FileHandle h, const void* b, uint32_t n, uint32_t& t) override;
    uint16_t truncate(FileHandle h) override;

    // The writes so far.
    uint64_t writes() const { return writes_; }

private:
    void count();
    uint64_t crashAt_;
    uint64_t writes_ = 0;
};

}  // namespace vellox::platform
