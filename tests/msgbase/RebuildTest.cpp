// The rebuild of one message base on a sample installation in memory,
// behind a fault-injecting file system: a backup that a full disk cuts
// short changes nothing; a base that is not a message base is refused; the
// choice between two heads of one number; a message longer than the run's
// limit is kept; highMessageNumber is never lowered.
#include "msgbase/Rebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Insert.h"
#include "msgbase/BaseCheck.h"
#include "platform/Coding.h"
#include "tests/purge/ConferenceFixture.h"

namespace vellox::purge::testing {
namespace {

using namespace vellox::msgbase;

constexpr int32_t r = 512;

class Rebuild : public ConferenceFixture {
protected:
    Rebuild() {
        for (uint16_t n = 1; n <= 6; ++n) add(message(n, n % 2 ? "JOHN SMITH" : "MARY JONES"));
    }

    void install() {
        ASSERT_EQ(sample::writeInstallation(memory, clock, home, installation), "");
        run.bbs.bbsNetType = installation.netType;
        run.bbs.bbsHome = home;
        run.bbs.userDir = home + "\\USERS\\";
        run.bbs.attachmentDir = home + "\\FILES\\";
        run.bbs.subjectThreads = true;
        bbs::identifyNode(run);
    }

    std::vector<uint8_t> file(const std::string& name) {
        platform::FileHandle h = platform::invalidHandle;
        std::vector<uint8_t> bytes;
        if (memory.open(name, platform::Access::readOnly, platform::Share::denyNone, h) != 0) return bytes;
        uint32_t size = 0;
        memory.size(h, size);
        bytes.resize(size);
        uint32_t got = 0;
        memory.readAt(h, 0, bytes.data(), size, got);
        memory.close(h);
        return bytes;
    }
    void setFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        platform::FileHandle h = platform::invalidHandle;
        ASSERT_EQ(memory.create(name, h), 0);
        uint32_t written = 0;
        ASSERT_EQ(memory.write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), written), 0);
        memory.close(h);
    }

    RebuildResult rebuild(const std::string& name = base) {
        return rebuildMessageBase(run, name, platform::DosDate{2024, 3, 20, 3}, platform::DosTime{4, 5, 6, 0});
    }

    // The record of message n, as key 1 names it.
    int32_t recordOf(uint16_t n) {
        for (const auto& [number, record] : keyOne()) {
            if (number == n) return record;
        }
        return 0;
    }
    std::vector<std::pair<uint16_t, int32_t>> keyOne() {
        std::vector<std::pair<uint16_t, int32_t>> out;
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(engine(), fb, base, true);
        EXPECT_TRUE(engine().isamOk) << engine().isamError;
        if (!fb) return out;
        int32_t rec = 0;
        std::string key;
        for (isam::searchKey(engine(), fb, 1, rec, key); engine().isamOk; isam::nextKey(engine(), fb, 1, rec, key))
            out.emplace_back(isam::keyToWord(key), rec);
        isam::closeFileblock(engine(), fb);
        return out;
    }
};

TEST_F(Rebuild, ABackupThatTheDiskCannotHoldChangesNothing) {
    install();
    std::vector<uint8_t> data = file(base + ".DAT");
    data[20] = 1;  // flagged, as a crash leaves it
    setFile(base + ".DAT", data);
    const std::vector<uint8_t> index = file(base + ".IX");
    files.setDiskSpace(data.size() / 2);
    const RebuildResult result = rebuild();
    files.clearDiskSpace();
    EXPECT_EQ(result.outcome, RebuildResult::Outcome::notChanged);
    EXPECT_EQ(result.failure, 101);
    EXPECT_NE(result.text.find("could not be made whole (the disk is full); nothing was changed"), std::string::npos)
        << result.text;
    EXPECT_EQ(file(base + ".DAT"), data);
    EXPECT_EQ(file(base + ".IX"), index);
    // The part of the copy that was made is gone again.
    EXPECT_TRUE(file(result.backupFolder + "MSG001.DAT").empty());

    // With room on the disk the same base is rebuilt.
    const RebuildResult again = rebuild();
    EXPECT_EQ(again.outcome, RebuildResult::Outcome::rebuilt) << again.text;
    EXPECT_EQ(file(again.backupFolder + "MSG001.DAT"), data);
    EXPECT_EQ(isam::checkFileblock(memory, base, isam::References::live), std::vector<std::string>{});
}

