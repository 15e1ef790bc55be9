// The duplicate and old message scan and the candidate comparison, on bases
// of the test's own making.
#include <gtest/gtest.h>

#include <functional>

#include "bbs/Text.h"
#include "isam/Insert.h"
#include "isam/ReadCache.h"
#include "isam/Status.h"
#include "purge/Deletion.h"
#include "purge/DuplicateScan.h"
#include "tests/purge/ConferenceFixture.h"

namespace vellox::purge::testing {
namespace {

namespace flag = messageFlags;

class ScanTest : public ConferenceFixture {
protected:
    ScanTest() {
        run.settings.duplicateLogLevel = logLevel::brief;
        run.settings.oldLogLevel = logLevel::brief;
        run.settings.duplicateDeleteMode = deleteMode::remove;
        run.settings.oldDeleteMode = deleteMode::remove;
        run.today = today;
    }

    // A copy of m numbered n: same author, addressee, date, time, subject
    // and text.
    sample::Message& copyOf(const sample::Message& m, uint16_t n) {
        sample::Message c = m;
        c.number = n;
        return add(std::move(c));
    }

    // Opens the base and scans it as the conference pass does, 60 days to
    // keep, then flushes the deletion queue.
    void scan(uint16_t lastChecked = 0, bool fullScan = true, bool oldCheck = true, bool duplicateCheck = true) {
        ASSERT_NO_FATAL_FAILURE(openBase());
        ConferenceState& c = run.current;
        c.cutoffDate = static_cast<int32_t>(today) - 60;
        c.oldCheckDue = oldCheck;
        c.duplicateCheckDue = duplicateCheck;
        c.fullScan = fullScan;
        c.lastNumberChecked = lastChecked;
        c.remainingMessages = c.header.activeMessages;
        scanDuplicatesAndOld(run);
        if (!run.conferenceAborted) flushUnderLock(run);
    }

    static std::string duplicateLine(uint16_t n, uint16_t kept, bool marking = false) {
        return (marking ? "  Marking" + bbs::formatNumber(n, 8) : "  Deleting" + bbs::formatNumber(n, 7)) +
               "  Duplicate with" + bbs::formatNumber(kept, 6);
    }
};

struct PairCase {
    const char* what;
    std::function<void(sample::Message&)> change;  // applied to the later copy
    uint8_t ignoreDate, ignoreSubject;
    uint16_t lastChecked;
    bool removed;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.what; }

class PairTest : public ScanTest, public ::testing::WithParamInterface<PairCase> {};

// Two copies 100 and 130 of one author: what makes the later one a
// duplicate, and which numbers can be removed at all.
TEST_P(PairTest, LaterCopyIsRemovedOnlyWhenEverythingAgrees) {
    const PairCase& p = GetParam();
    sample::Message& original = add(message(100));
    add(message(110, "MARY JOHNSON"));
    sample::Message& copy = copyOf(original, 130);
    if (p.change) p.change(copy);
    run.settings.ignoreDate = p.ignoreDate;
    run.settings.ignoreSubject = p.ignoreSubject;
    ASSERT_NO_FATAL_FAILURE(scan(p.lastChecked));
    if (p.removed) {
        EXPECT_EQ(run.lines, std::vector<std::string>{duplicateLine(130, 100)});
        EXPECT_EQ(numbers(), (std::vector<uint16_t>{100, 110}));
        EXPECT_EQ(run.counters.duplicatesDeleted, 1u);
        EXPECT_EQ(run.current.remainingMessages, 2);
    } else {
        EXPECT_EQ(run.lines, std::vector<std::string>{});
        EXPECT_EQ(numbers(), (std::vector<uint16_t>{100, 110, 130}));
        EXPECT_EQ(run.counters.duplicatesDeleted, 0u);
    }
    EXPECT_EQ(run.failures.size(), 0u);
    expectKeysAgree();
    closeAndCheck();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairTest,
    ::testing::Values(
        PairCase{"exact copy", nullptr, 0, 0, 0, true},
        PairCase{"copy newer than the last check", nullptr, 0, 0, 120, true},
        PairCase{"both checked before", nullptr, 0, 0, 130, false},
        PairCase{"other time", [](sample::Message& m) { m.time += 60; }, 0, 0, 0, false},
        PairCase{"other time, ignoreDate", [](sample::Message& m) { m.time += 60; }, 1, 0, 0, true},
        PairCase{"other date, ignoreDate", [](sample::Message& m) { m.date -= 1; }, 1, 0, 0, true},
        PairCase{"subject in other case", [](sample::Message& m) { m.subject = "SUBJECT 100"; }, 0, 0, 0, true},
        PairCase{"other subject", [](sample::Message& m) { m.subject = "Other"; }, 0, 0, 0, false},
        PairCase{"other subject, ignoreSubject", [](sample::Message& m) { m.subject = "Other"; }, 0, 1, 0, true},
        PairCase{"other addressee", [](sample::Message& m) { m.to = "SYSOP"; }, 0, 0, 0, false},
        PairCase{"other author", [](sample::Message& m) { m.from = "MARY JOHNSON"; }, 0, 0, 0, false},
        PairCase{"a tagline added", [](sample::Message& m) { m.text += "--- Mailer 1.0\r * Origin: Far (1:2/3)\r"; },
                 0, 0, 0, true},
        PairCase{"a word changed", [](sample::Message& m) { m.text = "Text of message 100, but not quite.\r"; }, 0, 0,
                 0, false},
        PairCase{"No-Delete", [](sample::Message& m) { m.flags |= flag::noDelete; }, 0, 0, 0, false},
        PairCase{"already marked", [](sample::Message& m) { m.flags |= flag::deleted; }, 0, 0, 0, false},
        PairCase{"from the mail room", [](sample::Message& m) { m.from = "WILDCAT! MAIL ROOM"; }, 0, 0, 0, false}), namedCase<PairCase>);

// Three copies: each later one is a duplicate of the first.
TEST_F(ScanTest, ThreeCopiesKeepTheLowest) {
    sample::Message& original = add(message(10));
    copyOf(original, 20);
    copyOf(original, 30);
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, (std::vector<std::string>{duplicateLine(20, 10), duplicateLine(30, 10)}));
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{10}));
    EXPECT_EQ(run.counters.duplicatesDeleted, 2u);
    expectKeysAgree();
    closeAndCheck();
}

