// Randomized operations against a model made of standard containers, with
// closes and reopens and the checker at intervals. Each script runs twice in
// step, with the minimum of 8 page buffers (so buffers are replaced all the
// time) and with 256 (so most pages stay in memory between closes), and at
// every close the two runs' files are compared: the pool's size changes when
// pages are transferred, never what the files mean. Seeded: a failure names
// its seed, pool and operation so that it can be replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "isam/Pages.h"
#include "isam/Records.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

constexpr int32_t R = 64;  // short sections: long chains

struct KeyModel {
    int length;
    bool duplicates;
    std::set<std::pair<std::string, int32_t>> entries;  // (key, record) in index order
    std::map<std::string, int32_t> unique;               // without duplicates: key -> record
};

// The data file's records as the engine must leave them: the free list as a
// stack (last freed first reused), plain records and variable records with
// their continuation sections in chain order.
struct RecordModel {
    std::vector<int32_t> freeStack;
    int32_t allocated = 0;
    std::map<int32_t, std::vector<uint8_t>> plain;
    std::map<int32_t, std::pair<std::vector<uint8_t>, std::vector<int32_t>>> variable;

    int32_t alloc() {
        if (freeStack.empty()) return ++allocated;
        int32_t n = freeStack.back();
        freeStack.pop_back();
        return n;
    }
    void release(int32_t n) { freeStack.push_back(n); }
};

// One run of a script: the engine with its pool, its files and the model.
struct Script {
    Script(uint32_t seed, int32_t buffers) : seed(seed), buffers(buffers) { rng.seed(seed); }
    ~Script() {
        if (fb) closeFileblock(e, fb);
    }

    const uint32_t seed;
    const int32_t buffers;
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    Engine e{fs, clock};
    FileblockPtr fb = nullptr;
    std::mt19937 rng;
    std::vector<KeyModel> keys{{2, false, {}, {}}, {21, true, {}, {}}, {21, false, {}, {}}, {2, true, {}, {}}};
    RecordModel records;
    int op = 0;
    size_t largest = 0;  // entries of key 2 at the end of the growth phase

    // A growth phase, then a shrinking one: splits and moves into siblings,
    // then borrowing, merges and root collapses.
    static constexpr int growth = 24000, operations = 40000;

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    std::string where() const {
        return "seed " + std::to_string(seed) + ", " + std::to_string(buffers) + " buffers, op " + std::to_string(op);
    }

    void start() {
        e.heapBytes = 1u << 20;  // room for 256 buffers
        ASSERT_EQ(initIsam(e, 0, minimumBuffersRequest, 0, buffers), buffers);
        ASSERT_TRUE(prepareVariableRecords(e, R));
        std::vector<KeyDefinition> definitions;
        for (const KeyModel& k : keys) definitions.push_back({k.length, k.duplicates});
        createFileblock(e, "C:\\RND", R, definitions);
        ASSERT_TRUE(e.isamOk);
        reopen();
    }

    void reopen() {
        if (fb) {
            closeFileblock(e, fb);
            ASSERT_TRUE(e.isamOk) << "close at " << where();
        }
        openFileblock(e, fb, "C:\\RND");
        ASSERT_TRUE(e.isamOk) << "open at " << where() << ": " << e.isamError;
    }

    // Operation number `next` and the checks due after it. Returns true when
    // it closed the Fileblock for the checker; the caller compares the files
    // and reopens.
    bool step(int next) {
        op = next;
        SCOPED_TRACE(where());
        const uint32_t r = pick(100);
        const bool growing = op <= growth;
        if (r < (growing ? 50 : 15)) addOneKey();
        else if (r < 65) deleteOneKey();
        else if (r < 75) addPlainRecord();
        else if (r < 80) deletePlainRecord();
        else if (r < 88) putVariable();
        else if (r < 91) deleteVariable();
        else probe();
        if (::testing::Test::HasFatalFailure()) return false;
        if (op == growth) largest = keys[1].entries.size();
        if (op % 2000 == 0) {
            verifyEverything();
            if (::testing::Test::HasFatalFailure()) return false;
        }
        if (op % 5000 == 0 || op == operations) {
            [&] {
                closeFileblock(e, fb);
                ASSERT_TRUE(e.isamOk);
                ASSERT_EQ(checkFileblock(fs, "C:\\RND"), std::vector<std::string>{});
            }();
            return !::testing::Test::HasFatalFailure();
        }
        if (op % 900 == 0) reopen();
        return false;
    }

