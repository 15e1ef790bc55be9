// The health check of a message base and of the user bases, on a sample
// installation in memory: one fault planted per case, each of which the
// check must name with its base, and nothing else; a sound base says sound.
#include "msgbase/BaseCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "isam/Delete.h"
#include "isam/Insert.h"
#include "isam/Pages.h"
#include "platform/Coding.h"
#include "tests/purge/ConferenceFixture.h"

namespace vellox::purge::testing {
namespace {

using namespace vellox::msgbase;

constexpr int32_t counterRecord = 1;

class BaseCheck : public ConferenceFixture {
protected:
    // Five messages of Main; message 4 names an attached file that is there.
    BaseCheck() {
        for (uint16_t n = 1; n <= 5; ++n) add(message(n, n % 2 ? "JOHN SMITH" : "MARY JONES"));
        main().messages[3].attachment = "PRESENT.ZIP";
        installation.files.push_back({"PRESENT.ZIP", "zip"});
    }

    // Opens the base for update, lets change work on it, and closes it.
    void change(const std::function<void(isam::FileblockPtr)>& work) {
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(engine(), fb, base);
        ASSERT_TRUE(engine().isamOk) << engine().isamError;
        work(fb);
        EXPECT_TRUE(engine().isamOk) << engine().isamError;
        isam::closeFileblock(engine(), fb);
        ASSERT_TRUE(engine().isamOk);
    }

