// Key insertion and deletion on small trees built byte by byte; the pages
// are read back from the files after close, independently of the engine.
#include <gtest/gtest.h>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::EngineFixture;
using test::FileblockImage;
using test::ItemImage;
using test::KeyImage;
using test::PageImage;

constexpr int KL = 4;  // key length of the trees below; items of 13 bytes
// With a single key the index record is just this one slot, 6 + 62 * 13 = 812 bytes, so page n
// starts at byte n * 812 and the header occupies the start of slot 0.
constexpr size_t pageLength = 6 + 62 * (KL + 9);

// Zero padding makes string order agree with number order: key(7) is "0007" and sorts before
// key(10), "0010". This holds up to 9999.
std::string key(int i) { return test::numberedKey(i); }

// A leaf of keys first, first + step, ... (count of them).
PageImage leaf(int first, int count, int step = 1) {
    PageImage p;
    // The record number equals the number in the key, which is what add and remove pass as well.
    // Child page 0 marks the item as a leaf item.
    for (int i = 0; i < count; ++i) p.items.push_back({first + i * step, 0, key(first + i * step)});
    return p;
}

// Fixture for one index without duplicates. A test writes its pages and calls setRoot first, then
// open, then changes keys, then close. page and header look at the bytes that close has read back,
// so they are of use only after it.
struct Tree : EngineFixture {
    FileblockImage img{64, {KeyImage{KL, false}}};
    FileblockPtr fb = nullptr;

    void open() {
        // install rewrites the index headers from the KeyImage, so values given to setRoot reach
        // the file without a separate writeIndexHeaders.
        img.install(fs, "C:\\FB");
        openFileblock(engine, fb, "C:\\FB");
        ASSERT_TRUE(engine.isamOk) << engine.isamError;
    }
    void close() {
        closeFileblock(engine, fb);
        ASSERT_TRUE(engine.isamOk) << engine.isamError;
        // An empty list means that the check found nothing to report. Tests on deliberately
        // damaged files call closeFileblock themselves, because this expectation would fail there.
        EXPECT_EQ(checkFileblock(fs, "C:\\FB"), std::vector<std::string>{});
        ix = *fs.readFile("C:\\FB.IX");
    }
    // Slot offset 0 and a record length of one page fit only a Fileblock with a single key. Before
    // close the vector is empty and this would read out of bounds.
    PageImage page(int32_t n) { return test::readPage(ix, 0, pageLength, KL, n); }
    int32_t header(int offset) { return getI32(ix.data() + offset); }  // 0 firstFree 4 freeCount 8 allocated 16 root 22 entries
    // Adds i as key and as record number. With the default of 0 the call has to succeed; the
    // message names i, which helps when several calls follow each other.
    void add(int i, int16_t expect = 0) {
        addKey(engine, fb, 1, i, key(i));
        EXPECT_EQ(engine.isamError, expect) << i;
    }
    void remove(int i, int16_t expect = 0) {
        deleteKey(engine, fb, 1, i, key(i));
        EXPECT_EQ(engine.isamError, expect) << i;
    }
    // entries counts the items of inner pages too: a full leaf, one separator and a leaf of 31
    // give 62 + 1 + 31 = 94. Call it before open, since it changes only the image.
    void setRoot(int32_t root, int32_t allocated, int32_t entries) {
        img.key(1).rootPage = root;
        img.key(1).allocatedCount = allocated;
        img.key(1).entryCount = entries;
    }
    std::vector<uint8_t> ix;
};

TEST_F(Tree, FirstKeyInAnEmptyIndexMakesTheRoot) {
    open();
    add(7);
    close();
    EXPECT_EQ(header(16), 1);
    EXPECT_EQ(header(8), 1);
    EXPECT_EQ(header(22), 1);
    PageImage root = page(1);
    EXPECT_EQ(root.leftmostChild, 0);
    ASSERT_EQ(root.items.size(), 1u);
    EXPECT_EQ(root.items[0].key, key(7));
    EXPECT_EQ(root.items[0].recordNumber, 7);
}