    std::string randomKey(const KeyModel& k) {
        static const char alphabet[] = "ABCS\x00\x01\x7F\x80\xFF";
        if (k.length == 2) {
            static const char wide[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\x01\x7F\x80\xFF";
            std::string s;
            const uint32_t n = pick(10) == 0 ? pick(4) : 2;  // sometimes short, sometimes too long
            for (uint32_t i = 0; i < n; ++i) s.push_back(wide[pick(sizeof wide - 1)]);
            return s;
        }
        static const char* const prefixes[] = {"SMITH", "SMITHSON", "JONES", "", "\xFF\xFF"};
        std::string s = prefixes[pick(5)];
        const uint32_t extra = pick(14);
        for (uint32_t i = 0; i < extra; ++i) s.push_back(alphabet[pick(sizeof alphabet - 1)]);
        if (pick(40) == 0) s.append(std::string(10, 'Z'));  // beyond 21, sometimes beyond 30
        return s;
    }

    // Key 2 gets half of the key operations, so that its tree grows to three
    // levels and shrinks back.
    int pickKey() { return pick(2) == 0 ? 2 : std::array<int, 3>{1, 3, 4}[pick(3)]; }

    void addOneKey() {
        const int k = pickKey();
        KeyModel& m = keys[k - 1];
        std::string key = randomKey(m);
        const int32_t rec = static_cast<int32_t>(pick(300)) + 1;
        addKey(e, fb, k, rec, key);
        if (key.size() > 30) key.resize(30);
        int16_t expect = 0;
        if (static_cast<int>(key.size()) > m.length) expect = code::keyTooLong;
        else if (m.duplicates ? m.entries.count({key, rec}) > 0 : m.unique.count(key) > 0) expect = code::duplicateKey;
        ASSERT_EQ(e.isamError, expect) << "addKey at op " << op;
        if (expect == 0) {
            m.entries.insert({key, rec});
            if (!m.duplicates) m.unique[key] = rec;
        }
    }

    void deleteOneKey() {
        const int k = pickKey();
        KeyModel& m = keys[k - 1];
        std::string key;
        int32_t rec = 0;
        if (!m.entries.empty() && pick(5) != 0) {
            auto it = m.entries.begin();
            std::advance(it, pick(static_cast<uint32_t>(std::min<size_t>(m.entries.size(), 400))));
            key = it->first;
            rec = it->second;
            if (!m.duplicates && pick(3) == 0) rec += 1000;  // the record number does not count
        } else {
            key = randomKey(m);
            rec = static_cast<int32_t>(pick(300)) + 1;
            if (key.size() > 30) key.resize(30);
        }
        deleteKey(e, fb, k, rec, key);
        bool present = m.duplicates ? m.entries.count({key, rec}) > 0 : m.unique.count(key) > 0;
        ASSERT_EQ(e.isamError, present ? 0 : code::keyToDeleteNotFound) << "deleteKey at op " << op;
        if (present) {
            if (m.duplicates) {
                m.entries.erase({key, rec});
            } else {
                m.entries.erase({key, m.unique[key]});
                m.unique.erase(key);
            }
        }
    }

    std::vector<uint8_t> randomBytes(size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(pick(256));
        return v;
    }

    void addPlainRecord() {
        auto bytes = randomBytes(R);
        int32_t n = 0;
        addRec(e, fb, n, bytes);
        ASSERT_TRUE(e.isamOk) << "addRec at op " << op;
        ASSERT_EQ(n, records.alloc()) << "addRec at op " << op;
        records.plain[n] = bytes;
    }

    void deletePlainRecord() {
        if (records.plain.empty()) return;
        auto it = records.plain.begin();
        std::advance(it, pick(static_cast<uint32_t>(records.plain.size())));
        deleteRec(e, fb, it->first);
        ASSERT_TRUE(e.isamOk) << "deleteRec at op " << op;
        records.release(it->first);
        records.plain.erase(it);
    }

    void putVariable() {
        int32_t head = 0;
        if (records.variable.empty() || pick(3) == 0) {
            std::vector<uint8_t> empty(R, 0);
            addRec(e, fb, head, empty);
            ASSERT_TRUE(e.isamOk);
            ASSERT_EQ(head, records.alloc());
            records.variable[head] = {{}, {}};
        } else {
            auto it = records.variable.begin();
            std::advance(it, pick(static_cast<uint32_t>(records.variable.size())));
            head = it->first;
        }
        const size_t size = pick(4) == 0 ? pick(R - 6) : pick(700);
        auto bytes = randomBytes(size);
        putVariableRec(e, fb, head, bytes);
        ASSERT_TRUE(e.isamOk) << "putVariableRec at op " << op << ": " << e.isamError;
        auto& [content, chain] = records.variable[head];
        std::vector<int32_t> fresh;
        if (size > static_cast<size_t>(R - 6)) {
            const size_t sections = (size - (R - 6) + (R - 8)) / (R - 7);
            for (size_t i = 0; i < sections; ++i) fresh.insert(fresh.begin(), records.alloc());
        }
        for (int32_t n : chain) records.release(n);
        content = bytes;
        chain = fresh;
    }

    void deleteVariable() {
        if (records.variable.empty()) return;
        auto it = records.variable.begin();
        std::advance(it, pick(static_cast<uint32_t>(records.variable.size())));
        deleteVariableRec(e, fb, it->first);
        ASSERT_TRUE(e.isamOk) << "deleteVariableRec at op " << op;
        records.release(it->first);
        for (int32_t n : it->second.second) records.release(n);
        records.variable.erase(it);
    }

    void verifyEverything() {
        for (int k = 1; k <= 4; ++k) {
            const KeyModel& m = keys[k - 1];
            ASSERT_EQ(usedKeys(e, fb, k), static_cast<int32_t>(m.entries.size())) << "key " << k << " op " << op;
            int32_t rec = 0;
            std::string key;
            searchKey(e, fb, k, rec, key);
            for (const auto& [mk, mr] : m.entries) {
                ASSERT_TRUE(e.isamOk) << "walk of key " << k << " at op " << op;
                ASSERT_EQ(key, mk) << "key " << k << " op " << op;
                ASSERT_EQ(rec, mr) << "key " << k << " op " << op;
                nextKey(e, fb, k, rec, key);
            }
            ASSERT_EQ(e.isamError, m.entries.empty() ? code::noKeyOrLarger : code::noLargerKey);
        }
        std::vector<uint8_t> buffer(65520);
        for (const auto& [n, bytes] : records.plain) {
            std::vector<uint8_t> got(R);
            getRec(e, fb, n, got);
            ASSERT_EQ(got, bytes) << "record " << n << " op " << op;
        }
        for (const auto& [n, v] : records.variable) {
            uint16_t length = 0;
            getVariableRec(e, fb, n, buffer, length);
            ASSERT_TRUE(e.isamOk);
            ASSERT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), v.first) << "variable " << n;
        }
        ASSERT_EQ(fb->subfiles[0].freeCount, static_cast<int32_t>(records.freeStack.size()));
        ASSERT_EQ(fb->subfiles[0].firstFree, records.freeStack.empty() ? -1 : records.freeStack.back());
    }

    // Lookups of random keys against the model.
    void probe() {
        const int k = static_cast<int>(pick(4)) + 1;
        const KeyModel& m = keys[k - 1];
        std::string key = randomKey(m);
        if (key.size() > 30) key.resize(30);
        int32_t rec = 0;
        std::string found = key;
        searchKey(e, fb, k, rec, found);
        auto it = m.entries.lower_bound({key, INT32_MIN});
        if (it == m.entries.end()) {
            ASSERT_EQ(e.isamError, code::noKeyOrLarger) << "probe at op " << op;
            return;
        }
        ASSERT_TRUE(e.isamOk);
        ASSERT_EQ(found, it->first);
        ASSERT_EQ(rec, it->second);
        findKey(e, fb, k, rec, key);
        if (it->first == key) {
            ASSERT_EQ(rec, it->second);
        } else {
            ASSERT_EQ(e.isamError, code::noMatchingKey);
        }
    }
};

