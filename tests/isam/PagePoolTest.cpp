// The page-buffer pool: replacement order, write-back, packing, release.
#include <gtest/gtest.h>

#include "isam/Fileblocks.h"
#include "isam/Pages.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::EngineFixture;
using test::FileblockImage;
using test::KeyImage;
using test::PageImage;

// Each test calls the page functions directly on a Fileblock held in the memory file system, then
// checks the buffer ring, the engine's transfer counters or the bytes of the index file. SetUp
// installs the image and opens it as fb, and TearDown closes it. The image stays a member so that
// a test can close fb, change the image, install it again and reopen, and can ask it for page
// offsets.
struct Pool : EngineFixture {
    FileblockPtr fb = nullptr;
    FileblockImage img{64, {KeyImage{10, false}, KeyImage{4, false}}};
    void SetUp() override {
        EngineFixture::SetUp();
        // Twelve leaf pages of key 1 with one item each (no tree: the pool
        // does not care), page n holding key "Pn".
        for (int n = 1; n <= 12; ++n) img.page(1, n, PageImage{0, {{n, 0, "P" + std::to_string(n)}}});
        img.key(1).allocatedCount = 12;
        img.install(fs, "C:\\FB");
        openFileblock(engine, fb, "C:\\FB");
        ASSERT_TRUE(engine.isamOk);
    }
    void TearDown() override {
        if (fb) closeFileblock(engine, fb);
    }
    // Reads the file past the pool, so a changed page shows its old bytes until it is written
    // back.
    std::vector<uint8_t> onDisk(int n, size_t bytes) {
        auto ix = *fs.readFile("C:\\FB.IX");
        const size_t at = img.pageOffset(1, n);
        return std::vector<uint8_t>(ix.begin() + static_cast<long>(at), ix.begin() + static_cast<long>(at + bytes));
    }
    // Walks the ring instead of fetching, so that asking does not alter the order of use. Looks
    // for pages of key 1 only.
    bool buffered(int n) {
        PageBufferNode* node = engine.ringHead;
        for (int i = 0; i < engine.pageBufferCount; ++i, node = node->next)
            if (node->owner == fb && node->keyNumber == 1 && node->pageNumber == n) return true;
        return false;
    }
};

TEST_F(Pool, TheLeastRecentlyUsedBufferIsReplacedAndWrittenFirstWhenDirty) {
    for (int n = 1; n <= 8; ++n) ASSERT_NE(fetchPage(engine, fb, n, 1), nullptr);
    EXPECT_EQ(engine.stats.pageReads, 8u);
    PageBufferNode* p1 = fetchPage(engine, fb, 1, 1);  // buffered: no read, now most recent
    EXPECT_EQ(engine.stats.pageReads, 8u);
    PageBufferNode* p2 = fetchPage(engine, fb, 2, 1);
    p2->page->items[1].recordNumber = 222;
    markDirty(p2);
    ASSERT_EQ(p1->page->items[1].key[0], 2);
    // Order of use, least recent first: 3 4 5 6 7 8 1 2. Page 9 replaces 3.
    ASSERT_NE(fetchPage(engine, fb, 9, 1), nullptr);
    EXPECT_FALSE(buffered(3));
    // These replace 4, 5, 6, 7, 8 and 1 in turn, all clean, so no write is due yet.
    for (int n : {10, 11, 12, 3, 4, 5}) ASSERT_NE(fetchPage(engine, fb, n, 1), nullptr);
    // Now 2 9 10 11 12 3 4 5: the dirty page 2 is the next to go, and is
    // written before its buffer is reused.
    EXPECT_TRUE(buffered(2));
    EXPECT_EQ(engine.stats.pageWrites, 0u);
    // A stored page starts with a 2-byte item count and the 4-byte leftmost child, so offset 6 is
    // the record number of item 1.
    EXPECT_EQ(getI32(onDisk(2, 10).data() + 6), 2);
    ASSERT_NE(fetchPage(engine, fb, 6, 1), nullptr);
    EXPECT_FALSE(buffered(2));
    EXPECT_TRUE(buffered(9));
    EXPECT_EQ(engine.stats.pageWrites, 1u);
    EXPECT_EQ(getI32(onDisk(2, 10).data() + 6), 222);
}

