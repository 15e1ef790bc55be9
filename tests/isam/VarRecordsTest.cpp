// Variable-length records: section layout, chain order, reads and rewrites.
#include <gtest/gtest.h>

#include "isam/Check.h"
#include "isam/Fileblocks.h"
#include "isam/Records.h"
#include "isam/VarRecords.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::FileblockImage;

// A section's last six bytes are its used length at offset 506 and the next record number at 508.
// The head therefore holds up to 506 data bytes and a continuation 505, since its first byte is
// the marker 1.
constexpr int32_t R = 512;

// The engine works through fs, which counts its calls, while the tests read and patch mem
// directly, uncounted. The order of the members matters: fs is built on mem, and e on fs and
// clock.
struct Var : ::testing::Test {
    platform::MemoryFileSystem mem;
    platform::FaultInjectionFileSystem fs{mem};
    platform::FixedClock clock;
    Engine e{fs, clock};
    FileblockPtr fb = nullptr;

    void SetUp() override {
        ASSERT_EQ(initIsam(e, 0, minimumBuffersRequest, 0), 8);
        // Must succeed before any variable-length record is written; without the work buffer
        // putVariableRec ends in noWorkBuffer.
        ASSERT_TRUE(prepareVariableRecords(e, R));
        FileblockImage(R, {}).install(mem, "C:\\MSG");
        openFileblock(e, fb, "C:\\MSG");
        ASSERT_TRUE(e.isamOk);
    }
    void TearDown() override {
        if (fb) closeFileblock(e, fb);
    }
    // The i / 256 term shifts the pattern by one every 256 bytes. Without it the bytes would
    // repeat with that period, and a piece misplaced by 256 bytes would still compare equal.
    static std::vector<uint8_t> content(size_t n, uint8_t seed = 1) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + i / 256);
        return v;
    }
    // Adds a zeroed record: used length 0 and next 0, so the first putVariableRec on it finds no
    // old chain to free.
    int32_t headRecord() {
        int32_t n = 0;
        std::vector<uint8_t> empty(R, 0);
        addRec(e, fb, n, empty);
        EXPECT_TRUE(e.isamOk);
        return n;
    }
    // (used length, next) of every section from recNr, read from the file.
    std::vector<std::pair<int, int32_t>> chain(int32_t recNr) {
        auto d = *mem.readFile("C:\\MSG.DAT");
        std::vector<std::pair<int, int32_t>> out;
        // Next record 0 ends the chain. The limit of 200 sections ends the walk when a damaged
        // chain loops.
        for (int32_t n = recNr; n != 0 && out.size() < 200;) {
            const uint8_t* s = d.data() + static_cast<size_t>(n) * R;
            out.emplace_back(getU16(s + R - 6), getI32(s + R - 4));
            if (out.size() > 1) {
                EXPECT_EQ(s[0], 1) << "continuation marker of section " << n;
            }
            n = getI32(s + R - 4);
        }
        return out;
    }
    std::vector<uint8_t> read(int32_t recNr, uint16_t capacity = 65520) {
        std::vector<uint8_t> buffer(65520);
        // Goes in as the most bytes wanted and comes back as the bytes delivered, to which the
        // buffer is then cut.
        uint16_t length = capacity;
        getVariableRecPart(e, fb, recNr, buffer, length);
        EXPECT_TRUE(e.isamOk) << e.isamError;
        buffer.resize(length);
        return buffer;
    }
};

// Lengths on both sides of the section limits: 506 bytes just fill the head, 507 need a
// continuation for one byte, and 2000 split into 506 + 505 + 505 + 484. An empty record still has
// its head.
TEST_F(Var, SectionCountsFollowTheRecordLength) {
    struct Case {
        size_t bytes;
        std::vector<int> used;
    };
    const Case cases[] = {
        {0, {0}}, {506, {506}}, {507, {506, 1}}, {1011, {506, 505}}, {2000, {506, 505, 505, 484}},
    };
    for (const Case& c : cases) {
        const int32_t head = headRecord();
        const auto bytes = content(c.bytes, static_cast<uint8_t>(c.bytes));
        putVariableRec(e, fb, head, bytes);
        ASSERT_TRUE(e.isamOk) << c.bytes;
        auto sections = chain(head);
        std::vector<int> used;
        for (auto& s : sections) used.push_back(s.first);
        EXPECT_EQ(used, c.used) << c.bytes;
        EXPECT_EQ(read(head), bytes) << c.bytes;
    }
}

// A section stores the number of the one after it, which is known only once that one has been
// added, so the chain is built from its end.
TEST_F(Var, TheLastPieceIsWrittenFirst) {
    const int32_t head = headRecord();  // 1
    putVariableRec(e, fb, head, content(2000));
    ASSERT_TRUE(e.isamOk);
    auto sections = chain(head);
    ASSERT_EQ(sections.size(), 4u);
    // Appended in the order written: 484 bytes got record 2, then 3, then 4.
    EXPECT_EQ(sections[0].second, 4);
    EXPECT_EQ(sections[1].second, 3);
    EXPECT_EQ(sections[2].second, 2);
    EXPECT_EQ(sections[3], (std::pair<int, int32_t>{484, 0}));
}

