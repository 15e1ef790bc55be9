// Deleting and marking messages: the deletion queue and its flushes, a
// message whose index entries are damaged, marking in place, and which
// attached files may be erased.
#include <gtest/gtest.h>

#include "isam/Delete.h"
#include "isam/Insert.h"
#include "isam/Locking.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "purge/Deletion.h"
#include "purge/Purges.h"
#include "tests/purge/ConferenceFixture.h"

namespace vellox::purge::testing {
namespace {

namespace flag = messageFlags;

class DeletionTest : public ConferenceFixture {};

// 120 messages of one function: the queue is flushed when the 50th and the
// 100th are queued, and the conference pass flushes the last 20.
TEST_F(DeletionTest, TheQueueIsFlushedEveryFiftyMessages) {
    for (uint16_t n = 1; n <= 130; ++n) add(message(n, "JOHN SMITH", n <= 120 ? flag::deleted : 0));
    ASSERT_NO_FATAL_FAILURE(openBase());
    run.settings.markedLogLevel = logLevel::brief;
    purgeMarkedMessages(run);
    EXPECT_EQ(run.counters.markedPurged, 120u);
    ASSERT_EQ(run.lines.size(), 120u);
    EXPECT_EQ(run.lines[0], "  Deleting      1  Purging deleted message.");
    EXPECT_EQ(run.lines[119], "  Deleting    120  Purging deleted message.");
    EXPECT_EQ(run.current.queue.count, 20);
    EXPECT_EQ(isam::usedKeys(engine(), db(), 6), 20);
    EXPECT_EQ(isam::usedKeys(engine(), db(), 1), 30);
    flushDeletionQueue(run);
    EXPECT_EQ(run.current.queue.count, 0);
    EXPECT_EQ(numbers(), [] {
        std::vector<uint16_t> left;
        for (uint16_t n = 121; n <= 130; ++n) left.push_back(n);
        return left;
    }());
    EXPECT_EQ(run.lines.size(), 120u);
    expectKeysAgree();
    closeAndCheck();
}

// A queued message whose author entry is missing keeps its other entries
// and its record, so that no index entry is left pointing at a freed
// record; the rest of the batch is deleted completely.
TEST_F(DeletionTest, AFailedKeyLeavesThatMessageWhole) {
    for (uint16_t n = 1; n <= 4; ++n) add(message(n));
    ASSERT_NO_FATAL_FAILURE(openBase());
    int32_t record = 0;
    const auto two = stored(2, &record);
    ASSERT_TRUE(two);
    const MessageKeys keys = buildKeys(*two, true);
    isam::deleteKey(engine(), db(), 2, record, keys.key(2));
    ASSERT_TRUE(engine().isamOk);

    for (uint16_t n : {1, 2, 3}) {
        run.currentMessage.header = *stored(n);
        ASSERT_EQ(queueDeletion(run, isam::wordKey(n)).errorClass, 0);
    }
    flushDeletionQueue(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Error deleting key #2"}));
    EXPECT_EQ(run.log, (std::vector<std::string>{"Conference      1  --  Main"}));
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{4}));
    // Message 2 lost its key-1 entry only; its record is still a message.
    for (int k = 3; k <= 4; ++k) EXPECT_TRUE(hasEntry(k, keys.key(k), record)) << k;
    std::vector<uint8_t> bytes(messageBufferSize);
    uint16_t length = 0;
    isam::getVariableRec(engine(), db(), record, bytes, length);
    ASSERT_TRUE(engine().isamOk);
    EXPECT_EQ(MessageHeader::decode(bytes)->number, 2);
    // The line tells it; the run is not made incomplete by the base's state.
    EXPECT_EQ(run.conferenceFailure, 0);
    ASSERT_TRUE(closeConferenceDatabase(run));
}

// On a networked base the search for a message to queue takes the engine's
// temporary read lock, which a node's change refuses for a moment: the
// search is tried again after a wait, and the message is queued.
TEST_F(DeletionTest, ARefusedReadLockIsWaitedOutWhenQueueing) {
    for (uint16_t n = 1; n <= 3; ++n) add(message(n));
    ASSERT_NO_FATAL_FAILURE(openNetworkedBase());
    const std::optional<MessageHeader> two = stored(2);
    ASSERT_TRUE(two);
    run.currentMessage.header = *two;
    const uint16_t lockViolation = 33;
    files.addFault({platform::FsOp::lock, "MSG001.DIA", 0, 2, lockViolation});  // the next two refused
    const unsigned sleeps = clock.sleepCalls();
    EXPECT_EQ(queueDeletion(run, isam::wordKey(2)).errorClass, 0);
    EXPECT_EQ(run.current.queue.count, 1);
    EXPECT_EQ(clock.sleepCalls() - sleeps, 2u);
    EXPECT_EQ(run.conferenceFailure, 0);
    flushUnderLock(run);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 3}));
    closeAndCheck();
}