TEST_F(Pool, OnlyThePackedItemsAreWritten) {
    // Key 2 (length 4): a page of 31 items is written as 31 * 13 + 6 bytes.
    img.page(2, 1, PageImage{});
    // Closed before the files are replaced, so that the reopen reads the new header with its one
    // page of key 2.
    closeFileblock(engine, fb);
    img.key(2).allocatedCount = 1;
    img.install(fs, "C:\\FB");
    openFileblock(engine, fb, "C:\\FB");
    PageBufferNode* node = fetchPage(engine, fb, 1, 2);
    ASSERT_NE(node, nullptr);
    for (int i = 1; i <= 31; ++i) {
        node->page->items[i].recordNumber = i;
        node->page->items[i].childPage = 0;
        node->page->items[i].key[0] = 4;
        for (int c = 1; c <= 4; ++c) node->page->items[i].key[c] = static_cast<uint8_t>('a' + i % 26);
    }
    node->page->itemCount = 31;
    markDirty(node);
    ASSERT_TRUE(flushPages(engine, fb, false));
    auto ix = *fs.readFile("C:\\FB.IX");
    const size_t at = img.pageOffset(2, 1);
    EXPECT_EQ(getU16(ix.data() + at), 31);
    // Items take 4 + 4 + 1 + 4 = 13 bytes, so item 31 begins at 6 + 30 * 13 = 396.
    EXPECT_EQ(getI32(ix.data() + at + 6 + 30 * 13), 31);
    EXPECT_EQ(ix[at + 31 * 13 + 6 - 1], 'a' + 31 % 26);
    // Bytes 409 to 811, the room for items 32 to 62, must still hold the image's filler.
    for (size_t i = at + 31 * 13 + 6; i < at + 6 + 62 * 13; ++i) ASSERT_EQ(ix[i], 0xEE) << i - at;
}

TEST_F(Pool, FlushWithReleaseFreesTheBuffersAtTheLeastRecentlyUsedEnd) {
    for (int n = 1; n <= 5; ++n) fetchPage(engine, fb, n, 1);
    ASSERT_TRUE(flushFileblock(engine, fb, true));
    PageBufferNode* node = engine.ringHead;
    for (int i = 0; i < engine.pageBufferCount; ++i, node = node->next) EXPECT_EQ(node->owner, nullptr);
    // Owned buffers of another Fileblock stay behind the free ones.
    FileblockImage other(64, {KeyImage{10, false}});
    other.page(1, 1, PageImage{0, {{1, 0, "X"}}});
    other.key(1).allocatedCount = 1;
    other.install(fs, "C:\\OTHER");
    FileblockPtr fb2 = nullptr;
    openFileblock(engine, fb2, "C:\\OTHER");
    fetchPage(engine, fb2, 1, 1);
    // Fetched after fb2's page, these two make it the third most recent. Releasing them must move
    // them to the front of the ring, which leaves fb2's page last; freed in place, they would
    // still follow it.
    fetchPage(engine, fb, 1, 1);
    fetchPage(engine, fb, 2, 1);
    ASSERT_TRUE(flushFileblock(engine, fb, true));
    node = engine.ringHead;
    for (int i = 0; i < engine.pageBufferCount - 1; ++i, node = node->next) EXPECT_EQ(node->owner, nullptr) << i;
    EXPECT_EQ(node->owner, fb2);  // the most recently used end
    closeFileblock(engine, fb2);
}

TEST_F(Pool, AReleasedPageIsTheNextNewPage) {
    PageBufferNode* node = fetchPage(engine, fb, 5, 1);
    ASSERT_TRUE(releasePage(engine, node));
    EXPECT_EQ(fb->subfiles[1].firstFree, 5);
    EXPECT_EQ(fb->subfiles[1].freeCount, 1);
    EXPECT_FALSE(buffered(5));
    int32_t n = 0;
    PageBufferNode* fresh = newPage(engine, fb, 1, n);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(n, 5);
    // Page 5 was the only free page, so taking it empties the list, which -1 marks.
    EXPECT_EQ(fb->subfiles[1].firstFree, -1);
    fresh = newPage(engine, fb, 1, n);
    EXPECT_EQ(n, 13);  // appended: the index file grows by one zero record
    EXPECT_EQ(fb->indexRecordCount, 13);
    fresh->page->itemCount = 0;
    fresh->page->leftmostChild = 0;
    // Page 14 would begin where page 13 ends, so the file already covers the new page without a
    // flush.
    EXPECT_GE(fs.readFile("C:\\FB.IX")->size(), img.pageOffset(1, 14));
}

TEST_F(Pool, AFailedReadLeavesTheBufferFree) {
    closeFileblock(engine, fb);
    img.key(1).allocatedCount = 20;  // pages 13 to 20 are not in the file
    img.install(fs, "C:\\FB");
    openFileblock(engine, fb, "C:\\FB");
    ASSERT_TRUE(engine.isamOk);
    EXPECT_EQ(fetchPage(engine, fb, 15, 1), nullptr);
    EXPECT_EQ(engine.isamError, code::readError);
    // A buffer still labelled as page 15 would let a later fetch take it for the page without
    // reading.
    EXPECT_FALSE(buffered(15));
}

}  // namespace
}  // namespace vellox::isam
