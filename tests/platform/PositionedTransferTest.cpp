// readAt and writeAt against every implementation: the host's (pread and
// pwrite), the one in memory, and the base class's seek-and-transfer that
// any other FileSystem inherits (run over the memory file system).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/MemoryFileSystem.h"
#include "platform/PosixFileSystem.h"

namespace vellox::platform {
namespace {

namespace fsys = std::filesystem;

// One implementation under test. base selects the base class's readAt and
// writeAt through a qualified call, which bypasses the override.
struct Subject {
    // Forms the last part of each test's name, so it must be unique in the table and use only
    // letters, digits and underscores, as GoogleTest demands.
    std::string name;
    // Called once per test from SetUp, so no file or handle carries over from one test to the
    // next.
    std::function<std::unique_ptr<FileSystem>(const fsys::path& scratch)> make;
    bool base = false;
    bool keepsPosition = true;  // false: the base class leaves it after the transfer
};

// GoogleTest prints the parameter of a failing test through this operator; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Subject& s) { return out << s.name; }

const Subject subjects[] = {
    {"Posix",
     [](const fsys::path& scratch) {
         DriveMap map;
         std::string error;
         // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has
         // to return a file system.
         EXPECT_TRUE(map.parse("C=" + scratch.string(), error)) << error;
         return std::make_unique<PosixFileSystem>(map);
     }},
    {"Memory", [](const fsys::path&) { return std::make_unique<MemoryFileSystem>(); }},
    {"BaseOverMemory", [](const fsys::path&) { return std::make_unique<MemoryFileSystem>(); }, true, false},
};

class PositionedTransfer : public ::testing::TestWithParam<Subject> {
protected:
    void SetUp() override {
        std::string templ = (fsys::temp_directory_path() / "vellox-positioned-XXXXXX").string();
        // mkdtemp replaces the X's in place, so templ holds the real directory name afterwards.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        scratch_ = templ;
        fs_ = GetParam().make(scratch_);
    }
    void TearDown() override {
        // The file system is destroyed while its directory still exists; only then is the
        // directory removed.
        fs_.reset();
        std::error_code ec;
        fsys::remove_all(scratch_, ec);
    }

    // The filler and the 99 are sentinels. An implementation that fails without setting n leaves
    // out 99 characters long, so a test expecting an empty string notices it.
    uint16_t readAt(FileHandle h, uint32_t offset, std::string& out, uint32_t count) {
        out.assign(count, '?');
        uint32_t n = 99;
        uint16_t rc = GetParam().base ? fs_->FileSystem::readAt(h, offset, out.data(), count, n)
                                      : fs_->readAt(h, offset, out.data(), count, n);
        out.resize(n);
        return rc;
    }
    // Presets n to 99, so a later check for 0 proves that the call itself stored the count.
    uint16_t writeAt(FileHandle h, uint32_t offset, std::string_view text, uint32_t& n) {
        n = 99;
        const auto count = static_cast<uint32_t>(text.size());
        return GetParam().base ? fs_->FileSystem::writeAt(h, offset, text.data(), count, n)
                               : fs_->writeAt(h, offset, text.data(), count, n);
    }
    // Reads through a second handle, which leaves the position of the handle under test alone.
    // Share::denyNone lets both be open together.
    std::string content(const char* path) {
        FileHandle h;
        if (fs_->open(path, Access::readOnly, Share::denyNone, h) != dos::ok) return "<not opened>";
        uint32_t size = 0;
        fs_->size(h, size);
        std::string out(size, '?');
        uint32_t n = 0;
        fs_->seek(h, 0);
        fs_->read(h, out.data(), size, n);
        fs_->close(h);
        out.resize(n);
        return out;
    }