struct GroupCase {
    const char* what;
    uint16_t lastChecked;
    std::vector<std::pair<uint16_t, uint16_t>> removed;  // (duplicate, kept), in the order reported
    std::vector<uint16_t> left;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.what; }

class GroupTest : public ScanTest, public ::testing::WithParamInterface<GroupCase> {};

// Copies to two addressees, interleaved: each addressee's copies form a
// group of their own, compared in addressee order, and a group is compared
// only when its newest copy came in after the last check.
TEST_P(GroupTest, CopiesToTwoAddresseesFormTwoGroups) {
    const GroupCase& c = GetParam();
    sample::Message& toAll = add(message(10));
    toAll.to = "ALL";
    sample::Message& toSysop = copyOf(toAll, 20);
    toSysop.to = "SYSOP";
    copyOf(toAll, 30);
    copyOf(toSysop, 40);
    ASSERT_NO_FATAL_FAILURE(scan(c.lastChecked));
    std::vector<std::string> lines;
    for (auto [n, kept] : c.removed) lines.push_back(duplicateLine(n, kept));
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(numbers(), c.left);
    EXPECT_EQ(run.counters.duplicatesDeleted, c.removed.size());
    expectKeysAgree();
    closeAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupTest,
                         ::testing::Values(GroupCase{"all new", 0, {{30, 10}, {40, 20}}, {10, 20}},
                                           GroupCase{"one group checked before", 35, {{40, 20}}, {10, 20, 30}}),
                         namedCase<GroupCase>);

// Mark Only: the duplicate stays, marked, with its subject as stored; it
// counts once as a duplicate and once as marked, and its attached file
// stays.
TEST_F(ScanTest, MarkOnlyKeepsTheMessageAsStored) {
    sample::Message& original = add(message(10));
    sample::Message& copy = copyOf(original, 20);
    copy.subject = "subject 10";
    copy.flags |= flag::mailWaiting;
    copy.to = "SYSOP";
    original.to = "SYSOP";
    copy.attachment = "COPY.ZIP";
    installation.files.push_back({"COPY.ZIP", "zip"});
    run.settings.duplicateDeleteMode = deleteMode::markOnly;
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, std::vector<std::string>{duplicateLine(20, 10, true)});
    EXPECT_EQ(run.counters.duplicatesDeleted, 1u);
    EXPECT_EQ(run.counters.markedOnly, 1u);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{10, 20}));
    const auto marked = stored(20);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->subject, "subject 10");
    EXPECT_EQ(marked->flags & (flag::deleted | flag::mailWaiting), flag::deleted);
    EXPECT_TRUE(memory.exists(home + "\\FILES\\COPY.ZIP"));
    expectKeysAgree();
    closeAndCheck();
}

