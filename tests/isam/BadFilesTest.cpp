// Damaged files give engine errors, never a crash, an access out of bounds
// or an endless loop.
#include <gtest/gtest.h>

#include "isam/Fileblocks.h"
#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/VarRecords.h"

#include <random>
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::EngineFixture;
using test::FileblockImage;
using test::ItemImage;
using test::KeyImage;
using test::PageImage;

// The damage tests share one path: image gives a skeleton, the test adds its damaged pages, and
// readAll installs, opens, reads and closes. Only class 4 codes count as a finding; a search
// result such as noLargerKey does not.
struct BadFiles : EngineFixture {
    FileblockPtr fb = nullptr;
    // Opens the image and runs every read operation on key 1; returns the
    // code of the first one that failed with something other than a search
    // result.
    int16_t readAll(FileblockImage& img) {
        img.install(fs, "C:\\FB");
        openFileblock(engine, fb, "C:\\FB");
        if (!engine.isamOk) return engine.isamError;
        int16_t first = 0;
        // Keeps the first class 4 code, because each later operation puts its own result in
        // isamError and would hide it.
        auto note = [&] {
            if (first == 0 && errorClassOf(engine.isamError) == 4) first = engine.isamError;
        };
        int32_t rec = 0;
        std::string key = "A";
        searchKey(engine, fb, 1, rec, key);
        note();
        findKey(engine, fb, 1, rec, "M");
        note();
        key = "M";
        findKeyRef(engine, fb, 1, rec, key, -1);
        note();
        key.clear();
        // The walk starts from a cleared key and normally ends at noLargerKey. The limit of 2000
        // steps ends it even if damaged links lead nextKey round in circles.
        for (int i = 0; i < 2000 && engine.isamError != code::noLargerKey; ++i) {
            nextKey(engine, fb, 1, rec, key);
            note();
            if (errorClassOf(engine.isamError) == 4) break;
        }
        // Closing here lets a test call readAll again under the same file name, as
        // PageNumbersBeyondTheFile does three times.
        closeFileblock(engine, fb);
        return first;
    }
    // Key 1 takes keys of up to 10 bytes without duplicates. Pages 1 to 3 are allocated, so page 4
    // is the first number out of range. The page contents are left to the test.
    FileblockImage image() {
        FileblockImage img(64, {KeyImage{10, false}});
        img.key(1).rootPage = 1;
        img.key(1).allocatedCount = 3;
        return img;
    }
};

TEST_F(BadFiles, ItemCountAbove62) {
    FileblockImage img = image();
    PageImage p{0, {{1, 0, "A"}}};
    p.itemCountOverride = 63;
    img.page(1, 1, p);
    EXPECT_EQ(readAll(img), code::fileDefect);
    EXPECT_STREQ(engine.lastCorruption, "page itemCount above 62");
}

TEST_F(BadFiles, KeyLengthByteAboveTheIndexKeyLength) {
    FileblockImage img = image();
    img.page(1, 1, PageImage{0, {{1, 0, "A"}, {2, 0, "B"}}});
    // 6 bytes of page header, one item of 19 (record number 4, child 4, length 1, key 10) and 8
    // more bytes lead to the length byte of item B; 11 is one above the key length.
    img.ix()[img.pageOffset(1, 1) + 6 + 19 + 8] = 11;
    EXPECT_EQ(readAll(img), code::fileDefect);
}

TEST_F(BadFiles, ChildPointersThatLoop) {
    FileblockImage img = image();
    // The search for A goes left of M to page 2, then left of C back to page 1. Both links are
    // within allocatedCount, so only the depth limit can stop the descent.
    img.page(1, 1, PageImage{2, {{1, 3, "M"}}});
    img.page(1, 2, PageImage{1, {{2, 1, "C"}}});
    img.page(1, 3, PageImage{0, {{3, 0, "X"}}});
    EXPECT_EQ(readAll(img), code::fileDefect);
    EXPECT_STREQ(engine.lastCorruption, "tree deeper than 8 levels");
}

TEST_F(BadFiles, TreeDeeperThanEightLevels) {
    FileblockImage img(64, {KeyImage{10, false}});
    // Both children of page n are page n + 1, so any key searched goes down the same chain. No
    // page comes twice here; the depth alone is the defect.
    for (int n = 1; n <= 9; ++n) img.page(1, n, PageImage{n + 1, {{n, n + 1, "K" + std::to_string(n)}}});
    // Page 9's children lead to leaf 10; the leaf lies at depth 10.
    img.page(1, 10, PageImage{0, {{10, 0, "L"}}});
    img.key(1).rootPage = 1;
    img.key(1).allocatedCount = 10;
    EXPECT_EQ(readAll(img), code::fileDefect);
}

TEST_F(BadFiles, PageNumbersBeyondTheFile) {
    {
        FileblockImage img = image();
        img.page(1, 1, PageImage{50, {{1, 2, "M"}}});  // 50 > allocatedCount 3
        EXPECT_EQ(readAll(img), code::fileDefect);
    }
    {
        FileblockImage img = image();
        img.key(1).rootPage = 4;
        EXPECT_EQ(readAll(img), code::fileDefect);
    }
    {
        FileblockImage img = image();
        img.key(1).allocatedCount = 30;  // the file holds pages 1 to 3 only
        // Page 29 is within allocatedCount but past the end of the file, so the failure comes from
        // the read: readError, not fileDefect.
        img.page(1, 1, PageImage{2, {{1, 29, "M"}}});
        img.page(1, 2, PageImage{0, {{2, 0, "A"}}});
        EXPECT_EQ(readAll(img), code::readError);
    }
}

