// Network mode: the MS-Net start, the workstation dialog byte by byte, the
// write and read locks between workstations (two engines in one process
// over one file system, and two processes over the host's files).
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Pages.h"
#include "isam/Records.h"
#include "isam/VarRecords.h"
#include "platform/DriveMap.h"
#include "platform/FaultInjectionFileSystem.h"
#include "platform/PosixFileSystem.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::FileblockImage;
using test::KeyImage;
using Bytes = std::vector<uint8_t>;

// Two keys: slotSize 1, 251 slots, a dialog of 254 bytes.
constexpr size_t dialogBytes = 254;

// A workstation: an engine under MS-Net with its own number.
struct Workstation {
    Engine engine;
    FileblockPtr fb = nullptr;
    Workstation(platform::FileSystem& fs, platform::Clock& clock, uint16_t number) : engine(fs, clock) {
        engine.workstationNumber = number;
        EXPECT_EQ(initIsam(engine, 2, minimumBuffersRequest, 0), 8);
    }
    void open(bool saveMode = false) { openFileblock(engine, fb, "C:\\FB", false, false, saveMode, true); }
    int16_t addEntry(int k, int32_t record, const std::string& key) {
        addKey(engine, fb, k, record, key);
        return engine.isamError;
    }
    // The record number of key in index k, or -1.
    int32_t find(int k, const std::string& key) {
        int32_t record = 0;
        findKey(engine, fb, k, record, key);
        return engine.isamOk ? record : -1;
    }
};

struct Network : ::testing::Test {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    void SetUp() override { FileblockImage(64, {KeyImage{}, KeyImage{}}).install(fs, "C:\\FB"); }
    Bytes dialog() { return *fs.readFile("C:\\FB.DIA"); }
};

TEST_F(Network, MsNetNeedsAWorkstationNumberOf1To250AndNetWareIsNotThere) {
    struct Case {
        uint8_t kind;
        uint16_t workstation;
        int16_t code;
    };
    for (Case c : {Case{2, 0, code::networkInitError}, Case{2, 251, code::networkInitError}, Case{2, 1, 0},
                   Case{2, 250, 0}, Case{1, 1, code::networkInitError}, Case{3, 1, code::networkInitError}}) {
        Engine e(fs, clock);
        e.workstationNumber = c.workstation;
        initIsam(e, c.kind, minimumBuffersRequest, 0);
        EXPECT_EQ(e.isamError, c.code) << int{c.kind} << "/" << c.workstation;
        EXPECT_EQ(e.engineInitialised, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(e.maxWorkstations, 250);
        }
    }
}

// The slot of a workstation number changed after the start to one beyond
// the slot area is never used: the open is refused.
TEST_F(Network, AWorkstationNumberBeyondTheSlotsIsRefusedAtOpen) {
    Workstation w(fs, clock, 3);
    w.engine.workstationNumber = 251;
    w.open();
    EXPECT_EQ(w.engine.isamError, code::networkInitError);
    EXPECT_EQ(fs.openHandleCount(), 0u);
    EXPECT_EQ(fs.lockCount("C:\\FB.DIA"), 0u);
}

// The first opener finds a new dialog of one byte and publishes: the
// marker, every other slot announcing every key, its own slot zero.
TEST_F(Network, ANewDialogBecomesValid) {
    fs.writeFile("C:\\FB.DIA", std::string(1, '\x5A'));
    Workstation w(fs, clock, 7);
    w.open();
    ASSERT_TRUE(w.engine.isamOk) << w.engine.isamError;
    const Bytes d = dialog();
    ASSERT_EQ(d.size(), dialogBytes);
    EXPECT_EQ(d[0], 0x5A);  // the guard byte is never written
    EXPECT_EQ(getU16(d.data() + 1), 2000);
    for (size_t slot = 0; slot <= 250; ++slot) EXPECT_EQ(d[3 + slot], slot == 7 ? 0x00 : 0xFF) << slot;
    EXPECT_EQ(fs.lockCount("C:\\FB.DIA"), 0u);
    closeFileblock(w.engine, w.fb);
    EXPECT_TRUE(fs.exists("C:\\FB.DIA"));
}