// A duplicate that cannot be removed is tried ten times in all, each time
// read again, then reported; the comparison goes on. Here the marked-deleted
// index already holds the copy's number, so marking it fails every time.
TEST_F(ScanTest, RemovalIsTriedTenTimes) {
    sample::Message& a = add(message(10));
    copyOf(a, 20);
    sample::Message& b = add(message(30));
    copyOf(b, 40);
    run.settings.duplicateDeleteMode = deleteMode::markOnly;
    ASSERT_NO_FATAL_FAILURE(openBase());
    int32_t record = 0;
    ASSERT_TRUE(stored(20, &record));
    isam::addKey(engine(), db(), 6, record, isam::wordKey(20));
    ASSERT_TRUE(engine().isamOk);
    ConferenceState& c = run.current;
    c.duplicateCheckDue = c.fullScan = true;
    c.remainingMessages = 4;
    scanDuplicatesAndOld(run);
    // Runs of equal checksums are taken in checksum order: 30 and 40 first.
    std::vector<std::string> expected = {duplicateLine(40, 30, true)};
    for (int attempt = 1; attempt <= 10; ++attempt) {
        expected.push_back(duplicateLine(20, 10, true));
        expected.push_back("Failure adding deleted message key.");
    }
    expected.push_back("Error 10230: Error marking    20 as deleted.");
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.counters.duplicatesDeleted, 1u);
    EXPECT_EQ(run.counters.markedOnly, 1u);
    EXPECT_FALSE(run.conferenceAborted);
    closeAndCheck();
}

// A duplicate that names the original's attached file leaves the file for
// the original; a file of its own goes with it.
TEST_F(ScanTest, AttachedFileOfTheKeptMessageStays) {
    sample::Message& a = add(message(10));
    a.attachment = "SHARED.ZIP";
    copyOf(a, 20).attachment = "shared.zip";
    sample::Message& b = add(message(30, "MARY JOHNSON"));
    b.attachment = "FIRST.ZIP";
    copyOf(b, 40).attachment = "OWN.ZIP";
    installation.files.push_back({"SHARED.ZIP", "zip"});
    installation.files.push_back({"FIRST.ZIP", "zip"});
    installation.files.push_back({"OWN.ZIP", "zip"});
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, (std::vector<std::string>{duplicateLine(20, 10), duplicateLine(40, 30),
                                                   "  The message's attached file has been deleted."}));
    EXPECT_TRUE(memory.exists(home + "\\FILES\\SHARED.ZIP"));
    EXPECT_TRUE(memory.exists(home + "\\FILES\\FIRST.ZIP"));
    EXPECT_FALSE(memory.exists(home + "\\FILES\\OWN.ZIP"));
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{10, 30}));
    closeAndCheck();
}

struct OldCase {
    const char* what;
    int messages;        // all of them old, numbered from 1
    uint16_t oldFlags;   // flags of every old message
    uint8_t mode;
    int removed;         // the lowest numbers go
};

void PrintTo(const OldCase& c, std::ostream* os) { *os << c.what; }

class OldTest : public ScanTest, public ::testing::WithParamInterface<OldCase> {};

// Old messages go while more than 10 remain; No-Delete keeps them; Mark
// Only marks them.
TEST_P(OldTest, OldMessagesDownToTheFloor) {
    const OldCase& p = GetParam();
    for (int n = 1; n <= p.messages; ++n) {
        add(sample::newMessage(static_cast<uint16_t>(n), n % 2 ? "JOHN SMITH" : "MARY JOHNSON",
                               static_cast<bbs::DayNumber>(today - 100 - n), p.oldFlags));
    }
    run.settings.oldDeleteMode = p.mode;
    ASSERT_NO_FATAL_FAILURE(scan());
    std::vector<uint16_t> removed;
    for (const std::string& line : run.lines) removed.push_back(static_cast<uint16_t>(std::stoi(line.substr(10, 8))));
    EXPECT_EQ(removed.size(), static_cast<size_t>(p.removed));
    EXPECT_EQ(run.counters.oldDeleted, static_cast<uint32_t>(p.removed));
    EXPECT_EQ(run.counters.markedOnly, p.mode == deleteMode::markOnly ? static_cast<uint32_t>(p.removed) : 0u);
    EXPECT_EQ(run.current.remainingMessages, p.messages - p.removed);
    const size_t left = numbers().size();
    EXPECT_EQ(left, static_cast<size_t>(p.mode == deleteMode::remove ? p.messages - p.removed : p.messages));
    expectKeysAgree();
    closeAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Cases, OldTest,
                         ::testing::Values(OldCase{"eleven old", 11, 0, deleteMode::remove, 1},
                                           OldCase{"ten old", 10, 0, deleteMode::remove, 0},
                                           OldCase{"fifteen old", 15, 0, deleteMode::remove, 5},
                                           OldCase{"No-Delete", 15, flag::noDelete, deleteMode::remove, 0},
                                           OldCase{"mark only", 15, 0, deleteMode::markOnly, 5}), namedCase<OldCase>);