// A stop (Ctrl-C, SIGTERM) while the 50th message waits for the write lock
// that flushes the queue: the stop comes before the message joins the
// queue, so that the stop's flush deletes only the 49 messages that their
// callers have reported and counted, and the 50th stays with its file.
TEST_F(DeletionTest, AStopWhileTheFiftiethWaitsForTheLockLeavesItOutOfTheQueue) {
    for (uint16_t n = 1; n <= 50; ++n) add(message(n)).attachment = n == 50 ? "LAST.TXT" : "";
    installation.files.push_back({"LAST.TXT", "last"});
    ASSERT_NO_FATAL_FAILURE(openNetworkedBase());
    for (uint16_t n = 1; n <= 49; ++n) {
        run.currentMessage.header = *stored(n);
        ASSERT_EQ(queueDeletion(run, isam::wordKey(n)).errorClass, 0);
    }
    run.currentMessage.header = *stored(50);
    // The look-up of message 50 passes; from then on a node holds the base.
    files.addFault({platform::FsOp::lock, "MSG001.DIA", 2, 0, platform::dos::accessDenied});
    console.pushKey(platform::key::ctrlC, 5);
    try {
        queueDeletion(run, isam::wordKey(50));
        ADD_FAILURE() << "the stop did not come";
    } catch (const Ended& end) {
        EXPECT_EQ(end.code, 255);
    }
    EXPECT_GT(clock.sleepCalls(), 0u) << "the stop came while the lock was waited for";
    EXPECT_EQ(run.current.queue.count, 49);
    files.clearFaults();
    flushUnderLock(run);
    EXPECT_EQ(numbers(), std::vector<uint16_t>{50});
    EXPECT_TRUE(memory.exists(home + "\\FILES\\LAST.TXT"));
    closeAndCheck();
}

// Whether a node (workstation 5) takes the base's write lock at once.
bool nodeCanLock(platform::FileSystem& files, platform::Clock& clock) {
    isam::Engine node(files, clock);
    node.workstationNumber = 5;
    if (isam::initIsam(node, 2, isam::minimumBuffersRequest + 2000, 0) == 0) return false;
    node.workstationNumber = 5;
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(node, fb, base, false, false, false, true);
    bool locked = false;
    if (node.isamOk) {
        isam::lockFileblock(node, fb);
        locked = node.isamOk;
        if (locked) isam::unlockFileblock(node, fb);
        isam::closeFileblock(node, fb);
    }
    isam::exitIsam(node);
    return locked;
}

// The write lock of the 50th message's flush and of a message marked is
// given back at once: the caller reports the message next (its origin
// report may wait for a user base that a node holds), and a node must not
// wait for that.
TEST_F(DeletionTest, AFlushOfFiftyAndAMarkReleaseTheLockAtOnce) {
    for (uint16_t n = 1; n <= 51; ++n) add(message(n));
    ASSERT_NO_FATAL_FAILURE(openNetworkedBase());
    for (uint16_t n = 1; n <= 50; ++n) {
        run.currentMessage.header = *stored(n);
        const QueueResult queued = queueDeletion(run, isam::wordKey(n));
        ASSERT_EQ(queued.errorClass, 0);
        EXPECT_EQ(queued.flushErrorClass, 0);
    }
    EXPECT_EQ(run.current.queue.count, 0);
    EXPECT_TRUE(nodeCanLock(memory, clock)) << "the flush kept the write lock";
    EXPECT_EQ(markDeleted(run, isam::wordKey(51), true), 0);
    EXPECT_TRUE(nodeCanLock(memory, clock)) << "the mark kept the write lock";
    EXPECT_EQ(numbers(), std::vector<uint16_t>{51});
    EXPECT_EQ(isam::usedKeys(engine(), db(), 6), 1);
    closeAndCheck();
}

