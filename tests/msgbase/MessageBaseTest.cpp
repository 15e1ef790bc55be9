/*
 * Pins down the byte layout of conference descriptions, counter records and message headers, and
 * the flags and index keys derived from a message. The record tests fill a buffer with a pattern,
 * plant known fields, decode it, and compare both the fields and the bytes encoded again; a
 * changed field may alter its own bytes alone. The key tests build headers in memory and hold the
 * result of buildKeys against packName and wordKey. No engine or file is used, and the tests share
 * no state, so they can run in any order.
 */
#include "msgbase/MessageBase.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "isam/KeyEncodings.h"
#include "platform/Coding.h"

namespace vellox::msgbase {
namespace {

using isam::packName;
using isam::wordKey;

// A record filled with a pattern that no field value repeats, so that a
// field decoded from the wrong offset or a byte lost on encoding shows.
template <std::size_t N>
std::array<uint8_t, N> patterned() {
    std::array<uint8_t, N> b{};
    // As 37 is odd, the values repeat only after 256 bytes: offset 0 holds 11, offset 1 holds 48,
    // and offset 7 holds 14 (270 less 256).
    for (std::size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
}

// Writes a length byte and the characters, and leaves the rest of the field as it was, so the
// pattern stays behind the text. The caller sees to it that the text fits its field and is at most
// 255 long.
void putText(uint8_t* p, std::string_view text) {
    p[0] = static_cast<uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) p[1 + i] = static_cast<uint8_t>(text[i]);
}

// Offsets of the bytes in which a and b differ.
template <std::size_t N>
std::set<std::size_t> differences(const std::array<uint8_t, N>& a, const std::array<uint8_t, N>& b) {
    std::set<std::size_t> d;
    for (std::size_t i = 0; i < N; ++i) {
        if (a[i] != b[i]) d.insert(i);
    }
    return d;
}

// The offsets from first to first + count - 1, to compare with differences: range(598, 2) is 598
// and 599.
std::set<std::size_t> range(std::size_t first, std::size_t count) {
    std::set<std::size_t> r;
    for (std::size_t i = first; i < first + count; ++i) r.insert(i);
    return r;
}

// --- CONFDESC.DAT -------------------------------------------------------------

std::array<uint8_t, 600> confdescRecord() {
    auto b = patterned<600>();
    putText(&b[0], "General Chat");
    // The length byte at 519 and up to 70 characters fill the bytes up to 589, right before the
    // number at 590.
    putText(&b[519], "C:\\WC\\MSGS\\");
    putU16(&b[590], 7);
    putU16(&b[598], 500);
    return b;
}

TEST(ConferenceDescription, DecodesItsFieldsAndEncodesBackByteExact) {
    const auto record = confdescRecord();
    const auto d = ConferenceDescription::decode(record);
    // Fatal, because the lines below dereference d.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "General Chat");
    EXPECT_EQ(d->messagePath, "C:\\WC\\MSGS\\");
    EXPECT_EQ(d->number, 7);
    EXPECT_EQ(d->maxMessages, 500);
    EXPECT_EQ(d->encode(), record);

    // One byte short of a record gives no value rather than a partly filled description.
    EXPECT_FALSE(ConferenceDescription::decode(std::span(record).first(599)));
}

TEST(ConferenceDescription, ChangesOnlyTheBytesOfAChangedField) {
    const auto record = confdescRecord();
    auto d = *ConferenceDescription::decode(record);
    // 500 is 0x01F4, so both of its bytes change when it becomes 0.
    d.maxMessages = 0;
    EXPECT_EQ(differences(record, d.encode()), range(598, 2));

    d = *ConferenceDescription::decode(record);
    // Each of the five characters differs from the one it replaces in "General Chat", so all six
    // bytes show; the old characters from offset 6 on must stay.
    d.name = "Sysop";
    EXPECT_EQ(differences(record, d.encode()), range(0, 6));  // length byte and 5 characters
}

TEST(ConferenceDescription, ANewRecordIsZerosAroundItsFields) {
    ConferenceDescription d;
    d.name = "Local";
    d.messagePath = "C:\\WC\\MSGS\\";
    d.number = 3;
    d.maxMessages = 250;
    const auto bytes = d.encode();
    const auto back = ConferenceDescription::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Local");
    EXPECT_EQ(back->messagePath, "C:\\WC\\MSGS\\");
    EXPECT_EQ(back->number, 3);
    EXPECT_EQ(back->maxMessages, 250);
    // "Local" ends at byte 5, so byte 6 is the first after it, and 597 is the last before
    // maxMessages. With no record read beforehand, such bytes have to be 0.
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[599 - 2], 0);
}

TEST(ConferenceDescription, ADamagedPathLengthStaysInsideItsField) {
    auto record = confdescRecord();
    // Taken at its word, a length of 200 would run from byte 520 to 719, past the number and past
    // the end of the 600-byte record.
    record[519] = 200;
    const auto d = ConferenceDescription::decode(record);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->messagePath.size(), 70u);  // stops before `number` at 590
    EXPECT_EQ(d->number, 7);
    EXPECT_EQ(d->encode(), record);  // the damaged length byte is kept as read
}