// Two workstations that open a base for the first time at once both find no
// dialog file and both make one: the second finds the first one's in place
// when it renames its own. It opens that one, and removes nothing, so that
// both hold their locks in one dialog file; once it removed the first one's
// dialog, which that workstation kept using alone, and the two changed the
// base side by side.
TEST_F(Network, TwoFirstOpenersShareTheOneDialogFile) {
    ASSERT_FALSE(fs.exists("C:\\FB.DIA"));
    Workstation a(fs, clock, 1);
    a.open();
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
    // b looked before a's dialog file was there.
    platform::FaultInjectionFileSystem late(fs);
    late.addFault({platform::FsOp::open, "FB.DIA", 0, 1, platform::dos::fileNotFound});
    Workstation b(late, clock, 2);
    b.open();
    EXPECT_TRUE(fs.exists("C:\\FB.DIA")) << "a's dialog file was removed under it";
    ASSERT_TRUE(b.engine.isamOk) << b.engine.isamError;
    EXPECT_FALSE(fs.exists("C:\\FB.DI$"));
    EXPECT_EQ(dialog().size(), dialogBytes);
    // One dialog, one write lock.
    lockFileblock(a.engine, a.fb);
    ASSERT_TRUE(a.engine.isamOk);
    lockFileblock(b.engine, b.fb);
    EXPECT_EQ(b.engine.isamError, code::lockFailed);
    unlockFileblock(a.engine, a.fb);
    closeFileblock(b.engine, b.fb);
    closeFileblock(a.engine, a.fb);
    EXPECT_TRUE(fs.exists("C:\\FB.DIA"));
}

// A writer announces exactly what it changed: bits 2 and keyCount + 1 = 3
// for index 2, bit 0 as well when the data header changed; slot 0 keeps its
// bytes, the writer's own slot becomes zero.
TEST_F(Network, AWriterAddsItsChangesToEveryOtherSlot) {
    Workstation a(fs, clock, 1);
    a.open();
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
    struct Case {
        bool addRecord;
        uint8_t bits;
    };
    for (Case c : {Case{false, 0x0C}, Case{true, 0x0D}}) {
        Bytes d = dialog();
        std::fill(d.begin() + 3, d.end(), 0);
        d[3 + 0] = 0x40;
        d[3 + 1] = 0x0F;
        d[3 + 5] = 0x10;
        fs.writeFile("C:\\FB.DIA", d);
        lockFileblock(a.engine, a.fb);
        ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
        if (c.addRecord) {
            int32_t n = 0;
            addRec(a.engine, a.fb, n, Bytes(64, 1));
            ASSERT_TRUE(a.engine.isamOk);
        }
        ASSERT_EQ(a.addEntry(2, 1, c.addRecord ? "B" : "A"), 0);
        unlockFileblock(a.engine, a.fb);
        ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
        d = dialog();
        EXPECT_EQ(d[3 + 0], 0x40);
        EXPECT_EQ(d[3 + 1], 0x00);
        EXPECT_EQ(d[3 + 5], 0x10 | c.bits);
        for (size_t slot : {2, 4, 6, 250}) EXPECT_EQ(d[3 + slot], c.bits) << slot;
    }
}

