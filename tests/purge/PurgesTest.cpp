// The marked and blocked purges on a base of the test's own making, and the
// origin report of removed messages.
#include <gtest/gtest.h>

#include "bbs/Text.h"
#include "bbs/UserBases.h"
#include "isam/Status.h"
#include "platform/Coding.h"
#include "purge/Deletion.h"
#include "purge/Origin.h"
#include "purge/Purges.h"
#include "tests/purge/ConferenceFixture.h"

namespace vellox::purge::testing {
namespace {

namespace flag = messageFlags;

// Adds the block list to what the conference fixture offers. A test first fills in messages, files
// and list, then calls openBase(), runs a purge, and ends with closeAndCheck().
class PurgesTest : public ConferenceFixture {
protected:
    // Writes VELLOX.LST with these lines and prepares it as the run does.
    void blockList(std::vector<std::string> lines) {
        installation.blockList = std::move(lines);
        // The name has to be set before assign() takes it on the next line; the flag after that is
        // set by hand because no run driver opens the list here.
        run.blockListName = home + "\\VELLOX.LST";
        run.blockList.assign(run.blockListName);
        run.blockListOpen = true;
    }
};

// Marked messages go with their key-6 entries and attached files; the line
// about the attached file follows only when it was erased.
TEST_F(PurgesTest, MarkedPurgeTakesAttachmentsAlong) {
    add(message(1));
    add(message(2, "JOHN SMITH", flag::deleted)).attachment = "PHOTO.GIF";
    // GONE.ZIP gets no entry in installation.files, so erasing it fails. That gives the "Unable to
    // delete" line below, while the message itself still goes.
    add(message(3, "MARY JOHNSON", flag::deleted | flag::mailWaiting)).attachment = "GONE.ZIP";
    add(message(4));
    installation.files.push_back({"PHOTO.GIF", "gif"});
    ASSERT_NO_FATAL_FAILURE(openBase());
    run.settings.markedLogLevel = logLevel::brief;
    purgeMarkedMessages(run);
    flushDeletionQueue(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Deleting      2  Purging deleted message.",
                             "  The message's attached file has been deleted.",
                             "  Deleting      3  Purging deleted message.",
                             "Unable to delete message attachment GONE.ZIP",
                         }));
    // The conference heading goes to the log and not to the printed lines, and only once although
    // two messages were purged.
    EXPECT_EQ(run.log, (std::vector<std::string>{"Conference      1  --  Main"}));
    EXPECT_TRUE(run.conferenceActivity.marked);
    // Message 3 counts as purged even though its attachment could not be erased.
    EXPECT_EQ(run.counters.markedPurged, 2u);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 4}));
    EXPECT_FALSE(memory.exists(home + "\\FILES\\PHOTO.GIF"));
    expectKeysAgree();
    closeAndCheck();
}

TEST_F(PurgesTest, BlockListNamesArePrepared) {
    EXPECT_EQ(prepareBlockedName("spammer joe"), "SPAMMER JOE              ");
    // The name has 33 characters and is cut after 25, in the middle of the surname. A shorter one
    // such as "spammer joe", with 11, is filled up with 14 spaces.
    EXPECT_EQ(prepareBlockedName("Charles Frederick Worthington III"), "CHARLES FREDERICK WORTHIN");
    // Only the plain letters are raised to capitals; the bytes 0x94 and 0x81 stay as they are.
    EXPECT_EQ(prepareBlockedName("J\x94rg M\x81ller"), "J\x94RG M\x81LLER              ");
    // The key stores o-umlaut and u-umlaut as spaces.
    EXPECT_EQ(asKeyed(prepareBlockedName("J\x94rg M\x81ller")), "J RG M LLER              ");
}

struct BlockedCase {
    const char* what;
    uint8_t mode;
    // Message numbers expected in the base afterwards, in ascending order.
    std::vector<uint16_t> left;
    uint32_t markedOnly;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BlockedCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.what; }

class BlockedPurgeTest : public PurgesTest, public ::testing::WithParamInterface<BlockedCase> {};