// Names longer than 25 characters are deleted by the entries the BBS
// stored, which hold the top bits of the 26th character.
TEST_F(DeletionTest, LongNamesAreDeletedCleanly) {
    add(message(1, "CHARLES FREDERICK WORTHINGTON III"));
    sample::Message& m = add(message(2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"));
    m.to = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876";
    m.flags |= flag::mailWaiting;
    add(message(3));
    ASSERT_NO_FATAL_FAILURE(openBase());
    for (uint16_t n : {1, 2}) {
        run.currentMessage.header = *stored(n);
        ASSERT_EQ(queueDeletion(run, isam::wordKey(n)).errorClass, 0);
    }
    flushDeletionQueue(run);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{3}));
    expectKeysAgree();
    closeAndCheck();
}

// A message is missing from key 1: the WCREPAIR line, and class 1.
TEST_F(DeletionTest, AMissingNumberKeyAsksForRepair) {
    add(message(1));
    ASSERT_NO_FATAL_FAILURE(openBase());
    run.currentMessage.header = *stored(1);
    EXPECT_EQ(queueDeletion(run, isam::wordKey(9)).errorClass, 1);
    EXPECT_EQ(markDeleted(run, isam::wordKey(9), true), 1);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "Please run WCREPAIR on this conference to rebuild the message keys.",
                             "  Please run WCREPAIR on this conference to rebuild the message keys."}));
    EXPECT_EQ(run.current.queue.count, 0);
    closeAndCheck();
}

// Marking sets the deleted flag, clears waiting mail and bits 12 to 15,
// moves the message from key 5 to key 6 and changes nothing else.
TEST_F(DeletionTest, MarkingMovesTheMessageToTheDeletedIndex) {
    add(message(1, "JOHN SMITH", flag::mailWaiting | 0x8080));
    add(message(2, "JOHN SMITH", flag::mailWaiting | flag::received));
    add(message(3));
    main().messages[0].to = "MARY JOHNSON";
    ASSERT_NO_FATAL_FAILURE(openBase());
    ASSERT_EQ(isam::usedKeys(engine(), db(), 5), 1);
    for (uint16_t n : {1, 2}) {
        EXPECT_EQ(markDeleted(run, isam::wordKey(n), true), 0) << n;
        isam::unlockFileblock(engine(), db());
    }
    EXPECT_TRUE(run.lines.empty());
    int32_t record = 0;
    const auto one = stored(1, &record);
    EXPECT_EQ(one->flags, 0x0280);
    EXPECT_EQ(stored(2)->flags, flag::received | flag::deleted);
    EXPECT_EQ(isam::usedKeys(engine(), db(), 5), 0);
    EXPECT_EQ(isam::usedKeys(engine(), db(), 6), 2);
    EXPECT_TRUE(hasEntry(6, isam::wordKey(1), record));
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(one->subject, "Subject 1");
    expectKeysAgree();
    closeAndCheck();
}

// A record that disagrees with its textLength would be cut or padded by the
// rewrite: it is reported and left as it is.
TEST_F(DeletionTest, AMessageWhoseLengthDisagreesIsNotRewritten) {
    add(message(1));
    ASSERT_NO_FATAL_FAILURE(openBase());
    int32_t record = 0;
    const auto h = stored(1, &record);
    std::vector<uint8_t> bytes(h->raw.begin(), h->raw.end());
    const std::string text = "Text of message 1.\rand some bytes the header does not count";
    bytes.insert(bytes.end(), text.begin(), text.end());
    isam::putVariableRec(engine(), db(), record, bytes);
    ASSERT_TRUE(engine().isamOk);

    EXPECT_EQ(markDeleted(run, isam::wordKey(1), true), 1);
    EXPECT_EQ(engine().isamError, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Probable message corruption, message 1"}));
    std::vector<uint8_t> after(messageBufferSize);
    uint16_t length = 0;
    isam::getVariableRec(engine(), db(), record, after, length);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + length), bytes);
    EXPECT_EQ(isam::usedKeys(engine(), db(), 6), 0);
    closeAndCheck();
}

