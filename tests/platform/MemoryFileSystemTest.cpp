/*
 * Exercises DOS path resolution, a file system held in memory, the search along a path list, and a
 * wrapper that makes chosen calls fail. Most calls return a DOS error code, 0 for success, and
 * hand their results back through reference parameters; locks return a bool. In the wrapper tests
 * the files are set up and inspected directly in the inner file system, so that this work does not
 * count as calls, while the operations under test go through the wrapper. Steps that later lines
 * depend on, such as opening a handle, use ASSERT so that the test stops there.
 */
#include "platform/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include "platform/DosPath.h"
#include "platform/FaultInjectionFileSystem.h"

namespace vellox::platform {
namespace {

// Drops the number of bytes written, so a write cut short without an error also returns 0. Tests
// that care about the count call write themselves.
uint16_t writeText(FileSystem& fs, FileHandle h, std::string_view text) {
    uint32_t n = 0;
    return fs.write(h, text.data(), static_cast<uint32_t>(text.size()), n);
}

TEST(DosPath, ResolvesAgainstTheCurrentDirectory) {
    DosPath cwd;
    // The directory is stored apart from the expected texts: expansion gives upper case, so
    // relative names in the table come out under C:\SRV\BBS.
    ASSERT_TRUE(parseDosDirectory("C:\\Srv\\Bbs", cwd));
    struct Case {
        const char* in;
        const char* full;
    } cases[] = {
        {"VELLOX.LOG", "C:\\SRV\\BBS\\VELLOX.LOG"},
        {"..\\X", "C:\\SRV\\X"},
        {".\\a/b", "C:\\SRV\\BBS\\A\\B"},
        {"\\WC\\MAKEWILD.DAT", "C:\\WC\\MAKEWILD.DAT"},
        {"c:msgs", "C:\\SRV\\BBS\\MSGS"},
        {"D:FILE", "D:\\FILE"},  // other drives start at their root
        {"C:\\..\\..\\ETC", "C:\\ETC"},  // never above the root
        {"C:\\WC\\\\MSGS\\", "C:\\WC\\MSGS"},
        {"C:", "C:\\SRV\\BBS"},
        {"", "C:\\SRV\\BBS"},
        {"C:\\", "C:\\"},
    };
    // A drive letter without a backslash means the current directory of that drive: "c:msgs" lands
    // in C:\SRV\BBS, while "D:FILE" lands in the root of D because the current directory is on C.
    for (const Case& c : cases) EXPECT_EQ(expandDosPath(c.in, &cwd), c.full) << c.in;

    DosPath out;
    // A colon is accepted only after the drive letter, and the drive must be a letter. The name
    // with a zero byte is given its length of 3, as it would otherwise end after the A and be
    // valid.
    EXPECT_FALSE(resolveDosPath("C:\\A:B", &cwd, out));
    EXPECT_FALSE(resolveDosPath(std::string_view("A\0B", 3), &cwd, out));
    EXPECT_FALSE(resolveDosPath("1:\\X", &cwd, out));
    // Without a current directory only paths with drive and root resolve.
    EXPECT_TRUE(resolveDosPath("d:\\x", nullptr, out));
    EXPECT_EQ(out.text(), "D:\\X");
    EXPECT_FALSE(resolveDosPath("X.LOG", nullptr, out));
    // Where resolving fails for lack of a current directory, expanding still returns the name
    // itself in upper case.
    EXPECT_EQ(expandDosPath("vellox.log", nullptr), "VELLOX.LOG");
    ASSERT_TRUE(resolveDosPath("C:\\Wc\\Msg001.Dat", &cwd, out));
    EXPECT_EQ(out.text(false), "C:\\Wc\\Msg001.Dat") << "case kept for creating files";
}

TEST(MemoryFileSystem, NamesIgnoreCaseAndKeepTheirCreatedCase) {
    MemoryFileSystem fs;
    ASSERT_EQ(fs.makeDirectory("C:\\Wc"), 0);
    FileHandle h;
    ASSERT_EQ(fs.create("c:\\WC\\Vellox.Log", h), 0);
    ASSERT_EQ(writeText(fs, h, "one"), 0);
    ASSERT_EQ(fs.close(h), 0);
    EXPECT_EQ(fs.fileText("C:\\wc\\VELLOX.LOG"), "one");
    // The name keeps the case given when the file was created, whatever case is used to find it.
    EXPECT_EQ(fs.listDirectory("C:\\WC"), std::vector<std::string>{"Vellox.Log"});
    // Creating again under another case truncates the same file.
    ASSERT_EQ(fs.create("C:\\WC\\VELLOX.LOG", h), 0);
    ASSERT_EQ(fs.close(h), 0);
    EXPECT_EQ(fs.listDirectory("C:\\WC"), std::vector<std::string>{"Vellox.Log"});
    // The old content "one" is gone although the name in the directory did not change.
    EXPECT_EQ(fs.fileText("C:\\WC\\VELLOX.LOG"), "");
}

TEST(MemoryFileSystem, ErrorCodes) {
    MemoryFileSystem fs;
    // Also creates the missing directory C:\WC, unlike create and makeDirectory, which need an
    // existing parent.
    fs.writeFile("C:\\WC\\FILE.DAT", "x");
    FileHandle h;
    // The code tells what is missing: a missing last part gives fileNotFound, a missing directory
    // or drive before it gives pathNotFound.
    EXPECT_EQ(fs.open("C:\\WC\\NONE.DAT", Access::readOnly, Share::denyNone, h), dos::fileNotFound);
    EXPECT_EQ(fs.open("C:\\NODIR\\FILE.DAT", Access::readOnly, Share::denyNone, h), dos::pathNotFound);
    EXPECT_EQ(fs.open("C:\\WC\\FILE.DAT\\X", Access::readOnly, Share::denyNone, h), dos::pathNotFound)
        << "a file used as a directory";
    EXPECT_EQ(fs.open("C:\\WC", Access::readOnly, Share::denyNone, h), dos::accessDenied);
    EXPECT_EQ(fs.open("E:\\X", Access::readOnly, Share::denyNone, h), dos::pathNotFound);
    EXPECT_EQ(fs.create("C:\\NODIR\\NEW.DAT", h), dos::pathNotFound);
    EXPECT_EQ(fs.create("C:\\WC", h), dos::accessDenied);
    EXPECT_EQ(fs.close(1234), dos::invalidHandle);
    uint32_t n;
    char b;
    EXPECT_EQ(fs.read(1234, &b, 1, n), dos::invalidHandle);
    EXPECT_EQ(fs.makeDirectory("C:\\WC"), dos::accessDenied);
    // Creates one level at a time, so it fails because C:\A does not exist.
    EXPECT_EQ(fs.makeDirectory("C:\\A\\B"), dos::pathNotFound);
    EXPECT_EQ(fs.remove("C:\\WC"), dos::accessDenied);
    EXPECT_EQ(fs.remove("C:\\WC\\NONE"), dos::fileNotFound);

    // A read-only handle cannot write or truncate.
    ASSERT_EQ(fs.open("C:\\WC\\FILE.DAT", Access::readOnly, Share::denyNone, h), 0);
    EXPECT_EQ(writeText(fs, h, "y"), dos::accessDenied);
    EXPECT_EQ(fs.truncate(h), dos::accessDenied);
    // Has to be closed before the limit of one open file is set below, or the first open there
    // would already be refused.
    ASSERT_EQ(fs.close(h), 0);
    // A read-only file cannot be opened for writing, recreated or removed.
    ASSERT_EQ(fs.setReadOnly("C:\\WC\\FILE.DAT", true), 0);
    EXPECT_EQ(fs.open("C:\\WC\\FILE.DAT", Access::readWrite, Share::denyNone, h), dos::accessDenied);
    EXPECT_EQ(fs.create("C:\\WC\\FILE.DAT", h), dos::accessDenied);
    EXPECT_EQ(fs.remove("C:\\WC\\FILE.DAT"), dos::accessDenied);

    fs.setMaxOpenFiles(1);
    // The read-only attribute does not stop a file from being opened for reading. This handle
    // stays open and uses up the limit.
    ASSERT_EQ(fs.open("C:\\WC\\FILE.DAT", Access::readOnly, Share::denyNone, h), 0);
    FileHandle h2;
    EXPECT_EQ(fs.open("C:\\WC\\FILE.DAT", Access::readOnly, Share::denyNone, h2), dos::tooManyOpenFiles);
}

TEST(MemoryFileSystem, PositionsSizesAndTruncation) {
    MemoryFileSystem fs;
    FileHandle h;
    ASSERT_EQ(fs.create("C:\\F", h), 0);
    // A position beyond the end is allowed. The later write of two bytes at 4 makes the size 4 + 2
    // = 6.
    ASSERT_EQ(fs.seek(h, 4), 0);
    ASSERT_EQ(writeText(fs, h, "ab"), 0);
    uint32_t size = 0, pos = 0;
    ASSERT_EQ(fs.size(h, size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(*fs.readFile("C:\\F"), (std::vector<uint8_t>{0, 0, 0, 0, 'a', 'b'})) << "gap filled with zeros";
    ASSERT_EQ(fs.position(h, pos), 0);
    EXPECT_EQ(pos, 6u) << "size leaves the position";
    ASSERT_EQ(fs.seek(h, 1), 0);
    // Cuts the file at the current position, which is now 1.
    ASSERT_EQ(fs.truncate(h), 0);
    ASSERT_EQ(fs.size(h, size), 0);
    EXPECT_EQ(size, 1u);
    char buf[8];
    // Starts at a value that read cannot return here, so the 0 below must have been set by the
    // call.
    uint32_t got = 99;
    ASSERT_EQ(fs.read(h, buf, 8, got), 0);
    EXPECT_EQ(got, 0u) << "read at the end is short, no error";
    ASSERT_EQ(fs.commit(h), 0);
    ASSERT_EQ(fs.commit(h), 0);
    EXPECT_EQ(fs.commitCount("C:\\F"), 2u);
}

TEST(MemoryFileSystem, LocksConflictBetweenHandlesOfOneFile) {
    MemoryFileSystem fs;
    fs.writeFile("C:\\MSG001.DIA", std::string(300, '\0'));
    FileHandle a, b;
    ASSERT_EQ(fs.open("C:\\MSG001.DIA", Access::readWrite, Share::denyNone, a), 0);
    ASSERT_EQ(fs.open("C:\\msg001.dia", Access::readOnly, Share::denyNone, b), 0);
    EXPECT_TRUE(fs.lockRegion(a, 0, 1));
    EXPECT_FALSE(fs.lockRegion(b, 0, 1)) << "second open is another workstation";
    // The arguments are offset and length, so this holds bytes 1 and 2, next to byte 0 held by the
    // other handle.
    EXPECT_TRUE(fs.lockRegion(b, 1, 2)) << "adjacent region is free";
    // Bytes 2 to 11 overlap byte 2, which the other handle holds.
    EXPECT_FALSE(fs.lockRegion(a, 2, 10));
    EXPECT_FALSE(fs.lockRegion(a, 0, 5)) << "no overlapping lock on the own handle either";
    EXPECT_FALSE(fs.unlockRegion(a, 0, 2)) << "an unlock must match a held region";
    EXPECT_FALSE(fs.unlockRegion(b, 0, 1)) << "not the owner";
    EXPECT_TRUE(fs.unlockRegion(a, 0, 1));
    EXPECT_TRUE(fs.lockRegion(b, 0, 1));
    // Bytes 1 to 2 and byte 0 were locked by separate calls and still count as two locks, although
    // they touch.
    EXPECT_EQ(fs.lockCount("C:\\MSG001.DIA"), 2u);
    ASSERT_EQ(fs.close(b), 0);
    EXPECT_EQ(fs.lockCount("C:\\MSG001.DIA"), 0u) << "close releases the handle's locks";
    // Bytes 0 to 2 were all held by the closed handle, so the lock succeeds only if both of its
    // regions are gone.
    EXPECT_TRUE(fs.lockRegion(a, 0, 3));
}

TEST(MemoryFileSystem, RemoveRenameAndOpenHandles) {
    MemoryFileSystem fs;
    fs.writeFile("C:\\WC\\A.DAT", "aaa");
    fs.writeFile("C:\\WC\\B.DAT", "bbb");
    fs.addDrive('D');
    EXPECT_EQ(fs.rename("C:\\WC\\A.DAT", "C:\\WC\\B.DAT"), dos::accessDenied) << "never overwrites";
    // A rename can move a file between directories but not between drives.
    EXPECT_EQ(fs.rename("C:\\WC\\A.DAT", "D:\\A.DAT"), dos::notSameDevice);
    EXPECT_EQ(fs.rename("C:\\WC\\A.DAT", "C:\\NODIR\\A.DAT"), dos::pathNotFound);
    EXPECT_EQ(fs.rename("C:\\WC\\NONE", "C:\\WC\\X"), dos::fileNotFound);
    // A directory cannot be moved into itself.
    EXPECT_EQ(fs.rename("C:\\WC", "C:\\WC\\SUB"), dos::accessDenied);
    ASSERT_EQ(fs.rename("C:\\WC\\A.DAT", "C:\\WC\\a.dat"), 0) << "a change of case only";
    EXPECT_EQ(fs.listDirectory("C:\\WC"), (std::vector<std::string>{"a.dat", "B.DAT"}));
    // The source is found under A.DAT although its name is now a.dat.
    ASSERT_EQ(fs.rename("C:\\WC\\A.DAT", "C:\\C.DAT"), 0);
    EXPECT_EQ(fs.fileText("C:\\C.DAT"), "aaa");
    EXPECT_FALSE(fs.exists("C:\\WC\\A.DAT"));

    FileHandle h;
    ASSERT_EQ(fs.open("C:\\WC\\B.DAT", Access::readOnly, Share::denyNone, h), 0);
    // Removing takes the name away at once, while the handle opened before it can still read the
    // content.
    ASSERT_EQ(fs.remove("C:\\WC\\B.DAT"), 0);
    EXPECT_FALSE(fs.exists("C:\\WC\\B.DAT"));
    char buf[3];
    uint32_t got;
    ASSERT_EQ(fs.read(h, buf, 3, got), 0);
    EXPECT_EQ(std::string(buf, got), "bbb") << "open handle keeps the data";
}

TEST(MemoryFileSystem, AttributesAndCurrentDirectory) {
    MemoryFileSystem fs;
    fs.writeFile("C:\\Srv\\Bbs\\MAKEWILD.DAT", "x");
    FileAttributes a;
    ASSERT_EQ(fs.attributes("C:\\SRV", a), 0);
    EXPECT_TRUE(a.directory);
    ASSERT_EQ(fs.setHidden("C:\\SRV\\BBS\\MAKEWILD.DAT", true), 0);
    ASSERT_EQ(fs.attributes("C:\\SRV\\BBS\\MAKEWILD.DAT", a), 0);
    EXPECT_TRUE(a.hidden);
    EXPECT_FALSE(a.directory);
    // Same distinction as for open: here the directory exists and the name does not, in the next
    // line the directory is missing too.
    EXPECT_EQ(fs.attributes("C:\\SRV\\NONE", a), dos::fileNotFound);
    EXPECT_EQ(fs.attributes("C:\\NONE\\X", a), dos::pathNotFound);

    std::string cwd;
    ASSERT_EQ(fs.currentDirectory(cwd), 0);
    EXPECT_EQ(cwd, "C:\\");
    EXPECT_EQ(fs.setCurrentDirectory("C:\\NONE"), dos::pathNotFound);
    ASSERT_EQ(fs.setCurrentDirectory("c:\\srv\\bbs"), 0);
    ASSERT_EQ(fs.currentDirectory(cwd), 0);
    // Reported in upper case, although the directories were created as Srv and Bbs.
    EXPECT_EQ(cwd, "C:\\SRV\\BBS");
    EXPECT_TRUE(isPlainFile(fs, "MAKEWILD.DAT"));
    EXPECT_EQ(fs.fullPath("vellox.log"), "C:\\SRV\\BBS\\VELLOX.LOG");

    fs.setCurrentDirectoryUnknown();
    EXPECT_EQ(fs.currentDirectory(cwd), dos::pathNotFound);
    // Without a current directory the full path falls back to the bare name in upper case, and a
    // file cannot be created under a relative name.
    EXPECT_EQ(fs.fullPath("vellox.log"), "VELLOX.LOG");
    FileHandle h;
    EXPECT_EQ(fs.create("VELLOX.LOG", h), dos::pathNotFound);
}

TEST(SearchAlongPath, CurrentDirectoryFirstThenEachDirectoryInOrder) {
    MemoryFileSystem fs;
    fs.writeFile("C:\\BIN\\VELLOX.CFG", "bin");
    fs.writeFile("C:\\ETC\\VELLOX.CFG", "etc");
    fs.makeDirectories("C:\\WORK\\VELLOX.LST");  // a directory never counts
    fs.addDrive('D');
    fs.writeFile("D:\\VELLOX.LST", "d");
    ASSERT_EQ(fs.makeDirectory("C:\\WORK\\HERE"), 0);
    ASSERT_EQ(fs.setCurrentDirectory("C:\\WORK"), 0);

    // A directory that does not exist is passed over, and the first hit in list order wins: ETC
    // comes before BIN here.
    EXPECT_EQ(searchAlongPath(fs, "VELLOX.CFG", "C:\\NONE;C:\\ETC;C:\\BIN"), "C:\\ETC\\VELLOX.CFG");
    // Empty entries are skipped, a trailing backslash is not doubled, and the name keeps the case
    // it was asked for in.
    EXPECT_EQ(searchAlongPath(fs, "vellox.cfg", ";;C:\\BIN\\;C:\\ETC"), "C:\\BIN\\vellox.cfg");
    // An entry that ends in a colon gets no backslash, so the result is relative to drive D. It is
    // found because the current directory of D is its root.
    EXPECT_EQ(searchAlongPath(fs, "VELLOX.LST", "C:\\ETC;D:"), "D:VELLOX.LST");
    EXPECT_EQ(searchAlongPath(fs, "VELLOX.LST", "C:\\ETC"), "");
    EXPECT_EQ(searchAlongPath(fs, "", "C:\\ETC"), "");

    // Written only now, since the searches above need a current directory without this file.
    fs.writeFile("C:\\WORK\\VELLOX.CFG", "here");
    EXPECT_EQ(searchAlongPath(fs, "VELLOX.CFG", "C:\\ETC"), "VELLOX.CFG") << "bare name when found here";
    fs.setHidden("C:\\BIN\\VELLOX.CFG", true);
    EXPECT_TRUE(isPlainFile(fs, "C:\\BIN\\VELLOX.CFG")) << "hidden files count";
    EXPECT_FALSE(isPlainFile(fs, "C:\\WORK\\HERE"));
}

TEST(FaultInjection, FailsChosenCallsAndCountsAll) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    mem.writeFile("C:\\WC\\MSG001.DAT", "0123456789");
    mem.writeFile("C:\\WC\\OTHER.DAT", "0123456789");

    // Writes are counted over all files, so the number does not depend on which handle is used.
    fs.failNthWrite(2, dos::driveNotReady);
    // A bare name in any case matches the file in whatever directory it was opened.
    fs.failReadsOf("msg001.dat");
    fs.failOpenOf("C:\\WC\\LOCKED.DAT", dos::accessDenied);
    // The fields after the path are the number of matching calls to let pass, the number to
    // affect, the error to return and the most bytes to transfer. With dos::ok the call succeeds
    // but is cut to 3 bytes.
    fs.addFault(Fault{FsOp::read, "C:\\WC\\OTHER.DAT", 1, 1, dos::ok, 3});  // the second read is short

    FileHandle m, o;
    ASSERT_EQ(fs.open("C:\\WC\\MSG001.DAT", Access::readWrite, Share::denyNone, m), 0);
    // The detour through ".." must not hide the file from the fault set for C:\WC\OTHER.DAT.
    ASSERT_EQ(fs.open("C:\\WC\\..\\WC\\OTHER.DAT", Access::readWrite, Share::denyNone, o), 0);
    FileHandle l;
    EXPECT_EQ(fs.open("C:\\WC\\LOCKED.DAT", Access::readOnly, Share::denyNone, l), dos::accessDenied);
    EXPECT_EQ(l, invalidHandle);

    char buf[10];
    uint32_t n;
    EXPECT_EQ(fs.read(m, buf, 4, n), dos::driveNotReady);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fs.read(o, buf, 4, n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(fs.read(o, buf, 4, n), 0);
    EXPECT_EQ(n, 3u) << "short read";
    // 4 + 3 bytes are read, so exactly 3 of the 10 remain. Asking for more would be short at the
    // end of the file and prove nothing about the fault.
    EXPECT_EQ(fs.read(o, buf, 3, n), 0);
    EXPECT_EQ(n, 3u) << "fault used up";

    EXPECT_EQ(writeText(fs, o, "a"), 0);
    EXPECT_EQ(writeText(fs, o, "b"), dos::driveNotReady) << "the second write";
    EXPECT_EQ(writeText(fs, o, "c"), 0);
    EXPECT_EQ(fs.calls(FsOp::write), 3u);
    EXPECT_EQ(fs.failures(FsOp::write), 1u);
    EXPECT_EQ(fs.calls(FsOp::read), 4u);
    // The failed write transferred nothing, so "a" and "c" make 2 bytes.
    EXPECT_EQ(fs.bytesWritten(), 2u);

    // Disk full: what fits is written, then writes are short without an error.
    fs.setDiskSpace(3);
    uint32_t put = 0;
    EXPECT_EQ(fs.write(o, "wxyz", 4, put), 0);
    EXPECT_EQ(put, 3u);
    EXPECT_EQ(fs.write(o, "q", 1, put), 0);
    EXPECT_EQ(put, 0u);

    fs.refuseLocks("OTHER.DAT");
    EXPECT_FALSE(fs.lockRegion(o, 0, 1));
    EXPECT_TRUE(fs.lockRegion(m, 0, 1));
    // A refused lock counts as a call too.
    EXPECT_EQ(fs.calls(FsOp::lock), 2u);
    fs.clearFaults();
    // Clearing the faults also ends the refusal of locks on this file.
    EXPECT_TRUE(fs.lockRegion(o, 5, 1));
    // Returns the path as it was passed to open, not the resolved one.
    EXPECT_EQ(fs.pathOf(o), "C:\\WC\\..\\WC\\OTHER.DAT");
}

// The wrapper takes readAt for a read and writeAt for a write: the same
// counters, the same faults, the same disk space, and no seek of its own.
TEST(FaultInjection, PositionedTransfersCountAndFailAsReadsAndWrites) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    mem.writeFile("C:\\WC\\MSG001.DAT", "0123456789");
    FileHandle h;
    ASSERT_EQ(fs.open("C:\\WC\\MSG001.DAT", Access::readWrite, Share::denyNone, h), 0);
    fs.addFault(Fault{FsOp::read, "MSG001.DAT", 1, 1, dos::driveNotReady});  // the second read fails
    fs.failNthWrite(2, dos::accessDenied);

    char buf[10];
    uint32_t n = 0;
    EXPECT_EQ(fs.read(h, buf, 1, n), 0) << "a read at the position counts as the first";
    EXPECT_EQ(fs.readAt(h, 3, buf, 4, n), dos::driveNotReady);
    EXPECT_EQ(n, 0u);
    // An empty path matches every file. One call is affected, and it is the next one, since no
    // calls are let pass.
    fs.addFault(Fault{FsOp::read, {}, 0, 1, dos::ok, 2});
    ASSERT_EQ(fs.readAt(h, 3, buf, 4, n), 0);
    EXPECT_EQ(std::string(buf, n), "34") << "transferLimit applies";
    ASSERT_EQ(fs.readAt(h, 8, buf, 4, n), 0);
    EXPECT_EQ(std::string(buf, n), "89") << "the inner file system's short read at the end";

    EXPECT_EQ(fs.writeAt(h, 0, "a", 1, n), 0);
    EXPECT_EQ(fs.writeAt(h, 1, "b", 1, n), dos::accessDenied) << "the second write";
    EXPECT_EQ(n, 0u);
    fs.setDiskSpace(3);
    // Bytes 10 and 11 become a gap of zeros that uses no disk space: all 3 bytes available go to
    // "wxy", and the file ends at 15.
    EXPECT_EQ(fs.writeAt(h, 12, "wxyz", 4, n), 0);
    EXPECT_EQ(n, 3u) << "a full disk: what fits, without an error";
    EXPECT_EQ(fs.writeAt(h, 2, "q", 1, n), 0);
    EXPECT_EQ(n, 0u) << "a rewrite inside the file needs space too";
    // The length is given because the text holds zero bytes.
    EXPECT_EQ(mem.fileText("C:\\WC\\MSG001.DAT"), std::string("a123456789\0\0wxy", 15));

    EXPECT_EQ(fs.calls(FsOp::read), 4u);
    // A read that is short because the file ends is not counted as a failure, nor is a write cut
    // by a full disk.
    EXPECT_EQ(fs.failures(FsOp::read), 2u) << "the failed one and the short one";
    EXPECT_EQ(fs.calls(FsOp::write), 4u);
    EXPECT_EQ(fs.failures(FsOp::write), 1u);
    EXPECT_EQ(fs.calls(FsOp::seek), 0u);
    // 1 + 0 + 2 + 2 bytes read; below, 1 + 0 + 3 + 0 written.
    EXPECT_EQ(fs.bytesRead(), 5u);
    EXPECT_EQ(fs.bytesWritten(), 4u);
    uint32_t at = 0;
    // The handle given out by the wrapper also works on the inner file system, which makes it
    // possible to ask for the position without a call being counted.
    ASSERT_EQ(mem.position(h, at), 0);
    EXPECT_EQ(at, 1u) << "only the read at the position moved it";
}

// By the overall call index, every kind counted together from 1: one call
// failed, one write made short, the disk full from a call on (only writes
// that would extend a file are cut), the power cut after a call (nothing
// later reaches the files), and the log of every call's kind and file.
TEST(FaultInjection, FaultsByOverallCallIndex) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*arrange)(FaultInjectionFileSystem&);
        uint16_t thirdCall;        // result of call 3, a write of "WXYZ" at 8
        uint32_t thirdTransferred;
        uint16_t fourthCall;       // result of call 4, a write of "ab" at 0
        bool lockAfter;            // call 5, a lock
        std::string file;
    };
    // The file has 10 bytes and call 3 writes 4 at offset 8, so two bytes rewrite the file and two
    // extend it. On the full disk just the first two are written, giving "ab234567WX" after call
    // 4. Unlike with setDiskSpace, rewriting inside the file costs nothing.
    const Case cases[] = {
        {"none", [](FaultInjectionFileSystem&) {}, 0, 4, 0, true, "ab234567WXYZ"},
        {"call 3 fails", [](FaultInjectionFileSystem& f) { f.failCall(3); }, dos::driveNotReady, 0, 0, true,
         "ab23456789"},
        {"call 5 fails", [](FaultInjectionFileSystem& f) { f.failCall(5, dos::accessDenied); }, 0, 4, 0, false,
         "ab234567WXYZ"},
        {"call 3 short", [](FaultInjectionFileSystem& f) { f.shortenCall(3); }, 0, 2, 0, true, "ab234567WX"},
        {"disk full from 3", [](FaultInjectionFileSystem& f) { f.fillDiskAtCall(3); }, 0, 2, 0, true,
         "ab234567WX"},
        {"power cut after 2", [](FaultInjectionFileSystem& f) { f.cutPowerAfter(2); }, dos::driveNotReady, 0,
         dos::driveNotReady, false, "0123456789"},
        {"power cut after 3", [](FaultInjectionFileSystem& f) { f.cutPowerAfter(3); }, 0, 4, dos::driveNotReady,
         false, "01234567WXYZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem mem;
        mem.writeFile("C:\\WC\\MSG001.DAT", "0123456789");
        FaultInjectionFileSystem fs(mem);
        fs.logCalls(true);
        // Faults are set before the first call, so that the open below has index 1.
        c.arrange(fs);
        FileHandle h = invalidHandle;
        ASSERT_EQ(fs.open("C:\\WC\\MSG001.DAT", Access::readWrite, Share::denyNone, h), 0);  // call 1
        char buf[4];
        uint32_t n = 0;
        EXPECT_EQ(fs.readAt(h, 0, buf, 2, n), 0);  // call 2
        EXPECT_EQ(fs.writeAt(h, 8, "WXYZ", 4, n), c.thirdCall);
        EXPECT_EQ(n, c.thirdTransferred);
        EXPECT_EQ(fs.writeAt(h, 0, "ab", 2, n), c.fourthCall) << "a rewrite needs no space on a full disk";
        EXPECT_EQ(fs.lockRegion(h, 0, 1), c.lockAfter);
        // Failed calls count and are logged as well, so the total is 5 in each case, even after
        // the power cut.
        EXPECT_EQ(fs.totalCalls(), 5u);
        EXPECT_EQ(mem.fileText("C:\\WC\\MSG001.DAT"), c.file);
        ASSERT_EQ(fs.callLog().size(), 5u);
        EXPECT_EQ(fs.callLog()[0].op, FsOp::open);
        EXPECT_EQ(fs.callLog()[2].op, FsOp::write);
        EXPECT_EQ(fs.callLog()[2].path, "C:\\WC\\MSG001.DAT");
        EXPECT_EQ(fs.callLog()[4].op, FsOp::lock);
    }
}

}  // namespace
}  // namespace vellox::platform
