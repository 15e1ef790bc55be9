// An index file written whole from sorted entries, for every size that puts
// a boundary of the packing in play (no entry, one, a full root, one more
// than a root holds, a full second level, one more than that, thousands):
// the structural check accepts it, the engine reads every entry back in
// order, and the engine's own inserts and deletes on it keep it sound.
#include "isam/IndexBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Files.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "isam/Status.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

const std::string name = "C:\\FB";

// Key 1 unique and 2 bytes long, key 2 with duplicates (many entries share
// a key), key 3 with duplicates and keys of every length up to 30.
const KeyDefinition definitions[] = {{2, false}, {21, true}, {30, true}};

using Entries = std::vector<std::pair<std::string, int32_t>>;  // in index order

std::string keyOf(int k, int i) {
    switch (k) {
        case 1:
            return std::string{static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)};
        case 2:
            return "AUTHOR " + std::to_string(i % 7);
        default:
            return std::string(static_cast<std::size_t>(1 + i * 7 % 30), static_cast<char>('A' + i % 26));
    }
}

IndexEntry entryOf(const std::string& key, int32_t record) {
    IndexEntry e;
    e.record = record;
    keyToBytes(key, e.key);
    return e;
}

class IndexBuild : public test::EngineFixture {
protected:
    void SetUp() override {
        test::EngineFixture::SetUp();
        createFileblock(engine, name, 64, definitions);
        ASSERT_TRUE(engine.isamOk) << engine.isamError;
    }

    // Writes the index file from `keys`, the file opened as a rebuild opens it.
    bool write(std::vector<IndexContents> keys, uint32_t keptLength = 0) {
        IsamFile ix;
        initFileName(ix, name + ".IX");
        clearStatus(engine);
        if (!openFile(engine, ix, false, false)) return false;
        const bool written = writeIndexFile(engine, ix, keys, keptLength);
        const int16_t code = engine.isamError;
        closeFile(engine, ix);
        setError(engine, code);
        return written;
    }

    // Entries 1..n of every key, handed over in an order of their own.
    std::vector<IndexContents> contents(int n) {
        std::vector<IndexContents> keys;
        std::mt19937 shuffle(static_cast<unsigned>(n));
        for (int k = 1; k <= 3; ++k) {
            IndexContents c;
            c.definition = definitions[k - 1];
            for (int i = 1; i <= n; ++i) c.entries.push_back(entryOf(keyOf(k, i), i));
            std::shuffle(c.entries.begin(), c.entries.end(), shuffle);
            keys.push_back(std::move(c));
        }
        return keys;
    }

    static Entries expected(const IndexContents& c) {
        Entries out;
        for (const IndexEntry& e : c.entries) out.emplace_back(bytesToKey(e.key), e.record);
        std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
            IndexEntry x = entryOf(a.first, a.second), y = entryOf(b.first, b.second);
            return compareKeys(x.key, y.key, x.record, y.record, c.definition.duplicatesAllowed) < 0;
        });
        return out;
    }

    // Every entry of key k, read through the engine from first to last.
    Entries read(FileblockPtr fb, int k) {
        Entries out;
        int32_t record = 0;
        std::string key;
        for (searchKey(engine, fb, k, record, key); engine.isamOk; nextKey(engine, fb, k, record, key))
            out.emplace_back(key, record);
        EXPECT_EQ(engine.isamError, out.empty() ? code::noKeyOrLarger : code::noLargerKey);
        return out;
    }

    std::vector<std::string> check() { return checkFileblock(fs, name); }
};

class IndexBuildSizes : public IndexBuild, public ::testing::WithParamInterface<int> {};