// A reader whose slot is zero keeps its buffers and writes nothing; one
// whose slot announces a key drops that key's pages and header.
TEST_F(Network, AReaderRefreshesWhatItsSlotAnnouncesOnly) {
    Workstation a(fs, clock, 1);
    a.open();
    lockFileblock(a.engine, a.fb);
    a.addEntry(1, 1, "ALPHA");
    unlockFileblock(a.engine, a.fb);
    platform::FaultInjectionFileSystem counted(fs);
    Workstation b(counted, clock, 2);
    b.open();
    ASSERT_EQ(b.find(1, "ALPHA"), 1);  // the slot announced everything: now zero
    EXPECT_EQ(dialog()[3 + 2], 0);
    const uint64_t writes = counted.calls(platform::FsOp::write), reads = b.engine.stats.pageReads;
    EXPECT_EQ(b.find(1, "ALPHA"), 1);
    EXPECT_EQ(counted.calls(platform::FsOp::write), writes);
    EXPECT_EQ(b.engine.stats.pageReads, reads);
    // Index 2 announced: index 1's page stays buffered.
    Bytes d = dialog();
    d[3 + 2] = 0x0C;
    fs.writeFile("C:\\FB.DIA", d);
    EXPECT_EQ(b.find(1, "ALPHA"), 1);
    EXPECT_EQ(b.engine.stats.pageReads, reads);
    EXPECT_EQ(dialog()[3 + 2], 0);
    // Index 1 announced: its page is read again.
    d[3 + 2] = 0x0A;
    fs.writeFile("C:\\FB.DIA", d);
    EXPECT_EQ(b.find(1, "ALPHA"), 1);
    EXPECT_EQ(b.engine.stats.pageReads, reads + 1);
}

// The slot area cannot be had while another workstation holds its own slot
// (a read lock): 21 attempts, 20 waits of 30 ms, then 10330 with nothing
// held.
TEST_F(Network, TheWriteLockGivesUpAfter21AttemptsWhileAReaderHoldsItsSlot) {
    Workstation reader(fs, clock, 2);
    reader.open();
    readLockFileblock(reader.engine, reader.fb);
    ASSERT_TRUE(reader.engine.isamOk) << reader.engine.isamError;
    platform::FaultInjectionFileSystem counted(fs);
    platform::FixedClock writerClock;
    Workstation writer(counted, writerClock, 1);
    writer.open();
    ASSERT_TRUE(writer.engine.isamOk) << writer.engine.isamError;
    const uint64_t locksBefore = counted.calls(platform::FsOp::lock);
    lockFileblock(writer.engine, writer.fb);
    EXPECT_EQ(writer.engine.isamError, code::lockFailed);
    EXPECT_EQ(isamErrorClass(writer.engine), 2);
    EXPECT_EQ(counted.calls(platform::FsOp::lock) - locksBefore, 1u + 21u);  // the guard, then the slot area
    EXPECT_EQ(writerClock.sleepCalls(), 20u);
    EXPECT_EQ(writerClock.totalSleptMilliseconds(), 600u);
    EXPECT_FALSE(isFileblockLocked(writer.engine, writer.fb));
    EXPECT_EQ(fs.lockCount("C:\\FB.DIA"), 1u);  // the reader's slot only
    // A changing call without the write lock.
    int32_t n = 0;
    addRec(writer.engine, writer.fb, n, Bytes(64, 0));
    EXPECT_EQ(writer.engine.isamError, code::mustBeLocked);
    // Once the reader lets go the lock is had at the first attempt.
    unlockFileblock(reader.engine, reader.fb);
    lockFileblock(writer.engine, writer.fb);
    EXPECT_TRUE(writer.engine.isamOk) << writer.engine.isamError;
    EXPECT_EQ(writerClock.sleepCalls(), 20u);
    // The writer now keeps readers out: their reading calls are refused
    // with a class-2 code.
    EXPECT_EQ(reader.find(1, "ALPHA"), -1);
    EXPECT_EQ(reader.engine.isamError, code::lockPreventsOperation);
    readLockFileblock(reader.engine, reader.fb);
    EXPECT_EQ(reader.engine.isamError, code::readLockFailed);
    unlockFileblock(writer.engine, writer.fb);
    EXPECT_EQ(fs.lockCount("C:\\FB.DIA"), 0u);
}