// The parameter is the number of existing items that stay in front of the inserted key, from 0
// (before all) to 62 (after all).
class RootSplit : public Tree, public ::testing::WithParamInterface<int> {};

TEST_P(RootSplit, The63rdKeySplitsTheRootInto31And1And31) {
    img.page(1, 1, leaf(2, 62, 2));  // 2, 4, ..., 124
    setRoot(1, 1, 62);
    open();
    // The existing keys are even, so an odd one falls between two of them. For 31 it is 63,
    // between 62 and 64; for 0 it is 1 and for 62 it is 125.
    const int inserted = 2 * GetParam() + 1;  // placed after item GetParam()
    add(inserted);
    close();
    std::vector<int> all;
    for (int i = 1; i <= 62; ++i) all.push_back(2 * i);
    all.push_back(inserted);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(header(16), 3);  // the new right page is 2, the new root 3
    PageImage root = page(3);
    ASSERT_EQ(root.items.size(), 1u);
    // Of the 63 keys in order, index 31 is the middle one and moves up. With parameter 31 this is
    // the inserted key itself; with 30 it ends the left page, with 32 it begins the right one.
    EXPECT_EQ(root.items[0].key, key(all[31]));
    EXPECT_EQ(root.leftmostChild, 1);
    EXPECT_EQ(root.items[0].childPage, 2);
    PageImage left = page(1), right = page(2);
    ASSERT_EQ(left.items.size(), 31u);
    ASSERT_EQ(right.items.size(), 31u);
    EXPECT_EQ(left.items.front().key, key(all[0]));
    EXPECT_EQ(left.items.back().key, key(all[30]));
    EXPECT_EQ(right.items.front().key, key(all[32]));
    EXPECT_EQ(right.items.back().key, key(all[62]));
}
// 30 to 33 surround the middle, where the new key changes from the left page to the separator and
// then to the right page. 0 and 62 are the two ends.
INSTANTIATE_TEST_SUITE_P(Positions, RootSplit, ::testing::Values(0, 1, 11, 30, 31, 32, 33, 50, 62));

TEST_F(Tree, FullLeafMovesItemsIntoItsRightSiblingOf31) {
    img.page(1, 1, PageImage{2, {{500, 3, key(500)}}});
    img.page(1, 2, leaf(0, 62, 2));      // full, keys 0..122
    img.page(1, 3, leaf(600, 31));       // 31 items
    setRoot(1, 3, 62 + 1 + 31);
    open();
    add(61);
    close();
    PageImage root = page(1), a = page(2), b = page(3);
    ASSERT_EQ(root.items.size(), 1u);  // the parent keeps its item count
    EXPECT_EQ(a.items.size(), 47u);
    EXPECT_EQ(b.items.size(), 47u);
    // T = 95 items in order: a's 63, the old separator 500, b's 31; L = 47.
    std::vector<int> all;
    for (int i = 0; i < 62; ++i) all.push_back(2 * i);
    all.push_back(61);
    std::sort(all.begin(), all.end());
    // 500 may be appended after the sort because it is larger than every key of the left leaf and
    // smaller than 600, so the list stays in order.
    all.push_back(500);
    for (int i = 600; i < 631; ++i) all.push_back(i);
    EXPECT_EQ(a.items.back().key, key(all[46]));
    EXPECT_EQ(root.items[0].key, key(all[47]));
    EXPECT_EQ(b.items.front().key, key(all[48]));
    // 500 has index 63 in the whole list. 47 items stay left and one becomes the separator, so it
    // lands at 63 - 48 = 15.
    EXPECT_EQ(b.items[15].key, key(500));
    EXPECT_EQ(header(8), 3);  // no page allocated
}