// Names match whatever their case on the list and in the messages, on their
// first 25 characters, also with characters the author key cannot store; a
// name listed twice is purged once; already marked messages are passed
// over.
TEST_P(BlockedPurgeTest, RemovesTheListedAuthors) {
    const BlockedCase& c = GetParam();
    SCOPED_TRACE(c.what);
    add(message(1, "SPAMMER JOE"));
    add(message(2, "Spammer Joe", flag::mailWaiting)).to = "SYSOP";
    add(message(3, "SPAMMER JOE", flag::deleted));
    // Differs from the listed name only in its twelfth character, so it shows that a listed name
    // does not match as a mere prefix.
    add(message(4, "SPAMMER JOES"));
    add(message(5, "J\x94rg M\x81ller"));
    add(message(6, "CHARLES FREDERICK WORTHINGTON III")).attachment = "CV.TXT";
    add(message(7, "JOHN SMITH"));
    // Guards against blank list entries: if these were looked up, their 25 spaces would equal this
    // author's key and the message would be purged.
    add(message(8, "\x8E\x99\x9A"));  // held as spaces by the author key
    installation.files.push_back({"CV.TXT", "cv"});
    // The empty entry, the three spaces and the one with 26 leading spaces all become 25 spaces
    // once prepared. The two spellings of SPAMMER JOE become one name, and the last but one agrees
    // with message 6 on 25 characters, though the full names differ.
    blockList({"spammer joe", "", "   ", std::string(26, ' ') + "PAST THE 25 CHARACTERS", "SPAMMER JOE", "j\x94rg m\x81ller", "Charles Frederick Worthington the Third",
               "NOBODY WITH MESSAGES"});
    ASSERT_NO_FATAL_FAILURE(openBase());
    run.settings.blockedDeleteMode = c.mode;
    run.settings.blockedLogLevel = logLevel::brief;
    // Set by hand, not counted from the eight messages. Four are taken off in either mode, which
    // leaves the 2 expected below.
    run.current.remainingMessages = 6;
    purgeBlockedMessages(run);
    flushDeletionQueue(run);

    const std::string verb = c.mode == deleteMode::remove ? "  Deleting" : "  Marking";
    // The widths make up for the verbs: 10 characters plus 7 and 9 plus 8 both end the number in
    // column 17.
    const int width = c.mode == deleteMode::remove ? 7 : 8;
    std::vector<std::string> expected;
    // The name printed is the prepared one from the list, so message 2 appears in capitals
    // although its author is stored as "Spammer Joe".
    for (auto [n, name] : std::vector<std::pair<int, std::string>>{{1, "SPAMMER JOE              "},
                                                                   {2, "SPAMMER JOE              "},
                                                                   {5, "J\x94RG M\x81LLER              "},
                                                                   {6, "CHARLES FREDERICK WORTHIN"}}) {
        expected.push_back(verb + bbs::formatNumber(n, width) + "  Message From " + name);
        if (n == 6 && c.mode == deleteMode::remove) expected.push_back("  The message's attached file has been deleted.");
    }
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.counters.blockedDeleted, 4u);
    EXPECT_EQ(run.counters.markedOnly, c.markedOnly);
    EXPECT_EQ(run.current.remainingMessages, 2);
    EXPECT_EQ(numbers(), c.left);
    // The attachment must survive when the message is only marked, since the message still refers
    // to it.
    EXPECT_EQ(memory.exists(home + "\\FILES\\CV.TXT"), c.mode != deleteMode::remove);
    if (c.mode == deleteMode::markOnly) {
        for (uint16_t n : {1, 2, 5, 6}) EXPECT_NE(stored(n)->flags & flag::deleted, 0) << n;
        // Message 2 was the only one with mail waiting. Marking it clears that flag, which leaves
        // key 5 without entries, and key 6 holds the four newly marked messages plus message 3, so
        // 5.
        EXPECT_EQ(stored(2)->flags & flag::mailWaiting, 0);
        EXPECT_EQ(isam::usedKeys(engine(), db(), 5), 0);
        EXPECT_EQ(isam::usedKeys(engine(), db(), 6), 5);
    }
    EXPECT_FALSE(run.blockList.isOpen());
    expectKeysAgree();
    closeAndCheck();
}

// Message 3 stays even in delete mode: it was marked beforehand and is left to the marked purge.
INSTANTIATE_TEST_SUITE_P(Modes, BlockedPurgeTest,
                         ::testing::Values(BlockedCase{"delete", deleteMode::remove, {3, 4, 7, 8}, 0},
                                           BlockedCase{"mark only", deleteMode::markOnly, {1, 2, 3, 4, 5, 6, 7, 8}, 4}), namedCase<BlockedCase>);