// A variable record is read whole under one read lock of its own, which is
// refused while another workstation writes and given back afterwards.
TEST_F(Network, AVariableRecordIsReadUnderItsOwnReadLock) {
    Workstation a(fs, clock, 1), b(fs, clock, 2);
    a.open();
    b.open();
    ASSERT_TRUE(prepareVariableRecords(a.engine, 64) && prepareVariableRecords(b.engine, 64));
    lockFileblock(a.engine, a.fb);
    int32_t n = 0;
    addRec(a.engine, a.fb, n, Bytes(64, 0));
    const Bytes text(200, 0x54);
    putVariableRec(a.engine, a.fb, n, text);
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
    Bytes got(300);
    uint16_t length = 300;
    getVariableRecPart(b.engine, b.fb, n, got, length);
    EXPECT_EQ(b.engine.isamError, code::readLockFailed);
    EXPECT_EQ(length, 0);
    unlockFileblock(a.engine, a.fb);
    length = 300;
    getVariableRecPart(b.engine, b.fb, n, got, length);
    ASSERT_TRUE(b.engine.isamOk) << b.engine.isamError;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + length), text);
    EXPECT_FALSE(isFileblockReadLocked(b.engine, b.fb));
    EXPECT_EQ(fs.lockCount("C:\\FB.DIA"), 0u);
}

// In save mode the write lock holds the journal: the dialog is one byte
// long while it is held and fully published after it.
TEST_F(Network, SaveModeTruncatesTheDialogForTheWriteLock) {
    Workstation a(fs, clock, 1);
    a.open(true);
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
    lockFileblock(a.engine, a.fb);
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
    EXPECT_EQ(dialog().size(), 1u);
    EXPECT_EQ(a.addEntry(1, 4, "SAVED"), 0);
    EXPECT_EQ(dialog().size(), 1u);
    unlockFileblock(a.engine, a.fb);
    const Bytes d = dialog();
    ASSERT_EQ(d.size(), dialogBytes);
    EXPECT_EQ(d[3 + 1], 0);
    EXPECT_EQ(d[3 + 2], 0xFF);
    closeFileblock(a.engine, a.fb);
}

// A journal that a save-mode node left is replayed by the next workstation
// that finds no valid dialog, whose own headers may be older than the
// index: another node grew key 1 since it last looked. The journal's pages
// are checked against the index as it is on disk, not as this workstation
// last saw it, so a sound journal is replayed and the read goes on.
TEST_F(Network, AJournalIsCheckedAgainstTheIndexOnDisk) {
    Workstation a(fs, clock, 1);
    a.open();
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
    ASSERT_EQ(a.find(1, "K0"), -1);
    const int32_t pagesSeen = a.fb->subfiles[1].allocatedCount;

    Workstation b(fs, clock, 2);
    b.open();
    ASSERT_TRUE(b.engine.isamOk) << b.engine.isamError;
    lockFileblock(b.engine, b.fb);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(b.addEntry(1, i + 1, "K" + std::to_string(i)), 0) << i;
    unlockFileblock(b.engine, b.fb);
    const SubfileDescriptor grown = b.fb->subfiles[1];
    ASSERT_GT(grown.allocatedCount, pagesSeen + 1);
    const int32_t last = grown.allocatedCount;
    const int64_t offset = pageOffset(*b.fb, 1, last);
    closeFileblock(b.engine, b.fb);
    ASSERT_TRUE(b.engine.isamOk) << b.engine.isamError;

    // The journal: the last page's image as it stands, so that replaying it
    // changes nothing.
    const Bytes ix = *fs.readFile("C:\\FB.IX");
    const uint8_t* page = ix.data() + offset;
    const size_t packed = 6 + getU16(page) * static_cast<size_t>(grown.keyLength + 9);
    Bytes record(page, page + packed);
    putU16(record.data() + 2, 1);
    Bytes journal{0};
    journal.insert(journal.end(), record.begin(), record.end());
    Bytes tail(8);
    putI32(tail.data(), last);
    putI32(tail.data() + 4, getI32(page + 2));
    journal.insert(journal.end(), tail.begin(), tail.end());
    fs.writeFile("C:\\FB.DIA", journal);

    EXPECT_EQ(a.find(1, "K299"), 300) << a.engine.isamError;
    EXPECT_EQ(*fs.readFile("C:\\FB.IX"), ix);
    EXPECT_EQ(dialog().size(), dialogBytes);
    closeFileblock(a.engine, a.fb);
    EXPECT_TRUE(a.engine.isamOk) << a.engine.isamError;
}

