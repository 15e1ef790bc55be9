// The read cache's rule: what it serves, what drops it, and that a change
// another workstation makes while this one holds no lock is seen. A
// workstation's reads are counted where they reach the file system, through
// a FaultInjectionFileSystem of its own over the shared files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/ReadCache.h"
#include "isam/Records.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::FileblockImage;
using test::KeyImage;
using Bytes = std::vector<uint8_t>;
using platform::FsOp;

constexpr int32_t recordLength = 64;

Bytes filled(uint8_t value) { return Bytes(recordLength, value); }

// An engine over its own counting view of the shared files; netType 2 with
// a workstation number, or 0 for a local run.
struct Station {
    platform::FaultInjectionFileSystem files;
    Engine engine;
    FileblockPtr fb = nullptr;
    Station(platform::FileSystem& shared, platform::Clock& clock, uint8_t netType, uint16_t number)
        : files(shared), engine(files, clock) {
        engine.workstationNumber = number;
        EXPECT_EQ(initIsam(engine, netType, minimumBuffersRequest, 0), 8);
        openFileblock(engine, fb, "C:\\FB", false, false, false, netType != 0);
        EXPECT_TRUE(engine.isamOk) << engine.isamError;
    }
    ~Station() {
        if (fb) closeFileblock(engine, fb);
        exitIsam(engine);
    }
    Bytes record(int32_t n) {
        Bytes b(recordLength);
        getRec(engine, fb, n, b);
        EXPECT_TRUE(engine.isamOk) << engine.isamError;
        return b;
    }
    // The file-system reads that the call makes.
    template <typename Call>
    uint64_t readsOf(Call call) {
        const uint64_t before = files.calls(FsOp::read);
        call();
        return files.calls(FsOp::read) - before;
    }
};

struct ReadCacheRule : ::testing::Test {
    platform::MemoryFileSystem shared;
    platform::FixedClock clock;
    void SetUp() override {
        FileblockImage image(recordLength, {KeyImage{}});
        image.dataHeader(-1, 0, 3, 1, 0);
        for (int32_t n = 1; n <= 3; ++n) image.record(n, filled(static_cast<uint8_t>(n)));
        test::buildTree(image, 1, {{"KEY1", 1}, {"KEY2", 2}}, 62);
        image.install(shared, "C:\\FB");
    }
};

// Under a network the cache serves only inside a lock: a read repeated
// under one read lock reaches no file, the next lock reads again. What
// another workstation wrote between two locks, a record and an index
// entry, is what this one then reads.
TEST_F(ReadCacheRule, UnderANetworkBlocksLastOneLockAndAnotherWorkstationsChangeIsSeen) {
    Station a(shared, clock, 2, 1);
    Station b(shared, clock, 2, 2);

    readLockFileblock(a.engine, a.fb);
    ASSERT_TRUE(a.engine.isamOk);
    EXPECT_GT(a.readsOf([&] { EXPECT_EQ(a.record(2), filled(2)); }), 0u);
    EXPECT_EQ(a.readsOf([&] { EXPECT_EQ(a.record(2), filled(2)); }), 0u) << "served under the same lock";
    int32_t found = 0;
    findKey(a.engine, a.fb, 1, found, "KEY3");  // the root page, read and held
    EXPECT_EQ(a.engine.isamError, code::noMatchingKey);
    unlockFileblock(a.engine, a.fb);

    // b changes record 2 and adds an index entry while a holds no lock.
    lockFileblock(b.engine, b.fb);
    ASSERT_TRUE(b.engine.isamOk);
    putRec(b.engine, b.fb, 2, filled(0x42));
    addKey(b.engine, b.fb, 1, 3, "KEY3");
    ASSERT_TRUE(b.engine.isamOk);
    unlockFileblock(b.engine, b.fb);

    // A read that takes no lock is never served.
    Bytes unlocked(recordLength);
    EXPECT_GT(a.readsOf([&] { getRec(a.engine, a.fb, 2, unlocked, /*noAutoLock=*/true); }), 0u);
    EXPECT_EQ(unlocked, filled(0x42));

    // A call's temporary read lock is a lock of its own: nothing read
    // under the read lock above is served under it, the root page that the
    // page buffers dropped at the view included.
    EXPECT_GT(a.readsOf([&] { EXPECT_EQ(a.record(2), filled(0x42)); }), 0u);
    findKey(a.engine, a.fb, 1, found, "KEY3");
    EXPECT_TRUE(a.engine.isamOk) << a.engine.isamError;
    EXPECT_EQ(found, 3);

    // The write lock serves what was read under it, the writer's own
    // change included, and the next lock reads again.
    lockFileblock(a.engine, a.fb);
    ASSERT_TRUE(a.engine.isamOk);
    putRec(a.engine, a.fb, 1, filled(0x11));
    EXPECT_EQ(a.readsOf([&] {
        EXPECT_EQ(a.record(1), filled(0x11));
        EXPECT_EQ(a.record(2), filled(0x42));
    }), 1u);
    EXPECT_EQ(a.readsOf([&] { EXPECT_EQ(a.record(1), filled(0x11)); }), 0u);
    unlockFileblock(a.engine, a.fb);
    readLockFileblock(a.engine, a.fb);
    EXPECT_GT(a.readsOf([&] { EXPECT_EQ(a.record(1), filled(0x11)); }), 0u);
    unlockFileblock(a.engine, a.fb);
    EXPECT_EQ(b.record(1), filled(0x11));
}