TEST(ConferenceFileName, HasThreeDigitsWithLeadingZeros) {
    EXPECT_EQ(conferenceFileName(7), "MSG007");
    EXPECT_EQ(conferenceFileName(42), "MSG042");
    EXPECT_EQ(conferenceFileName(123), "MSG123");
    EXPECT_EQ(conferenceFileName(0), "MSG000");
    EXPECT_EQ(conferenceFileName(999), "MSG999");
    // A fourth digit has no place in the name, so numbers from 1000 on give no name instead of a
    // longer or shortened one.
    EXPECT_FALSE(conferenceFileName(1000));
    EXPECT_FALSE(conferenceFileName(65535));

    const auto d = *ConferenceDescription::decode(confdescRecord());
    // The path carries its own closing backslash, so the file name is appended without a
    // separator.
    EXPECT_EQ(d.messagePath + *conferenceFileName(d.number), "C:\\WC\\MSGS\\MSG007");
}

// --- Counter record -------------------------------------------------------------

TEST(ConferenceHeader, KeepsBytesTenTo511AndRewritesTheCounters) {
    auto record = patterned<512>();
    putU32(&record[0], 0);
    putU16(&record[4], 12);
    putU16(&record[6], 3400);
    putU16(&record[8], 977);
    auto h = ConferenceHeader::decode(record);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->engineLink, 0u);
    EXPECT_EQ(h->lowMessageNumber, 12);
    EXPECT_EQ(h->highMessageNumber, 3400);
    EXPECT_EQ(h->activeMessages, 977);
    EXPECT_EQ(h->encode(), record);

    // Both new values differ from the old in both bytes: 12 is 0x000C and 977 is 0x03D1. Bytes 6
    // and 7, the high number between them, must not show up.
    h->lowMessageNumber = 0x0102;
    h->activeMessages = 0x0504;
    const auto changed = h->encode();
    EXPECT_EQ(differences(record, changed), (std::set<std::size_t>{4, 5, 8, 9}));
    // The low byte comes first in the record.
    EXPECT_EQ(changed[4], 0x02);
    EXPECT_EQ(changed[5], 0x01);

    EXPECT_FALSE(ConferenceHeader::decode(std::span(record).first(511)));
}

// --- Message header -------------------------------------------------------------

std::array<uint8_t, 247> messageRecord() {
    auto b = patterned<247>();
    putU32(&b[0], 0);
    putU16(&b[4], 4321);
    // A name field is a length byte and 47 characters, so the one at 6 ends at 53, right before
    // the next at 54.
    putText(&b[6], "JOHN Q SMITH");
    putText(&b[54], "MARY JONES");
    putText(&b[102], "Re: Saturday");
    // Above 32767, so that a date read as a signed 16-bit number would come out as -28936 and
    // fail.
    putU16(&b[175], 36600);
    putI32(&b[177], 45296);
    putU16(&b[187], 0x0482);
    putU16(&b[189], 4300);
    putU16(&b[193], 1234);
    putText(&b[208], "PICTURE.GIF");
    // The first four bytes, low byte first, are 0x00003039, the 12345 that networkUserId must
    // return; the last four have no part in it.
    const uint8_t tag[8] = {0x39, 0x30, 0x00, 0x00, 'x', 'y', 'z', 'w'};
    std::copy(std::begin(tag), std::end(tag), &b[239]);
    return b;
}

