// A networked run stopped after each of its file calls in turn, as kill -9
// or a power cut stops it (nothing after the call reaches the files), and
// then run again: between a flush and the counter refresh a stop leaves a
// sound base whose counter record still counts the deleted messages, and
// between a message's queueing and its flush one that still holds the
// message. Whatever the moment, the invariant of tests/app/RunSweep.h holds
// after the stop and after the next run (so the next run keeps the
// minimumMessagesKept messages that a clean run keeps), and every attached
// file that a message left in a base names is still there.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Text.h"
#include "isam/Fileblocks.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "msgbase/BaseCheck.h"
#include "platform/FixedClock.h"
#include "platform/MemoryFileSystem.h"
#include "tests/app/RunSweep.h"

namespace vellox::testing::sweep {
namespace {

namespace flag = msgbase::messageFlags;

const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);
const std::string filesDir = "C:\\WC\\FILES\\";

// Main Board on a network: three marked messages with attached files, one
// of them shared with an old message and a recent one that stays; sixteen
// old messages and a recent one, of which the floor of 10 lets seven go,
// DAVID LEE's, first in the author index (one with a file of its own, one
// sharing the file of the message that stays).
sample::Installation floorInstallation() {
    sample::Installation inst = sample::newInstallation(today);
    inst.netType = 2;
    inst.autonode = true;
    inst.blockList.reset();
    sample::Conference main = sample::newConference(0, "Main Board");
    for (uint16_t n = 1; n <= 20; ++n) {
        const bool marked = n <= 3, recent = n == 20;
        main.messages.push_back(sample::newMessage(n, n % 2 ? "MARY JOHNSON" : "DAVID LEE",
                                                   static_cast<bbs::DayNumber>(today - (recent ? 2 : 100 + n)),
                                                   marked ? flag::deleted : 0));
    }
    main.messages[0].attachment = "M1.TXT";
    main.messages[1].attachment = "SHARED.TXT";
    main.messages[2].attachment = "M3.TXT";
    main.messages[3].attachment = "OLD4.TXT";
    main.messages[5].attachment = "shared.txt";
    main.messages[19].attachment = "Shared.Txt";
    for (const char* name : {"M1.TXT", "SHARED.TXT", "M3.TXT", "OLD4.TXT"}) inst.files.push_back({name, "attached"});
    inst.conferences.push_back(main);
    sample::countNodeInfo(inst);
    return inst;
}

struct BaseView {
    bool flagged = false;
    bool staleCounter = false;  // sound, but its counter record counts otherwise than its indexes
    std::vector<std::pair<uint16_t, std::string>> attachments;  // of its messages
};

BaseView viewOf(const Files& files, const std::string& name) {
    BaseView view;
    const auto data = files.find(name + ".DAT");
    if (data == files.end()) return view;
    if (data->second.size() > 20 && data->second[20] != 0) {
        view.flagged = true;
        return view;
    }
    platform::MemoryFileSystem fs;
    restore(fs, files);
    fs.remove(name + ".DIA");
    platform::FixedClock clock(2024, 3, 20, 5);
    isam::Engine e(fs, clock);
    isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0);
    isam::prepareVariableRecords(e, 512);
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, name, true, true);
    if (fb != nullptr) {
        const msgbase::MessageBaseWalk walk =
            msgbase::walkMessageBase(e, fb, true, [&](int32_t, const msgbase::MessageHeader& h, std::span<const uint8_t>) {
                if (!h.attachment.empty()) view.attachments.push_back({h.number, h.attachment});
            });
        view.staleCounter = walk.counter.activeMessages != walk.messages - walk.marked;
        isam::closeFileblock(e, fb);
    }
    isam::releaseVariableRecords(e);
    isam::exitIsam(e);
    return view;
}

// The attached files that were there at the start and that a message of a
// sound base names, but which are gone.
std::vector<std::string> lostFiles(const Reference& ref, const Files& files) {
    std::vector<std::string> lost;
    for (const std::string& base : messageBaseNames(ref.installation)) {
        const BaseView view = viewOf(files, base);
        for (const auto& [number, name] : view.attachments) {
            const std::string path = filesDir + bbs::upperCase(name);
            if (ref.before.count(path) && !files.count(path))
                lost.push_back(base + " message " + std::to_string(number) + " names " + name + ", which is gone");
        }
    }
    return lost;
}

TEST(StopAfterFlush, NothingThatACleanRunKeepsIsLostAttachedFilesIncluded) {
    const Reference ref = makeReference(floorInstallation());
    const std::string main = "C:\\WC\\MSGS\\MSG000";
    ASSERT_TRUE(checkRun(ref, ref.clean).empty());
    // The clean run: the marked three and seven old messages go, the floor
    // keeps ten; the files of M1, M3 and OLD4 go, SHARED.TXT stays.
    EXPECT_EQ(ref.removedByClean.at(main), (std::set<uint16_t>{1, 2, 3, 4, 6, 8, 10, 12, 14, 16}));
    EXPECT_EQ(ref.removedByTwo.at(main), ref.removedByClean.at(main));
    for (const char* gone : {"M1.TXT", "M3.TXT", "OLD4.TXT"}) EXPECT_FALSE(ref.clean.files.count(filesDir + gone)) << gone;
    EXPECT_TRUE(ref.clean.files.count(filesDir + "SHARED.TXT"));
    EXPECT_TRUE(lostFiles(ref, ref.clean.files).empty());

    size_t stale = 0, holdingQueued = 0;
    const uint64_t calls = ref.clean.callLog.size();
    for (uint64_t k = 0; k <= calls; ++k) {
        SCOPED_TRACE("power cut after call " + std::to_string(k) + " of " + std::to_string(calls));
        const RunResult stopped = runOnce(ref.before, Injection::powerCut, k);
        EXPECT_EQ(checkRun(ref, stopped), std::vector<std::string>{});
        EXPECT_EQ(lostFiles(ref, stopped.files), std::vector<std::string>{});
        const BaseView view = viewOf(stopped.files, main);
        stale += view.staleCounter;
        // A stop that left a message whose file the clean run erases.
        for (const auto& [number, name] : view.attachments)
            if (ref.removedByClean.at(main).count(number) && !ref.clean.files.count(filesDir + bbs::upperCase(name)))
                ++holdingQueued;
        const RunResult next = runOnce(stopped.files);
        EXPECT_EQ(lostFiles(ref, next.files), std::vector<std::string>{});
        if (HasFailure()) break;
    }
    // The stops came at the moments that matter.
    EXPECT_GT(stale, 0u);
    EXPECT_GT(holdingQueued, 0u);
}

}  // namespace
}  // namespace vellox::testing::sweep