struct AttachmentCase {
    std::string name;
    bool erased;
    std::string line;  // empty: none
};

// Attachment names come from callers: only a plain file name directly in the
// attachment directory is erased, and only once the flush has deleted its
// message. A file that a message which stays names (in any letter case) is
// that message's: it stays, without a line; of two queued messages naming
// one file, the second lets it go.
TEST_F(DeletionTest, OnlyPlainAttachmentNamesOfMessagesThatGoAreErased) {
    installation.files.push_back({"PHOTO.GIF", "gif"});
    installation.files.push_back({"SUB", "not a directory, but see below"});
    installation.files.push_back({"KEPT.TXT", "kept"});
    installation.files.push_back({"TWICE.TXT", "twice"});
    const AttachmentCase cases[] = {
        {"", false, ""},
        {"photo.gif", true, ""},
        {"MISSING.ZIP", false, "Unable to delete message attachment MISSING.ZIP"},
        {"..\\MAKEWILD.DAT", false, "Unable to delete message attachment ..\\MAKEWILD.DAT"},
        {"C:\\x", false, "Unable to delete message attachment C:\\x"},
        {"a/b", false, "Unable to delete message attachment a/b"},
        {"DIR\\X", false, "Unable to delete message attachment DIR\\X"},
        {"DIR", false, "Unable to delete message attachment DIR"},
        {"..", false, "Unable to delete message attachment .."},
        {"X\x1B[2J\r", false, "Unable to delete message attachment X?[2J?"},
        {"kept.txt", false, ""},   // message 90 stays and names it
        {"TWICE.TXT", false, ""},  // the next message names it too
        {"twice.txt", true, ""},
    };
    uint16_t n = 0;
    for (const AttachmentCase& c : cases) add(message(++n)).attachment = c.name;
    add(message(90)).attachment = "KEPT.TXT";
    ASSERT_NO_FATAL_FAILURE(openBase());
    ASSERT_TRUE(memory.makeDirectories(home + "\\FILES\\DIR"));
    ASSERT_TRUE(memory.writeFile(home + "\\FILES\\DIR\\X", "x"));
    ASSERT_TRUE(memory.writeFile(home + "\\x", "x"));
    n = 0;
    for (const AttachmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        run.lines.clear();
        run.currentMessage.header = *stored(++n);
        const QueueResult queued = queueDeletion(run, isam::wordKey(n));
        EXPECT_EQ(queued.errorClass, 0);
        EXPECT_EQ(queued.attachmentErased, c.erased);
        EXPECT_EQ(run.lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    // Queued, the messages are still there, and so are their files.
    for (const char* file : {"PHOTO.GIF", "TWICE.TXT"}) EXPECT_TRUE(memory.exists(home + "\\FILES\\" + file)) << file;
    run.lines.clear();
    flushDeletionQueue(run);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(numbers(), std::vector<uint16_t>{90});
    EXPECT_FALSE(memory.exists(home + "\\FILES\\PHOTO.GIF"));
    EXPECT_FALSE(memory.exists(home + "\\FILES\\TWICE.TXT"));
    for (const char* kept : {"\\MAKEWILD.DAT", "\\x", "\\FILES\\DIR\\X", "\\FILES\\SUB", "\\FILES\\KEPT.TXT"}) {
        EXPECT_TRUE(memory.exists(home + kept)) << kept;
    }
    EXPECT_EQ(run.conferenceFailure, 0);
    closeAndCheck();
}

// A message that the flush could not delete keeps its file, with a line;
// the file of a message that went with it goes unless the one left in place
// names it too. An erase that fails is reported, and the run is not
// complete.
TEST_F(DeletionTest, AFileGoesOnlyWithItsMessage) {
    installation.files.push_back({"ONE.TXT", "one"});
    installation.files.push_back({"SHARED.TXT", "shared"});
    installation.files.push_back({"THREE.TXT", "three"});
    add(message(1)).attachment = "ONE.TXT";
    add(message(2)).attachment = "SHARED.TXT";  // its key 2 is missing
    add(message(3)).attachment = "THREE.TXT";   // its erase fails
    add(message(4)).attachment = "SHARED.TXT";
    add(message(5));
    ASSERT_NO_FATAL_FAILURE(openBase());
    int32_t record = 0;
    const auto two = stored(2, &record);
    ASSERT_TRUE(two);
    isam::deleteKey(engine(), db(), 2, record, buildKeys(*two, true).key(2));
    ASSERT_TRUE(engine().isamOk);
    for (uint16_t n : {1, 2, 3, 4}) {
        run.currentMessage.header = *stored(n);
        const QueueResult queued = queueDeletion(run, isam::wordKey(n));
        EXPECT_EQ(queued.attachmentErased, n != 2) << n;
    }
    EXPECT_TRUE(run.lines.empty());
    files.addFault({platform::FsOp::remove, home + "\\FILES\\THREE.TXT", 0, 0, platform::dos::accessDenied});
    flushDeletionQueue(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Error deleting key #2",
                                                   "Failure deleting message attachment THREE.TXT",
                                                   "Message attachment SHARED.TXT stays with its message."}));
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{5}));
    EXPECT_FALSE(memory.exists(home + "\\FILES\\ONE.TXT"));
    EXPECT_TRUE(memory.exists(home + "\\FILES\\SHARED.TXT"));
    EXPECT_TRUE(memory.exists(home + "\\FILES\\THREE.TXT"));
    EXPECT_EQ(run.conferenceFailure, platform::dos::accessDenied);
    ASSERT_TRUE(closeConferenceDatabase(run));
}

