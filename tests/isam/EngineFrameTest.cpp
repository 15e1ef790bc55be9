// Engine start-up and shut-down, the entry check, error classes and texts.
#include <gtest/gtest.h>

#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Pages.h"
#include "isam/Status.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::EngineFixture;
using test::FileblockImage;
using test::KeyImage;

// The classes do not follow plain number ranges, and the cases hold the gaps: 9900 and 9903 are
// class 1 but 9901 is class 4, and 10398 is class 4 between 10397 and 10399 of class 2.
TEST(ErrorClass, MapsCodesToTheirClasses) {
    const std::pair<int16_t, int16_t> cases[] = {
        {0, 0},        {9900, 1},  {9903, 1},  {10200, 1}, {10250, 1}, {10299, 1}, {10410, 1},
        {10110, 2},    {10305, 2}, {10330, 2}, {10332, 2}, {10335, 2}, {10355, 2}, {10397, 2},
        {10399, 2},    {10001, 3}, {10003, 3}, {10009, 3}, {10070, 4}, {10010, 4}, {10000, 4},
        {10180, 4},    {9901, 4},  {10398, 4}, {10140, 4}, {10300, 4},
    };
    for (auto [c, cls] : cases) EXPECT_EQ(errorClassOf(c), cls) << c;
}

// A code without a text gives an empty string, not an error. \xAE and \xAF are single bytes, not
// UTF-8. A hex escape runs on to the first character that is no hex digit, here the P, the M or
// the blank, so a text beginning with A to F after one would need a split literal.
TEST(ErrorTexts, GivesTheEngineTexts) {
    EXPECT_EQ(engineErrorText(10005), "Serious I/O error occurred while in save mode");
    EXPECT_EQ(engineErrorText(9907), "");
    EXPECT_EQ(engineErrorText(0), "");
    EXPECT_EQ(engineErrorText(10290), "");
    EXPECT_EQ(engineErrorText(10321), "");
    EXPECT_EQ(engineErrorText(10120), "\xAEPageSize\xAF incompatible with Fileblock");
    EXPECT_EQ(engineErrorText(10121), "\xAEMaxKeyLen\xAF too small");
    EXPECT_EQ(engineErrorText(10310), "Network initialization error");
    EXPECT_EQ(engineErrorText(10356), "Insufficient memory to allocate Fileblock");
    EXPECT_EQ(engineErrorText(10399), engineErrorText(10355));
    EXPECT_EQ(engineErrorText(10341), "Fileblock unlock attempt failed");
    EXPECT_EQ(engineErrorText(10460), "Reorganization aborted");
}

// Leaves initIsam to the test, so the state before and after it can be seen. The engine is
// declared last and so is destroyed first, while the file system and clock it works on still
// exist.
struct Bare : ::testing::Test {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    Engine engine{fs, clock};
};

TEST_F(Bare, EveryOperationNeedsInitIsam) {
    FileblockPtr fb = nullptr;
    openFileblock(engine, fb, "C:\\FB");
    EXPECT_EQ(engine.isamError, code::notInitialised);
    exitIsam(engine);
    EXPECT_EQ(engine.isamError, code::notInitialised);
    EXPECT_FALSE(engine.isamOk);
}

// 0x400007D0 is 0x40000000 plus 2000; the high part asks for the minimum of 8 buffers, and without
// it AsManyBuffersAsFitBelowTheMinimumFlag gets more. A result of 0 does not mean the engine is
// down: the refused second call leaves it running with its 8 buffers.
TEST_F(Bare, MinimumRequestGivesEightBuffersAndSecondInitIsRefused) {
    EXPECT_EQ(initIsam(engine, 0, 0x400007D0, 0), 8);
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(initIsam(engine, 0, 0x400007D0, 0), 0);
    EXPECT_EQ(engine.isamError, code::alreadyInitialised);
    EXPECT_TRUE(engine.engineInitialised);
    EXPECT_EQ(engine.pageBufferCount, 8);
    exitIsam(engine);
    EXPECT_TRUE(engine.isamOk);
    EXPECT_FALSE(engine.engineInitialised);
    EXPECT_EQ(engine.pageBufferCount, 0);
}