TEST_F(Tree, FullRightmostLeafMovesItemsIntoItsLeftSiblingOf40) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}}});
    img.page(1, 2, leaf(0, 40));       // 40 items
    img.page(1, 3, leaf(200, 62));     // full
    setRoot(1, 3, 40 + 1 + 62);
    open();
    // The full page is the last child and has no right sibling, so items move left. In order there
    // are 0 to 39, then 100, then 200 to 261 and 300; index 51 is 210, the new separator.
    add(300);
    close();
    PageImage root = page(1), s = page(2), c = page(3);
    EXPECT_EQ(s.items.size(), 51u);  // T = 104: the sibling gets 51
    EXPECT_EQ(c.items.size(), 52u);  // the full page keeps the larger half
    EXPECT_EQ(s.items[40].key, key(100));  // the old separator came down
    EXPECT_EQ(root.items[0].key, key(210));
    EXPECT_EQ(c.items.front().key, key(211));
    EXPECT_EQ(c.items.back().key, key(300));
}

TEST_F(Tree, FullChosenSiblingForcesASplitEvenWhenTheOtherHasRoom) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}, {300, 4, key(300)}}});
    img.page(1, 2, leaf(0, 31));
    img.page(1, 3, leaf(200, 62, 1));
    img.page(1, 4, leaf(400, 62));
    setRoot(1, 4, 31 + 62 + 62 + 2);
    open();
    // 262 belongs in page 3, whose right sibling, page 4, is full as well. The 63 keys 200 to 262
    // are split around index 31, which is 231.
    add(262);
    close();
    PageImage root = page(1);
    ASSERT_EQ(root.items.size(), 3u);
    EXPECT_EQ(page(2).items.size(), 31u);  // the left sibling with room was not used
    EXPECT_EQ(page(3).items.size(), 31u);
    EXPECT_EQ(page(5).items.size(), 31u);  // the new right half
    EXPECT_EQ(root.items[1].key, key(231));
    EXPECT_EQ(root.items[1].childPage, 5);
    // The new page is entered between the old neighbours: 100 leads to page 3, 231 to page 5 and
    // 300 still to page 4.
    EXPECT_EQ(root.items[2].childPage, 4);
    EXPECT_EQ(header(8), 5);
}

TEST_F(Tree, ExistingEntriesAndKeyLengths) {
    // Key 1 is 20 long and refuses duplicates, key 2 is 30 long and allows them, so the same calls
    // can be compared under both rules.
    FileblockImage two(64, {KeyImage{20, false}, KeyImage{30, true}});
    two.install(fs, "C:\\TWO");
    openFileblock(engine, fb, "C:\\TWO");
    addKey(engine, fb, 1, 5, "SMITH");
    EXPECT_TRUE(engine.isamOk);
    addKey(engine, fb, 1, 9, "SMITH");  // without duplicates the record number does not count
    EXPECT_EQ(engine.isamError, code::duplicateKey);
    addKey(engine, fb, 2, 5, "SMITH");
    addKey(engine, fb, 2, 9, "SMITH");
    EXPECT_TRUE(engine.isamOk);
    addKey(engine, fb, 2, 9, "SMITH");
    EXPECT_EQ(engine.isamError, code::duplicateKey);
    addKey(engine, fb, 2, 1, std::string(31, 'L'));  // cut to 30 and accepted
    EXPECT_TRUE(engine.isamOk);
    // 25 characters are more than key 1's length of 20 and are refused, not shortened to fit.
    addKey(engine, fb, 1, 1, std::string(25, 'L'));
    EXPECT_EQ(engine.isamError, code::keyTooLong);
    addKey(engine, fb, 3, 1, "X");
    EXPECT_EQ(engine.isamError, code::invalidKeyNumber);
    // Refused insertions must not be counted: key 1 holds one SMITH, key 2 holds SMITH twice and
    // the long key.
    EXPECT_EQ(usedKeys(engine, fb, 1), 1);
    EXPECT_EQ(usedKeys(engine, fb, 2), 3);
    int32_t rec = 0;
    findKey(engine, fb, 2, rec, std::string(30, 'L'));
    EXPECT_EQ(rec, 1);

    // Deletion: (SMITH, 7) is not there; (SMITH, 9) goes and (SMITH, 5) stays.
    deleteKey(engine, fb, 2, 7, "SMITH");
    EXPECT_EQ(engine.isamError, code::keyToDeleteNotFound);
    deleteKey(engine, fb, 2, 9, "SMITH");
    EXPECT_TRUE(engine.isamOk);
    findKey(engine, fb, 2, rec, "SMITH");
    EXPECT_EQ(rec, 5);
    deleteKey(engine, fb, 1, 1234, "SMITH");  // any record number without duplicates
    EXPECT_TRUE(engine.isamOk);
    findKey(engine, fb, 1, rec, "SMITH");
    EXPECT_EQ(engine.isamError, code::noMatchingKey);
    closeFileblock(engine, fb);
    // The fixture's close checks C:\\FB, which this test does not install, so the check is made
    // here on the Fileblock in use.
    EXPECT_EQ(checkFileblock(fs, "C:\\TWO"), std::vector<std::string>{});
}