TEST_F(BadFiles, LeafAndInnerChildrenMixed) {
    FileblockImage img = image();
    // Leftmost child 0 is the form of a leaf, child 2 at item M that of an inner page; a page must
    // be one or the other.
    img.page(1, 1, PageImage{0, {{1, 2, "M"}}});
    img.page(1, 2, PageImage{0, {{2, 0, "Z"}}});
    EXPECT_EQ(readAll(img), code::fileDefect);
}

TEST_F(BadFiles, DamagedDataHeaders) {
    {
        FileblockImage img(64, {});
        // The fourth value is the key count, here -3.
        img.dataHeader(-1, 0, 0, -3, 0);
        img.install(fs, "C:\\FB");
        openFileblock(engine, fb, "C:\\FB");
        EXPECT_EQ(engine.isamError, code::fileDefect);
    }
    {
        FileblockImage img(8, {});
        img.install(fs, "C:\\FB");
        openFileblock(engine, fb, "C:\\FB");
        EXPECT_EQ(engine.isamError, code::fileDefect);
    }
    fs.writeFile("C:\\FB.DAT", std::string(10, '\0'));  // shorter than the header
    openFileblock(engine, fb, "C:\\FB");
    EXPECT_EQ(engine.isamError, code::readError);
    // Counted after three refused opens, so a handle left behind by any of them shows.
    EXPECT_EQ(fs.openHandleCount(), 0u);
}

}  // namespace
}  // namespace vellox::isam

namespace vellox::isam {
namespace {

// Random damage to a sound Fileblock: whatever the bytes, every operation
// ends (with an engine error or a result), within bounds, and the checker
// and the dump end too.
TEST(RandomDamage, EveryOperationEndsOnDamagedFiles) {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    std::vector<uint8_t> sound[2];
    {
        Engine e(fs, clock);
        ASSERT_EQ(initIsam(e, 0, minimumBuffersRequest, 0), 8);
        ASSERT_TRUE(prepareVariableRecords(e, 64));
        const KeyDefinition keys[] = {{4, true}, {2, false}};
        createFileblock(e, "C:\\D", 64, keys);
        FileblockPtr fb = nullptr;
        openFileblock(e, fb, "C:\\D");
        std::vector<uint8_t> text(300, 'T');
        for (int i = 0; i < 3000; ++i) {
            // 7919 shares no factor with 10000, so key 1 gets 3000 different numbers in scattered
            // order. Key 2 gets only 97 different ones, each offered about 31 times.
            addKey(e, fb, 1, i, test::numberedKey(i * 7919 % 10000));
            addKey(e, fb, 2, i, test::numberedKey(i % 97, 2));
            if (i % 50 == 0) {
                int32_t n = 0;
                addRec(e, fb, n, std::vector<uint8_t>(64, 0));
                putVariableRec(e, fb, n, text);
            }
        }
        for (int i = 0; i < 3000; i += 3) deleteKey(e, fb, 1, i, test::numberedKey(i * 7919 % 10000));
        closeFileblock(e, fb);
        ASSERT_TRUE(e.isamOk);
        sound[0] = *fs.readFile("C:\\D.DAT");
        sound[1] = *fs.readFile("C:\\D.IX");
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 150; ++round) {
        // Fresh copies each round keep the damage and the insertions of earlier rounds from piling
        // up. Every fourth round damages the data file, the others the index.
        std::vector<uint8_t> dat = sound[0], ix = sound[1];
        std::vector<uint8_t>& target = round % 4 == 0 ? dat : ix;
        const int flips = 1 + static_cast<int>(rng() % 20);
        for (int f = 0; f < flips; ++f) target[rng() % target.size()] = static_cast<uint8_t>(rng());
        if (round % 4 == 0) dat[20] = 0;  // keep it openable
        fs.writeFile("C:\\D.DAT", dat);
        fs.writeFile("C:\\D.IX", ix);
        Engine e(fs, clock);
        ASSERT_EQ(initIsam(e, 0, minimumBuffersRequest, 0), 8);
        ASSERT_TRUE(prepareVariableRecords(e, 64));
        FileblockPtr fb = nullptr;
        openFileblock(e, fb, "C:\\D");
        if (e.isamOk) {
            for (int k = 1; k <= 2; ++k) {
                int32_t rec = 0;
                std::string key;
                searchKey(e, fb, k, rec, key);
                // A sound key 1 has 2000 entries left, so 5000 steps cover it; the limit cuts off
                // a walk that damaged links keep going.
                for (int i = 0; i < 5000 && e.isamOk; ++i) nextKey(e, fb, k, rec, key);
                for (int i = 0; i < 40; ++i) {
                    addKey(e, fb, k, 5000 + i, test::numberedKey(static_cast<int>(rng() % 10000), k == 1 ? 4 : 2));
                    deleteKey(e, fb, k, i, test::numberedKey(i * 7919 % 10000, k == 1 ? 4 : 2));
                }
            }
            std::vector<uint8_t> buffer(65520);
            for (int32_t n = 1; n < 70; ++n) {
                uint16_t length = 0;
                getVariableRec(e, fb, n, buffer, length);
                // A uint16_t reaches 65535, so this can catch a length beyond the buffer.
                EXPECT_LE(length, 65520);
            }
            int32_t n = 0;
            addRec(e, fb, n, std::vector<uint8_t>(64, 1));
            closeFileblock(e, fb);
        }
        // Runs even when the open was refused. The findings are dropped, since what counts is that
        // both calls return.
        checkFileblock(fs, "C:\\D");
        std::string json;
        dumpFileblock(fs, "C:\\D", json);
    }
}

}  // namespace
}  // namespace vellox::isam
