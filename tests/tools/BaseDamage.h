// Damage planted straight into a message base's data file, as a crash, a
// bad sector or a tool with a bug would leave it: the records read and
// written raw (512-byte sections, the data header in record 0), without the
// engine, so that any state can be made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Coding.h"
#include "tests/tools/ToolProcess.h"

namespace vellox::e2e {

class RawDataFile {
public:
    static constexpr int32_t recordLength = 512;

    explicit RawDataFile(fs::path path) : path_(std::move(path)), bytes_(readFile(path_)) {}
    void save() const { writeFile(path_, bytes_); }

    int32_t firstFree() const { return getI32(at(0)); }
    int32_t freeCount() const { return getI32(at(0) + 4); }
    int32_t allocated() const { return getI32(at(0) + 8); }
    void setFreeList(int32_t first, int32_t count) {
        putI32(at(0), first);
        putI32(at(0) + 4, count);
    }

    std::vector<uint8_t> record(int32_t n) const {
        return std::vector<uint8_t>(bytes_.begin() + n * recordLength, bytes_.begin() + (n + 1) * recordLength);
    }
    void setRecord(int32_t n, const std::vector<uint8_t>& r) {
        std::copy(r.begin(), r.end(), bytes_.begin() + n * recordLength);
    }
    // A record after the last one, counted in the header; its number.
    int32_t append(const std::vector<uint8_t>& r) {
        const int32_t n = allocated() + 1;
        bytes_.resize(static_cast<size_t>(n + 1) * recordLength, '\0');
        setRecord(n, r);
        putI32(at(0) + 8, n);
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
    uint8_t* at(int64_t offset) { return reinterpret_cast<uint8_t*>(bytes_.data()) + offset; }
    const uint8_t* at(int64_t offset) const { return reinterpret_cast<const uint8_t*>(bytes_.data()) + offset; }

    fs::path path_;
    std::string bytes_;
};

}  // namespace vellox::e2e