// The record-lock list (this system takes no record locks, another program
// may): the close releases every entry's 4-byte region of the data file; a
// refused release ends the close with 10323.
TEST_F(Network, CloseReleasesRecordLocks) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "release refused" : "released");
        platform::FaultInjectionFileSystem faulty(fs);
        Workstation a(faulty, clock, 1);
        a.open();
        ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
        NetState& n = *a.fb->netState;
        const int32_t slot = a.fb->subfiles[0].slotLength;
        ASSERT_TRUE(faulty.lockRegion(a.fb->dataFile.handle, static_cast<uint32_t>(3 * slot), 4));
        n.firstRecordLock.records[0] = 3;
        n.firstRecordLock.count = 1;
        if (refused) faulty.addFault({platform::FsOp::unlock, "FB.DAT", 0, 1});
        closeFileblock(a.engine, a.fb);
        if (refused) {
            EXPECT_EQ(a.engine.isamError, 10323);
            faulty.clearFaults();
            closeFileblock(a.engine, a.fb);
        }
        EXPECT_TRUE(a.engine.isamOk) << a.engine.isamError;
        // The region is free again: another handle can take it.
        platform::FileHandle other = platform::invalidHandle;
        ASSERT_EQ(fs.open("C:\\FB.DAT", platform::Access::readWrite, platform::Share::denyNone, other), 0);
        EXPECT_TRUE(fs.lockRegion(other, static_cast<uint32_t>(3 * slot), 4));
        fs.close(other);
    }
}

// A Fileblock FB with two keys on a temporary host directory mapped as C:.
struct HostFiles {
    std::filesystem::path drive;
    platform::DriveMap map;
    std::unique_ptr<platform::PosixFileSystem> files;

    void make() {
        drive = std::filesystem::temp_directory_path() / ("vellox-net-" + std::to_string(getpid()));
        std::filesystem::create_directories(drive);
        std::string error;
        ASSERT_TRUE(map.parse("C=" + drive.string(), error)) << error;
        files = std::make_unique<platform::PosixFileSystem>(map);
        FileblockImage img(64, {KeyImage{}, KeyImage{}});
        img.writeIndexHeaders();
        for (auto [name, bytes] : {std::pair{"FB.DAT", &img.dat()}, std::pair{"FB.IX", &img.ix()}}) {
            FILE* f = std::fopen((drive / name).c_str(), "wb");
            std::fwrite(bytes->data(), 1, bytes->size(), f);
            std::fclose(f);
        }
    }
    ~HostFiles() {
        files.reset();
        if (!drive.empty()) std::filesystem::remove_all(drive);
    }
};

// What one workstation writes under its write lock the other sees at its
// next lock or read, headers refreshed and pages dropped, over the memory
// file system and over the host's files.
struct Sharing : ::testing::TestWithParam<bool> {
    platform::FixedClock clock;
    platform::MemoryFileSystem memory;
    HostFiles host;

    platform::FileSystem& files() { return GetParam() ? *host.files : static_cast<platform::FileSystem&>(memory); }
    void SetUp() override {
        if (GetParam()) return host.make();
        FileblockImage(64, {KeyImage{}, KeyImage{}}).install(memory, "C:\\FB");
    }
};