TEST_F(Rebuild, AFileblockThatIsNoMessageBaseIsLeftAlone) {
    install();
    const std::string users = home + "\\USERS\\ALLUSERS";
    const std::vector<uint8_t> before = file(users + ".DAT");
    const RebuildResult result = rebuild(users);
    EXPECT_EQ(result.outcome, RebuildResult::Outcome::refused);
    EXPECT_NE(result.text.find("not a message base (its header gives 128-byte records and 1 keys"), std::string::npos)
        << result.text;
    EXPECT_EQ(file(users + ".DAT"), before);
    EXPECT_TRUE(result.backupFolder.empty());
}

// Two heads of message 2: the one key 1 names is kept while key 1 can be
// read, whichever record is lower; without an index the lower record.
TEST_F(Rebuild, OfTwoHeadsOfOneNumberKeyOnesIsKeptElseTheLowerRecord) {
    install();
    const int32_t named = recordOf(2);
    std::vector<uint8_t> data = file(base + ".DAT");
    const int32_t allocated = getI32(data.data() + 8);
    // The copy goes after the last record; key 1 names the lower one.
    const std::vector<uint8_t> head(data.begin() + named * r, data.begin() + (named + 1) * r);
    data.insert(data.end(), head.begin(), head.end());
    putI32(data.data() + 8, allocated + 1);
    setFile(base + ".DAT", data);

    RebuildResult result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    EXPECT_EQ(result.leftOut, 1u);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].record, allocated + 1);
    EXPECT_TRUE(result.messages[0].leftOut);
    EXPECT_EQ(recordOf(2), named);

    // The freed copy is made a head again (and the free list empty), and
    // key 1 is made to name it: now the higher record stays.
    std::vector<uint8_t> again = file(base + ".DAT");
    std::copy(head.begin(), head.end(), again.begin() + (allocated + 1) * r);
    putI32(again.data(), -1);
    putI32(again.data() + 4, 0);
    setFile(base + ".DAT", again);
    {
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(engine(), fb, base);
        ASSERT_TRUE(engine().isamOk) << engine().isamError;
        isam::deleteKey(engine(), fb, 1, named, isam::wordKey(2));
        isam::addKey(engine(), fb, 1, allocated + 1, isam::wordKey(2));
        isam::closeFileblock(engine(), fb);
    }
    result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].record, named);
    EXPECT_EQ(recordOf(2), allocated + 1);

    // Without an index the lower record stays.
    std::vector<uint8_t> data3 = file(base + ".DAT");
    std::copy(head.begin(), head.end(), data3.begin() + named * r);
    putI32(data3.data(), -1);
    putI32(data3.data() + 4, 0);
    setFile(base + ".DAT", data3);
    ASSERT_EQ(memory.remove(base + ".IX"), 0);
    result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].record, allocated + 1);
    EXPECT_EQ(recordOf(2), named);
    EXPECT_EQ(isam::checkFileblock(memory, base, isam::References::live), std::vector<std::string>{});
}

TEST_F(Rebuild, AMessageLongerThanTheRunsLimitIsKept) {
    main().messages[2].text = std::string(20000, 'x');
    install();
    ASSERT_EQ(memory.remove(base + ".IX"), 0);
    const RebuildResult result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    EXPECT_EQ(result.indexed, 6u);
    EXPECT_EQ(result.chainsCut, 0u);
    EXPECT_GT(recordOf(3), 0);
}