TEST(MessageHeader, DecodesEveryFieldFromItsOffset) {
    const auto record = messageRecord();
    const auto h = MessageHeader::decode(record);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->engineLink, 0u);
    EXPECT_EQ(h->number, 4321);
    EXPECT_EQ(h->from, "JOHN Q SMITH");
    EXPECT_EQ(h->to, "MARY JONES");
    EXPECT_EQ(h->subject, "Re: Saturday");
    EXPECT_EQ(h->date, 36600);
    EXPECT_EQ(h->time, 45296);
    EXPECT_EQ(h->flags, 0x0482);
    EXPECT_EQ(h->replyTo, 4300);
    EXPECT_EQ(h->textLength, 1234);
    EXPECT_EQ(h->attachment, "PICTURE.GIF");
    EXPECT_EQ(h->networkUserId(), 12345);
    EXPECT_FALSE(h->isEnhancedUti());
}

TEST(MessageHeader, EncodesBackByteExactAndNeedsAllOfItsBytes) {
    const auto record = messageRecord();
    EXPECT_EQ(MessageHeader::decode(record)->encode(), record);

    // A message buffer longer than the fixed part decodes from its first 247.
    std::vector<uint8_t> buffer(record.begin(), record.end());
    // The added bytes stand for message text, and encode must give back the fixed part without
    // them.
    buffer.resize(messageBufferSize, 'T');
    EXPECT_EQ(MessageHeader::decode(buffer)->encode(), record);

    EXPECT_FALSE(MessageHeader::decode(std::span(record).first(246)));
    EXPECT_FALSE(MessageHeader::decode({}));
}

TEST(MessageHeader, ChangesOnlyTheBytesOfAChangedField) {
    const auto record = messageRecord();
    struct Case {
        const char* field;
        std::function<void(MessageHeader&)> change;
        std::set<std::size_t> bytes;
    };
    // The new values are chosen so that every byte expected to change does. Flags 0x0482 become
    // 0x0680, which alters both bytes, and 4321 is 0x10E1 against 0x1234. "MARY" begins "MARY
    // JONES", so just its length byte changes, and in "SMYTH" the one new letter is character 9,
    // counted from 0, after the length byte at 6.
    const Case cases[] = {
        {"flags", [](MessageHeader& h) { h.flags = markedDeletedFlags(h.flags); }, {187, 188}},
        {"number", [](MessageHeader& h) { h.number = 0x1234; }, {4, 5}},
        {"engineLink", [](MessageHeader& h) { h.engineLink = 0x01020304; }, range(0, 4)},
        {"time", [](MessageHeader& h) { h.time = -1; }, range(177, 4)},
        {"textLength", [](MessageHeader& h) { h.textLength = 0x0102; }, {193, 194}},
        // A shorter name writes its length byte and characters; the bytes
        // after them keep what they held.
        {"from", [](MessageHeader& h) { h.from = "JOHN Q SMYTH"; }, {6 + 1 + 9}},
        {"to", [](MessageHeader& h) { h.to = "MARY"; }, {54}},
        {"subject", [](MessageHeader& h) { h.subject = "re: Saturday"; }, {103}},
        {"attachment", [](MessageHeader& h) { h.attachment.clear(); }, {208}},
        {"networkTag", [](MessageHeader& h) { h.networkTag[7] = 0; }, {246}},
    };
    for (const Case& c : cases) {
        // Decoded afresh for each case, so that no change carries over into the next comparison.
        auto h = *MessageHeader::decode(record);
        c.change(h);
        EXPECT_EQ(differences(record, h.encode()), c.bytes) << c.field;
    }
}

TEST(MessageHeader, ADamagedNameLengthIsReadInsideItsFieldAndKept) {
    auto record = messageRecord();
    // Sixty characters from byte 7 would reach byte 66, well into the field of the recipient at
    // 54.
    record[6] = 60;  // above the capacity of 47
    const auto h = MessageHeader::decode(record);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->from.size(), 47u);
    EXPECT_EQ(h->to, "MARY JONES");
    EXPECT_EQ(h->encode(), record);
}