    fsys::path scratch_;
    std::unique_ptr<FileSystem> fs_;
};

TEST_P(PositionedTransfer, WritesAndReadsAtOffsets) {
    FileHandle h;
    ASSERT_EQ(fs_->create("C:\\F.DAT", h), dos::ok);
    uint32_t n = 0;
    // The writes go out of order. "ab" at 4 leaves bytes 0 to 3 as a gap, "xy" fills the first
    // two, and "BCD" at 5 replaces the 'b' and adds two bytes, giving a size of 8.
    ASSERT_EQ(writeAt(h, 4, "ab", n), dos::ok);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(writeAt(h, 0, "xy", n), dos::ok);
    ASSERT_EQ(writeAt(h, 5, "BCD", n), dos::ok) << "over the end: the file grows";
    EXPECT_EQ(content("C:\\F.DAT"), std::string("xy\0\0aBCD", 8)) << "the gap holds zeros";
    ASSERT_EQ(writeAt(h, 40, "", n), dos::ok);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(content("C:\\F.DAT").size(), 8u) << "a write of 0 bytes does not move the end";

    // Reading at or past the end succeeds with 0 bytes. A read across it is cut short: 10 bytes
    // from offset 6 of 8 deliver only "CD".
    struct Case {
        uint32_t offset, count;
        std::string expected;  // the bytes delivered; fewer than count at the end
    } cases[] = {
        {0, 8, std::string("xy\0\0aBCD", 8)},
        {1, 4, std::string("y\0\0a", 4)},
        {6, 10, "CD"},
        {8, 4, ""},        // at the end
        {1000, 4, ""},     // past the end
        {3, 0, ""},
    };
    for (const Case& c : cases) {
        std::string got;
        EXPECT_EQ(readAt(h, c.offset, got, c.count), dos::ok) << c.offset;
        EXPECT_EQ(got, c.expected) << c.offset << "+" << c.count;
    }
    ASSERT_EQ(fs_->close(h), dos::ok);
}

// Positioned transfers share the file with the position-based calls of every
// handle: what one handle writes at an offset, another reads at its position.
TEST_P(PositionedTransfer, PositionAfterwardsAndMixingWithPositionBasedCalls) {
    FileHandle w, r;
    ASSERT_EQ(fs_->create("C:\\MIX.DAT", w), dos::ok);
    uint32_t n = 0;
    ASSERT_EQ(fs_->write(w, "0123456789", 10, n), dos::ok);
    ASSERT_EQ(fs_->open("C:\\MIX.DAT", Access::readOnly, Share::denyNone, r), dos::ok);
    ASSERT_EQ(fs_->seek(w, 2), dos::ok);
    ASSERT_EQ(writeAt(w, 7, "xyz", n), dos::ok);
    std::string got;
    ASSERT_EQ(readAt(w, 1, got, 3), dos::ok);
    EXPECT_EQ(got, "123");
    uint32_t at = 0;
    ASSERT_EQ(fs_->position(w, at), dos::ok);
    // The base class seeks to 1 and reads 3 bytes, which leaves the position at 4. The overrides
    // leave it at the 2 set by the earlier seek.
    EXPECT_EQ(at, GetParam().keepsPosition ? 2u : 4u);

    // After a seek the position-based calls go on as usual.
    ASSERT_EQ(fs_->seek(w, 3), dos::ok);
    // Cuts the file at the position, 3, leaving "012". The read from 1 through r then gives "12",
    // and the 'Q' at 5 makes the size 6 with zeros at 3 and 4.
    ASSERT_EQ(fs_->truncate(w), dos::ok);
    ASSERT_EQ(fs_->seek(r, 1), dos::ok);
    char buf[16];
    ASSERT_EQ(fs_->read(r, buf, sizeof buf, n), dos::ok);
    EXPECT_EQ(std::string(buf, n), "12");
    ASSERT_EQ(writeAt(w, 5, "Q", n), dos::ok);
    ASSERT_EQ(readAt(r, 0, got, 16), dos::ok);
    EXPECT_EQ(got, std::string("012\0\0Q", 6)) << "the other handle sees the write";
    ASSERT_EQ(fs_->close(r), dos::ok);
    ASSERT_EQ(fs_->close(w), dos::ok);
}

TEST_P(PositionedTransfer, UnknownHandleAndReadOnlyHandle) {
    std::string got;
    uint32_t n = 0;
    // No handle has been opened yet, so 1234 cannot be a valid one.
    EXPECT_EQ(readAt(1234, 0, got, 4), dos::invalidHandle);
    EXPECT_EQ(got, "");
    EXPECT_EQ(writeAt(1234, 0, "x", n), dos::invalidHandle);
    EXPECT_EQ(n, 0u);

    FileHandle h;
    ASSERT_EQ(fs_->create("C:\\RO.DAT", h), dos::ok);
    // The content is written through the creating handle, since the read-only one opened below
    // must refuse writes.
    ASSERT_EQ(writeAt(h, 0, "keep", n), dos::ok);
    ASSERT_EQ(fs_->close(h), dos::ok);
    ASSERT_EQ(fs_->open("C:\\RO.DAT", Access::readOnly, Share::denyNone, h), dos::ok);
    EXPECT_EQ(writeAt(h, 1, "x", n), dos::accessDenied);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(readAt(h, 0, got, 4), dos::ok);
    EXPECT_EQ(got, "keep");
    ASSERT_EQ(fs_->close(h), dos::ok);
    EXPECT_EQ(readAt(h, 0, got, 4), dos::invalidHandle) << "a closed handle";
}

INSTANTIATE_TEST_SUITE_P(Implementations, PositionedTransfer, ::testing::ValuesIn(subjects),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellox::platform
