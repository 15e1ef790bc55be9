// What a failed file transfer inside a change leaves behind: a Fileblock
// whose change may be half made keeps openForUpdate 1 through its close
// (which reports 10010), so that nobody trusts its headers before a rebuild;
// a failure outside any change, or none, leaves a sound Fileblock with
// openForUpdate 0. And the creation of a dialog file that a crash cannot
// leave empty.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/FaultInjectionFileSystem.h"
#include "platform/FixedClock.h"
#include "platform/MemoryFileSystem.h"

namespace vellox::isam {
namespace {

std::string keyOf(int i) {
    std::string s = std::to_string(i);
    return std::string(6 - s.size(), '0') + s;
}

// A Fileblock of one key holding 400 entries: far more pages than the
// engine's 8 buffers, so that changes fetch pages and write others back.
void install(platform::MemoryFileSystem& memory, platform::Clock& clock) {
    Engine e(memory, clock);
    ASSERT_GT(initIsam(e, 0, minimumBuffersRequest + 2000, 0), 0);
    const KeyDefinition keys[] = {{6, false}};
    createFileblock(e, "C:\\FB", 32, keys);
    ASSERT_TRUE(e.isamOk);
    FileblockPtr fb = nullptr;
    openFileblock(e, fb, "C:\\FB");
    ASSERT_TRUE(e.isamOk);
    for (int i = 1; i <= 400; ++i) addKey(e, fb, 1, i, keyOf(i));
    ASSERT_TRUE(e.isamOk);
    closeFileblock(e, fb);
    ASSERT_TRUE(e.isamOk);
    exitIsam(e);
}

uint8_t openForUpdateOf(platform::MemoryFileSystem& memory) { return (*memory.readFile("C:\\FB.DAT"))[20]; }

TEST(LostChange, FailedTransferInsideAChangeKeepsTheFileblockMarked) {
    const struct {
        const char* what;
        platform::Fault fault;
        bool duringChange;  // the fault hits a call of deleteKey
    } cases[] = {
        {"a page write fails while pages are fetched", {platform::FsOp::write, "FB.IX", 0, 1, 152}, true},
        {"a page read fails", {platform::FsOp::read, "FB.IX", 2, 1, 152}, true},
        {"a page read fails outside any change", {platform::FsOp::read, "FB.IX", 0, 1, 152}, false},
        {"nothing fails", {platform::FsOp::read, "NONE", 0, 1, 152}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::MemoryFileSystem memory;
        platform::FixedClock clock;
        ASSERT_NO_FATAL_FAILURE(install(memory, clock));
        platform::FaultInjectionFileSystem files(memory);
        Engine e(files, clock);
        // Every page read reaches the files, where the fault is (the read
        // cache would serve most of them).
        e.useReadCache = false;
        ASSERT_GT(initIsam(e, 0, minimumBuffersRequest + 2000, 0), 0);
        FileblockPtr fb = nullptr;
        openFileblock(e, fb, "C:\\FB");
        ASSERT_TRUE(e.isamOk);
        if (!c.duringChange) {
            files.addFault(c.fault);
            int32_t record = 0;
            std::string found;
            searchKey(e, fb, 1, record, found);
            files.clearFaults();
        } else {
            files.addFault(c.fault);
        }
        bool failed = false;
        for (int i = 1; i <= 400; i += 2) {
            deleteKey(e, fb, 1, i, keyOf(i));
            failed = failed || !e.isamOk;
        }
        EXPECT_EQ(failed, c.duringChange);
        files.clearFaults();
        closeFileblock(e, fb);
        if (c.duringChange) {
            EXPECT_EQ(e.isamError, code::fileDefect) << "the close tells that the Fileblock stays marked";
            EXPECT_EQ(openForUpdateOf(memory), 1);
        } else {
            EXPECT_TRUE(e.isamOk) << e.isamError;
            EXPECT_EQ(openForUpdateOf(memory), 0);
            EXPECT_EQ(checkFileblock(memory, "C:\\FB"), std::vector<std::string>{});
        }
        exitIsam(e);
    }
}

// A variable-length record of several sections whose deletion stops after
// some of its sections were freed (a read of the next link fails) leaves a
// head naming freed sections: the Fileblock stays marked. Whatever read
// fails, a Fileblock closed with openForUpdate 0 holds the record whole, or
// not at all.
TEST(LostChange, VariableRecordDeletionStoppedHalfwayKeepsTheFileblockMarked) {
    std::vector<uint8_t> text(200);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7 + 1);
    platform::FixedClock clock;
    bool someStoppedHalfway = false;
    for (uint32_t failing = 0; failing < 40; ++failing) {
        SCOPED_TRACE(failing);
        platform::MemoryFileSystem memory;
        int32_t head = 0;
        {
            Engine e(memory, clock);
            ASSERT_GT(initIsam(e, 0, minimumBuffersRequest + 2000, 0), 0);
            ASSERT_TRUE(prepareVariableRecords(e, 64));
            const KeyDefinition keys[] = {{6, false}};
            createFileblock(e, "C:\\FB", 32, keys);
            FileblockPtr fb = nullptr;
            openFileblock(e, fb, "C:\\FB");
            ASSERT_TRUE(e.isamOk);
            const std::vector<uint8_t> empty(32, 0);
            addRec(e, fb, head, empty);
            putVariableRec(e, fb, head, text);
            ASSERT_TRUE(e.isamOk) << e.isamError;
            closeFileblock(e, fb);
            ASSERT_TRUE(e.isamOk);
            releaseVariableRecords(e);
            exitIsam(e);
        }
        platform::FaultInjectionFileSystem files(memory);
        Engine e(files, clock);
        // Every read of a link reaches the files, where the fault is.
        e.useReadCache = false;
        ASSERT_GT(initIsam(e, 0, minimumBuffersRequest + 2000, 0), 0);
        ASSERT_TRUE(prepareVariableRecords(e, 64));
        FileblockPtr fb = nullptr;
        openFileblock(e, fb, "C:\\FB");
        ASSERT_TRUE(e.isamOk);
        // Something changed under this open before, as in a run's purge.
        const std::vector<uint8_t> other(32, 0);
        int32_t spare = 0;
        addRec(e, fb, spare, other);
        files.addFault(platform::Fault{platform::FsOp::read, "FB.DAT", failing, 1, 152});
        deleteVariableRec(e, fb, head);
        const bool deleted = e.isamOk;
        files.clearFaults();
        closeFileblock(e, fb);
        const bool marked = !e.isamOk && e.isamError == code::fileDefect;
        EXPECT_EQ(openForUpdateOf(memory), marked ? 1 : 0);
        releaseVariableRecords(e);
        exitIsam(e);
        if (marked || deleted) {
            someStoppedHalfway = someStoppedHalfway || marked;
            continue;
        }
        // Neither marked nor deleted: the record is whole.
        Engine reader(memory, clock);
        ASSERT_GT(initIsam(reader, 0, minimumBuffersRequest + 2000, 0), 0);
        ASSERT_TRUE(prepareVariableRecords(reader, 64));
        openFileblock(reader, fb, "C:\\FB", true);
        ASSERT_TRUE(reader.isamOk);
        std::vector<uint8_t> back(maxVariableRecord);
        uint16_t length = 0;
        getVariableRec(reader, fb, head, back, length);
        EXPECT_TRUE(reader.isamOk) << reader.isamError;
        back.resize(length);
        EXPECT_EQ(back, text);
        closeFileblock(reader, fb);
        releaseVariableRecords(reader);
        exitIsam(reader);
    }
    EXPECT_TRUE(someStoppedHalfway) << "no failing read stopped the deletion between its sections";
}

// A new dialog file is made under a name of its own and renamed into place:
// the power cut after any call of the open leaves no empty dialog file, so
// that the Fileblock stays sound (the checker takes an empty one for a
// journal, and a read-only open refuses it).
TEST(LostChange, PowerCutWhileTheDialogFileIsMadeLeavesNoEmptyDialog) {
    platform::MemoryFileSystem reference;
    platform::FixedClock clock;
    ASSERT_NO_FATAL_FAILURE(install(reference, clock));
    for (uint64_t k = 0;; ++k) {
        SCOPED_TRACE(k);
        platform::MemoryFileSystem memory;
        ASSERT_NO_FATAL_FAILURE(install(memory, clock));
        platform::FaultInjectionFileSystem files(memory);
        files.cutPowerAfter(k);
        Engine e(files, clock);
        ASSERT_GT(initIsam(e, 0, minimumBuffersRequest + 2000, 0), 0);
        FileblockPtr fb = nullptr;
        openFileblock(e, fb, "C:\\FB", false, false, /*saveMode=*/true);
        const bool opened = e.isamOk;
        const uint64_t calls = files.totalCalls();
        EXPECT_EQ(checkFileblock(memory, "C:\\FB"), std::vector<std::string>{});
        const auto dialog = memory.readFile("C:\\FB.DIA");
        if (dialog) {
            EXPECT_EQ(dialog->size(), 1u);
        }
        if (opened && calls <= k) {
            EXPECT_TRUE(dialog.has_value());
            closeFileblock(e, fb);
            exitIsam(e);
            break;  // the open got through before the power went
        }
        exitIsam(e);
    }
}

}  // namespace
}  // namespace vellox::isam
