// Test helpers: Fileblocks built byte by byte, without the engine's write
// side, and an engine over an in-memory file system.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "isam/Engine.h"
#include "isam/Status.h"
#include "platform/Coding.h"
#include "platform/FixedClock.h"
#include "platform/MemoryFileSystem.h"

namespace vellox::isam::test {

struct KeyImage {
    int keyLength = 10;
    bool duplicates = false;
    int32_t firstFree = -1;
    int32_t freeCount = 0;
    int32_t allocatedCount = 0;
    int32_t rootPage = 0;
    int32_t entryCount = 0;
    int32_t pageLength = 0;  // 0: 6 + 62 * (keyLength + 9)

    int32_t length() const { return pageLength ? pageLength : 6 + 62 * (keyLength + 9); }
};

struct ItemImage {
    int32_t recordNumber;
    int32_t childPage;
    std::string key;
};

struct PageImage {
    int32_t leftmostChild = 0;
    std::vector<ItemImage> items;
    int itemCountOverride = -1;  // to write a damaged count
};

// The files of one Fileblock as bytes. Slots not written hold the stale
// filler byte 0xEE, so that a reader that looks beyond a page's items is
// caught.
class FileblockImage {
public:
    FileblockImage(int32_t recordLength, std::vector<KeyImage> keys) : recordLength_(recordLength), keys_(keys) {
        dataHeader(-1, 0, 0, static_cast<int8_t>(keys.size()), 0);
        for (const KeyImage& k : keys_) indexRecordLength_ += k.length();
        writeIndexHeaders();
    }

    void dataHeader(int32_t firstFree, int32_t freeCount, int32_t allocatedCount, int8_t keyCount,
                    uint8_t openForUpdate) {
        grow(dat_, std::max<size_t>(21, static_cast<size_t>(recordLength_) * (allocatedCount + 1)), 0);
        putI32(dat_.data(), firstFree);
        putI32(dat_.data() + 4, freeCount);
        putI32(dat_.data() + 8, allocatedCount);
        putI32(dat_.data() + 12, recordLength_);
        putI32(dat_.data() + 16, keyCount);
        dat_[20] = openForUpdate;
    }
    void record(int32_t n, const std::vector<uint8_t>& bytes) {
        grow(dat_, static_cast<size_t>(recordLength_) * (n + 1), 0);
        std::copy(bytes.begin(), bytes.end(), dat_.begin() + static_cast<long>(n) * recordLength_);
    }
    void dataLink(int32_t n, int32_t link) {
        grow(dat_, static_cast<size_t>(recordLength_) * (n + 1), 0);
        putI32(dat_.data() + static_cast<size_t>(n) * recordLength_, link);
    }

    KeyImage& key(int k) { return keys_[k - 1]; }
    void writeIndexHeaders() {
        grow(ix_, indexRecordLength_ + 26, 0xEE);  // room for a header even in a too-short slot
        for (size_t i = 0; i < keys_.size(); ++i) {
            const KeyImage& k = keys_[i];
            uint8_t* h = ix_.data() + slotOffset(static_cast<int>(i) + 1);
            putI32(h, k.firstFree);
            putI32(h + 4, k.freeCount);
            putI32(h + 8, k.allocatedCount);
            putI32(h + 12, k.length());
            putI32(h + 16, k.rootPage);
            h[20] = k.duplicates ? 1 : 0;
            h[21] = 0;
            putI32(h + 22, k.entryCount);
        }
    }
    size_t slotOffset(int k) const {
        size_t o = 0;
        for (int i = 1; i < k; ++i) o += keys_[i - 1].length();
        return o;
    }
    size_t pageOffset(int k, int32_t n) const { return slotOffset(k) + static_cast<size_t>(n) * indexRecordLength_; }

    void page(int k, int32_t n, const PageImage& p) {
        const KeyImage& key = keys_[k - 1];
        grow(ix_, pageOffset(k, n + 1), 0xEE);
        uint8_t* b = ix_.data() + pageOffset(k, n);
        putU16(b, static_cast<uint16_t>(p.itemCountOverride >= 0 ? p.itemCountOverride : p.items.size()));
        putI32(b + 2, p.leftmostChild);
        size_t at = 6;
        for (const ItemImage& it : p.items) {
            putI32(b + at, it.recordNumber);
            putI32(b + at + 4, it.childPage);
            b[at + 8] = static_cast<uint8_t>(it.key.size());
            for (size_t c = 0; c < it.key.size() && c < static_cast<size_t>(key.keyLength); ++c)
                b[at + 9 + c] = static_cast<uint8_t>(it.key[c]);
            at += key.keyLength + 9;
        }
    }
    void pageLink(int k, int32_t n, int32_t link) {
        grow(ix_, pageOffset(k, n + 1), 0xEE);
        putI32(ix_.data() + pageOffset(k, n), link);
    }

