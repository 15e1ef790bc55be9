// Key order, search and traversal on trees built byte by byte.
#include <gtest/gtest.h>

#include <map>

#include "isam/Fileblocks.h"
#include "isam/Keys.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::EngineFixture;
using test::FileblockImage;
using test::KeyImage;
using test::PageImage;

TEST(CompareKeys, BytewiseUnsignedThenLengthThenReference) {
    auto key = [](const std::string& s) {
        std::vector<uint8_t> k(31);
        keyToBytes(s, k.data());
        return k;
    };
    EXPECT_EQ(compareKeys(key("AB").data(), key("ABC").data(), 0, 0, false), -1);
    // As a signed char 0xFF would be -1 and sort before 'A'.
    EXPECT_EQ(compareKeys(key("\xFF").data(), key("A").data(), 0, 0, false), 1);
    // Padding alone could not tell an empty key from a single zero byte; the length decides,
    // shorter first.
    EXPECT_EQ(compareKeys(key("").data(), key(std::string(1, '\0')).data(), 0, 0, false), -1);
    EXPECT_EQ(compareKeys(key("X").data(), key("X").data(), 5, 9, false), 0);
    // Record numbers break a tie only when the last argument is true; without it 5 and 9 compare
    // equal.
    EXPECT_EQ(compareKeys(key("X").data(), key("X").data(), 5, 9, true), -1);
    EXPECT_EQ(compareKeys(key("X").data(), key("X").data(), 9, 5, true), 1);
    EXPECT_EQ(compareKeys(key("X").data(), key("X").data(), 7, 7, true), 0);
}

// Installs a hand-built image in the test's file system and opens it, so a test completes its
// image before calling open. The ASSERT inside open leaves only that function; the test itself
// goes on after a failed open.
struct Search : EngineFixture {
    FileblockPtr fb = nullptr;
    void open(FileblockImage& img) {
        img.install(fs, "C:\\FB");
        openFileblock(engine, fb, "C:\\FB");
        ASSERT_TRUE(engine.isamOk) << engine.isamError;
    }
    void TearDown() override {
        // fb is still null if a test never got as far as opening, and then there is nothing to
        // close.
        if (fb) closeFileblock(engine, fb);
    }
    // Every entry of the index through searchKey from the smallest key and
    // then nextKey.
    std::vector<std::pair<std::string, int32_t>> walk(int k) {
        std::vector<std::pair<std::string, int32_t>> out;
        int32_t rec = 0;
        std::string key;
        searchKey(engine, fb, k, rec, key);
        while (engine.isamOk) {
            out.emplace_back(key, rec);
            nextKey(engine, fb, k, rec, key);
        }
        // The loop ends on the first failure, so this tells running off the end from other errors.
        // An empty index would fail here, because searchKey then reports noKeyOrLarger.
        EXPECT_EQ(engine.isamError, code::noLargerKey);
        return out;
    }
};

// Each call reports emptiness with its own code, so a caller has to test for the one that belongs
// to the call it made.
TEST_F(Search, EmptyIndex) {
    FileblockImage img(64, {KeyImage{}});
    open(img);
    int32_t rec = 0;
    std::string key = "A";
    nextKey(engine, fb, 1, rec, key);
    EXPECT_EQ(engine.isamError, code::noLargerKey);
    searchKey(engine, fb, 1, rec, key);
    EXPECT_EQ(engine.isamError, code::noKeyOrLarger);
    findKeyRef(engine, fb, 1, rec, key, -1);
    EXPECT_EQ(engine.isamError, code::noSmallerKey);
    findKey(engine, fb, 1, rec, "A");
    EXPECT_EQ(engine.isamError, code::noMatchingKey);
    EXPECT_EQ(usedKeys(engine, fb, 1), 0);
}