TEST_F(Tree, DeletingTheOnlyEntryReleasesTheRoot) {
    img.page(1, 1, leaf(4, 1));
    setRoot(1, 1, 1);
    open();
    remove(4);
    remove(4, code::keyToDeleteNotFound);
    close();
    EXPECT_EQ(header(16), 0);
    EXPECT_EQ(header(22), 0);
    EXPECT_EQ(header(0), 1);  // the old root heads the free-page list
    EXPECT_EQ(header(4), 1);
    // A free page holds the link to the next one in its first four bytes. Page 1 is the only free
    // page, so its link is -1, the end of the list.
    EXPECT_EQ(getI32(ix.data() + pageLength), -1);
}

TEST_F(Tree, UnderflowBorrowsFromTheRightSibling) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}}});
    img.page(1, 2, leaf(0, 31));
    img.page(1, 3, leaf(200, 40));
    setRoot(1, 3, 72);
    open();
    // Page 2 drops to 30 items, below the minimum of 31. With the separator and the sibling's 40
    // there are 71: 100 and 200 to 203 come over, 204 goes up and 35 remain on each side.
    remove(10);
    close();
    PageImage root = page(1), a = page(2), b = page(3);
    EXPECT_EQ(a.items.size(), 35u);  // k = 5
    EXPECT_EQ(b.items.size(), 35u);
    EXPECT_EQ(a.items[30].key, key(100));  // the separator came down
    EXPECT_EQ(a.items.back().key, key(203));
    EXPECT_EQ(root.items[0].key, key(204));
    EXPECT_EQ(b.items.front().key, key(205));
}

TEST_F(Tree, UnderflowBorrowsFromTheLeftSiblingOfTheRightmostChild) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}}});
    img.page(1, 2, leaf(0, 40));
    img.page(1, 3, leaf(200, 31));
    setRoot(1, 3, 72);
    open();
    // The mirrored case: 36 to 39 and the old separator 100 move in front of the 30 items left in
    // page 3, and 35 goes up.
    remove(210);
    close();
    PageImage root = page(1), b = page(2), a = page(3);
    EXPECT_EQ(b.items.size(), 35u);
    EXPECT_EQ(a.items.size(), 35u);
    EXPECT_EQ(root.items[0].key, key(35));
    EXPECT_EQ(a.items[4].key, key(100));
    EXPECT_EQ(a.items.front().key, key(36));
}

TEST_F(Tree, UnderflowMergesWithASiblingOf31AndFreesItsPage) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}, {300, 4, key(300)}}});
    img.page(1, 2, leaf(0, 31));
    img.page(1, 3, leaf(200, 31));
    img.page(1, 4, leaf(400, 31));
    setRoot(1, 4, 95);
    open();
    // 30 remaining items, the separator 100 and the sibling's 31 make 62, exactly a full page. The
    // root may go down to a single item.
    remove(0);
    close();
    PageImage root = page(1), a = page(2);
    ASSERT_EQ(root.items.size(), 1u);
    EXPECT_EQ(root.items[0].key, key(300));
    EXPECT_EQ(root.items[0].childPage, 4);
    EXPECT_EQ(a.items.size(), 62u);
    EXPECT_EQ(header(0), 3);  // the sibling's page is on the free-page list
    EXPECT_EQ(header(4), 1);
}

