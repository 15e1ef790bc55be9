// Damaged files give engine errors, never a crash, an access out of bounds
// or an endless loop.
#include <gtest/gtest.h>

#include "isam/Fileblocks.h"
#include "isam/Keys.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::EngineFixture;
using test::FileblockImage;
using test::ItemImage;
using test::KeyImage;
using test::PageImage;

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
        for (int i = 0; i < 2000 && engine.isamError != code::noLargerKey; ++i) {
            nextKey(engine, fb, 1, rec, key);
            note();
            if (errorClassOf(engine.isamError) == 4) break;
        }
        closeFileblock(engine, fb);
        return first;
    }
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
    img.ix()[img.pageOffset(1, 1) + 6 + 19 + 8] = 11;
    EXPECT_EQ(readAll(img), code::fileDefect);
}

TEST_F(BadFiles, ChildPointersThatLoop) {
    FileblockImage img = image();
    img.page(1, 1, PageImage{2, {{1, 3, "M"}}});
    img.page(1, 2, PageImage{1, {{2, 1, "C"}}});
    img.page(1, 3, PageImage{0, {{3, 0, "X"}}});
    EXPECT_EQ(readAll(img), code::fileDefect);
    EXPECT_STREQ(engine.lastCorruption, "tree deeper than 8 levels");
}

TEST_F(BadFiles, TreeDeeperThanEightLevels) {
    FileblockImage img(64, {KeyImage{10, false}});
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
        img.page(1, 1, PageImage{2, {{1, 29, "M"}}});
        img.page(1, 2, PageImage{0, {{2, 0, "A"}}});
        EXPECT_EQ(readAll(img), code::readError);
    }
}

TEST_F(BadFiles, LeafAndInnerChildrenMixed) {
    FileblockImage img = image();
    img.page(1, 1, PageImage{0, {{1, 2, "M"}}});
    img.page(1, 2, PageImage{0, {{2, 0, "Z"}}});
    EXPECT_EQ(readAll(img), code::fileDefect);
}

TEST_F(BadFiles, DamagedDataHeaders) {
    {
        FileblockImage img(64, {});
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
    EXPECT_EQ(fs.openHandleCount(), 0u);
}

}  // namespace
}  // namespace vellox::isam
