// The layer that takes every change in memory: what is read through it is
// the changed file, what lies under it keeps every byte.
#include "platform/OverlayFileSystem.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/MemoryFileSystem.h"

namespace vellox::platform {
namespace {

// Both file systems live in the fixture, so a test can change a file through `layer` and then look
// at `under` directly. `layer` is built from `under`, so `under` must stay declared first: members
// are constructed in order of declaration and destroyed in reverse.
class OverlayTest : public ::testing::Test {
protected:
    MemoryFileSystem under;
    OverlayFileSystem layer{under};

    void SetUp() override {
        under.makeDirectory("C:\\WC");
        // Many blocks and a bit, so that writes cross block boundaries.
        std::string bytes(3 * 4096 + 100, '\0');
        // The letters repeat after 26 bytes, and 4096 is not a multiple of 26 (157 * 26 + 14), so
        // the second block starts with 'o' instead of 'a'. A block taken from the wrong place
        // therefore shows up as different text.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        under.writeFile("C:\\WC\\DATA.BIN", bytes);
        original = bytes;
    }

    // Opens a handle of its own with denyNone, so it can run while a test still holds the file
    // open for writing. The result is cut to the bytes really read, and the marker text tells a
    // failed open from an empty file.
    std::string readAll(std::string_view path) {
        FileHandle h = invalidHandle;
        if (layer.open(path, Access::readOnly, Share::denyNone, h) != dos::ok) return "(cannot open)";
        uint32_t size = 0;
        layer.size(h, size);
        std::string out(size, '\0');
        uint32_t got = 0;
        layer.readAt(h, 0, out.data(), size, got);
        layer.close(h);
        out.resize(got);
        return out;
    }