// Without a network the run has the files to itself: blocks stay from the
// open to the close, and every write goes to the file at once, its bytes
// into the blocks it covers. A write that does not reach the file whole
// drops the file's blocks; so does a lengthening of the file past the
// block that held its end.
TEST_F(ReadCacheRule, LocallyWritesGoThroughAndAFailedOneDropsTheBlocks) {
    Station s(shared, clock, 0, 0);
    EXPECT_EQ(s.record(2), filled(2));
    EXPECT_EQ(s.readsOf([&] { EXPECT_EQ(s.record(3), filled(3)); }), 0u);

    const uint64_t writes = s.files.calls(FsOp::write);
    putRec(s.engine, s.fb, 2, filled(0x22));
    ASSERT_TRUE(s.engine.isamOk);
    EXPECT_EQ(s.files.calls(FsOp::write) - writes, 1u) << "written at once";
    EXPECT_EQ((*shared.readFile("C:\\FB.DAT"))[2 * recordLength], 0x22);
    EXPECT_EQ(s.readsOf([&] { EXPECT_EQ(s.record(2), filled(0x22)); }), 0u);

    // A record appended after the end that the cache held.
    int32_t added = 0;
    addRec(s.engine, s.fb, added, filled(0x44));
    ASSERT_TRUE(s.engine.isamOk);
    EXPECT_EQ(added, 4);
    EXPECT_EQ(s.record(4), filled(0x44));

    // A write cut short, twice (a full disk): the record on file is not
    // known, and is read from the file again.
    s.files.addFault({FsOp::write, "FB.DAT", 0, 2, 0, recordLength / 4});
    putRec(s.engine, s.fb, 3, filled(0x33));
    EXPECT_EQ(s.engine.isamError, code::writeError);
    s.files.clearFaults();
    const Bytes file = *shared.readFile("C:\\FB.DAT");
    const Bytes onFile(file.begin() + 3 * recordLength, file.begin() + 4 * recordLength);
    ASSERT_NE(onFile, filled(0x33));
    EXPECT_GT(s.readsOf([&] { EXPECT_EQ(s.record(3), onFile); }), 0u);
    EXPECT_EQ(s.readsOf([&] { EXPECT_EQ(s.record(2), filled(0x22)); }), 0u) << "read back whole again";

    // Dropped on purpose: the next read goes to the file.
    dropCachedBlocks(s.engine, *s.fb);
    EXPECT_GT(s.readsOf([&] { EXPECT_EQ(s.record(2), filled(0x22)); }), 0u);
}

// A Fileblock opened with noLocking under a network is never served, and
// neither is an engine that runs without the cache.
TEST_F(ReadCacheRule, NoLockingAndNoCacheReadEveryTimeFromTheFile) {
    {
        platform::FaultInjectionFileSystem files(shared);
        Engine e(files, clock);
        e.workstationNumber = 5;
        ASSERT_EQ(initIsam(e, 2, minimumBuffersRequest, 0), 8);
        FileblockPtr fb = nullptr;
        openFileblock(e, fb, "C:\\FB", true, true, false, true);
        ASSERT_TRUE(e.isamOk) << e.isamError;
        Bytes b(recordLength);
        for (int i = 0; i < 2; ++i) {
            const uint64_t before = files.calls(FsOp::read);
            getRec(e, fb, 1, b);
            EXPECT_EQ(files.calls(FsOp::read) - before, 1u);
        }
        closeFileblock(e, fb);
        exitIsam(e);
    }
    Station s(shared, clock, 0, 0);
    s.engine.useReadCache = false;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.readsOf([&] { EXPECT_EQ(s.record(1), filled(1)); }), 1u);
}

}  // namespace
}  // namespace vellox::isam