// Where the index files a and b (laid out as described by layout) differ in
// a byte that the format gives a meaning: the headers in record 0, every byte
// of a record outside the keys' page slots, a live page's itemCount,
// leftmostChild and packed items, a free slot's link. Empty when they agree.
//
// The rest of a slot is never interpreted, and it does depend on the pool:
// writePage writes only a page's packed items and releasing a page writes
// only its link, so that part keeps the bytes of the last longer write of
// the slot. With 8 buffers a page goes to the file at many replacements on
// its way (with the item counts it had then); with 256 it mostly stays in
// memory until the close, and a released page is often never written at all.
std::string meaningfulDifference(const Fileblock& layout, const std::vector<uint8_t>& a,
                                 const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    std::vector<bool> meaningful(a.size(), true);
    for (uint16_t k = 1; k <= layout.keyCount; ++k) {
        const SubfileDescriptor& sd = layout.subfiles[k];
        std::set<int32_t> free;
        for (int32_t n = sd.firstFree; n >= 1 && n <= sd.allocatedCount && free.insert(n).second;)
            n = getI32(a.data() + pageOffset(layout, k, n));
        for (int32_t n = 1; n <= sd.allocatedCount; ++n) {
            const auto at = static_cast<size_t>(pageOffset(layout, k, n));
            const auto length = static_cast<size_t>(sd.slotLength);
            if (at + length > a.size()) return "page " + std::to_string(n) + " past the end";
            const size_t used = free.count(n) ? 4 : 6 + getU16(a.data() + at) * (sd.keyLength + 9u);
            std::fill(meaningful.begin() + at + std::min(used, length), meaningful.begin() + at + length, false);
        }
    }
    for (size_t i = 0; i < a.size(); ++i)
        if (meaningful[i] && a[i] != b[i]) return "byte " + std::to_string(i);
    return {};
}