// The line of an old message gives its age and its date with the whole
// year; the cutoff day itself is old, the day after it is not; the mail
// room's messages can be old; a record whose textLength no message can have
// is passed over.
TEST_F(ScanTest, OldMessageLinesAndLimits) {
    for (uint16_t n = 1; n <= 12; ++n) add(message(n, "FILLER " + std::to_string(n)));
    add(sample::newMessage(20, "JOHN SMITH", static_cast<bbs::DayNumber>(today - 60)));
    add(sample::newMessage(21, "JOHN SMITH", static_cast<bbs::DayNumber>(today - 59)));
    add(sample::newMessage(22, "WILDCAT! MAIL ROOM", bbs::dayNumber(2023, 3, 7)));
    sample::Message& huge = add(sample::newMessage(23, "JOHN SMITH", bbs::dayNumber(2023, 3, 7)));
    huge.text.assign(12002, 'x');
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Deleting     20  Message is 60 days old.  Message date: 1/20/2024",
                             "  Deleting     22  Message is 379 days old.  Message date: 3/7/2023",
                         }));
    EXPECT_EQ(run.log, (std::vector<std::string>{"Conference      1  --  Main"}));
    EXPECT_TRUE(run.conferenceActivity.old);
    EXPECT_EQ(numbers().size(), 14u);
    closeAndCheck();
}

// An author without a message above lastNumberChecked is passed over
// unread, unless the whole base must be scanned.
TEST_F(ScanTest, AuthorsWithNothingNewAreNotRead) {
    for (uint16_t n = 100; n <= 110; n += 2) add(message(n, "ALICE OLDTIMER"));
    sample::Message& a = add(message(115, "BOB NEWCOMER"));
    copyOf(a, 125);
    add(message(101, "CAROL SOMETIMES"));
    add(message(130, "CAROL SOMETIMES"));
    ASSERT_NO_FATAL_FAILURE(scan(120, false));
    EXPECT_EQ(run.lines, std::vector<std::string>{duplicateLine(125, 115)});
    // Bob's two and Carol's two; Alice's six are skipped.
    EXPECT_EQ(run.scanStatistics.messagesVisited, 4u);
    closeAndCheck();
}

TEST_F(ScanTest, FullScanReadsEveryAuthor) {
    for (uint16_t n = 100; n <= 110; n += 2) add(message(n, "ALICE OLDTIMER"));
    add(message(130, "BOB NEWCOMER"));
    ASSERT_NO_FATAL_FAILURE(scan(120, true));
    EXPECT_EQ(run.scanStatistics.messagesVisited, 7u);
    // The second author's first message is read again when its batch starts.
    EXPECT_EQ(run.scanStatistics.headReads, 7u + 1u);
    closeAndCheck();
}

// An author with 2000 + k messages: the first 2000 are compared, then the
// rest; a copy whose original lies in the other batch is never found.
TEST_F(ScanTest, LargeAuthorIsComparedInBatchesOf2000) {
    constexpr uint16_t k = 7;
    for (uint16_t n = 1; n <= 2000 + k; ++n) add(message(n, "NEWS GATEWAY"));
    // The 2000th message copies the 1999th; the 2001st the 2000th (another
    // batch); the 2003rd the 2002nd.
    auto& m = main().messages;
    auto makeCopy = [&](uint16_t n, uint16_t of) {
        sample::Message& later = m[n - 1];
        const sample::Message& earlier = m[of - 1];
        later.subject = earlier.subject;
        later.time = earlier.time;
        later.text = earlier.text;
    };
    makeCopy(2000, 1999);
    makeCopy(2001, 2000);
    makeCopy(2003, 2002);
    add(message(2100, "ZED LAST"));
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             " ",
                             "Comparing the first 2000 messages from NEWS GATEWAY",
                             duplicateLine(2000, 1999),
                             " ",
                             "Continuing comparison of messages from NEWS GATEWAY",
                             duplicateLine(2003, 2002),
                         }));
    EXPECT_EQ(run.counters.duplicatesDeleted, 2u);
    EXPECT_EQ(numbers().size(), 2000u + k + 1 - 2);
    expectKeysAgree();
    closeAndCheck();
}