    // Installs DAT (and IX when there are keys) under base (e.g. "C:\\FB").
    void install(platform::MemoryFileSystem& fs, const std::string& base) {
        writeIndexHeaders();
        fs.writeFile(base + ".DAT", dat_);
        if (!keys_.empty()) fs.writeFile(base + ".IX", ix_);
    }

    std::vector<uint8_t>& dat() { return dat_; }
    std::vector<uint8_t>& ix() { return ix_; }

private:
    static void grow(std::vector<uint8_t>& v, size_t size, uint8_t fill) {
        if (v.size() < size) v.resize(size, fill);
    }

    int32_t recordLength_;
    std::vector<KeyImage> keys_;
    size_t indexRecordLength_ = 0;
    std::vector<uint8_t> dat_;
    std::vector<uint8_t> ix_;
};

// Lays out a valid B-tree of one or two levels from sorted entries: leaves
// of `leaf` items separated by single root items (at most 62 separators).
// Returns the pages used (1 = root when there is only one leaf).
inline int buildTree(FileblockImage& img, int k, const std::vector<std::pair<std::string, int32_t>>& sorted,
                     size_t leaf) {
    KeyImage& key = img.key(k);
    if (sorted.size() <= 62) {
        PageImage root;
        for (auto& [s, r] : sorted) root.items.push_back({r, 0, s});
        img.page(k, 1, root);
        key.rootPage = 1;
        key.allocatedCount = std::max(key.allocatedCount, 1);
        key.entryCount = static_cast<int32_t>(sorted.size());
        return 1;
    }
    std::vector<PageImage> leaves;
    PageImage root;
    size_t i = 0;
    int32_t next = 2;
    while (i < sorted.size()) {
        PageImage p;
        for (size_t j = 0; j < leaf && i < sorted.size(); ++j, ++i) p.items.push_back({sorted[i].second, 0, sorted[i].first});
        img.page(k, next, p);
        if (next == 2) root.leftmostChild = 2;
        else root.items.back().childPage = next;
        ++next;
        if (i < sorted.size()) {
            root.items.push_back({sorted[i].second, 0, sorted[i].first});
            ++i;
        }
    }
    // Sizes must be picked so that a leaf follows the last separator.
    EXPECT_NE(root.items.back().childPage, 0) << "buildTree: entry count leaves a separator without a leaf";
    img.page(k, 1, root);
    key.rootPage = 1;
    key.allocatedCount = std::max(key.allocatedCount, next - 1);
    key.entryCount = static_cast<int32_t>(sorted.size());
    return next - 1;
}

// An initialised engine over an in-memory file system with 8 buffers.
struct EngineFixture : ::testing::Test {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    Engine engine{fs, clock};
    void SetUp() override { ASSERT_EQ(initIsam(engine, 0, minimumBuffersRequest + 2000, 0), 8); }
};

inline std::string numberedKey(int i, int width = 4) {
    std::string s = std::to_string(i);
    return std::string(width - std::min<int>(width, static_cast<int>(s.size())), '0') + s;
}

}  // namespace vellox::isam::test

namespace vellox::isam::test {

// Decodes page n of key k from an index file's bytes (layout as written by
// FileblockImage), independently of the engine's read side.
inline PageImage readPage(const std::vector<uint8_t>& ix, size_t slotOffset, size_t indexRecordLength, int keyLength,
                          int32_t n) {
    PageImage p;
    const uint8_t* b = ix.data() + slotOffset + static_cast<size_t>(n) * indexRecordLength;
    const int count = getU16(b);
    p.leftmostChild = getI32(b + 2);
    for (int i = 0; i < count; ++i) {
        const uint8_t* it = b + 6 + i * (keyLength + 9);
        p.items.push_back({getI32(it), getI32(it + 4), std::string(reinterpret_cast<const char*>(it + 9), it[8])});
    }
    return p;
}

inline std::vector<std::string> keysOf(const PageImage& p) {
    std::vector<std::string> out;
    for (const ItemImage& it : p.items) out.push_back(it.key);
    return out;
}

}  // namespace vellox::isam::test