TEST_P(IndexBuildSizes, IsSoundIsReadInOrderAndTakesTheEnginesChanges) {
    const int n = GetParam();
    std::vector<IndexContents> keys = contents(n);
    ASSERT_TRUE(write(keys)) << engine.isamError;
    EXPECT_EQ(check(), std::vector<std::string>{});

    std::vector<Entries> want;
    for (const IndexContents& c : keys) want.push_back(expected(c));
    FileblockPtr fb = nullptr;
    openFileblock(engine, fb, name);
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        EXPECT_EQ(usedKeys(engine, fb, k), n);
        EXPECT_EQ(read(fb, k), want[static_cast<std::size_t>(k - 1)]);
        // The last entry is found from the top, as a search for the highest
        // key finds it.
        if (n > 0) {
            int32_t record = want[static_cast<std::size_t>(k - 1)].back().second;
            std::string key = want[static_cast<std::size_t>(k - 1)].back().first;
            findKey(engine, fb, k, record, key);
            EXPECT_TRUE(engine.isamOk) << engine.isamError;
        }
    }

    // The engine deletes every third entry and inserts as many new ones,
    // which splits, merges and borrows on pages it did not make.
    const int last = n + n / 3 + 70;
    for (int k = 1; k <= 3; ++k) {
        IndexContents now;
        now.definition = definitions[k - 1];
        for (int i = 3; i <= n; i += 3) {
            deleteKey(engine, fb, k, i, keyOf(k, i));
            ASSERT_TRUE(engine.isamOk) << "delete " << i << " of key " << k << ": " << engine.isamError;
        }
        for (int i = n + 1; i <= last; ++i) {
            addKey(engine, fb, k, i, keyOf(k, i));
            ASSERT_TRUE(engine.isamOk) << "add " << i << " of key " << k << ": " << engine.isamError;
        }
        for (int i = 1; i <= last; ++i) {
            if (i > n || i % 3 != 0) now.entries.push_back(entryOf(keyOf(k, i), i));
        }
        want[static_cast<std::size_t>(k - 1)] = expected(now);
    }
    closeFileblock(engine, fb);
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    EXPECT_EQ(check(), std::vector<std::string>{});
    openFileblock(engine, fb, name);
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(read(fb, k), want[static_cast<std::size_t>(k - 1)]) << "key " << k;
    closeFileblock(engine, fb);
}

// 62 items fill a root; 63 * 63 - 1 entries fill 63 leaves under a full
// root, one more makes a third level.
INSTANTIATE_TEST_SUITE_P(Counts, IndexBuildSizes, ::testing::Values(0, 1, 61, 62, 63, 124, 125, 3968, 3969, 20000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// A smaller index written over a larger one with the larger one's length
// kept (a node that has the Fileblock open never lowers its count of index
// records): the file keeps its length, and the index is sound and takes
// new pages.
TEST_F(IndexBuild, ASmallerIndexOverALargerKeepsTheFilesLength) {
    ASSERT_TRUE(write(contents(5000)));
    const uint32_t large = static_cast<uint32_t>(fs.readFile(name + ".IX")->size());
    ASSERT_TRUE(write(contents(100), large));
    EXPECT_EQ(fs.readFile(name + ".IX")->size(), large);
    EXPECT_EQ(check(), std::vector<std::string>{});
    FileblockPtr fb = nullptr;
    openFileblock(engine, fb, name);
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    for (int i = 101; i <= 3000; ++i) {
        addKey(engine, fb, 2, i, keyOf(2, i));
        ASSERT_TRUE(engine.isamOk) << i << ": " << engine.isamError;
    }
    closeFileblock(engine, fb);
    EXPECT_EQ(check(), std::vector<std::string>{});

    // Without a length to keep the file ends after the tree.
    ASSERT_TRUE(write(contents(100)));
    EXPECT_LT(fs.readFile(name + ".IX")->size(), large);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// Entries that no such index can hold are refused before anything is
// written.
TEST_F(IndexBuild, EntriesTheIndexCannotHoldAreRefusedUnwritten) {
    ASSERT_TRUE(write(contents(300)));
    const std::vector<uint8_t> before = *fs.readFile(name + ".IX");
    struct Case {
        const char* what;
        int key;
        IndexEntry entry;
        int16_t code;
    };
    const Case cases[] = {
        {"a second entry of one key without duplicates", 1, entryOf(keyOf(1, 5), 999), code::duplicateKey},
        {"the same entry twice with duplicates", 2, entryOf(keyOf(2, 5), 5), code::duplicateKey},
        {"a key longer than the index's", 1, entryOf("ABC", 999), code::keyTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IndexContents> keys = contents(300);
        keys[static_cast<std::size_t>(c.key - 1)].entries.push_back(c.entry);
        EXPECT_FALSE(write(keys));
        EXPECT_EQ(engine.isamError, c.code);
        EXPECT_EQ(*fs.readFile(name + ".IX"), before);
    }
}

}  // namespace
}  // namespace vellox::isam