TEST(MessageHeader, TellsEnhancedUtiMessagesByTheirTag) {
    MessageHeader h;
    h.networkTag = {'U', 'T', 'I', 0, 0, 0, 0, 0};
    EXPECT_TRUE(h.isEnhancedUti());
    h.networkTag[2] = 'X';
    EXPECT_FALSE(h.isEnhancedUti());
    // The id is signed: four 0xFF bytes are -1, not 4294967295.
    h.networkTag = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(h.networkUserId(), -1);
}

// --- Flags ------------------------------------------------------------------------

TEST(MarkedDeletedFlags, SetsDeletedAndClearsMailWaitingAndTheTopBits) {
    struct Case {
        uint16_t flags;
        uint16_t marked;
    };
    // The rule is to clear 0xF002 and then set 0x0200: 0x8082 becomes 0x0080 and then 0x0280.
    // Flags already marked come out unchanged, so marking twice does no harm.
    for (const Case c : {Case{0x8082, 0x0280}, Case{0x0000, 0x0200}, Case{0x0002, 0x0200},
                         Case{0x0006, 0x0204}, Case{0x0200, 0x0200}, Case{0x0C84, 0x0E84},
                         Case{0xFFFF, 0x0FFD}}) {
        EXPECT_EQ(markedDeletedFlags(c.flags), c.marked) << std::hex << c.flags;
    }
}

// --- Keys ---------------------------------------------------------------------------

MessageHeader message(uint16_t number, std::string from, std::string to) {
    MessageHeader h;
    h.number = number;
    h.from = std::move(from);
    h.to = std::move(to);
    h.subject = "Weekend plans";
    return h;
}

TEST(BuildKeys, BuildsAllSixKeysFromTheFields) {
    const MessageHeader h = message(40, "John Smith", "Mary Jones");
    const MessageKeys k = buildKeys(h, true);
    // Keys hold a number high byte first, unlike the records, so that comparing bytes compares
    // numbers: 40 is 00 28. It is given as a list of characters because a string literal would end
    // at its leading zero.
    const std::string number = {0x00, 0x28};
    EXPECT_EQ(k.key(1), number);
    // The header's names are in mixed case and the expected ones in capitals: case must make no
    // difference to a key.
    EXPECT_EQ(k.key(2), packName("JOHN SMITH", 19) + number);
    EXPECT_EQ(k.key(3), packName("MARY JONES", 19) + number);
    EXPECT_EQ(k.key(4), packName("WEEKEND PLANS", 19) + number);
    EXPECT_EQ(k.key(5), packName("MARY JONES", 19) + number);
    EXPECT_EQ(k.key(6), number);
    // 19 bytes of packed name and 2 of message number. The number at the end keeps the keys of one
    // name apart.
    for (int i : {2, 3, 4, 5}) EXPECT_EQ(k.key(i).size(), 21u) << i;
}

TEST(BuildKeys, ReplyFormOfKeyFourFollowsReplyTo) {
    MessageHeader h = message(40, "A", "B");
    h.replyTo = 12;
    // The number replied to comes first, then the message's own: 12 and 40. A message that is no
    // reply has its own number and then 0, and so sorts right before the replies to it.
    EXPECT_EQ(buildKeys(h, false).key(4), std::string({0x00, 0x0C, 0x00, 0x28}));
    h.replyTo = 0;
    EXPECT_EQ(buildKeys(h, false).key(4), std::string({0x00, 0x28, 0x00, 0x00}));
    // The subject form ignores replyTo.
    h.replyTo = 12;
    EXPECT_EQ(buildKeys(h, true).key(4), packName(h.subject, 19) + wordKey(40));
}