class Randomized : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Randomized, OperationsAgreeWithTheModelWhateverThePoolSize) {
    Script small(GetParam(), 8), large(GetParam(), 256);
    small.start();
    large.start();
    if (HasFatalFailure()) return;
    for (int op = 1; op <= Script::operations; ++op) {
        const bool closed = small.step(op);
        if (HasFatalFailure()) return;
        large.step(op);
        if (HasFatalFailure()) return;
        if (!closed) continue;
        // Open again: the Fileblock describes the layout of the index file.
        small.reopen();
        large.reopen();
        if (HasFatalFailure()) return;
        ASSERT_EQ(small.fs.listDirectory("C:\\"), (std::vector<std::string>{"RND.DAT", "RND.IX"}));
        ASSERT_EQ(large.fs.listDirectory("C:\\"), small.fs.listDirectory("C:\\"));
        ASSERT_EQ(*small.fs.readFile("C:\\RND.DAT"), *large.fs.readFile("C:\\RND.DAT")) << "after op " << op;
        const auto index = small.fs.readFile("C:\\RND.IX");
        ASSERT_EQ(meaningfulDifference(*small.fb, *index, *large.fs.readFile("C:\\RND.IX")), "")
            << "index files after op " << op;
    }
    for (Script* s : {&small, &large}) {
        SCOPED_TRACE(s->where());
        s->verifyEverything();
        if (HasFatalFailure()) return;
    }
    // A two-level tree holds at most 62 + 63 * 62 = 3968 entries: key 2 grew
    // to three levels, and shrank by more than a third afterwards.
    EXPECT_GT(small.largest, 3968u);
    EXPECT_LT(small.keys[1].entries.size(), small.largest * 2 / 3);
    EXPECT_GT(small.e.stats.pageWrites, 1000u);
    // The large pool kept pages in memory: the two runs transferred pages in
    // different sequences.
    EXPECT_LT(large.e.stats.pageReads * 4, small.e.stats.pageReads);
    EXPECT_LT(large.e.stats.pageWrites * 2, small.e.stats.pageWrites);

    // The comparison sees a change of a live page and of a free slot's link.
    const Fileblock& layout = *small.fb;
    const SubfileDescriptor& sd = layout.subfiles[2];
    ASSERT_GT(sd.firstFree, 0) << "key 2 shrank";
    const std::vector<uint8_t> index = *small.fs.readFile("C:\\RND.IX");
    for (int32_t page : {sd.rootPage, sd.firstFree}) {
        std::vector<uint8_t> changed = index;
        changed[static_cast<size_t>(pageOffset(layout, 2, page)) + 1] ^= 0x40;
        EXPECT_NE(meaningfulDifference(layout, index, changed), "") << "page " << page;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Randomized, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace vellox::isam
