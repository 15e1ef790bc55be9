#include "isam/IndexBuild.h"

#include <algorithm>
#include <cstring>

#include "isam/Files.h"
#include "isam/Keys.h"
#include "isam/Pages.h"
#include "isam/Status.h"
#include "platform/Coding.h"

namespace vellox::isam {

namespace {

// Index records are gathered into writes of about this many bytes.
constexpr size_t writeChunkBytes = 1 << 20;

int32_t pageLengthOf(int keyLength) { return 6 + pageSize * (keyLength + 9); }

// The pages of one key in disk form, page n at index n - 1, and its root.
struct BuiltTree {
    std::vector<std::vector<uint8_t>> pages;
    int32_t root = 0;
};

// Builds the tree level by level. A level is a sequence child 0, entry 1,
// child 1, ..., entry n, child n (the children of the leaves all 0); its
// entries are split into p pages with one entry between two pages, and
// those p - 1 entries with the p pages as their children form the next
// level. p is the fewest pages that hold the level: (n + 1) / 63 rounded
// up, which leaves every page at least 31 items.
BuiltTree buildTree(const std::vector<IndexEntry>& sorted, int keyLength) {
    BuiltTree tree;
    if (sorted.empty()) return tree;
    // The leaves are built from the entries as given, each level above
    // from the one before it (a 32nd of its size or less).
    const std::vector<IndexEntry>* level = &sorted;
    std::vector<IndexEntry> above;
    std::vector<int32_t> children(sorted.size() + 1, 0);
    IndexPage page;
    for (;;) {
        const std::vector<IndexEntry>& entries = *level;
        const size_t n = entries.size();
        const size_t pages = n <= static_cast<size_t>(pageSize) ? 1 : (n + 1 + pageSize) / (pageSize + 1);
        const size_t items = n - (pages - 1);
        const size_t base = items / pages, extra = items % pages;
        std::vector<IndexEntry> upper;
        std::vector<int32_t> upperChildren;
        upper.reserve(pages - 1);
        upperChildren.reserve(pages);
        size_t at = 0;  // the next entry of the level
        for (size_t p = 0; p < pages; ++p) {
            const size_t count = base + (p < extra ? 1 : 0);
            page.itemCount = static_cast<uint16_t>(count);
            page.leftmostChild = children[at];
            for (size_t i = 1; i <= count; ++i, ++at) {
                PageItem& item = page.items[i];
                item.recordNumber = entries[at].record;
                item.childPage = children[at + 1];
                std::memcpy(item.key, entries[at].key, sizeof item.key);
            }
            std::vector<uint8_t> bytes(static_cast<size_t>(6 + count * (static_cast<size_t>(keyLength) + 9)));
            packPage(page, keyLength, bytes.data());
            tree.pages.push_back(std::move(bytes));
            upperChildren.push_back(static_cast<int32_t>(tree.pages.size()));
            if (p + 1 < pages) upper.push_back(entries[at++]);
        }
        if (pages == 1) {
            tree.root = static_cast<int32_t>(tree.pages.size());
            return tree;
        }
        above = std::move(upper);
        level = &above;
        children = std::move(upperChildren);
    }
}

}  // namespace

void sortEntries(std::vector<IndexEntry>& entries, bool duplicatesAllowed) {
    std::sort(entries.begin(), entries.end(), [duplicatesAllowed](const IndexEntry& a, const IndexEntry& b) {
        return compareKeys(a.key, b.key, a.record, b.record, duplicatesAllowed) < 0;
    });
}

bool writeIndexFile(Engine& e, IsamFile& file, std::span<IndexContents> keys, uint32_t keptLength) {
    std::vector<BuiltTree> trees;
    std::vector<int32_t> slotOffsets;
    int32_t recordLength = 0;
    size_t records = 1;  // index record 0 holds the headers
    for (IndexContents& k : keys) {
        const int kl = k.definition.keyLength;
        const bool duplicates = k.definition.duplicatesAllowed;
        sortEntries(k.entries, duplicates);
        for (size_t i = 0; i < k.entries.size(); ++i) {
            if (k.entries[i].key[0] > kl) return setError(e, code::keyTooLong), false;
            if (i > 0 && compareKeys(k.entries[i - 1].key, k.entries[i].key, k.entries[i - 1].record,
                                     k.entries[i].record, duplicates) >= 0)
                return setError(e, code::duplicateKey), false;
        }
    }
    // Each key's entries go once its tree holds them, so that the pages of
    // all trees and the entries of all keys are never in memory together.
    std::vector<int32_t> entryCounts;
    for (IndexContents& k : keys) {
        const int kl = k.definition.keyLength;
        trees.push_back(buildTree(k.entries, kl));
        entryCounts.push_back(static_cast<int32_t>(k.entries.size()));
        std::vector<IndexEntry>().swap(k.entries);
        slotOffsets.push_back(recordLength);
        recordLength += pageLengthOf(kl);
        records = std::max(records, trees.back().pages.size() + 1);
    }

    // Index records in order, gathered into large writes.
    std::vector<uint8_t> chunk;
    const size_t perChunk = std::max<size_t>(1, writeChunkBytes / static_cast<size_t>(recordLength));
    for (size_t first = 0; first < records; first += perChunk) {
        const size_t count = std::min(perChunk, records - first);
        chunk.assign(count * static_cast<size_t>(recordLength), 0);
        for (size_t r = first; r < first + count; ++r) {
            uint8_t* record = chunk.data() + (r - first) * static_cast<size_t>(recordLength);
            for (size_t k = 0; k < keys.size(); ++k) {
                uint8_t* slot = record + slotOffsets[k];
                const BuiltTree& tree = trees[k];
                if (r == 0) {
                    const KeyDefinition& d = keys[k].definition;
                    encodeIndexHeader({-1, 0, static_cast<int32_t>(tree.pages.size()), pageLengthOf(d.keyLength),
                                       tree.root, d.duplicatesAllowed, entryCounts[k]},
                                      slot);
                } else if (r <= tree.pages.size()) {
                    const std::vector<uint8_t>& page = tree.pages[r - 1];
                    std::memcpy(slot, page.data(), page.size());
                }
            }
        }
        const int64_t offset = static_cast<int64_t>(first) * recordLength;
        if (!writeAt(e, file, offset, static_cast<uint32_t>(chunk.size()), chunk.data())) return false;
    }
    const int64_t end = static_cast<int64_t>(records) * recordLength;
    if (end < keptLength) return true;
    return writeAt(e, file, end, 0, nullptr);
}

}  // namespace vellox::isam