TEST_P(Sharing, EachSeesTheOthersChangesAfterItsNextLock) {
    Workstation a(files(), clock, 1), b(files(), clock, 2);
    a.open();
    b.open();
    ASSERT_TRUE(a.engine.isamOk && b.engine.isamOk) << a.engine.isamError << " " << b.engine.isamError;
    EXPECT_EQ(b.find(1, "ALPHA"), -1);  // b's buffers now hold the empty index's header

    lockFileblock(a.engine, a.fb);
    int32_t n = 0;
    addRec(a.engine, a.fb, n, Bytes(64, 0x41));
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.addEntry(1, n, test::numberedKey(i)), 0);
    // Under a's write lock b sees nothing half done: it cannot read.
    EXPECT_EQ(b.find(1, "0050"), -1);
    EXPECT_EQ(b.engine.isamError, code::lockPreventsOperation);
    unlockFileblock(a.engine, a.fb);
    ASSERT_TRUE(a.engine.isamOk) << a.engine.isamError;

    EXPECT_EQ(b.find(1, "0050"), n);
    EXPECT_EQ(usedKeys(b.engine, b.fb, 1), 100);
    lockFileblock(b.engine, b.fb);
    ASSERT_TRUE(b.engine.isamOk) << b.engine.isamError;
    EXPECT_EQ(b.fb->subfiles[0].allocatedCount, 1);
    int32_t m = 0;
    addRec(b.engine, b.fb, m, Bytes(64, 0x42));
    EXPECT_EQ(m, 2);
    ASSERT_EQ(b.addEntry(1, m, "0050X"), 0);
    unlockFileblock(b.engine, b.fb);

    // a had the pages of index 1 buffered: they are dropped and read again.
    EXPECT_EQ(a.find(1, "0050X"), m);
    EXPECT_EQ(usedKeys(a.engine, a.fb, 1), 101);
    closeFileblock(a.engine, a.fb);
    closeFileblock(b.engine, b.fb);
    EXPECT_TRUE(a.engine.isamOk && b.engine.isamOk);
}

INSTANTIATE_TEST_SUITE_P(Files, Sharing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Host" : "Memory"; });

// Two processes over the host's files: while the child holds the write
// lock the parent's reads and locks are refused; after the child lets go
// the parent gets the lock and sees the child's entry.
TEST(NetworkProcesses, LocksExcludeAcrossProcesses) {
    HostFiles host;
    host.make();
    platform::FixedClock clock;
    Workstation parent(*host.files, clock, 1);
    parent.open();
    ASSERT_TRUE(parent.engine.isamOk) << parent.engine.isamError;
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens the files itself: locks belong to open files.
        platform::PosixFileSystem files(host.map);
        platform::FixedClock childClock;
        Workstation child(files, childClock, 2);
        child.open();
        lockFileblock(child.engine, child.fb);
        const bool locked = child.engine.isamOk && child.addEntry(1, 9, "CHILD") == 0;
        char c = locked ? 'L' : 'F';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(3);
        unlockFileblock(child.engine, child.fb);
        closeFileblock(child.engine, child.fb);
        c = child.engine.isamOk ? 'U' : 'F';
        _exit(write(toParent[1], &c, 1) == 1 && c == 'U' && locked ? 0 : 4);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    lockFileblock(parent.engine, parent.fb);
    EXPECT_EQ(parent.engine.isamError, code::lockFailed);
    EXPECT_EQ(parent.find(1, "CHILD"), -1);
    EXPECT_EQ(parent.engine.isamError, code::lockPreventsOperation);
    c = 'G';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'U');
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    lockFileblock(parent.engine, parent.fb);
    EXPECT_TRUE(parent.engine.isamOk) << parent.engine.isamError;
    EXPECT_EQ(parent.find(1, "CHILD"), 9);
    unlockFileblock(parent.engine, parent.fb);
    closeFileblock(parent.engine, parent.fb);
    EXPECT_TRUE(parent.engine.isamOk);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
}  // namespace vellox::isam
