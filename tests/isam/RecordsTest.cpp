// Data records and the free list of the data file.
#include <gtest/gtest.h>

#include "isam/Fileblocks.h"
#include "isam/Records.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::FileblockImage;
using test::KeyImage;

// The engine works through fs, which can plant faults, while the checks read mem directly and so
// see the stored bytes themselves. The order of the members matters: fs is built from mem, and e
// from fs and clock.
struct Records : ::testing::Test {
    platform::MemoryFileSystem mem;
    platform::FaultInjectionFileSystem fs{mem};
    platform::FixedClock clock;
    Engine e{fs, clock};
    FileblockPtr fb = nullptr;
    static constexpr int32_t R = 32;

    void SetUp() override {
        ASSERT_EQ(initIsam(e, 0, minimumBuffersRequest, 0), 8);
        FileblockImage(R, {KeyImage{}}).install(mem, "C:\\FB");
        openFileblock(e, fb, "C:\\FB");
        ASSERT_TRUE(e.isamOk);
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that failed before the open, when fb is still null.
        if (fb) closeFileblock(e, fb);
    }
    std::vector<uint8_t> rec(uint8_t fill) { return std::vector<uint8_t>(R, fill); }
    int32_t add(uint8_t fill) {
        int32_t n = 0;
        addRec(e, fb, n, rec(fill));
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
        // returns void.
        EXPECT_TRUE(e.isamOk) << e.isamError;
        return n;
    }
    std::vector<uint8_t> dat() { return *mem.readFile("C:\\FB.DAT"); }
};

TEST_F(Records, FirstRecordIsOneAtOffsetRecordLength) {
    EXPECT_EQ(dat()[20], 0);
    EXPECT_EQ(add(0xAB), 1);
    auto d = dat();
    // Record n starts at n * R and slot 0 holds the header, so one record of 32 bytes makes a file
    // of 64.
    ASSERT_EQ(d.size(), 2u * R);
    EXPECT_EQ(d[R], 0xAB);
    EXPECT_EQ(d[20], 1);  // openForUpdate written at the first change
    EXPECT_EQ(getI32(d.data() + 8), 0);  // the header's counts only at close
    closeFileblock(e, fb);
    d = dat();
    EXPECT_EQ(d[20], 0);
    EXPECT_EQ(getI32(d.data() + 8), 1);
}

TEST_F(Records, DeletedRecordsAreReusedLastFirst) {
    for (int i = 1; i <= 10; ++i) add(static_cast<uint8_t>(i));
    deleteRec(e, fb, 7);
    ASSERT_TRUE(e.isamOk);
    auto d = dat();
    EXPECT_EQ(getI32(d.data() + 7 * R), -1);  // the old list head
    EXPECT_EQ(d[7 * R + 4], 7);                // the rest keeps its content
    EXPECT_EQ(add(0x70), 7);
    // The list now runs 9, 5, 3, and the next three adds take the records in that order. The
    // fourth finds the list empty and extends the ten records to 11.
    for (int32_t n : {3, 5, 9}) deleteRec(e, fb, n);
    d = dat();
    EXPECT_EQ(getI32(d.data() + 9 * R), 5);
    EXPECT_EQ(getI32(d.data() + 5 * R), 3);
    EXPECT_EQ(fb->subfiles[0].freeCount, 3);
    EXPECT_EQ(add(0x90), 9);
    EXPECT_EQ(add(0x50), 5);
    EXPECT_EQ(add(0x30), 3);
    EXPECT_EQ(add(0xB0), 11);
    std::vector<uint8_t> back(R);
    getRec(e, fb, 5, back);
    EXPECT_EQ(back, rec(0x50));
}

TEST_F(Records, RecordZeroIsRefused) {
    add(1);
    const auto before = dat();
    // Slot 0 is the header, so a write or delete there would destroy the counts and the list head.
    putRec(e, fb, 0, rec(9));
    EXPECT_EQ(e.isamError, code::putRecordZero);
    deleteRec(e, fb, 0);
    EXPECT_EQ(e.isamError, code::deleteRecordZero);
    EXPECT_EQ(dat(), before);
}

TEST_F(Records, PutRecWritesInPlaceWithoutOpenForUpdate) {
    closeFileblock(e, fb);
    // The two records come with the image, since adding them here would set the openForUpdate byte
    // that must stay 0.
    FileblockImage img(R, {KeyImage{}});
    img.dataHeader(-1, 0, 2, 1, 0);
    img.install(mem, "C:\\FB");
    openFileblock(e, fb, "C:\\FB");
    putRec(e, fb, 2, rec(0x22));
    ASSERT_TRUE(e.isamOk);
    auto d = dat();
    EXPECT_EQ(d[20], 0);
    EXPECT_EQ(d[2 * R + 31], 0x22);
    std::vector<uint8_t> back(R);
    getRec(e, fb, 3, back);  // allocatedCount + 1: beyond the end
    EXPECT_EQ(e.isamError, code::readError);
}

TEST_F(Records, FailedRecordWriteLeavesTheListAsItWas) {
    for (int i = 1; i <= 3; ++i) add(1);
    deleteRec(e, fb, 2);
    // Record 2 is the one free record, so the add tries to reuse it. The failed write must not
    // take it off the list: the next add gets 2 again.
    fs.addFault({platform::FsOp::write, "FB.DAT", 0, 1, platform::dos::driveNotReady});
    int32_t n = 0;
    addRec(e, fb, n, rec(5));
    EXPECT_EQ(e.isamError, code::driveNotReady);
    EXPECT_EQ(fb->subfiles[0].firstFree, 2);
    EXPECT_EQ(fb->subfiles[0].freeCount, 1);
    EXPECT_EQ(add(6), 2);
    fs.addFault({platform::FsOp::write, "FB.DAT", 0, 1, 0, 0});  // a full disk: the appended record is short
    addRec(e, fb, n, rec(7));
    EXPECT_EQ(e.isamError, code::writeError);
    // The list was empty, so this add went to the end of the file. The count stays at 3 and the
    // next add gets slot 4.
    EXPECT_EQ(fb->subfiles[0].allocatedCount, 3);
    EXPECT_EQ(add(8), 4);
}

TEST_F(Records, DamagedFreeListGives10170AndHandsOutNothing) {
    closeFileblock(e, fb);
    struct Case {
        int32_t first, count, link;
    };
    // With four records allocated, the cases are in turn: a link to itself, a link to 9 past the
    // end, a head past the end, a count of 5 above the allocated 4, and a count of 1 although the
    // link goes on to 3.
    for (Case c : {Case{2, 2, 2}, Case{2, 1, 9}, Case{9, 1, -1}, Case{2, 5, -1}, Case{2, 1, 3}}) {
        FileblockImage img(R, {KeyImage{}});
        img.dataHeader(c.first, c.count, 4, 1, 0);
        img.dataLink(2, c.link);
        img.dataLink(3, -1);
        img.install(mem, "C:\\FB");
        openFileblock(e, fb, "C:\\FB");
        ASSERT_TRUE(e.isamOk);
        const auto before = dat();
        int32_t n = 0;
        addRec(e, fb, n, rec(1));
        EXPECT_EQ(e.isamError, code::freeListCorrupt) << c.first << " " << c.count << " " << c.link;
        auto after = dat();
        after[20] = before[20];  // openForUpdate was set
        EXPECT_EQ(after, before);
        deleteRec(e, fb, 12);  // a slot outside the file is not put on the list
        EXPECT_EQ(e.isamError, code::freeListCorrupt);
        closeFileblock(e, fb);
    }
}

}  // namespace
}  // namespace vellox::isam