TEST_F(Bare, ShortHeapGivesInsufficientMemory) {
    engine.heapBytes = 10000;  // room for 3 buffers only
    EXPECT_EQ(initIsam(engine, 0, 0x400007D0, 0), 0);
    EXPECT_EQ(engine.isamError, code::insufficientMemory);
    EXPECT_FALSE(engine.engineInitialised);
    EXPECT_EQ(engine.pageBufferCount, 0);
}

// A buffer takes two allocations, its page and its node. Four buffers use 8, the ninth is the page
// of the fifth, and its node is refused. The half-built ring must be given up, leaving a count of
// 0.
TEST_F(Bare, RefusedAllocationGivesInsufficientMemory) {
    engine.allocationBudget = 9;  // four buffers, then a page without its node
    EXPECT_EQ(initIsam(engine, 0, 0x400007D0, 0), 0);
    EXPECT_EQ(engine.isamError, code::insufficientMemory);
    EXPECT_EQ(engine.pageBufferCount, 0);
}

TEST_F(Bare, AsManyBuffersAsFitBelowTheMinimumFlag) {
    EXPECT_GT(initIsam(engine, 0, 2000, 0), 8);
}

// The heap is given in buffers' worth of bytes on top of the 2000 kept free.
TEST(BufferCount, AFixedCountAsTheHeapAllows) {
    struct Case {
        uint32_t request;
        int32_t count;  // the bufferCount argument
        uint32_t heapBuffers;
        int32_t buffers;  // 0: fails with 10000
    } cases[] = {
        {minimumBuffersRequest + 2000, 256, 300, 256},
        {minimumBuffersRequest + 2000, 9, 300, 9},
        {minimumBuffersRequest + 2000, 256, 20, 20},  // as many as fit
        {minimumBuffersRequest + 2000, 256, 7, 0},
        {minimumBuffersRequest + 2000, 7, 300, 0},    // below the minimum of 8
        {minimumBuffersRequest + 2000, -1, 300, 0},
        {2000, 256, 300, 300},                        // the count belongs to the flag
    };
    for (const Case& c : cases) {
        platform::MemoryFileSystem fs;
        platform::FixedClock clock;
        Engine e(fs, clock);
        // With 20 buffers' worth of heap a request for 256 gets 20; with 7 it falls below the
        // minimum of 8 and fails.
        e.heapBytes = c.heapBuffers * pageBufferCost + 2000;
        SCOPED_TRACE(::testing::Message() << c.count << " of " << c.heapBuffers);
        EXPECT_EQ(initIsam(e, 0, c.request, 0, c.count), c.buffers);
        EXPECT_EQ(e.isamError, c.buffers == 0 ? code::insufficientMemory : 0);
        EXPECT_EQ(e.pageBufferCount, c.buffers);
        EXPECT_EQ(e.engineInitialised, c.buffers > 0);
        // One ring of that many buffers, both ways round.
        PageBufferNode* n = e.ringHead;
        for (int i = 0; i < c.buffers; ++i, n = n->next) ASSERT_EQ(n->next->prev, n);
        EXPECT_EQ(n, e.ringHead);
    }
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    Engine e(fs, clock);
    EXPECT_EQ(initIsam(e, 0, minimumBuffersRequest + 2000), 8) << "8 unless a count is given";
}

// The second argument chooses the network kind; the other tests pass 0.
TEST_F(Bare, NetworkKindsAreRefusedUntilNetworkModeExists) {
    EXPECT_EQ(initIsam(engine, 2, 0x400007D0, 0), 0);
    EXPECT_EQ(engine.isamError, code::networkInitError);
    EXPECT_FALSE(engine.engineInitialised);
}

// The override replaces the fixture's SetUp, so that one is called first. Both Fileblocks have two
// keys, which makes 3 the first invalid key number.
struct Frame : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        FileblockImage img(64, {KeyImage{}, KeyImage{}});
        img.install(fs, "C:\\A");
        img.install(fs, "C:\\B");
    }
};