// A rewrite of message 3 stopped after its new chain was written and its
// old one freed, before its head was: the head still names the freed
// section, and the new chain is held by no message. It is linked again,
// and the text stays whole.
TEST_F(Rebuild, ARewriteStoppedBeforeItsHeadIsLinkedToItsNewChain) {
    main().messages[2].text = std::string(1000, 't');
    install();
    const int32_t head = recordOf(3);
    std::vector<uint8_t> data = file(base + ".DAT");
    auto next = [&](int32_t n) { return getI32(data.data() + n * r + r - 4); };
    const int32_t c1 = next(head), c2 = next(c1);
    ASSERT_GT(c2, 0);
    ASSERT_EQ(next(c2), 0);
    const int32_t allocated = getI32(data.data() + 8);
    const int32_t n2 = allocated + 1, n1 = allocated + 2;
    data.resize(static_cast<size_t>(n1 + 1) * r);
    std::copy(data.begin() + c2 * r, data.begin() + (c2 + 1) * r, data.begin() + n2 * r);
    std::copy(data.begin() + c1 * r, data.begin() + (c1 + 1) * r, data.begin() + n1 * r);
    putI32(data.data() + n1 * r + r - 4, n2);
    putI32(data.data() + c1 * r, -1);  // freed, the link written at once
    putI32(data.data() + c2 * r, c1);
    putI32(data.data() + 8, n1);
    data[20] = 1;
    setFile(base + ".DAT", data);

    const RebuildResult result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    EXPECT_EQ(result.chainsCut, 0u);
    EXPECT_EQ(result.sectionsFreed, 2u) << (result.notes.empty() ? "" : result.notes.front());
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_TRUE(result.messages[0].relinked);
    EXPECT_EQ(result.messages[0].record, head);
    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_TRUE(found.sound()) << (found.problems.empty() ? "" : found.problems.front());
    const std::vector<uint8_t> after = file(base + ".DAT");
    EXPECT_EQ(getI32(after.data() + head * r + r - 4), n1);
}

// A later link of message 3 into the free list: the chain ends at the last
// section before it, and the text length is lowered to what it holds.
TEST_F(Rebuild, AChainThatRunsIntoTheFreeListIsCut) {
    main().messages[2].text = std::string(1000, 't');
    install();
    const int32_t head = recordOf(3);
    std::vector<uint8_t> data = file(base + ".DAT");
    const int32_t c1 = getI32(data.data() + head * r + r - 4);
    const int32_t free = getI32(data.data() + 8) + 1;
    data.resize(static_cast<size_t>(free + 1) * r);
    putI32(data.data() + free * r, -1);
    putI32(data.data(), free);
    putI32(data.data() + 4, 1);
    putI32(data.data() + 8, free);
    putI32(data.data() + c1 * r + r - 4, free);
    setFile(base + ".DAT", data);

    const RebuildResult result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    EXPECT_EQ(result.chainsCut, 1u);
    EXPECT_EQ(result.sectionsFreed, 1u);  // the continuation after the cut
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_NE(result.messages[0].reason.find("its chain runs into free record " + std::to_string(free)),
              std::string::npos)
        << result.messages[0].reason;
    const std::vector<uint8_t> after = file(base + ".DAT");
    EXPECT_EQ(getI32(after.data() + c1 * r + r - 4), 0);
    EXPECT_EQ(getU16(after.data() + head * r + 193), 506 + 505 - MessageHeader::size);
    EXPECT_TRUE(checkMessageBase(run, base).sound());
}

// The counter's highest number is never lowered, and raised to key 1's
// highest when it lies below.
TEST_F(Rebuild, HighMessageNumberIsNeverLowered) {
    install();
    for (const uint16_t stored : {900, 2}) {
        SCOPED_TRACE(stored);
        std::vector<uint8_t> data = file(base + ".DAT");
        putU16(data.data() + r + 6, stored);
        data[20] = 1;
        setFile(base + ".DAT", data);
        ASSERT_EQ(rebuild().outcome, RebuildResult::Outcome::rebuilt);
        EXPECT_EQ(getU16(file(base + ".DAT").data() + r + 6), stored == 900 ? 900 : 6);
    }
}

}  // namespace
}  // namespace vellox::purge::testing