TEST_F(Search, DuplicatesAreToldApartByRecordNumber) {
    FileblockImage img(64, {KeyImage{10, true}});
    // Entries are listed by key and then by record number, the order in which the index is
    // searched. The fields set by hand below have to agree with this page.
    img.page(1, 1, PageImage{0, {{3, 0, "JONES"}, {5, 0, "SMITH"}, {9, 0, "SMITH"}, {1, 0, "TAYLOR"}}});
    img.key(1).rootPage = 1;
    img.key(1).allocatedCount = 1;
    img.key(1).entryCount = 4;
    open(img);
    int32_t rec = 0;
    findKey(engine, fb, 1, rec, "SMITH");
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(rec, 5);
    // A prefix is no match; the whole key has to be equal.
    findKey(engine, fb, 1, rec, "SMIT");
    EXPECT_EQ(engine.isamError, code::noMatchingKey);

    struct Case {
        int16_t direction;
        int16_t code;
        int32_t rec;
        const char* key;
    };
    // Record 7 lies between the stored 5 and 9: direction 1 moves up to 9, -1 moves down to 5, and
    // 0 wants the exact pair, fails and leaves rec and key as given.
    for (Case c : {Case{1, 0, 9, "SMITH"}, Case{-1, 0, 5, "SMITH"}, Case{0, code::noMatchingKeyAndRef, 7, "SMITH"}}) {
        std::string key = "SMITH";
        rec = 7;
        findKeyRef(engine, fb, 1, rec, key, c.direction);
        EXPECT_EQ(engine.isamError, c.code) << c.direction;
        EXPECT_EQ(rec, c.rec);
        EXPECT_EQ(key, c.key);
    }
    std::string key = "SMITH";
    rec = 9;
    findKeyRef(engine, fb, 1, rec, key, 0);  // the entry itself
    EXPECT_TRUE(engine.isamOk);
    // The exact find also set the position from which nextKey goes on.
    nextKey(engine, fb, 1, rec, key);
    EXPECT_EQ(key, "TAYLOR");
    key = "TAYLOR";
    // (TAYLOR, 2) sorts after the last entry (TAYLOR, 1), so nothing larger is left.
    rec = 2;
    findKeyRef(engine, fb, 1, rec, key, 1);
    EXPECT_EQ(engine.isamError, code::noLargerKey);
    key = "A";
    findKeyRef(engine, fb, 1, rec, key, -1);
    EXPECT_EQ(engine.isamError, code::noSmallerKey);
    EXPECT_EQ(usedKeys(engine, fb, 1), 4);
}

TEST_F(Search, WithoutDuplicatesTheStoredRecordNumberIsReturned) {
    FileblockImage img(64, {KeyImage{10, false}});
    img.page(1, 1, PageImage{0, {{5, 0, "SMITH"}}});
    img.key(1).rootPage = 1;
    img.key(1).allocatedCount = 1;
    img.key(1).entryCount = 1;
    open(img);
    int32_t rec = 0;
    findKey(engine, fb, 1, rec, "SMITH");
    EXPECT_EQ(rec, 5);
    std::string key = "SMITH";
    rec = 77;
    // Keys are unique here, so 77 plays no part in the match, even with direction 0, and is
    // overwritten with the stored 5.
    findKeyRef(engine, fb, 1, rec, key, 0);
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(rec, 5);
}

TEST_F(Search, SearchNextKeyStepsOverTheGivenKey) {
    FileblockImage img(64, {KeyImage{5, false}});
    img.page(1, 1, PageImage{0, {{1, 0, "AB"}, {2, 0, "ABC"}, {3, 0, "B"}}});
    img.key(1).rootPage = 1;
    img.key(1).allocatedCount = 1;
    img.key(1).entryCount = 3;
    open(img);
    int32_t rec = 0;
    std::string key = "AB";
    searchNextKey(engine, fb, 1, rec, key);
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(key, "ABC");
    EXPECT_EQ(rec, 2);
    key = "ABCDE";  // full length: incremented to ABCDF
    // ABCDF is larger than ABC and smaller than B, so B is the entry found.
    searchNextKey(engine, fb, 1, rec, key);
    EXPECT_EQ(key, "B");
    key = "A\xFF\xFF\xFF\xFF";  // carries into the first character: B
    // The incremented key B 00 00 00 00 is longer than the stored B and sorts after it, which
    // leaves nothing larger.
    searchNextKey(engine, fb, 1, rec, key);
    EXPECT_EQ(engine.isamError, code::noLargerKeyNext);
    // After the failure key holds the incremented value. The length 5 is given because the literal
    // would otherwise end at its first zero.
    EXPECT_EQ(key, std::string("B\0\0\0\0", 5));
    // With each byte at FF there is no place left to carry into, so no larger key of this length
    // exists.
    key = "\xFF\xFF\xFF\xFF\xFF";
    searchNextKey(engine, fb, 1, rec, key);
    EXPECT_EQ(engine.isamError, code::noLargerKeyNext);
    nextKey(engine, fb, 1, rec, key);  // positioned before the first entry
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(key, "AB");
    searchKey(engine, fb, 1, rec, key = "AA");
    EXPECT_EQ(key, "AB");
    searchKey(engine, fb, 1, rec, key = "ZZ");
    EXPECT_EQ(engine.isamError, code::noKeyOrLarger);
}