TEST_F(Frame, PointerOutsideTheOpenListIsRejectedWithoutTouchingFiles) {
    // Only the second engine works through the counting layer, so the installs done by SetUp are
    // not in its counts.
    platform::FaultInjectionFileSystem counted(fs);
    Engine other(counted, clock);
    ASSERT_EQ(initIsam(other, 0, 0x400007D0, 0), 8);
    Fileblock lookalike;  // carries the signature but is in no list
    // With the right signature in place, only the missing entry in the open list can give the
    // lookalike away.
    lookalike.signature = fileblockSignature;
    int32_t rec = 0;
    findKey(other, &lookalike, 1, rec, "X");
    EXPECT_EQ(other.isamError, code::invalidFileblock);
    findKey(other, nullptr, 1, rec, "X");
    EXPECT_EQ(other.isamError, code::invalidFileblock);
    EXPECT_FALSE(isFileblockOpen(other, nullptr));
    // The counts begin with the layer itself, so this also holds initIsam to making no file call.
    for (int op = 0; op < static_cast<int>(platform::FsOp::count_); ++op)
        EXPECT_EQ(counted.calls(static_cast<platform::FsOp>(op)), 0u);
}

TEST_F(Frame, KeyNumberIsChecked) {
    FileblockPtr fb = nullptr;
    openFileblock(engine, fb, "C:\\A");
    ASSERT_TRUE(engine.isamOk);
    int32_t rec = 0;
    for (int k : {0, 3, 255}) {
        findKey(engine, fb, k, rec, "X");
        EXPECT_EQ(engine.isamError, code::invalidKeyNumber) << k;
        EXPECT_EQ(usedKeys(engine, fb, k), 0);
    }
    // A rejected key number is the caller's mistake and must leave the Fileblock open and usable.
    EXPECT_TRUE(isFileblockOpen(engine, fb));
    EXPECT_FALSE(isNetFileblock(engine, fb));
    closeFileblock(engine, fb);
    EXPECT_TRUE(engine.isamOk);
    EXPECT_EQ(fb, nullptr);
}

TEST_F(Frame, ExitClosesTheOthersWhenTheFirstFailsToClose) {
    platform::FaultInjectionFileSystem faulty(fs);
    Engine e(faulty, clock);
    ASSERT_EQ(initIsam(e, 0, 0x400007D0, 0), 8);
    FileblockPtr a = nullptr, b = nullptr;
    openFileblock(e, a, "C:\\A");
    openFileblock(e, b, "C:\\B");
    ASSERT_TRUE(e.isamOk);
    // Set after both opens, so it strikes when closing A writes to its data file. accessDenied has
    // no engine code of its own and comes out as undefinedError.
    faulty.addFault({platform::FsOp::write, "A.DAT", 0, 0, platform::dos::accessDenied});
    exitIsam(e);
    EXPECT_EQ(e.isamError, code::undefinedError);
    // The engine stays initialised because A is still open; that lets the second exitIsam, with
    // the fault gone, close it and finish.
    EXPECT_TRUE(e.engineInitialised);
    EXPECT_TRUE(isFileblockOpen(e, a));
    EXPECT_FALSE(isFileblockOpen(e, b));
    faulty.clearFaults();
    exitIsam(e);
    EXPECT_TRUE(e.isamOk);
    EXPECT_EQ(fs.openHandleCount(), 0u);
}

TEST_F(Frame, DestructorClosesWhatIsOpen) {
    {
        Engine e(fs, clock);
        ASSERT_EQ(initIsam(e, 0, 0x400007D0, 0), 8);
        FileblockPtr a = nullptr;
        openFileblock(e, a, "C:\\A");
        ASSERT_TRUE(e.isamOk);
    }
    EXPECT_EQ(fs.openHandleCount(), 0u);
}

TEST(CriticalError, DriveNotReadyWinsOverTheUndefinedCondition) {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    Engine e(fs, clock);
    e.driveNotReadyFlag = true;
    e.undefinedErrorFlag = true;
    EXPECT_TRUE(checkCriticalError(e));
    EXPECT_EQ(e.isamError, code::driveNotReady);
    // Reporting one condition clears both flags. Were driveNotReadyFlag still set, the next call
    // would give driveNotReady again instead of undefinedError.
    EXPECT_FALSE(e.undefinedErrorFlag);
    e.undefinedErrorFlag = true;
    EXPECT_TRUE(checkCriticalError(e));
    EXPECT_EQ(e.isamError, code::undefinedError);
    clearStatus(e);
    EXPECT_FALSE(checkCriticalError(e));
    EXPECT_TRUE(e.isamOk);
}

}  // namespace
}  // namespace vellox::isam