// When a batch cannot get another candidate, the ones it has are compared
// and the author's next message starts the next batch.
TEST_F(ScanTest, HeapShortageCutsTheBatch) {
    sample::Message& a = add(message(1, "NEWS GATEWAY"));
    copyOf(a, 2);
    sample::Message& b = add(message(3, "NEWS GATEWAY"));
    copyOf(b, 4);
    copyOf(a, 5);
    run.candidateLimit = 3;
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             " ",
                             "Out of memory.  Comparing 3 messages from NEWS GATEWAY",
                             duplicateLine(2, 1),
                             " ",
                             "Continuing comparison of messages from NEWS GATEWAY",
                         }));
    // 4 and 5 form the next batch; their originals were in the first.
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 3, 4, 5}));
    closeAndCheck();
}

// A text whose sample lies beyond the 259 bytes of the head is read in full
// before its checksum is final, and copies of it are still found.
TEST_F(ScanTest, LongSampleNeedsAFullRead) {
    sample::Message& a = add(message(10));
    a.text = std::string(300, ' ') + "Only now does the text begin, well past the head.\r";
    copyOf(a, 20);
    sample::Message& b = add(message(30, "MARY JOHNSON"));
    b.text = "Short and sweet, read with the head.\r";
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, std::vector<std::string>{duplicateLine(20, 10)});
    EXPECT_EQ(run.scanStatistics.sampleReads, 2u);
    EXPECT_EQ(run.scanStatistics.comparisonReads, 2u);
    closeAndCheck();
}

// An author name of 26 characters or more does not stop the scan: the
// messages after it are still looked at.
TEST_F(ScanTest, LongAuthorNameDoesNotStopTheScan) {
    const std::string longName = "CHARLES FREDERICK WORTHINGTON III";
    sample::Message& a = add(message(10, longName));
    copyOf(a, 20);
    sample::Message& b = add(message(30, "ZED LAST"));
    copyOf(b, 40);
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(run.lines, (std::vector<std::string>{duplicateLine(20, 10), duplicateLine(40, 30)}));
    expectKeysAgree();
    closeAndCheck();
}

// A message whose record disagrees with its textLength is reported and
// takes no part: as the reference nothing is compared with it, as the later
// copy it is neither compared nor removed.
class CorruptRecordTest : public ScanTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(CorruptRecordTest, IsReportedAndLeftAlone) {
    const uint16_t corrupt = GetParam();
    sample::Message& a = add(message(10));
    copyOf(a, 20);
    ASSERT_NO_FATAL_FAILURE(openBase());
    int32_t record = 0;
    ASSERT_TRUE(stored(corrupt, &record));
    std::vector<uint8_t> bytes(messageBufferSize);
    uint16_t length = 0;
    isam::getVariableRec(engine(), db(), record, bytes, length);
    bytes.resize(length);
    bytes.push_back('!');  // one byte more than textLength says
    isam::putVariableRec(engine(), db(), record, bytes);
    ASSERT_TRUE(engine().isamOk);
    ConferenceState& c = run.current;
    c.oldCheckDue = c.duplicateCheckDue = c.fullScan = true;
    c.remainingMessages = 2;
    scanDuplicatesAndOld(run);
    flushUnderLock(run);
    EXPECT_EQ(run.lines, std::vector<std::string>{"Probable message corruption, message " + std::to_string(corrupt)});
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{10, 20}));
    EXPECT_EQ(stored(20)->flags & flag::deleted, 0);
    closeAndCheck();
}

INSTANTIATE_TEST_SUITE_P(ReferenceAndCopy, CorruptRecordTest, ::testing::Values(10, 20));

// A locked base is waited for: 10 tries exactly 500 ms apart, then the
// conference is abandoned.
TEST_F(ScanTest, LockedReadsAreTriedTenTimes) {
    add(message(10));
    add(message(20, "MARY JOHNSON"));
    ASSERT_NO_FATAL_FAILURE(openBase());
    ConferenceState& c = run.current;
    c.oldCheckDue = c.duplicateCheckDue = c.fullScan = true;
    c.remainingMessages = 2;
    const uint64_t sleptBefore = clock.totalSleptMilliseconds();
    // Nothing of the base in the read cache: the reads reach the drive.
    isam::dropCachedBlocks(engine(), *db());
    files.addFault({platform::FsOp::read, "MSG001.DAT", 0, 0, platform::dos::driveNotReady});
    scanDuplicatesAndOld(run);
    files.clearFaults();
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0].errorClass, 2);
    EXPECT_TRUE(run.conferenceAborted);
    EXPECT_EQ(clock.totalSleptMilliseconds() - sleptBefore, 9u * 500u);
    closeAndCheck();
}

}  // namespace
}  // namespace vellox::purge::testing
