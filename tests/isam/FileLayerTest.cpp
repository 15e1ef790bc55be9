// The engine's file layer: DOS codes, block transfers, names, waits.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "isam/Files.h"
#include "isam/Status.h"
#include "platform/FaultInjectionFileSystem.h"
#include "platform/FixedClock.h"
#include "platform/MemoryFileSystem.h"

namespace vellox::isam {
namespace {

// The engine works through fs, which counts calls and injects faults, while the tests prepare and
// inspect contents through mem, so that neither adds to the counts nor meets a fault. initIsam is
// not called, as the file layer does not need it. The members are declared in the order they build
// on each other.
struct FileLayer : ::testing::Test {
    platform::MemoryFileSystem mem;
    platform::FaultInjectionFileSystem fs{mem};
    platform::FixedClock clock;
    Engine e{fs, clock};

    IsamFile created(const char* name) {
        IsamFile f;
        initFileName(f, name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns a file. The file comes back open, and closing it is up to the
        // test.
        EXPECT_TRUE(createFile(e, f));
        return f;
    }
};

TEST_F(FileLayer, WriteOfLengthZeroTruncates) {
    IsamFile f = created("C:\\T.DAT");
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(writeAt(e, f, 0, 5, bytes));
    // As with a DOS write of 0 bytes, the file is cut at the offset, here to 1 byte. No data is
    // read, so the pointer may be null.
    ASSERT_TRUE(writeAt(e, f, 1, 0, nullptr));
    ASSERT_TRUE(closeFile(e, f));
    EXPECT_EQ(mem.readFile("C:\\T.DAT")->size(), 1u);
}

// A record or page write cut short once is completed with its rest, both at
// an offset and at the position: a torn record is something no structural
// check sees. A second short transfer (a full disk) fails with 10075.
TEST_F(FileLayer, WriteCutShortIsCompletedOnce) {
    struct Case {
        const char* what;
        bool positioned;
        platform::Fault fault;
        std::optional<uint64_t> diskSpace;
        bool ok;
        std::vector<uint8_t> file;
    };
    // The last two values are the DOS code, 0 for no error, and the bytes let through: 2 of 6 are
    // written, and the engine has to add the other 4 behind them.
    const platform::Fault cutOnce{platform::FsOp::write, "T.DAT", 0, 1, 0, 2};
    // Fills the fault field of the full-disk rows and is not armed there, because a row with
    // diskSpace takes the other branch below.
    const platform::Fault none{platform::FsOp::write, "T.DAT", 0, 1, platform::dos::driveNotReady};
    const Case cases[] = {
        {"at an offset, cut once", true, cutOnce, {}, true, {1, 2, 3, 4, 5, 6}},
        {"at the position, cut once", false, cutOnce, {}, true, {1, 2, 3, 4, 5, 6}},
        {"at an offset, full disk", true, none, 3, false, {1, 2, 3, 9, 9}},
        {"at the position, full disk", false, none, 3, false, {1, 2, 3, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::MemoryFileSystem m;
        // The old content of nines shows how far a write got: with room for 3 bytes the file ends
        // as 1, 2, 3, 9, 9.
        m.writeFile("C:\\T.DAT", std::vector<uint8_t>{9, 9, 9, 9, 9});
        platform::FaultInjectionFileSystem f{m};
        Engine engine{f, clock};
        IsamFile file;
        initFileName(file, "C:\\T.DAT");
        ASSERT_TRUE(openFile(engine, file, false, false));
        if (c.diskSpace) {
            f.setDiskSpace(*c.diskSpace);
        } else {
            f.addFault(c.fault);
        }
        const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
        bool written = false;
        if (c.positioned) {
            written = writeAt(engine, file, 0, 6, bytes);
        } else {
            // writeRaw has no offset and writes at the file position, so the rest of a short write
            // must continue where the first part stopped.
            written = seekTo(engine, file, 0) && writeRaw(engine, file, bytes, 6);
        }
        EXPECT_EQ(written, c.ok);
        if (!c.ok) {
            EXPECT_EQ(engine.isamError, code::writeError);
        }
        closeFile(engine, file);
        EXPECT_EQ(*m.readFile("C:\\T.DAT"), c.file);
    }
}

TEST_F(FileLayer, LongReadsGoInPiecesOf65520) {
    std::vector<uint8_t> content(70000);
    // The pattern repeats every 256 bytes, and 65520 is no multiple of 256, so a misplaced second
    // piece shows: byte 65520 is 144, byte 0 is 0.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    mem.writeFile("C:\\BIG.DAT", content);
    IsamFile f;
    initFileName(f, "C:\\BIG.DAT");
    ASSERT_TRUE(openFile(e, f, false, true));
    std::vector<uint8_t> got(70000);
    // 70000 bytes go as 65520 and 4480, hence two reads.
    const uint64_t before = fs.calls(platform::FsOp::read);
    ASSERT_TRUE(readAt(e, f, 0, 70000, got.data()));
    EXPECT_EQ(fs.calls(platform::FsOp::read) - before, 2u);
    EXPECT_EQ(got, content);  // the second piece landed 65520 bytes further on
    EXPECT_EQ(fs.calls(platform::FsOp::seek), 0u) << "positioned reads, no seeks";
    std::vector<uint8_t> more(10);
    // Only 5 of the 10 bytes lie before the end of the file; a short read is an error, not a
    // partial result.
    EXPECT_FALSE(readAt(e, f, 69995, 10, more.data()));
    EXPECT_EQ(e.isamError, code::readError);
    closeFile(e, f);
}

TEST_F(FileLayer, DosErrorsMapToEngineCodes) {
    IsamFile missing;
    initFileName(missing, "C:\\NONE.DAT");
    EXPECT_FALSE(openFile(e, missing, false, false));
    EXPECT_EQ(e.isamError, code::fileNotFound);
    IsamFile noDir;
    // The missing directory must give a different code from the missing file above.
    initFileName(noDir, "C:\\NODIR\\X.DAT");
    EXPECT_FALSE(createFile(e, noDir));
    EXPECT_EQ(e.isamError, code::invalidPathName);
    EXPECT_FALSE(deleteFile(e, missing));
    EXPECT_EQ(e.isamError, code::fileNotFound);

    IsamFile f = created("C:\\T.DAT");
    fs.addFault({platform::FsOp::write, "T.DAT", 0, 1, platform::dos::driveNotReady});
    const uint8_t b = 1;
    EXPECT_FALSE(writeAt(e, f, 0, 1, &b));
    EXPECT_EQ(e.isamError, code::driveNotReady);
    EXPECT_EQ(errorClassOf(e.isamError), 2);
    fs.addFault({platform::FsOp::write, "T.DAT", 0, 1, platform::dos::accessDenied});
    EXPECT_FALSE(writeAt(e, f, 0, 1, &b));
    EXPECT_EQ(e.isamError, code::undefinedError);
    // The platform reports no error here but moves 0 bytes, so the engine can notice it only by
    // comparing the count.
    fs.addFault({platform::FsOp::write, "T.DAT", 0, 1, 0, 0});  // a full disk
    EXPECT_FALSE(writeAt(e, f, 0, 1, &b));
    EXPECT_EQ(e.isamError, code::writeError);
    fs.addFault({platform::FsOp::write, "T.DAT", 0, 1, platform::dos::invalidHandle});
    EXPECT_FALSE(writeZerosAt(e, f, 0, 1));
    EXPECT_EQ(e.isamError, code::invalidHandle);
    uint8_t r = 0;
    fs.addFault({platform::FsOp::read, "T.DAT", 0, 1, platform::dos::driveNotReady});
    EXPECT_FALSE(readAt(e, f, 0, 1, &r));
    EXPECT_EQ(e.isamError, code::driveNotReady);
    // The fault hits a second open of a file that f still holds open; again gets no handle, so
    // only f is closed.
    fs.addFault({platform::FsOp::open, "T.DAT", 0, 1, platform::dos::invalidAccess});
    IsamFile again;
    initFileName(again, "C:\\T.DAT");
    EXPECT_FALSE(openFile(e, again, false, false));
    EXPECT_EQ(e.isamError, code::invalidAccessCode);
    closeFile(e, f);
}

TEST_F(FileLayer, ZerosAreWrittenInBlocksOf1024) {
    IsamFile f = created("C:\\Z.DAT");
    const std::vector<uint8_t> ones(3000, 0xFF);
    ASSERT_TRUE(writeAt(e, f, 0, 3000, ones.data()));
    const uint64_t before = fs.calls(platform::FsOp::write);
    // 2500 bytes make blocks of 1024, 1024 and 452, hence three writes. The ones before offset 10
    // and from 2510 on must survive.
    ASSERT_TRUE(writeZerosAt(e, f, 10, 2500));
    EXPECT_EQ(fs.calls(platform::FsOp::write) - before, 3u);
    EXPECT_EQ(fs.calls(platform::FsOp::seek), 0u);
    closeFile(e, f);
    std::vector<uint8_t> expected = ones;
    std::fill(expected.begin() + 10, expected.begin() + 2510, 0);
    EXPECT_EQ(*mem.readFile("C:\\Z.DAT"), expected) << "the blocks follow each other from offset 10";
}

// Each record transfer is one positioned platform call; the position-based
// calls that follow seek first and are not disturbed by them.
TEST_F(FileLayer, RecordTransfersAreOnePlatformCallEach) {
    IsamFile f = created("C:\\R.DAT");
    const uint8_t record[4] = {1, 2, 3, 4};
    // Writing at offset 8 of an empty file leaves bytes 0 to 7 as zeros, which the comparisons
    // below rely on.
    ASSERT_TRUE(writeAt(e, f, 8, 4, record));
    uint8_t back[4] = {};
    ASSERT_TRUE(readAt(e, f, 8, 4, back));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(record, record + 4));
    EXPECT_EQ(fs.calls(platform::FsOp::write), 1u);
    EXPECT_EQ(fs.calls(platform::FsOp::read), 1u);
    // Checked before fileSizeOf, which moves the file position to the end.
    EXPECT_EQ(fs.calls(platform::FsOp::seek), 0u);

    uint32_t size = 0;
    ASSERT_TRUE(fileSizeOf(e, f, size));
    EXPECT_EQ(size, 12u);
    ASSERT_TRUE(writeRaw(e, f, record, 2)) << "at the end, where fileSizeOf left the position";
    EXPECT_EQ(*mem.readFile("C:\\R.DAT"), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 2}));
    ASSERT_TRUE(writeAt(e, f, 3, 0, nullptr));
    ASSERT_TRUE(closeFile(e, f));
    EXPECT_EQ(*mem.readFile("C:\\R.DAT"), std::vector<uint8_t>(3, 0)) << "the truncation at offset 3";
}

TEST(FileNames, NamesAreCutTo64Characters) {
    IsamFile f;
    const std::string name(80, 'A');
    initFileName(f, name);
    // Reading the name back as a C string also shows that a zero byte follows the 64th character.
    EXPECT_EQ(std::string(f.name), std::string(64, 'A'));
    EXPECT_EQ(f.handle, platform::invalidHandle);
}

TEST(FileNames, BuildFileNamePutsOnOrReplacesTheExtension) {
    // Only a dot after the last backslash begins an extension, so the dots in WC.DIR and A.B stay.
    // The result as a whole is held to 64 characters.
    EXPECT_EQ(buildFileName("MSG001", "DAT"), "MSG001.DAT");
    EXPECT_EQ(buildFileName("C:\\WC.DIR\\MSG001.OLD", "DAT"), "C:\\WC.DIR\\MSG001.DAT");
    EXPECT_EQ(buildFileName("C:\\WC.DIR\\MSG001", "DAT"), "C:\\WC.DIR\\MSG001.DAT");
    EXPECT_EQ(buildFileName("C:\\A.B\\FILE", "DAT"), "C:\\A.B\\FILE.DAT");
    EXPECT_EQ(buildFileName(std::string(70, 'X'), "DAT").size(), 64u);
}

TEST(FileNames, SplitNamesAtTheFirstSemicolonWithoutBlanks) {
    std::string a, b;
    splitNames("C:\\DATA\\A ; D:\\IDX\\B", a, b);
    EXPECT_EQ(a, "C:\\DATA\\A");
    EXPECT_EQ(b, "D:\\IDX\\B");
    // Blanks go from inside a name too, and without a semicolon both results get the same name.
    // Only the first semicolon splits, so the second name may contain more.
    splitNames("MSG 1", a, b);
    EXPECT_EQ(a, "MSG1");
    EXPECT_EQ(b, "MSG1");
    splitNames("A;B;C", a, b);
    EXPECT_EQ(a, "A");
    EXPECT_EQ(b, "B;C");
}

TEST(Wait, AWaitAcrossMidnightEnds) {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock(2000, 1, 1, 23, 59, 59, 50);
    Engine e(fs, clock);
    // The wait starts 86399500 ms after midnight and would end at 86401500, a value the time of
    // day never reaches because it restarts at 86400000. The wait must allow for that or it would
    // not end; it stops at 1500.
    waitMilliseconds(e, 2000);
    const platform::DosTime t = clock.time();
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 1);
    EXPECT_EQ(t.hundredths, 50);
    EXPECT_EQ(millisecondsSinceMidnight(e), 1500u);
}

}  // namespace
}  // namespace vellox::isam