// Messages queued in a conference that is then abandoned stay, and their
// names keep their files from a later removal that names them too.
TEST_F(DeletionTest, ADroppedQueueKeepsItsMessagesFiles) {
    installation.files.push_back({"SHARED.TXT", "shared"});
    add(message(1)).attachment = "SHARED.TXT";
    add(message(2)).attachment = "shared.txt";
    ASSERT_NO_FATAL_FAILURE(openBase());
    run.currentMessage.header = *stored(1);
    EXPECT_FALSE(queueDeletion(run, isam::wordKey(1)).attachmentErased);  // 2 names it
    dropQueue(run);
    EXPECT_EQ(run.current.queue.count, 0);
    run.currentMessage.header = *stored(2);
    EXPECT_FALSE(queueDeletion(run, isam::wordKey(2)).attachmentErased);
    flushDeletionQueue(run);
    EXPECT_EQ(numbers(), std::vector<uint16_t>{1});
    EXPECT_TRUE(memory.exists(home + "\\FILES\\SHARED.TXT"));
    EXPECT_TRUE(run.lines.empty());
    closeAndCheck();
}

// A message that a node posts while the run works (a copy or a forward of
// one the run deletes) can name a file that only messages the run deletes
// named when the names were counted. Its post raises the base's
// highMessageNumber, so the names are counted again before the flush, and
// the file stays with the new message.
TEST_F(DeletionTest, AFileThatANodesNewMessageNamesStays) {
    installation.files.push_back({"FORWARD.TXT", "forwarded"});
    add(message(1)).attachment = "FORWARD.TXT";
    add(message(2));
    ASSERT_NO_FATAL_FAILURE(openBase());
    run.currentMessage.header = *stored(1);
    EXPECT_TRUE(queueDeletion(run, isam::wordKey(1)).attachmentErased) << "only message 1 named it";

    // A node posts message 3, naming the file, as the BBS posts: the message,
    // and the counter record's highest number.
    MessageHeader posted = *stored(2);
    posted.number = 3;
    posted.attachment = "forward.txt";
    postMessage(engine(), db(), posted, "Forwarded.\r");
    std::array<uint8_t, ConferenceHeader::size> counter{};
    isam::getRec(engine(), db(), 1, counter);
    ConferenceHeader h = *ConferenceHeader::decode(counter);
    h.highMessageNumber = 3;
    isam::putRec(engine(), db(), 1, h.encode());
    ASSERT_TRUE(engine().isamOk);

    run.lines.clear();
    flushUnderLock(run);
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{2, 3}));
    EXPECT_TRUE(memory.exists(home + "\\FILES\\FORWARD.TXT"));
    EXPECT_EQ(run.lines, std::vector<std::string>{"Message attachment FORWARD.TXT stays with its message."});
    EXPECT_EQ(run.conferenceFailure, 0);
    closeAndCheck();
}

}  // namespace
}  // namespace vellox::purge::testing
