#include "platform/TypedFiles.h"

#include <gtest/gtest.h>

#include "platform/ChangeHookFileSystem.h"
#include "platform/FaultInjectionFileSystem.h"
#include "platform/MemoryFileSystem.h"

namespace vellox::platform {
namespace {

TEST(RecordFile, WritesReadsAndCountsWholeRecords) {
    MemoryFileSystem fs;
    RecordFile f(fs, 4);
    ASSERT_EQ(f.create("C:\\D\\DATA.BIN"), 3) << "parent directory missing";
    ASSERT_TRUE(fs.makeDirectories("C:\\D"));
    // The same object is used again: a failed create leaves it ready for another try.
    ASSERT_EQ(f.create("C:\\D\\DATA.BIN"), 0);
    EXPECT_EQ(f.name(), "C:\\D\\DATA.BIN");
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    ASSERT_EQ(f.write(a), 0);
    ASSERT_EQ(f.write(b), 0);
    // Record 1 starts at byte 1 * 4 = 4, so the read yields b and leaves the position at 8, the
    // end of the file.
    ASSERT_EQ(f.seek(1), 0);
    uint8_t got[4];
    ASSERT_EQ(f.read(got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(b, b + 4));
    EXPECT_EQ(f.read(got), io::readError) << "read at the end";
    uint32_t n = 0;
    ASSERT_EQ(f.recordCount(n), 0);
    EXPECT_EQ(n, 2u);
    // truncate cuts at the current position: after seek(1) that is byte 4, so only record a
    // remains.
    ASSERT_EQ(f.seek(1), 0);
    ASSERT_EQ(f.truncate(), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(*fs.readFile("C:\\D\\DATA.BIN"), std::vector<uint8_t>(a, a + 4));
}

TEST(RecordFile, PartialRecordIsAShortRead) {
    MemoryFileSystem fs;
    fs.writeFile("C:\\R.DAT", "abcdefg");  // one record of 4 and 3 bytes
    RecordFile f(fs, 4);
    ASSERT_EQ(f.open("C:\\R.DAT", Access::readOnly, Share::denyNone), 0);
    uint32_t n = 0;
    // The count rounds down: 7 bytes / 4 = 1, and the 3 left over are no record.
    ASSERT_EQ(f.recordCount(n), 0);
    EXPECT_EQ(n, 1u);
    uint8_t rec[4];
    EXPECT_EQ(f.read(rec), 0);
    // Only 3 bytes remain at position 4; a partial record is an error, not a success with fewer
    // bytes.
    EXPECT_EQ(f.read(rec), io::readError);
    EXPECT_EQ(f.write(rec), dos::accessDenied) << "DOS code of a read-only handle passes through";
}

TEST(RecordFile, ResultCodes) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    RecordFile f(fs, 16);
    uint8_t rec[16] = {};
    uint32_t n;
    // Not open.
    EXPECT_EQ(f.read(rec), io::fileNotOpen);
    EXPECT_EQ(f.write(rec), io::fileNotOpen);
    EXPECT_EQ(f.seek(0), io::fileNotOpen);
    EXPECT_EQ(f.recordCount(n), io::fileNotOpen);
    EXPECT_EQ(f.truncate(), io::fileNotOpen);
    EXPECT_EQ(f.close(), io::fileNotOpen);
    // Open failures pass the DOS code through and keep the name for the report.
    EXPECT_EQ(f.open("C:\\NONE.CFG", Access::readWrite, Share::denyNone), dos::fileNotFound);
    EXPECT_EQ(f.name(), "C:\\NONE.CFG");
    EXPECT_FALSE(f.isOpen());
    // Disk full: a short write is 101.
    ASSERT_EQ(f.create("C:\\X.CFG"), 0);
    fs.setDiskSpace(20);
    // The first 16 of the 20 free bytes go here, leaving 4 for the next record, which therefore
    // comes up short.
    EXPECT_EQ(f.write(rec), 0);
    EXPECT_EQ(f.write(rec), io::writeError);
    fs.clearDiskSpace();
    // Device errors pass through.
    fs.failReadsOf("X.CFG", dos::driveNotReady);
    ASSERT_EQ(f.seek(0), 0);
    EXPECT_EQ(f.read(rec), dos::driveNotReady);
    // A seek beyond 4 GiB cannot be made.
    EXPECT_EQ(f.seek(0x20000000), io::readError);
}

// A record write cut short once is completed by a second write of its
// rest, so that no record is left half old, half new; a full disk cuts the
// second write short too, and the write fails with 101.
TEST(RecordFile, WriteCutShortIsCompletedOnce) {
    struct Case {
        const char* what;
        void (*arrange)(FaultInjectionFileSystem&);
        uint16_t result;
        std::string file;
    };
    // In the first case ABC is stored, then DEFGH by the second write. With 3 bytes of disk space
    // the second write stores nothing, so the old defgh stays behind ABC. When the first write
    // stores nothing at all, the call fails and the file is unchanged.
    const Case cases[] = {
        {"cut once", [](FaultInjectionFileSystem& f) { f.addFault(Fault{FsOp::write, {}, 0, 1, dos::ok, 3}); }, 0,
         "ABCDEFGH"},
        {"full disk", [](FaultInjectionFileSystem& f) { f.setDiskSpace(3); }, io::writeError, "ABCdefgh"},
        {"nothing written", [](FaultInjectionFileSystem& f) { f.addFault(Fault{FsOp::write, {}, 0, 1, dos::ok, 0}); },
         io::writeError, "abcdefgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem mem;
        mem.writeFile("C:\\R.DAT", "abcdefgh");
        FaultInjectionFileSystem fs(mem);
        RecordFile f(fs, 8);
        ASSERT_EQ(f.open("C:\\R.DAT", Access::readWrite, Share::denyNone), 0);
        // The fault is set only after the open, so it meets the record write and nothing before
        // it.
        c.arrange(fs);
        const uint8_t record[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
        EXPECT_EQ(f.write(record), c.result);
        f.close();
        // Read from the memory file system underneath, past the fault layer, to see what was
        // really stored.
        EXPECT_EQ(mem.fileText("C:\\R.DAT"), c.file);
    }
}

TEST(RecordFile, DestructorClosesTheHandle) {
    MemoryFileSystem fs;
    {
        RecordFile f(fs, 8);
        ASSERT_EQ(f.create("C:\\A.DAT"), 0);
        EXPECT_EQ(fs.openHandleCount(), 1u);
    }
    EXPECT_EQ(fs.openHandleCount(), 0u);
}

// One input and the lines expected from it, without their line ends. The name becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct LineCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

// A case is listed by its name alone; its bytes are shown when it fails.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// Makes control and high bytes visible, as 0x1A becomes \x1A. The backslash is escaped too, so
// that a literal one cannot be mistaken for the start of an escape.
std::string escaped(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, since a byte such as 0x81 could be negative as a plain char and then
    // index outside the digits.
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

class TextFileLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TextFileLines, SplitsAtEveryLineEndAndStopsAtCtrlZ) {
    const LineCase& c = GetParam();
    SCOPED_TRACE("content \"" + escaped(c.content) + "\"");
    for (uint32_t bufferSize : {1u, 2u, 3u, 2048u}) {  // line ends across block borders
        MemoryFileSystem fs;
        fs.writeFile("C:\\T.TXT", c.content);
        TextFile t(fs, bufferSize);
        t.assign("C:\\T.TXT");
        ASSERT_EQ(t.openForReading(), 0);
        std::vector<std::string> got;
        // The limit turns a reader that never reports the end into a failed comparison instead of
        // a hang.
        for (int guard = 0; guard < 100; ++guard) {
            std::string line;
            bool atEnd = false;
            ASSERT_EQ(t.readLine(line, atEnd), 0);
            // The end is reported by a call of its own: the unterminated "C" of "A\nB\rC" first
            // comes back as an ordinary line, and only the next call sets atEnd.
            if (atEnd) {
                EXPECT_EQ(line, "");
                break;
            }
            got.push_back(line);
        }
        EXPECT_EQ(got, c.lines) << "buffer " << bufferSize;
        std::string line;
        bool atEnd = false;
        EXPECT_EQ(t.readLine(line, atEnd), 0);
        EXPECT_TRUE(atEnd) << "stays at the end";
    }
}

// CR LF is one line end, but LF CR is two, and a lone CR or LF is one each. The literal in
// CtrlZEnds is split after \x1a because the C that follows is a hex digit and would be taken into
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileLines,
    ::testing::Values(LineCase{"Empty", "", {}},
                      LineCase{"CrLf", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
                      LineCase{"LfAndCr", "A\nB\rC", {"A", "B", "C"}},
                      LineCase{"EmptyLines", "\r\n\r\nX\r\n", {"", "", "X"}},
                      LineCase{"CrCr", "A\r\rB", {"A", "", "B"}},
                      LineCase{"LfCrIsTwoEnds", "A\n\rB", {"A", "", "B"}},
                      LineCase{"CtrlZEnds", "A\r\nB\x1a" "C\r\nD\r\n", {"A", "B"}},
                      LineCase{"CtrlZAtLineStart", "A\r\n\x1aJUNK", {"A"}},
                      LineCase{"HighBytesKept", "\x81\xe9\r\n", {"\x81\xe9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each line, ended by CR LF, goes to the file in one append of all its
// bytes, however much longer it is than the buffer; text without its line
// end waits for it, or for the close.
TEST(TextFile, EachLineIsOneAppend) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    TextFile t(fs, 8);
    t.assign("C:\\LOG.TXT");
    ASSERT_EQ(t.createNew(), 0);
    ASSERT_EQ(t.writeLine("abc"), 0);
    EXPECT_EQ(fs.calls(FsOp::write), 1u);
    ASSERT_EQ(t.write("0123456789"), 0);
    ASSERT_EQ(t.write("0123456789"), 0);
    EXPECT_EQ(fs.calls(FsOp::write), 1u) << "a line waits for its end";
    ASSERT_EQ(t.writeLine(""), 0);
    EXPECT_EQ(fs.calls(FsOp::write), 2u) << "22 bytes through a buffer of 8, in one append";
    ASSERT_EQ(t.write("tail"), 0);
    ASSERT_EQ(t.close(), 0);
    EXPECT_EQ(fs.calls(FsOp::write), 3u);
    EXPECT_EQ(mem.fileText("C:\\LOG.TXT"), "abc\r\n01234567890123456789\r\ntail");
}

// Lines gathered with addLine go together in one append, each whole, when
// another file is about to change (the hook of a ChangeHookFileSystem, as
// the run sets it) and at the close; a begun line waits for its end, reads
// set nothing off, and the log's own appends do not set the hook off again.
TEST(TextFile, GatheredLinesGoBeforeAnotherFileChanges) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem counted(mem);
    ChangeHookFileSystem fs(counted);
    mem.writeFile("C:\\DATA.BIN", "data");
    TextFile log(fs, 8);
    fs.setHook([&] {
        if (log.isOpen()) {
            EXPECT_EQ(log.flushLines(), 0);
        }
    });
    log.assign("C:\\LOG.TXT");
    ASSERT_EQ(log.createNew(), 0);
    ASSERT_EQ(log.addLine("first"), 0);
    ASSERT_EQ(log.addLine("second, longer than the buffer"), 0);
    ASSERT_EQ(log.write("begun "), 0);
    EXPECT_EQ(counted.calls(FsOp::write), 0u) << "nothing is appended while nothing else changes";

    FileHandle h = invalidHandle;
    ASSERT_EQ(fs.open("C:\\DATA.BIN", Access::readWrite, Share::denyNone, h), 0);
    uint8_t byte = 0;
    uint32_t moved = 0;
    ASSERT_EQ(fs.readAt(h, 0, &byte, 1, moved), 0);
    EXPECT_EQ(mem.fileText("C:\\LOG.TXT"), "") << "a read changes nothing";
    ASSERT_EQ(fs.writeAt(h, 0, "D", 1, moved), 0);
    EXPECT_EQ(mem.fileText("C:\\LOG.TXT"), "first\r\nsecond, longer than the buffer\r\n");
    EXPECT_EQ(counted.calls(FsOp::write), 2u) << "the two lines in one append, then the data file's write";
    ASSERT_EQ(fs.writeAt(h, 1, "A", 1, moved), 0);
    EXPECT_EQ(counted.calls(FsOp::write), 3u) << "the begun line waits for its end";
    ASSERT_EQ(fs.close(h), 0);

    ASSERT_EQ(log.addLine("ended"), 0);
    ASSERT_EQ(log.addLine("last"), 0);
    ASSERT_EQ(log.close(), 0);
    EXPECT_EQ(mem.fileText("C:\\LOG.TXT"), "first\r\nsecond, longer than the buffer\r\nbegun ended\r\nlast\r\n");
    EXPECT_EQ(counted.calls(FsOp::write), 4u) << "the close appends the rest once";
}

// Two writers of one file, each with its own open: every line lands whole
// at the end of the file as it is then, after what the other wrote, never
// over it.
TEST(TextFile, WritersSharingAFileKeepEveryLineWhole) {
    MemoryFileSystem fs;
    fs.writeFile("C:\\LOG.TXT", "OLD\r\n");
    TextFile a(fs, 16), b(fs, 16);
    a.assign("C:\\LOG.TXT");
    b.assign("C:\\LOG.TXT");
    ASSERT_EQ(a.openForAppend(), 0);
    ASSERT_EQ(b.openForAppend(), 0);
    ASSERT_EQ(a.writeLine("A1"), 0);
    ASSERT_EQ(b.write("B1 begun, "), 0);
    ASSERT_EQ(a.writeLine("A2, a line longer than the buffer"), 0);
    ASSERT_EQ(b.writeLine("and ended"), 0);
    ASSERT_EQ(a.writeLine("A3"), 0);
    ASSERT_EQ(a.close(), 0);
    ASSERT_EQ(b.close(), 0);
    EXPECT_EQ(fs.fileText("C:\\LOG.TXT"),
              "OLD\r\nA1\r\nA2, a line longer than the buffer\r\nB1 begun, and ended\r\nA3\r\n");
}

// Text added behind a Ctrl-Z would be lost to readLine, which stops there, so openForAppend has to
// remove the mark first. A file without one keeps all its bytes, and a missing file is an error,
// not created.
TEST(TextFile, AppendKeepsTheTextAndDropsATrailingCtrlZ) {
    MemoryFileSystem fs;
    fs.writeFile("C:\\LOG.TXT", "OLD\r\n\x1a");
    fs.writeFile("C:\\PLAIN.TXT", "OLD\r\n");
    for (const char* name : {"C:\\LOG.TXT", "C:\\PLAIN.TXT"}) {
        TextFile t(fs, 4096);
        t.assign(name);
        ASSERT_EQ(t.openForAppend(), 0);
        ASSERT_EQ(t.writeLine("NEW"), 0);
        ASSERT_EQ(t.close(), 0);
        EXPECT_EQ(fs.fileText(name), "OLD\r\nNEW\r\n") << name;
    }
    TextFile missing(fs, 16);
    missing.assign("C:\\NONE.TXT");
    EXPECT_EQ(missing.openForAppend(), dos::fileNotFound);
}

TEST(TextFile, ResultCodes) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    TextFile t(fs, 4);
    std::string line;
    bool atEnd;
    t.assign("C:\\A.TXT");
    EXPECT_EQ(t.readLine(line, atEnd), io::fileNotOpen);
    EXPECT_EQ(t.write("x"), io::fileNotOpen);
    EXPECT_EQ(t.flush(), io::fileNotOpen);
    EXPECT_EQ(t.close(), io::fileNotOpen);
    EXPECT_EQ(t.openForReading(), dos::fileNotFound);

    ASSERT_EQ(t.createNew(), 0);
    EXPECT_EQ(t.readLine(line, atEnd), io::notOpenForInput);
    fs.setDiskSpace(3);
    ASSERT_EQ(t.write("abcd"), 0) << "waits for its line end";
    EXPECT_EQ(t.writeLine("e"), io::writeError) << "the line appended to a full disk";
    EXPECT_EQ(t.close(), 0) << "the lost bytes are not written again";
    EXPECT_EQ(mem.fileText("C:\\A.TXT"), "abc");

    fs.clearDiskSpace();
    ASSERT_EQ(t.openForReading(), 0);
    EXPECT_EQ(t.write("x"), io::notOpenForOutput);
    fs.failReadsOf("A.TXT", dos::driveNotReady);
    EXPECT_EQ(t.readLine(line, atEnd), dos::driveNotReady);
}

// Leaving the scope must both flush and release the handle. A destructor has no result to return,
// so code that needs to know whether the last bytes were stored has to call close itself.
TEST(TextFile, DestructorWritesOutTheBuffer) {
    MemoryFileSystem fs;
    {
        TextFile t(fs, 4096);
        t.assign("C:\\A.TXT");
        ASSERT_EQ(t.createNew(), 0);
        ASSERT_EQ(t.writeLine("kept"), 0);
    }
    EXPECT_EQ(fs.fileText("C:\\A.TXT"), "kept\r\n");
    EXPECT_EQ(fs.openHandleCount(), 0u);
}

}  // namespace
}  // namespace vellox::platform