    std::string original;
};

TEST_F(OverlayTest, WritesAreSeenThroughTheLayerOnly) {
    FileHandle h = invalidHandle;
    ASSERT_EQ(layer.open("C:\\WC\\DATA.BIN", Access::readWrite, Share::denyNone, h), dos::ok);
    uint32_t put = 0;
    // Across the first block boundary, and beyond the end.
    ASSERT_EQ(layer.writeAt(h, 4090, "0123456789ABCDEF", 16, put), dos::ok);
    // The original has 3 * 4096 + 100 = 12388 bytes, so this write starts at 12398 and leaves a
    // gap of ten bytes that nobody wrote.
    ASSERT_EQ(layer.writeAt(h, static_cast<uint32_t>(original.size()) + 10, "tail", 4, put), dos::ok);
    std::string expected = original;
    // Bytes 4090 to 4105 change: six at the end of the first block of 4096 and ten at the start of
    // the second.
    expected.replace(4090, 16, "0123456789ABCDEF");
    // The gap before "tail" must read as zeros, which makes the whole file 12402 bytes long.
    expected.resize(original.size() + 10, '\0');
    expected += "tail";
    EXPECT_EQ(readAll("C:\\WC\\DATA.BIN"), expected);
    // A second handle sees the same file.
    EXPECT_EQ(readAll("c:\\wc\\data.bin"), expected);
    layer.close(h);
    // The changes belong to the layer and not to the handle, so they outlive the close.
    EXPECT_EQ(readAll("C:\\WC\\DATA.BIN"), expected);
    EXPECT_EQ(under.fileText("C:\\WC\\DATA.BIN"), original);
    EXPECT_TRUE(layer.changed());
}

TEST_F(OverlayTest, TruncationAndGrowthReadZerosBeyondTheOldEnd) {
    FileHandle h = invalidHandle;
    ASSERT_EQ(layer.open("C:\\WC\\DATA.BIN", Access::readWrite, Share::denyNone, h), dos::ok);
    // truncate takes no length and cuts at the handle's position. 5000 lies inside the second
    // block, whose remaining bytes still hold letters in the file below.
    ASSERT_EQ(layer.seek(h, 5000), dos::ok);
    ASSERT_EQ(layer.truncate(h), dos::ok);
    uint32_t put = 0;
    // Growing the file again must not bring those letters back: bytes 5000 to 8999 read as zeros,
    // and the file ends at 9001.
    ASSERT_EQ(layer.writeAt(h, 9000, "x", 1, put), dos::ok);
    layer.close(h);
    std::string expected = original.substr(0, 5000) + std::string(4000, '\0') + "x";
    EXPECT_EQ(readAll("C:\\WC\\DATA.BIN"), expected);
    EXPECT_EQ(under.fileText("C:\\WC\\DATA.BIN"), original);
}

TEST_F(OverlayTest, CreateRemoveRenameStayInTheLayer) {
    FileHandle h = invalidHandle;
    ASSERT_EQ(layer.create("C:\\WC\\NEW.TXT", h), dos::ok);
    uint32_t put = 0;
    ASSERT_EQ(layer.write(h, "new", 3, put), dos::ok);
    layer.close(h);
    EXPECT_EQ(readAll("C:\\WC\\NEW.TXT"), "new");
    EXPECT_FALSE(under.exists("C:\\WC\\NEW.TXT"));
    // A file made beside another (as a dialog file beside its data file).
    ASSERT_EQ(layer.createBeside("C:\\WC\\BESIDE.DIA", "C:\\WC\\DATA.BIN", h), dos::ok);
    layer.close(h);
    EXPECT_EQ(readAll("C:\\WC\\BESIDE.DIA"), "");
    EXPECT_FALSE(under.exists("C:\\WC\\BESIDE.DIA"));

    // DATA.BIN exists only below, so the layer has to hide the old name as well as show the
    // contents under the new one.
    ASSERT_EQ(layer.rename("C:\\WC\\DATA.BIN", "C:\\WC\\MOVED.BIN"), dos::ok);
    FileAttributes a;
    EXPECT_EQ(layer.attributes("C:\\WC\\DATA.BIN", a), dos::fileNotFound);
    EXPECT_EQ(readAll("C:\\WC\\MOVED.BIN"), original);
    // After the removal neither name may lead back to the file below, whether by attributes or by
    // open.
    ASSERT_EQ(layer.remove("C:\\WC\\MOVED.BIN"), dos::ok);
    EXPECT_EQ(layer.attributes("C:\\WC\\MOVED.BIN", a), dos::fileNotFound);
    EXPECT_EQ(layer.open("C:\\WC\\MOVED.BIN", Access::readOnly, Share::denyNone, h), dos::fileNotFound);
    // Below, nothing moved and nothing went.
    EXPECT_EQ(under.fileText("C:\\WC\\DATA.BIN"), original);
    EXPECT_FALSE(under.exists("C:\\WC\\MOVED.BIN"));
    ASSERT_EQ(layer.makeDirectory("C:\\WC\\SUB"), dos::ok);
    EXPECT_EQ(layer.attributes("C:\\WC\\SUB", a), dos::ok);
    EXPECT_TRUE(a.directory);
    EXPECT_FALSE(under.exists("C:\\WC\\SUB"));
}

TEST_F(OverlayTest, WriteThroughFilesAreWrittenBelow) {
    // The test function chooses by path which files bypass the memory layer.
    layer.setWriteThrough([](std::string_view path) { return path == "C:\\WC\\VELLOX.LOG"; });
    FileHandle h = invalidHandle;
    ASSERT_EQ(layer.create("C:\\WC\\VELLOX.LOG", h), dos::ok);
    uint32_t put = 0;
    ASSERT_EQ(layer.write(h, "Error", 5, put), dos::ok);
    layer.close(h);
    EXPECT_EQ(under.fileText("C:\\WC\\VELLOX.LOG"), "Error");
    // changed() speaks of changes held in the layer, so a file written straight through leaves it
    // false.
    EXPECT_FALSE(layer.changed());
}

// Accepted files are also appended to, renamed (when both names are
// accepted) and removed below; a rename to a name the test refuses stays
// in the layer.
TEST_F(OverlayTest, WriteThroughFilesAreRenamedAndRemovedBelow) {
    // rfind with position 0 can match only at the start, so this accepts each path that begins
    // with the prefix: VELLOX.NEW, VELLOX.RUN and VELLOX.OLD, but not OTHER.RUN.
    layer.setWriteThrough([](std::string_view path) { return path.rfind("C:\\WC\\VELLOX.", 0) == 0; });
    FileHandle h = invalidHandle;
    ASSERT_EQ(layer.create("C:\\WC\\VELLOX.NEW", h), dos::ok);
    uint32_t put = 0;
    ASSERT_EQ(layer.append(h, "one", 3, put), dos::ok);
    ASSERT_EQ(layer.append(h, "two", 3, put), dos::ok);
    layer.close(h);
    ASSERT_EQ(layer.rename("C:\\WC\\VELLOX.NEW", "C:\\WC\\VELLOX.RUN"), dos::ok);
    EXPECT_EQ(under.fileText("C:\\WC\\VELLOX.RUN"), "onetwo");
    EXPECT_FALSE(under.exists("C:\\WC\\VELLOX.NEW"));
    // Put directly below, so that both names of the next rename are accepted and both files exist.
    under.writeFile("C:\\WC\\VELLOX.OLD", "x");
    EXPECT_EQ(layer.rename("C:\\WC\\VELLOX.OLD", "C:\\WC\\VELLOX.RUN"), dos::accessDenied) << "never replaces";
    ASSERT_EQ(layer.remove("C:\\WC\\VELLOX.OLD"), dos::ok);
    EXPECT_FALSE(under.exists("C:\\WC\\VELLOX.OLD"));
    EXPECT_FALSE(layer.changed());

    // The old name is accepted but the new one is not, so the file below keeps its name and the
    // layer records the change.
    ASSERT_EQ(layer.rename("C:\\WC\\VELLOX.RUN", "C:\\WC\\OTHER.RUN"), dos::ok);
    EXPECT_TRUE(under.exists("C:\\WC\\VELLOX.RUN"));
    EXPECT_TRUE(layer.changed());
}

TEST_F(OverlayTest, ReadOnlyHandlesRefuseWritesAndMissingFilesStayMissing) {
    FileHandle h = invalidHandle;
    ASSERT_EQ(layer.open("C:\\WC\\DATA.BIN", Access::readOnly, Share::denyNone, h), dos::ok);
    uint32_t put = 0;
    EXPECT_EQ(layer.write(h, "x", 1, put), dos::accessDenied);
    EXPECT_EQ(layer.truncate(h), dos::accessDenied);
    layer.close(h);
    // Opening for writing does not create a missing file; that takes create.
    EXPECT_EQ(layer.open("C:\\WC\\NONE.BIN", Access::readWrite, Share::denyNone, h), dos::fileNotFound);
    // Neither the refused calls nor the failed open may count as a change.
    EXPECT_FALSE(layer.changed());
}

}  // namespace
}  // namespace vellox::platform