// A message marked by the blocked purge is passed over by the next run's
// blocked purge and purged by its marked purge.
TEST_F(PurgesTest, MarkedBlockedMessagesArePurgedNextTime) {
    add(message(1, "SPAMMER JOE"));
    add(message(2));
    blockList({"SPAMMER JOE"});
    ASSERT_NO_FATAL_FAILURE(openBase());
    run.settings.blockedDeleteMode = deleteMode::markOnly;
    purgeBlockedMessages(run);
    // Cleared so that the check for no lines covers the second pass alone. The counter is not
    // reset, so its 1 comes from the first pass.
    run.lines.clear();
    purgeBlockedMessages(run);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.counters.blockedDeleted, 1u);
    run.settings.markedLogLevel = logLevel::brief;
    purgeMarkedMessages(run);
    flushDeletionQueue(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"  Deleting      1  Purging deleted message."}));
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{2}));
    closeAndCheck();
}

struct OriginCase {
    const char* what;
    std::string from;
    uint16_t flags;
    std::array<uint8_t, 8> tag;
    std::string line;
    // The first colour set by the report: 11 for a local user found, 15 for a network user found,
    // 3 for the other outcomes.
    int colour;
};

std::array<uint8_t, 8> idTag(int32_t id) {
    std::array<uint8_t, 8> tag{};
    // The id fills the first four bytes of the tag; the other four stay zero.
    putI32(tag.data(), id);
    return tag;
}

// Where a message came from, by its network tag, its flags and the two
// user bases.
TEST_F(PurgesTest, OriginClasses) {
    ASSERT_NO_FATAL_FAILURE(openBase());
    // Used below with both network flags set and an author who is otherwise found as a network
    // user, to show that this tag is decided on first.
    const std::array<uint8_t, 8> uti = {'U', 'T', 'I', 'v', '1', '2', 0, 0};
    const OriginCase cases[] = {
        {"local user", "JOHN SMITH", 0, {}, "  Local Message:  Entered by: JOHN SMITH", 11},
        {"local user, last name first in ALLUSERS", "CHARLES FREDERICK WORTHINGTON III", 0, {},
         "  Local Message:  Entered by: CHARLES FREDERICK WORTHINGTON III", 11},
        {"former user", "KEVIN GONE", 0, {}, "  Local Message:  Local author may have been deleted.", 3},
        {"mail room", "WILDCAT! MAIL ROOM", 0, {}, "  Local Message:  Created automatically by WildCat.", 3},
        {"caller log", "LOG TO MESSAGE", 0, {}, "  Local Message:  Created automatically by Quorin.", 3},
        {"network user", "ALICE REMOTE", flag::networkUser, idTag(1002),
         "  Network Msg:  Uploaded by: *ALICE REMOTE            ", 15},
        {"unknown network id", "STRANGER", flag::networkUser, idTag(77), "  Network Msg:  May be a TNet message.", 3},
        {"id of an entry outside the users", "STRANGER", flag::networkUser, idTag(4242),
         "  Network Msg:  May be a TNet message.", 3},
        {"echo mail", "Pete Walker", flag::ftsMessage, {}, "  Network Msg:  May be an FTS message.", 3},
        {"UTI before the network flag", "ALICE REMOTE", flag::networkUser | flag::ftsMessage, uti,
         "  Enhanced UTI Msg:  Came from PC Relay/PostLink.", 3},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.what);
        run.lines.clear();
        run.colours.clear();
        // The same header serves all cases, so each field the report depends on is assigned anew
        // in every pass.
        MessageHeader& m = run.currentMessage.header;
        m.from = c.from;
        m.flags = c.flags;
        m.networkTag = c.tag;
        m.to = "ALL";
        m.subject = "A subject of forty characters, or nearly";
        printOrigin(run);
        // Stops here on a wrong count, as the lines are indexed next.
        ASSERT_EQ(run.lines.size(), 3u);
        EXPECT_EQ(run.lines[0], c.line);
        EXPECT_EQ(run.colours.front(), c.colour);
        EXPECT_EQ(run.lines[1], "  F:" + padTo23(c.from) + " T:ALL                     S:A subject of forty char");
        EXPECT_EQ(run.lines[2], "");
        // Whatever colour the first line had, the report ends by going back to 11.
        EXPECT_EQ(run.colours.back(), 11);
        // Opened at the first report and kept open for the next.
        EXPECT_NE(run.localUserBase, nullptr);
        // Both bases are already open after the first case, a local user, so one report opens the
        // two.
        EXPECT_NE(run.networkUserBase, nullptr);
    }
    bbs::closeUserBases(run);
    EXPECT_EQ(run.localUserBase, nullptr);
    EXPECT_EQ(run.networkUserBase, nullptr);
    // The expected lines above are built with padTo23 itself, so its padding is checked here
    // against a fixed width: 3 characters and 20 spaces.
    EXPECT_EQ(padTo23("BOB"), "BOB" + std::string(20, ' '));
    closeAndCheck();
}

}  // namespace
}  // namespace vellox::purge::testing