TEST_F(Tree, MergeOfTheLastTwoChildrenCollapsesTheRoot) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}}});
    img.page(1, 2, leaf(0, 31));
    img.page(1, 3, leaf(200, 31));
    setRoot(1, 3, 63);
    open();
    // Page 3 is left with 30 items and goes into its left sibling, page 2. The root loses its only
    // separator, so its page is freed too.
    remove(205);
    close();
    EXPECT_EQ(header(16), 2);  // the merged page is the new root
    EXPECT_EQ(page(2).items.size(), 62u);
    EXPECT_EQ(header(0), 1);  // freed: 3 first, then the old root 1 on top
    EXPECT_EQ(getI32(ix.data() + pageLength), 3);
    EXPECT_EQ(header(4), 2);
}

TEST_F(Tree, InnerEntryIsReplacedByItsPredecessor) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}}});
    img.page(1, 2, leaf(0, 40));
    img.page(1, 3, leaf(200, 40));
    setRoot(1, 3, 81);
    open();
    remove(100);
    int32_t rec = 0;
    std::string k = key(39);
    // The assignment yields rec itself, so the call gets a reference to rec already holding 39.
    // From key 39, now in the root, the next step must lead down into page 3.
    findKeyRef(engine, fb, 1, rec = 39, k, 0);
    nextKey(engine, fb, 1, rec, k);
    EXPECT_EQ(k, key(200));
    close();
    EXPECT_EQ(page(1).items[0].key, key(39));
    // Only key and record number are replaced; the child link stays, or page 3 would be lost.
    EXPECT_EQ(page(1).items[0].childPage, 3);
    EXPECT_EQ(page(2).items.size(), 39u);
}

TEST_F(Tree, NextKeyAfterDeletingTheCurrentEntryContinues) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}}});
    img.page(1, 2, leaf(0, 40));
    img.page(1, 3, leaf(200, 40));
    setRoot(1, 3, 81);
    open();
    int32_t rec = 0;
    std::string k = key(0);
    searchKey(engine, fb, 1, rec, k);
    int seen = 0;
    while (engine.isamOk) {
        ++seen;
        const int32_t r = rec;
        deleteKey(engine, fb, 1, r, k);
        // Checked before nextKey sets the engine's result again; otherwise a failed deletion could
        // go unnoticed.
        ASSERT_TRUE(engine.isamOk) << seen;
        nextKey(engine, fb, 1, rec, k);
    }
    EXPECT_EQ(engine.isamError, code::noLargerKey);
    // 40 + 1 + 40 entries, each met exactly once although pages are merged and the root collapses
    // on the way.
    EXPECT_EQ(seen, 81);
    EXPECT_EQ(usedKeys(engine, fb, 1), 0);
    close();
    EXPECT_EQ(header(16), 0);
    EXPECT_EQ(header(4), 3);
}

TEST_F(Tree, DamagedPageMetDuringAChangeLeavesTheFilesAsTheyWere) {
    img.page(1, 1, PageImage{2, {{100, 3, key(100)}}});
    img.page(1, 2, leaf(0, 40));
    PageImage bad = leaf(200, 40);
    // 70 is above the 62 items a page can hold. Keys from 200 on lead to this page, while smaller
    // ones such as 5 are still found in the sound page 2.
    bad.itemCountOverride = 70;
    img.page(1, 3, bad);
    setRoot(1, 3, 81);
    open();
    // Taken after the open, so the comparison covers just the refused calls and the close.
    const auto before = *fs.readFile("C:\\FB.IX");
    add(250, code::fileDefect);
    remove(250, code::fileDefect);
    add(5, code::duplicateKey);
    closeFileblock(engine, fb);
    EXPECT_EQ(*fs.readFile("C:\\FB.IX"), before);
}

TEST_F(Tree, DamagedFreePageListGives10170) {
    // The root has to be full: only the split caused by the 63rd key asks for a new page and so
    // reads the free list.
    img.page(1, 1, leaf(0, 62));
    setRoot(1, 1, 62);
    img.key(1).firstFree = 7;  // beyond allocatedCount
    img.key(1).freeCount = 1;
    open();
    add(100, code::freeListCorrupt);
    closeFileblock(engine, fb);
}

}  // namespace
}  // namespace vellox::isam