TEST(BuildKeys, KeyFiveForUnreceivedWaitingMailAndKeySixForMarkedMessages) {
    struct Case {
        uint16_t flags;
        bool key5;
        bool key6;
    };
    // Key 5 needs mailWaiting set and received clear, and key 6 needs deleted alone. Flags set by
    // hand can call for both at once, and the top four bits do not count.
    const Case cases[] = {
        {0x0000, false, false},
        {messageFlags::mailWaiting, true, false},
        {messageFlags::mailWaiting | messageFlags::received, false, false},
        {messageFlags::received, false, false},
        {messageFlags::deleted, false, true},
        {messageFlags::deleted | messageFlags::mailWaiting, true, true},
        {0xF000 | messageFlags::mailWaiting, true, false},
    };
    for (const Case& c : cases) {
        MessageHeader h = message(1, "A", "B");
        h.flags = c.flags;
        const MessageKeys k = buildKeys(h, true);
        EXPECT_EQ(k.hasKey5, c.key5) << std::hex << c.flags;
        EXPECT_EQ(k.hasKey6, c.key6) << std::hex << c.flags;
    }
}

TEST(BuildKeys, MarkingMovesWaitingMailFromKeyFiveToKeySix) {
    MessageHeader h = message(1, "A", "B");
    h.flags = messageFlags::mailWaiting;
    // Marking clears mailWaiting, so keys built afterwards no longer show that key 5 had an entry.
    // Code that has to remove that entry must build the keys before it changes the flags.
    h.flags = markedDeletedFlags(h.flags);
    EXPECT_FALSE(buildKeys(h, true).hasKey5);
    EXPECT_TRUE(buildKeys(h, true).hasKey6);

    // Waiting mail already received has no key-5 entry before or after.
    h.flags = messageFlags::mailWaiting | messageFlags::received;
    EXPECT_FALSE(buildKeys(h, true).hasKey5);
    h.flags = markedDeletedFlags(h.flags);
    EXPECT_FALSE(buildKeys(h, true).hasKey5);
}

TEST(BuildKeys, TheTwentySixthCharacterCountsOnlyInTheKeysAsStored) {
    // At 6 bits a character, 25 characters take 150 of the 152 bits in 19 bytes. The two left over
    // hold the top bits of the 26th, so two names that differ there can still have different keys.
    const std::string first25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    // 'Z' (code 58, top bits 11) and '!' (code 1, top bits 00).
    const MessageHeader a = message(9, first25 + "Z", first25 + "Z");
    const MessageHeader b = message(9, first25 + "!", first25 + "!");
    for (int key : {2, 3, 5}) {
        EXPECT_NE(buildKeys(a, true).key(key), buildKeys(b, true).key(key)) << key;
    }
    // Cut to 25 characters, keys 2 and 3 agree; key 5 is packed whole.
    const MessageKeys ca = buildKeys(a, true, NameCut::first25);
    const MessageKeys cb = buildKeys(b, true, NameCut::first25);
    EXPECT_EQ(ca.key(2), cb.key(2));
    EXPECT_EQ(ca.key(3), cb.key(3));
    EXPECT_EQ(ca.key(2), packName(first25, 19) + wordKey(9));
    // The cut leaves key 5 alone, so the 26th character still tells these two apart there.
    EXPECT_NE(ca.key(5), cb.key(5));
    EXPECT_EQ(ca.key(5), buildKeys(a, true).key(5));
    // For names of at most 25 characters the two variants are the same.
    const MessageHeader shortName = message(9, "JOHN SMITH", "SYSOP");
    EXPECT_EQ(buildKeys(shortName, true).keys, buildKeys(shortName, true, NameCut::first25).keys);
}

TEST(BuildKeys, AuthorKeysGroupOneAuthorInNumberOrder) {
    const std::string a1 = buildKeys(message(5, "JOHN", "X"), true).key(2);
    const std::string a2 = buildKeys(message(300, "john", "Y"), true).key(2);
    const std::string b1 = buildKeys(message(1, "JOHNA", "X"), true).key(2);
    // Message 5 comes before 300 within one author, and both come before JOHNA's message 1, since
    // the packed name is compared before the number.
    EXPECT_LT(a1, a2);
    EXPECT_LT(a2, b1);
    // The first 19 bytes are the name alone, so a search for an author can compare just these.
    EXPECT_EQ(a1.substr(0, 19), a2.substr(0, 19));
}

}  // namespace
}  // namespace vellox::msgbase
