// A message base's data file as raw bytes, for damage planted without the
// engine, as a crash, a bad sector or a tool with a bug would leave it, so
// that any state can be made: 512-byte sections, the data header in record
// 0 (firstFree, freeCount and allocatedCount at offsets 0, 4 and 8), a free
// section's link to the next free one in its first 4 bytes, a used
// section's used length and next section in its last 6.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/Coding.h"

namespace vellox::testing {

struct RawSections {
    static constexpr int32_t recordLength = 512;

    std::vector<uint8_t> bytes;

    int32_t firstFree() const { return getI32(at(0)); }
    int32_t freeCount() const { return getI32(at(4)); }
    int32_t allocated() const { return getI32(at(8)); }
    void setFreeList(int32_t first, int32_t count) {
        putI32(at(0), first);
        putI32(at(4), count);
    }

    std::vector<uint8_t> record(int32_t n) const {
        return std::vector<uint8_t>(bytes.begin() + n * recordLength, bytes.begin() + (n + 1) * recordLength);
    }
    void setRecord(int32_t n, const std::vector<uint8_t>& r) {
        std::copy(r.begin(), r.end(), bytes.begin() + n * recordLength);
    }
    // A record after the last one, counted in the header; its number.
    int32_t append(const std::vector<uint8_t>& r) {
        const int32_t n = allocated() + 1;
        bytes.resize(static_cast<size_t>(n + 1) * recordLength, 0);
        setRecord(n, r);
        putI32(at(8), n);
        return n;
    }

    int32_t link(int32_t n) const { return getI32(at(n * recordLength)); }
    void setLink(int32_t n, int32_t to) { putI32(at(n * recordLength), to); }
    int32_t next(int32_t n) const { return getI32(at(n * recordLength + recordLength - 4)); }
    void setNext(int32_t n, int32_t to) { putI32(at(n * recordLength + recordLength - 4), to); }
    uint16_t used(int32_t n) const { return getU16(at(n * recordLength + recordLength - 6)); }

    // The sections of the chain from head, in order.
    std::vector<int32_t> chain(int32_t head) const {
        std::vector<int32_t> out;
        for (int32_t n = head; n != 0 && out.size() < 200; n = next(n)) out.push_back(n);
        return out;
    }
    // The free list in order (at most allocated() + 1 long).
    std::vector<int32_t> freeList() const {
        std::vector<int32_t> out;
        for (int32_t n = firstFree(); n != -1 && static_cast<int32_t>(out.size()) <= allocated(); n = link(n))
            out.push_back(n);
        return out;
    }

private:
    uint8_t* at(int64_t offset) { return bytes.data() + offset; }
    const uint8_t* at(int64_t offset) const { return bytes.data() + offset; }
};

}  // namespace vellox::testing