TEST_F(Var, PartialReadReadsOnlyTheHead) {
    const int32_t head = headRecord();
    const auto bytes = content(2000);
    putVariableRec(e, fb, head, bytes);
    // The sections are counted as the reads that reach the files.
    e.useReadCache = false;
    const uint64_t before = fs.calls(platform::FsOp::read);
    // 100 bytes lie within the head's 506, so following the chain any further would show as a
    // second read.
    auto got = read(head, 100);
    EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    EXPECT_EQ(fs.calls(platform::FsOp::read) - before, 1u);
    got = read(head, 1000);  // head and one continuation
    EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));
}

TEST_F(Var, RewritingShortFreesTheOldChain) {
    const int32_t head = headRecord();
    putVariableRec(e, fb, head, content(2000));
    putVariableRec(e, fb, head, content(10, 7));
    ASSERT_TRUE(e.isamOk);
    EXPECT_EQ(chain(head), (std::vector<std::pair<int, int32_t>>{{10, 0}}));
    EXPECT_EQ(fb->subfiles[0].freeCount, 3);
    // Each freed section becomes the new first free one, so the last freed, 2, heads the list.
    EXPECT_EQ(fb->subfiles[0].firstFree, 2);  // freed in chain order 4, 3, 2
    // A longer rewrite takes the free sections back, newest free first.
    putVariableRec(e, fb, head, content(1200, 9));
    // 1200 bytes are 506 + 505 + 189. The last piece is written first and takes record 2, the
    // middle one takes 3, and the head points to 3. Record 4 stays free.
    EXPECT_EQ(chain(head)[0].second, 3);
    EXPECT_EQ(read(head), content(1200, 9));
    deleteVariableRec(e, fb, head);
    ASSERT_TRUE(e.isamOk);
    // The head and its two continuations join record 4, which was still free.
    EXPECT_EQ(fb->subfiles[0].freeCount, 4);
    closeFileblock(e, fb);
    EXPECT_EQ(checkFileblock(mem, "C:\\MSG"), std::vector<std::string>{});
}

TEST_F(Var, DamagedChainsGiveEngineErrors) {
    const int32_t head = headRecord();
    putVariableRec(e, fb, head, content(2000));
    // Closed before the file is patched, so that the engine reads the altered section after
    // reopening instead of using blocks it still holds.
    closeFileblock(e, fb);
    auto d = *mem.readFile("C:\\MSG.DAT");
    putI32(d.data() + 2 * R + R - 4, 3);  // the last section points back: a loop 4 3 2 3 ...
    mem.writeFile("C:\\MSG.DAT", d);
    openFileblock(e, fb, "C:\\MSG");
    std::vector<uint8_t> buffer(65520);
    uint16_t length = 65520;
    getVariableRec(e, fb, head, buffer, length);
    EXPECT_EQ(e.isamError, code::fileDefect);
    const auto before = *mem.readFile("C:\\MSG.DAT");
    deleteVariableRec(e, fb, head);
    EXPECT_EQ(e.isamError, code::fileDefect);
    auto after = *mem.readFile("C:\\MSG.DAT");
    // Byte 20 is the header's openForUpdate mark, which may change although the delete is refused;
    // every other byte must stay as it was.
    after[20] = before[20];
    EXPECT_EQ(after, before);  // nothing freed
    putU16(d.data() + 3 * R + R - 6, 600);  // a used length beyond its section
    // Ends the loop again, so that the used length of 600 in record 3, where a continuation holds
    // at most 505, is the only damage left.
    putI32(d.data() + 2 * R + R - 4, 0);
    closeFileblock(e, fb);
    mem.writeFile("C:\\MSG.DAT", d);
    openFileblock(e, fb, "C:\\MSG");
    getVariableRec(e, fb, head, buffer, length);
    EXPECT_EQ(e.isamError, code::fileDefect);
    EXPECT_EQ(length, 0);
}

TEST_F(Var, RecordsOutsideTheFileAreRefused) {
    const int32_t head = headRecord();
    putVariableRec(e, fb, head, content(1500));
    const auto before = *mem.readFile("C:\\MSG.DAT");
    deleteVariableRec(e, fb, 0);
    EXPECT_EQ(e.isamError, code::deleteRecordZero);
    deleteVariableRec(e, fb, 40);
    EXPECT_EQ(e.isamError, code::readError);
    EXPECT_EQ(*mem.readFile("C:\\MSG.DAT"), before);
    // putVariableRec writes its new chain before it reads the head: the
    // chain stays allocated when the head lies beyond the file.
    putVariableRec(e, fb, 40, content(600));
    EXPECT_EQ(e.isamError, code::readError);
    EXPECT_EQ(fb->subfiles[0].allocatedCount, 4);  // head, two sections, and the stray one
    putVariableRec(e, fb, 0, content(10));
    EXPECT_EQ(e.isamError, code::putRecordZero);
}

TEST_F(Var, NoWorkBufferOrTooLongARecord) {
    const int32_t head = headRecord();
    // One byte more than the 65520 that the other tests use as their largest buffer.
    putVariableRec(e, fb, head, std::vector<uint8_t>(65521));
    EXPECT_EQ(e.isamError, code::sectionTooLong);
    releaseVariableRecords(e);
    putVariableRec(e, fb, head, content(10));
    EXPECT_EQ(e.isamError, code::noWorkBuffer);
    // With no memory left to allocate, prepareVariableRecords returns false and sets the same
    // error as a write without the buffer.
    e.allocationBudget = 0;
    EXPECT_FALSE(prepareVariableRecords(e, R));
    EXPECT_EQ(e.isamError, code::noWorkBuffer);
}

}  // namespace
}  // namespace vellox::isam