TEST_F(Search, NextKeyAfterTheLastEntryWrapsToTheFirst) {
    FileblockImage img(64, {KeyImage{4, false}});
    std::vector<std::pair<std::string, int32_t>> entries;
    // 122 entries at 40 to a page need several pages, so the walk has to cross page boundaries.
    for (int i = 0; i < 40 * 3 + 2; ++i) entries.emplace_back(test::numberedKey(i), i + 1);
    test::buildTree(img, 1, entries, 40);
    open(img);
    EXPECT_EQ(walk(1), entries);
    int32_t rec = 0;
    std::string key;
    // This has to follow the walk directly: its last nextKey ran off the end, and the next call
    // starts over at the front instead of failing again.
    nextKey(engine, fb, 1, rec, key);
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(key, entries.front().first);
}

TEST_F(Search, TwoLevelTreeIsSearchedAndWalked) {
    FileblockImage img(64, {KeyImage{4, true}});
    std::vector<std::pair<std::string, int32_t>> entries;  // pairs of duplicates: (K, 2j+1), (K, 2j+2)
    // 159 entries make five leaves of 31 and four entries between them in the root, six pages in
    // all. Entry i has key number i / 2 and record i + 1, so the last key, number 79, has no twin.
    for (int i = 0; i < 31 * 5 + 4; ++i) entries.emplace_back(test::numberedKey(i / 2), i + 1);
    ASSERT_EQ(test::buildTree(img, 1, entries, 31), 6);
    open(img);
    EXPECT_EQ(walk(1), entries);
    // The odd step lands on both halves of pairs. For i = 7 findKey returns record 7, the first of
    // the twins 7 and 8; findKeyRef then picks record 8, and nextKey goes on to the next key with
    // record 9.
    for (size_t i = 0; i < entries.size(); i += 7) {
        int32_t rec = 0;
        findKey(engine, fb, 1, rec, entries[i].first);
        EXPECT_EQ(rec, entries[i & ~size_t{1}].second) << i;
        std::string key = entries[i].first;
        rec = entries[i].second;
        findKeyRef(engine, fb, 1, rec, key, 0);
        EXPECT_TRUE(engine.isamOk) << i;
        nextKey(engine, fb, 1, rec, key);
        if (i + 1 < entries.size()) {
            EXPECT_EQ(key, entries[i + 1].first);
            EXPECT_EQ(rec, entries[i + 1].second);
        }
    }
    // Absent record numbers of a present key, both ways.
    for (size_t i : {size_t{30}, size_t{62}, size_t{100}}) {
        // The indexes are even, so i | 1 is the second twin. For i = 30 record 100000 sorts after
        // the twins 31 and 32: going down gives 32, going up gives the next key with record 33.
        // With 31 entries to a page, entries 30 and 31 cannot share the first leaf.
        std::string key = entries[i].first;
        int32_t rec = 100000;
        findKeyRef(engine, fb, 1, rec, key, -1);
        EXPECT_EQ(rec, entries[i | 1].second);
        key = entries[i].first;
        rec = 100000;
        findKeyRef(engine, fb, 1, rec, key, 1);
        EXPECT_EQ(key, entries[(i | 1) + 1].first);
        EXPECT_EQ(rec, entries[(i | 1) + 1].second);
    }
    EXPECT_EQ(usedKeys(engine, fb, 1), static_cast<int32_t>(entries.size()));
}

TEST_F(Search, LongKeysAreCutTo30) {
    FileblockImage img(64, {KeyImage{30, false}});
    const std::string k30(30, 'K');
    img.page(1, 1, PageImage{0, {{4, 0, k30}}});
    img.key(1).rootPage = 1;
    img.key(1).allocatedCount = 1;
    img.key(1).entryCount = 1;
    open(img);
    int32_t rec = 0;
    // The key asked for is cut as well, so its 35 characters match the stored 30.
    findKey(engine, fb, 1, rec, k30 + "EXTRA");
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(rec, 4);
}

TEST_F(Search, SequentialAccessCanBeForbidden) {
    FileblockImage img(64, {KeyImage{4, false}});
    img.page(1, 1, PageImage{0, {{1, 0, "A"}, {2, 0, "B"}}});
    img.key(1).rootPage = 1;
    img.key(1).allocatedCount = 1;
    img.key(1).entryCount = 2;
    // With this off, nextKey fails until a search has set a position; EmptyIndex leaves it alone
    // and can call nextKey right after open.
    engine.sequentialAccessDefault = false;
    open(img);
    int32_t rec = 1;
    std::string key = "A";
    nextKey(engine, fb, 1, rec, key);  // not positioned since open
    EXPECT_EQ(engine.isamError, code::sequentialNotAllowed);
    // Finding A sets the position, so the same nextKey call now succeeds.
    searchKey(engine, fb, 1, rec, key);
    nextKey(engine, fb, 1, rec, key);
    EXPECT_EQ(key, "B");
}

}  // namespace
}  // namespace vellox::isam