    // The record of message n and its fixed part, read through the engine.
    int32_t recordOf(isam::FileblockPtr fb, uint16_t n, MessageHeader* header = nullptr,
                     std::vector<uint8_t>* bytes = nullptr) {
        int32_t record = 0;
        isam::findKey(engine(), fb, 1, record, isam::wordKey(n));
        if (header || bytes) {
            std::vector<uint8_t> all(messageBufferSize);
            uint16_t length = 0;
            isam::getVariableRec(engine(), fb, record, all, length);
            all.resize(length);
            if (header) *header = *MessageHeader::decode(all);
            if (bytes) *bytes = all;
        }
        return record;
    }
};

class PlantedFault;

// What is planted and what the check must say about it; "record R" in a
// line stands for the record of message 3.
struct Fault {
    const char* what;
    std::function<void(sample::Installation&)> beforeWriting;
    std::function<void(PlantedFault&, isam::FileblockPtr)> plant;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

class PlantedFault : public BaseCheck, public ::testing::WithParamInterface<Fault> {
public:
    using BaseCheck::recordOf;
    isam::Engine& e() { return engine(); }
};

std::string withRecord(std::string line, int32_t record) {
    for (std::size_t at = line.find("record R"); at != std::string::npos; at = line.find("record R", at)) {
        line.replace(at + 7, 1, std::to_string(record));
    }
    return line;
}

const Fault faults[] = {
    {"sound base", {}, {}, {}, {}},
    {"missing key 2 entry",
     {},
     [](PlantedFault& f, isam::FileblockPtr fb) {
         MessageHeader h;
         const int32_t record = f.recordOf(fb, 3, &h);
         isam::deleteKey(f.e(), fb, 2, record, buildKeys(h, true).key(2));
     },
     {"MSG001: key 2 lacks the entry of message 3 (record R)"},
     {}},
    {"extra key 5 entry",
     {},
     [](PlantedFault& f, isam::FileblockPtr fb) {
         MessageHeader h;
         const int32_t record = f.recordOf(fb, 3, &h);
         isam::addKey(f.e(), fb, 5, record, buildKeys(h, true).key(5));
     },
     {"MSG001: key 5 holds an entry for message 3 (record R), not one of its keys"},
     {}},
    {"wrong active messages",
     {},
     [](PlantedFault& f, isam::FileblockPtr fb) {
         std::vector<uint8_t> bytes(ConferenceHeader::size);
         isam::getRec(f.e(), fb, counterRecord, bytes);
         ConferenceHeader c = *ConferenceHeader::decode(bytes);
         c.activeMessages = 6;
         const auto encoded = c.encode();
         isam::putRec(f.e(), fb, counterRecord, encoded);
     },
     {"MSG001: the counter record says 6 active messages; key 1 holds 5, key 6 0, which leaves 5"},
     {}},
    {"free record still indexed",
     {},
     [](PlantedFault& f, isam::FileblockPtr fb) {
         isam::deleteVariableRec(f.e(), fb, f.recordOf(fb, 3));
     },
     {"MSG001: key 1 names record R for message 3, a free record",
      "MSG001: key 2 holds an entry for record R, a free record",
      "MSG001: key 3 holds an entry for record R, a free record",
      "MSG001: key 4 holds an entry for record R, a free record"},
     {}},
    {"stored length disagrees with textLength",
     {},
     [](PlantedFault& f, isam::FileblockPtr fb) {
         MessageHeader h;
         std::vector<uint8_t> bytes;
         const int32_t record = f.recordOf(fb, 3, &h, &bytes);
         h.textLength = static_cast<uint16_t>(h.textLength + 1);
         const auto head = h.encode();
         std::copy(head.begin(), head.end(), bytes.begin());
         isam::putVariableRec(f.e(), fb, record, bytes);
     },
     {"MSG001: message 3 (record R) holds 19 text bytes but claims 20"},
     {}},
    {"missing attachment",
     [](sample::Installation& i) { i.conferences[1].messages[1].attachment = "GONE.ZIP"; },
     {},
     {},
     {"MSG001: message 2: no file GONE.ZIP in C:\\WC\\FILES\\"}},
};

TEST_P(PlantedFault, IsNamedWithItsBase) {
    const Fault& fault = GetParam();
    if (fault.beforeWriting) fault.beforeWriting(installation);
    install();
    int32_t third = 0;
    change([&](isam::FileblockPtr fb) {
        third = recordOf(fb, 3);
        if (fault.plant) fault.plant(*this, fb);
    });

    const BaseFindings found = checkMessageBase(run, base);
    std::vector<std::string> problems;
    for (const std::string& line : fault.problems) problems.push_back(withRecord(line, third));
    EXPECT_EQ(found.problems, problems);
    EXPECT_EQ(found.warnings, fault.warnings);
    EXPECT_EQ(found.notes, std::vector<std::string>{});
    EXPECT_TRUE(found.readThroughEngine);
    EXPECT_EQ(found.sound(), problems.empty());
    EXPECT_EQ(found.count, 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedFault, ::testing::ValuesIn(faults), namedCase<Fault>);

// An index page whose item count is beyond a page's capacity: the files
// break the structural rules, and the engine does not read them.
TEST_F(BaseCheck, BadItemCountInAnIndexPageIsNamedWithItsBase) {
    install();
    int64_t pageOffset = 0;
    change([&](isam::FileblockPtr fb) { pageOffset = isam::slotOffset(*fb, 2, fb->subfiles[2].rootPage); });
    platform::FileHandle handle = platform::invalidHandle;
    ASSERT_EQ(memory.open(base + ".IX", platform::Access::readWrite, platform::Share::denyNone, handle), 0);
    const uint8_t tooMany[2] = {63, 0};
    uint32_t written = 0;
    ASSERT_EQ(memory.writeAt(handle, static_cast<uint32_t>(pageOffset), tooMany, 2, written), 0);
    ASSERT_EQ(memory.close(handle), 0);

    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_FALSE(found.sound());
    EXPECT_FALSE(found.readThroughEngine);
    bool named = false;
    for (const std::string& line : found.problems) {
        EXPECT_EQ(line.rfind("MSG001: ", 0), 0u) << line;
        named = named || (line.find("key 2") != std::string::npos && line.find("itemCount") != std::string::npos);
    }
    EXPECT_TRUE(named) << ::testing::PrintToString(found.problems);
}

// On a networked BBS a base whose dialog file no run has set up yet cannot
// be opened read-only: that is said, and is no fault of the base.
TEST_F(BaseCheck, NetworkedBaseWithoutDialogIsNotedNotFaulted) {
    installation.netType = 2;
    environment.set("WCNODEID", "3");
    install();
    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_EQ(found.problems, std::vector<std::string>{});
    EXPECT_EQ(found.notes, std::vector<std::string>{"MSG001: a run of vellox must first set up its dialog file MSG001.DIA"});
    EXPECT_FALSE(found.readThroughEngine);
}

// A base whose last message went keeps the lowest number it had, as the
// refresh of the counters leaves it: that is sound.
// A damaged tree whose second subtree is its first again hands out the
// first leaf's entries twice. The walk of a base (which the tests also run
// on damaged files, without the structural check first) names the index
// and stops where its entries stop rising, instead of listing on.
TEST_F(BaseCheck, AnIndexWhoseEntriesStopRisingIsNamed) {
    for (uint16_t n = 6; n <= 100; ++n) add(message(n));
    install();
    int32_t firstLeafEntries = 0;
    change([&](isam::FileblockPtr fb) {
        isam::PageBufferNode* root = isam::fetchPage(engine(), fb, fb->subfiles[1].rootPage, 1);
        ASSERT_NE(root, nullptr);
        ASSERT_GE(root->page->itemCount, 1);
        ASSERT_NE(root->page->leftmostChild, 0) << "the index must have two levels";
        isam::PageBufferNode* leaf = isam::fetchPage(engine(), fb, root->page->leftmostChild, 1);
        ASSERT_NE(leaf, nullptr);
        firstLeafEntries = leaf->page->itemCount;
        root = isam::fetchPage(engine(), fb, fb->subfiles[1].rootPage, 1);
        root->page->items[1].childPage = root->page->leftmostChild;
        isam::markDirty(root);
    });

    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(engine(), fb, base, /*readOnly=*/true, /*noLocking=*/true);
    ASSERT_TRUE(engine().isamOk) << engine().isamError;
    const MessageBaseWalk walk = walkMessageBase(engine(), fb, true, {}, {});
    isam::closeFileblock(engine(), fb);
    // The first leaf, then the root's first entry; the leaf's first entry
    // comes next and is not above it.
    EXPECT_EQ(walk.problems, std::vector<std::string>{"key 1 cannot be read to its end: its entries stop rising after " +
                                                      std::to_string(firstLeafEntries + 1)});
}

TEST_F(BaseCheck, EmptiedBaseKeepsItsLowestNumber) {
    main().messages.clear();
    install();
    change([&](isam::FileblockPtr fb) {
        std::vector<uint8_t> bytes(ConferenceHeader::size);
        isam::getRec(engine(), fb, counterRecord, bytes);
        ConferenceHeader c = *ConferenceHeader::decode(bytes);
        c.lowMessageNumber = 7;
        c.highMessageNumber = 9;
        c.activeMessages = 0;
        isam::putRec(engine(), fb, counterRecord, c.encode());
    });
    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_EQ(found.problems, std::vector<std::string>{});
    EXPECT_TRUE(found.readThroughEngine);
    EXPECT_EQ(found.count, 0u);
}

TEST_F(BaseCheck, UserBasesCountTheirUsers) {
    install();
    const BaseFindings local = checkUserBase(run, run.bbs.userDir + "ALLUSERS");
    EXPECT_EQ(local.problems, std::vector<std::string>{});
    EXPECT_TRUE(local.readThroughEngine);
    EXPECT_EQ(local.count, installation.localUsers.size());
    const BaseFindings network = checkUserBase(run, run.bbs.userDir + "TCNETUSR");
    EXPECT_EQ(network.count, installation.networkUsers.size());
    EXPECT_GT(network.count, 0u);
}

// A user base left open for update is named; a missing one is reported
// missing, which is not sound (and no repair).
TEST_F(BaseCheck, UserBaseFaultsAreNamed) {
    install();
    platform::FileHandle handle = platform::invalidHandle;
    ASSERT_EQ(memory.open(run.bbs.userDir + "ALLUSERS.DAT", platform::Access::readWrite, platform::Share::denyNone,
                          handle),
              0);
    const uint8_t set = 1;
    uint32_t written = 0;
    ASSERT_EQ(memory.writeAt(handle, 20, &set, 1, written), 0);
    ASSERT_EQ(memory.close(handle), 0);
    ASSERT_EQ(memory.remove(run.bbs.userDir + "TCNETUSR.DAT"), 0);

    const BaseFindings local = checkUserBase(run, run.bbs.userDir + "ALLUSERS");
    EXPECT_EQ(local.problems,
              std::vector<std::string>{"ALLUSERS: data: openForUpdate is set (the Fileblock was not closed)"});
    const BaseFindings network = checkUserBase(run, run.bbs.userDir + "TCNETUSR");
    EXPECT_FALSE(network.sound());
    EXPECT_EQ(network.problems, std::vector<std::string>{});
    EXPECT_EQ(network.missing, std::vector<std::string>{"TCNETUSR: there is no C:\\WC\\USERS\\TCNETUSR.DAT"});
}

}  // namespace
}  // namespace vellox::purge::testing

namespace vellox::purge::testing {
namespace {

// Every section is free or on the chain of exactly one message of key 1: a
// record appended raw after the last one, counted in the header, is named.
class UnclaimedSection : public BaseCheck {
protected:
    // Appends the record to the data file and counts it; its number.
    int32_t append(const std::vector<uint8_t>& record) {
        platform::FileHandle h = platform::invalidHandle;
        EXPECT_EQ(memory.open(base + ".DAT", platform::Access::readWrite, platform::Share::denyNone, h), 0);
        uint8_t header[12];
        uint32_t done = 0;
        memory.readAt(h, 0, header, sizeof header, done);
        const int32_t n = getI32(header + 8) + 1;
        putI32(header + 8, n);
        memory.writeAt(h, 0, header, sizeof header, done);
        memory.writeAt(h, static_cast<uint32_t>(n) * 512, record.data(), 512, done);
        memory.close(h);
        return n;
    }
    std::vector<uint8_t> record(int32_t n) {
        platform::FileHandle h = platform::invalidHandle;
        std::vector<uint8_t> bytes(512);
        EXPECT_EQ(memory.open(base + ".DAT", platform::Access::readOnly, platform::Share::denyNone, h), 0);
        uint32_t done = 0;
        memory.readAt(h, static_cast<uint32_t>(n) * 512, bytes.data(), 512, done);
        memory.close(h);
        return bytes;
    }
};

TEST_F(UnclaimedSection, ASecondHeadOfOneNumberIsNamed) {
    install();
    int32_t third = 0;
    change([&](isam::FileblockPtr fb) { third = recordOf(fb, 3); });
    const int32_t copy = append(record(third));
    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_EQ(found.problems, std::vector<std::string>{"MSG001: record " + std::to_string(copy) +
                                                       " holds a second message 3; key 1 names record " +
                                                       std::to_string(third)});
}

TEST_F(UnclaimedSection, AnOrphanContinuationIsNamed) {
    install();
    std::vector<uint8_t> section(512, 'c');
    section[0] = 1;
    putU16(section.data() + 506, 40);
    putI32(section.data() + 508, 0);
    const int32_t orphan = append(section);
    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_EQ(found.problems, std::vector<std::string>{"MSG001: record " + std::to_string(orphan) +
                                                       " is neither free nor a part of a message of key 1"});
}

}  // namespace
}  // namespace vellox::purge::testing
