// The rebuild of one message base on a sample installation in memory,
// behind a fault-injecting file system: a backup that a full disk cuts
// short changes nothing; a base that is not a message base is refused; the
// choice between two heads of one number; a message longer than the run's
// limit is kept; highMessageNumber is never lowered.
#include "msgbase/Rebuild.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Insert.h"
#include "isam/Locking.h"
#include "msgbase/BaseCheck.h"
#include "platform/Coding.h"
#include "tests/msgbase/RawSections.h"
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

    std::vector<uint8_t> file(const std::string& name) { return memory.readFile(name).value_or(std::vector<uint8_t>{}); }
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
    // Every entry of key k, in index order, as the engine reads them.
    std::vector<std::pair<std::string, int32_t>> entries(int k) {
        std::vector<std::pair<std::string, int32_t>> out;
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(engine(), fb, base, true);
        EXPECT_TRUE(engine().isamOk) << engine().isamError;
        if (!fb) return out;
        int32_t rec = 0;
        std::string key;
        for (isam::searchKey(engine(), fb, k, rec, key); engine().isamOk; isam::nextKey(engine(), fb, k, rec, key))
            out.emplace_back(key, rec);
        isam::closeFileblock(engine(), fb);
        return out;
    }
    std::vector<std::pair<uint16_t, int32_t>> keyOne() {
        std::vector<std::pair<uint16_t, int32_t>> out;
        for (const auto& [key, rec] : entries(1)) out.emplace_back(isam::keyToWord(key), rec);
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

// A base rebuilt from its data file alone, of 0 messages, 1, exactly a
// full page of key 1, and thousands: its index holds exactly the entries
// the BBS's own writes gave it, and the engine then posts, deletes, marks
// and finds messages on it through all six keys as on any base.
class RebuiltBase : public Rebuild, public ::testing::WithParamInterface<int> {};

TEST_P(RebuiltBase, TakesTheEnginesPostsDeletionsAndSearchesOnEveryKey) {
    const int n = GetParam();
    main().messages.clear();
    const char* authors[] = {"JOHN SMITH", "MARY JONES", "A VERY LONG AUTHOR NAME OF MORE THAN 25", "SYSOP", "BOB"};
    for (int i = 1; i <= n; ++i) {
        sample::Message& m = add(message(static_cast<uint16_t>(i), authors[i % 5]));
        if (i % 3 == 0) {
            m.to = "SYSOP";
            m.flags = messageFlags::mailWaiting;
        }
        if (i % 5 == 0) m.flags = markedDeletedFlags(m.flags);
        if (i % 7 == 0) m.replyTo = static_cast<uint16_t>(i - 1);
        if (i % 11 == 0) m.text = std::string(1500, 'x');
    }
    install();
    std::array<std::vector<std::pair<std::string, int32_t>>, 6> before;
    for (int k = 1; k <= 6; ++k) before[static_cast<std::size_t>(k - 1)] = entries(k);
    ASSERT_EQ(before[0].size(), static_cast<std::size_t>(n));
    ASSERT_EQ(memory.remove(base + ".IX"), 0);

    const RebuildResult result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    EXPECT_EQ(result.indexed, static_cast<uint32_t>(n));
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(entries(k), before[static_cast<std::size_t>(k - 1)]) << "key " << k;
    ASSERT_TRUE(checkMessageBase(run, base).sound());

    ASSERT_TRUE(purge::openConferenceDatabase(run, base));
    isam::Engine& e = engine();
    // Posted: 100 new messages, every other one waiting mail.
    std::vector<std::pair<int32_t, MessageHeader>> posted;
    for (int i = 1; i <= 100; ++i) {
        MessageHeader h;
        h.number = static_cast<uint16_t>(n + i);
        h.from = "NEW POSTER " + std::to_string(i % 4);
        h.to = i % 2 ? "SYSOP" : "ALL";
        h.subject = "Posted " + std::to_string(i);
        h.flags = i % 2 ? messageFlags::mailWaiting : 0;
        const std::string text(static_cast<std::size_t>(i * 13), 't');
        h.textLength = static_cast<uint16_t>(text.size());
        posted.emplace_back(postMessage(e, db(), h, text), h);
        ASSERT_FALSE(HasFailure());
    }
    // Deleted: every fourth message that was there, its keys and its record.
    for (int i = 4; i <= n; i += 4) {
        int32_t record = 0;
        const std::optional<MessageHeader> h = stored(static_cast<uint16_t>(i), &record);
        ASSERT_TRUE(h) << "message " << i;
        const MessageKeys keys = buildKeys(*h, true);
        for (int k = 1; k <= 6; ++k) {
            if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
            isam::deleteKey(e, db(), k, record, keys.key(k));
            ASSERT_TRUE(e.isamOk) << "key " << k << " of message " << i << ": " << e.isamError;
        }
        isam::deleteVariableRec(e, db(), record);
        ASSERT_TRUE(e.isamOk) << e.isamError;
    }
    // Marked deleted: the messages NEW POSTER 1 posted.
    for (auto& [record, h] : posted) {
        if (h.from != "NEW POSTER 1") continue;
        const MessageKeys was = buildKeys(h, true);
        h.flags = markedDeletedFlags(h.flags);
        std::vector<uint8_t> bytes(messageBufferSize);
        uint16_t length = 0;
        isam::getVariableRec(e, db(), record, bytes, length);
        ASSERT_TRUE(e.isamOk) << e.isamError;
        putU16(bytes.data() + 187, h.flags);
        isam::putVariableRec(e, db(), record, std::span<const uint8_t>(bytes.data(), length));
        if (was.hasKey5) isam::deleteKey(e, db(), 5, record, was.key(5));
        isam::addKey(e, db(), 6, record, isam::wordKey(h.number));
        ASSERT_TRUE(e.isamOk) << e.isamError;
    }
    purge::refreshConferenceCounters(run);
    // Each posted message is found through every key it belongs to.
    for (const auto& [record, h] : posted) {
        const MessageKeys keys = buildKeys(h, true);
        for (int k = 1; k <= 6; ++k) {
            if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
            EXPECT_TRUE(hasEntry(k, keys.key(k), record)) << "key " << k << " of message " << h.number;
        }
    }
    expectKeysAgree();
    closeAndCheck();
    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_TRUE(found.sound()) << (found.problems.empty() ? "" : found.problems.front());
    EXPECT_EQ(found.count, static_cast<uint32_t>(n - n / 4 + 100));
    EXPECT_EQ(isam::checkFileblock(memory, base, isam::References::live), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Messages, RebuiltBase, ::testing::Values(0, 1, 62, 3000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// The data file of a base with damage of its own, raw.
using DataFile = vellox::testing::RawSections;

// What a case did, for the checks after the rebuild.
struct Planted {
    uint16_t number = 0;      // the message it concerns; 0 for none
    std::string text;         // that message's text after the rebuild
    bool leftOut = false;     // that message is left out (then number is its number before the damage)
};

struct DataCase {
    const char* what;
    std::function<Planted(DataFile&, const std::map<uint16_t, int32_t>&, const std::map<uint16_t, std::string>&)> plant;
    std::string reason;  // in the line of the message it concerns, or in a note
};

// Message 3 is long (five sections), 5 has no text, 7 was deleted by the
// BBS (its sections free) and 8, the last, takes two sections.
const DataCase dataCases[] = {
    {"the header counts records beyond the file's end",
     [](DataFile& d, const auto&, const auto&) {
         putI32(d.bytes.data() + 8, d.allocated() + 40);
         return Planted{};
     },
     "which are taken"},
    {"the last record torn",
     [](DataFile& d, const auto& records, const auto& texts) {
         const std::vector<int32_t> chain = d.chain(records.at(8));
         EXPECT_EQ(chain.back(), d.allocated());
         d.bytes.resize(d.bytes.size() - 300);
         return Planted{8, texts.at(8).substr(0, d.used(chain.front()) - MessageHeader::size)};
     },
     "its chain leaves the data file"},
    {"records beyond the header's count",
     [](DataFile& d, const auto& records, const auto& texts) {
         putI32(d.bytes.data() + 8, records.at(8) - 1);
         return Planted{8, texts.at(8)};
     },
     "all are looked at"},
    {"a free list longer than its count",
     [](DataFile& d, const auto&, const auto&) {
         EXPECT_GT(d.freeCount(), 1);
         putI32(d.bytes.data() + 4, d.freeCount() - 1);
         return Planted{};
     },
     "the free list cannot be followed"},
    {"a free list that leaves the file",
     [](DataFile& d, const auto&, const auto&) {
         d.setLink(d.freeList().back(), d.allocated() + 5);
         return Planted{};
     },
     "the free list cannot be followed"},
    {"a free list that loops",
     [](DataFile& d, const auto&, const auto&) {
         d.setLink(d.freeList().back(), d.firstFree());
         return Planted{};
     },
     "the free list cannot be followed"},
    {"a chain that loops back to its head",
     [](DataFile& d, const auto& records, const auto& texts) {
         const std::vector<int32_t> chain = d.chain(records.at(3));
         d.setNext(chain[2], chain[0]);
         return Planted{3, texts.at(3).substr(0, 506 + 505 * 2 - MessageHeader::size)};
     },
     "its chain runs back into its own record"},
    {"a chain that loops on one section",
     [](DataFile& d, const auto& records, const auto& texts) {
         const std::vector<int32_t> chain = d.chain(records.at(3));
         d.setNext(chain[1], chain[1]);
         return Planted{3, texts.at(3).substr(0, 506 + 505 - MessageHeader::size)};
     },
     "its chain runs back into its own record"},
    {"a chain into another message's head",
     [](DataFile& d, const auto& records, const auto& texts) {
         d.setNext(d.chain(records.at(3))[3], records.at(6));
         return Planted{3, texts.at(3).substr(0, 506 + 505 * 3 - MessageHeader::size)};
     },
     "of message 6"},
    {"a message without text, flagged",
     [](DataFile& d, const auto& records, const auto& texts) {
         EXPECT_EQ(texts.at(5), "");
         EXPECT_EQ(d.used(records.at(5)), MessageHeader::size);
         d.bytes[20] = 1;
         return Planted{5, ""};
     },
     ""},
    {"a message numbered 0",
     [](DataFile& d, const auto& records, const auto&) {
         putU16(d.bytes.data() + records.at(2) * r + 4, 0);
         return Planted{2, "", true};
     },
     "no message number"},
};

class DamagedDataFile : public Rebuild, public ::testing::WithParamInterface<DataCase> {};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.what; }

// The text of every message of key 1.
std::map<uint16_t, std::string> textsOf(Rebuild& t, isam::Engine& e, const std::vector<std::pair<uint16_t, int32_t>>& keyOne) {
    std::map<uint16_t, std::string> out;
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, base, true);
    EXPECT_TRUE(e.isamOk) << e.isamError;
    if (!fb) return out;
    std::vector<uint8_t> bytes(isam::maxVariableRecord);
    for (const auto& [number, record] : keyOne) {
        uint16_t length = 0;
        isam::getVariableRec(e, fb, record, bytes, length);
        EXPECT_TRUE(e.isamOk) << "message " << number << ": " << e.isamError;
        out[number] = std::string(bytes.begin() + MessageHeader::size, bytes.begin() + length);
    }
    isam::closeFileblock(e, fb);
    (void)t;
    return out;
}

TEST_P(DamagedDataFile, IsRebuiltWithEveryWholeMessageKeptAndTakesNewMessages) {
    const DataCase& c = GetParam();
    main().messages[2].text = std::string(2000, 'l');
    main().messages[4].text.clear();
    add(message(7, "JOHN SMITH")).gone = true;
    main().messages.back().text = std::string(1200, 'g');
    add(message(8, "MARY JONES")).text = std::string(600, 'e');
    install();
    std::map<uint16_t, int32_t> records;
    for (const auto& [number, record] : keyOne()) records[number] = record;
    const std::map<uint16_t, std::string> texts = textsOf(*this, engine(), keyOne());
    DataFile d{file(base + ".DAT")};
    const Planted planted = c.plant(d, records, texts);
    ASSERT_FALSE(HasFailure());
    setFile(base + ".DAT", d.bytes);

    const RebuildResult result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    std::string said;
    for (const std::string& note : result.notes) said += note + "\n";
    for (const RebuiltMessage& m : result.messages) said += m.reason + "\n";
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(result.leftOut, planted.leftOut ? 1u : 0u) << said;

    std::map<uint16_t, std::string> want = texts;
    if (planted.leftOut) {
        // Its whole record is kept in the backup folder.
        const int32_t record = records.at(planted.number);
        const std::vector<uint8_t> saved =
            file(result.backupFolder + "R" + std::string(7 - std::to_string(record).size(), '0') +
                 std::to_string(record) + ".MSG");
        ASSERT_EQ(saved.size(), MessageHeader::size + texts.at(planted.number).size());
        EXPECT_EQ(std::string(saved.begin() + MessageHeader::size, saved.end()), texts.at(planted.number));
        want.erase(planted.number);
    } else if (planted.number != 0) {
        want[planted.number] = planted.text;
    }
    EXPECT_EQ(textsOf(*this, engine(), keyOne()), want);
    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_TRUE(found.sound()) << (found.problems.empty() ? "" : found.problems.front());
    EXPECT_EQ(isam::checkFileblock(memory, base, isam::References::live), std::vector<std::string>{});

    // The BBS posts on the rebuilt base: a message of three sections, from
    // the free list and past the file's end.
    ASSERT_TRUE(purge::openConferenceDatabase(run, base));
    isam::Engine& e = engine();
    for (uint16_t number : {20, 21, 22}) {
        MessageHeader h;
        h.number = number;
        h.from = "POSTER";
        h.to = "ALL";
        h.subject = "New";
        const std::string text(1200, 'n');
        postMessage(e, db(), h, text);
        ASSERT_FALSE(HasFailure());
        want[number] = text;
    }
    purge::refreshConferenceCounters(run);
    closeAndCheck();
    EXPECT_EQ(textsOf(*this, engine(), keyOne()), want);
    EXPECT_TRUE(checkMessageBase(run, base).sound());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedDataFile, ::testing::ValuesIn(dataCases),
                         [](const ::testing::TestParamInfo<DataCase>& info) { return caseName(info.param.what); });

// A rebuild whose file system fails at one call, at every call in turn: the
// call refused (a drive that stops answering), the disk full from it on, or
// the power cut after it. A rebuild that ends before its first change has
// changed no byte of the base; one that ends after it leaves the base
// flagged (or, failing at its very end, sound); a second rebuild on a
// sound file system then gives every message exactly as one whole rebuild
// gives it. The base has a message of one number twice (one is left out
// into the backup folder), a chain that runs into the free list (cut) and
// an orphan continuation (freed); with its index, and without one (written
// anew, longer than the file it replaces); on a local BBS and on a network,
// where the rebuild makes the base's dialog file, holds its write lock and
// publishes the new index.
class RebuildFaults : public Rebuild, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(RebuildFaults, AFailureAtAnyCallChangesNothingOrLeavesTheBaseFlaggedForASecondRebuild) {
    installation.netType = GetParam();
    environment.set("WCNODEID", "3");
    main().messages[2].text = std::string(1200, 'l');
    add(message(7, "JOHN SMITH")).gone = true;
    install();
    {
        DataFile d{file(base + ".DAT")};
        const int32_t named = recordOf(2);
        const std::vector<uint8_t> head(d.bytes.begin() + named * r, d.bytes.begin() + (named + 1) * r);
        std::vector<uint8_t> orphan(r, 'o');
        orphan[0] = 1;
        putU16(orphan.data() + r - 6, 80);
        putI32(orphan.data() + r - 4, 0);
        const int32_t allocated = d.allocated();
        d.bytes.resize(static_cast<std::size_t>(allocated + 3) * r);
        std::copy(head.begin(), head.end(), d.bytes.begin() + (allocated + 1) * r);
        std::copy(orphan.begin(), orphan.end(), d.bytes.begin() + (allocated + 2) * r);
        putI32(d.bytes.data() + 8, allocated + 2);
        d.setNext(d.chain(recordOf(3))[1], d.firstFree());
        setFile(base + ".DAT", d.bytes);
    }
    const std::vector<uint8_t> damaged = file(base + ".DAT"), index = file(base + ".IX");

    int moment = 0;  // each rebuild its own backup folder
    auto rebuildNow = [&] {
        ++moment;
        return rebuildMessageBase(run, base, platform::DosDate{2024, 3, 20, 3},
                                  platform::DosTime{static_cast<uint8_t>(moment / 3600), static_cast<uint8_t>(moment / 60 % 60),
                                                    static_cast<uint8_t>(moment % 60), 0});
    };
    auto texts = [&] { return textsOf(*this, engine(), keyOne()); };

    for (const bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "with its index" : "without an index");
        auto plant = [&] {
            setFile(base + ".DAT", damaged);
            if (withIndex) {
                setFile(base + ".IX", index);
            } else {
                memory.remove(base + ".IX");
            }
        };
        plant();
        const uint64_t before = files.totalCalls();
        const RebuildResult whole = rebuildNow();
        const uint64_t calls = files.totalCalls() - before;
        ASSERT_EQ(whole.outcome, RebuildResult::Outcome::rebuilt) << whole.text;
        ASSERT_EQ(whole.leftOut, 1u);
        const std::map<uint16_t, std::string> reference = texts();

        enum class Fault { refused, diskFull, powerCut };
        for (const Fault fault : {Fault::refused, Fault::diskFull, Fault::powerCut}) {
            for (uint64_t call = 1; call <= calls && !HasFailure(); ++call) {
                SCOPED_TRACE((fault == Fault::refused ? "call refused: " : fault == Fault::diskFull ? "disk full from call: "
                                                                                                     : "power cut after call: ") +
                             std::to_string(call) + " of " + std::to_string(calls));
                plant();
                const uint64_t at = files.totalCalls() + call;
                if (fault == Fault::refused) files.failCall(at);
                if (fault == Fault::diskFull) files.fillDiskAtCall(at);
                if (fault == Fault::powerCut) files.cutPowerAfter(at);
                const RebuildResult stopped = rebuildNow();
                files.fillDiskAtCall(UINT64_MAX);
                files.cutPowerAfter(UINT64_MAX);
                // What a process that failed to close its files held goes
                // with it.
                memory.closeEveryHandle();
                const std::vector<uint8_t> data = file(base + ".DAT");
                switch (stopped.outcome) {
                    case RebuildResult::Outcome::notChanged:
                        EXPECT_EQ(data, damaged) << stopped.text;
                        EXPECT_EQ(file(base + ".IX"), withIndex ? index : std::vector<uint8_t>{}) << stopped.text;
                        break;
                    case RebuildResult::Outcome::failed:
                        if (data.size() > 20 && data[20] == 0) {
                            EXPECT_TRUE(checkMessageBase(run, base).sound()) << stopped.text;
                        }
                        break;
                    case RebuildResult::Outcome::rebuilt:
                        EXPECT_EQ(texts(), reference);
                        break;
                    case RebuildResult::Outcome::refused:
                        ADD_FAILURE() << "refused: " << stopped.text;
                        break;
                }
                if (stopped.outcome != RebuildResult::Outcome::rebuilt) {
                    const RebuildResult again = rebuildNow();
                    ASSERT_EQ(again.outcome, RebuildResult::Outcome::rebuilt) << again.text;
                }
                EXPECT_EQ(texts(), reference);
                const BaseFindings found = checkMessageBase(run, base);
                EXPECT_TRUE(found.sound()) << (found.problems.empty() ? "" : found.problems.front());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Networks, RebuildFaults, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<uint8_t>& info) { return info.param ? "MsNet" : "Local"; });

// A node that has the networked base open with its index pages in its
// buffers while the base is rebuilt: it waits for the rebuild's write lock,
// and its next view drops every page and header it held, so that it
// searches and posts on the new index. Without the publication it would
// go on from pages that no longer exist. A rebuild that cannot have the
// write lock changes nothing and makes no backup; nor does one that would
// change the index's layout (key 4 in the other form), which the node
// could not follow.
TEST_F(Rebuild, ANodeWithTheBaseOpenReadsTheRebuiltIndexAtItsNextView) {
    installation.netType = 2;
    environment.set("WCNODEID", "3");
    for (uint16_t n = 7; n <= 400; ++n) add(message(n, n % 3 ? "JOHN SMITH" : "MARY JONES"));
    install();
    // A node sets the dialog up and reads every key into its buffers.
    isam::Engine node(memory, clock);
    node.workstationNumber = 5;
    isam::initIsam(node, 2, isam::minimumBuffersRequest + 2000, 0);
    ASSERT_TRUE(node.isamOk) << node.isamError;
    ASSERT_TRUE(isam::prepareVariableRecords(node, 512));
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(node, fb, base, false, false, false, true);
    ASSERT_TRUE(node.isamOk) << node.isamError;
    auto walk = [&](int k) {
        std::vector<std::pair<std::string, int32_t>> out;
        int32_t rec = 0;
        std::string key;
        for (isam::searchKey(node, fb, k, rec, key); node.isamOk; isam::nextKey(node, fb, k, rec, key))
            out.emplace_back(key, rec);
        return out;
    };
    for (int k = 1; k <= 6; ++k) walk(k);

    // The rebuild waits while the node holds the write lock, and gives up
    // in the end without a change.
    isam::lockFileblock(node, fb);
    ASSERT_TRUE(node.isamOk) << node.isamError;
    const std::vector<uint8_t> data = file(base + ".DAT"), index = file(base + ".IX");
    const RebuildResult refused = rebuild();
    EXPECT_EQ(refused.outcome, RebuildResult::Outcome::notChanged);
    EXPECT_NE(refused.text.find("its write lock cannot be had"), std::string::npos) << refused.text;
    EXPECT_TRUE(refused.backupFolder.empty());
    EXPECT_EQ(file(base + ".DAT"), data);
    EXPECT_EQ(file(base + ".IX"), index);
    isam::unlockFileblock(node, fb);
    ASSERT_TRUE(node.isamOk) << node.isamError;

    // Key 4 in the reply form would move every page of the index.
    run.bbs.subjectThreads = false;
    const RebuildResult moved = rebuild();
    EXPECT_EQ(moved.outcome, RebuildResult::Outcome::notChanged);
    EXPECT_NE(moved.text.find("its index file gives key 4 21-byte keys, and the BBS's version (MAKEWILD.DAT) 4-byte "
                              "ones; a node that has the base open could not follow that change, so nothing was "
                              "changed: stop every node, move MSG001.IX aside and run vellox REPAIR again"),
              std::string::npos)
        << moved.text;
    EXPECT_TRUE(moved.backupFolder.empty());
    EXPECT_EQ(file(base + ".DAT"), data);
    EXPECT_EQ(file(base + ".IX"), index);
    run.bbs.subjectThreads = true;

    // A page of key 2 zeroed and the base flagged: the rebuilt index holds
    // its pages in an order of its own.
    std::vector<uint8_t> damaged = file(base + ".IX");
    int32_t recordLength = 0;
    for (int k = 0; k < 6; ++k) recordLength += getI32(damaged.data() + recordLength + 12);
    const int32_t keyTwo = getI32(damaged.data() + 12);
    std::fill(damaged.begin() + recordLength + keyTwo, damaged.begin() + recordLength + keyTwo + 6, 0);
    setFile(base + ".IX", damaged);
    std::vector<uint8_t> flagged = data;
    flagged[20] = 1;
    setFile(base + ".DAT", flagged);
    const RebuildResult result = rebuild();
    ASSERT_EQ(result.outcome, RebuildResult::Outcome::rebuilt) << result.text;
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        const auto seen = walk(k);
        EXPECT_EQ(node.isamError, seen.empty() ? isam::code::noKeyOrLarger : isam::code::noLargerKey);
        EXPECT_EQ(seen, entries(k));
    }
    // The node posts on it.
    isam::lockFileblock(node, fb);
    MessageHeader h;
    h.number = 401;
    h.from = "NODE FIVE";
    h.to = "ALL";
    h.subject = "After the rebuild";
    postMessage(node, fb, h, std::string(700, 'p'));
    std::vector<uint8_t> counter(r);
    isam::getRec(node, fb, 1, counter);
    ConferenceHeader c = *ConferenceHeader::decode(counter);
    c.highMessageNumber = 401;
    ++c.activeMessages;
    isam::putRec(node, fb, 1, c.encode());
    isam::unlockFileblock(node, fb);
    ASSERT_TRUE(node.isamOk) << node.isamError;
    isam::closeFileblock(node, fb);
    isam::releaseVariableRecords(node);
    isam::exitIsam(node);

    const BaseFindings found = checkMessageBase(run, base);
    EXPECT_TRUE(found.sound()) << (found.problems.empty() ? "" : found.problems.front());
    EXPECT_EQ(found.count, 401u);
}

}  // namespace
}  // namespace vellox::purge::testing
