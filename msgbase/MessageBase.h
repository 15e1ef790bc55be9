// Records of the BBS's message databases and the six index keys of a message.
//
// The BBS creates and uses these files itself, and its repair tool WCREPAIR
// reads them, so every record is decoded and encoded byte by byte in exactly
// the BBS's layout. All numbers are little-endian ("word" 16-bit unsigned,
// "long" 32-bit), texts are counted strings (length byte, then the
// characters), dates are day numbers (day 0 = 1 January 1900).
//
// Every record keeps the bytes it was decoded from. Encoding starts from them
// and writes over them only the fields that differ from what those bytes
// decode to, so a record that is decoded and encoded unchanged comes back
// byte for byte, including bytes this program does not interpret, bytes
// behind a text's length and a damaged length byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellox::msgbase {

// ---------------------------------------------------------------------------
// CONFDESC.DAT: one 600-byte record per conference; record k describes
// conference k (k from 0). The BBS writes it; the run only reads it.
//
//   offset  width  field         meaning
//   0       1+n    name          counted string; empty = unused slot, skipped
//   519     1+70   messagePath   counted string; directory of the
//                                conference's message files, put directly in
//                                front of "MSG" to form their names
//   590     2      number        word; conference number
//   598     2      maxMessages   word; message limit set in the BBS's
//                                configuration, 0 = no limit
//   other                        not interpreted, kept
//
// The BBS's own capacities of the two texts are not known here. The name may
// use the 518 bytes before messagePath, so any length byte stays inside them;
// messagePath may use the 70 bytes up to `number`, and a longer length byte
// is read as 70.
struct ConferenceDescription {
    static constexpr std::size_t size = 600;
    static constexpr std::size_t nameCapacity = 255;
    static constexpr std::size_t messagePathCapacity = 70;

    std::string name;
    std::string messagePath;
    uint16_t number = 0;
    uint16_t maxMessages = 0;

    std::array<uint8_t, size> raw{};  // the bytes as read; zeros for a new record

    // Empty when the buffer holds fewer than 600 bytes.
    static std::optional<ConferenceDescription> decode(std::span<const uint8_t> bytes);
    std::array<uint8_t, size> encode() const;
};

// "MSG" + the conference number in three digits with leading zeros (7 gives
// MSG007). The database of a conference is its messagePath followed by this
// name; the engine adds DAT, IX and DIA. Numbers above 999 have no such name:
// the result is then empty and the caller skips the conference.
std::optional<std::string> conferenceFileName(uint16_t number);

// ---------------------------------------------------------------------------
// The counter record: record 1 of a conference's data file (record 0 is the
// engine's file header; the record length is 512).
//
//   offset  width  field              meaning
//   0       4      engineLink         long; the engine's deleted-record link,
//                                     0 in this live record
//   4       2      lowMessageNumber   word; lowest number present in key 1
//   6       2      highMessageNumber  word; highest number ever given out,
//                                     never lowered by this program
//   8       2      activeMessages     word; messages not marked deleted
//                                     (entries of key 1 minus those of key 6)
//   10..511                           not interpreted, written back as read
struct ConferenceHeader {
    static constexpr std::size_t size = 512;

    uint32_t engineLink = 0;
    uint16_t lowMessageNumber = 0;
    uint16_t highMessageNumber = 0;
    uint16_t activeMessages = 0;

    std::array<uint8_t, size> raw{};

    // Empty when the buffer holds fewer than 512 bytes.
    static std::optional<ConferenceHeader> decode(std::span<const uint8_t> bytes);
    std::array<uint8_t, size> encode() const;
};

// ---------------------------------------------------------------------------
// The fixed part of a message record, directly followed by the text. A
// message is a variable-length record of 247 + textLength bytes.
//
//   offset  width  field        meaning
//   0       4      engineLink   long; 0 in a live record, any other value
//                               means the record is not a message
//   4       2      number       word; message number
//   6       1+47   from         author name
//   54      1+47   to           addressee name
//   102     1+72   subject
//   175     2      date         word; day number
//   177     4      time         long; time written within the day, only
//                               compared for equality and divided by 60
//   181     6                   not interpreted
//   187     2      flags        word; see messageFlags
//   189     2      replyTo      word; number of the message answered, 0 = none
//   191     2                   not interpreted
//   193     2      textLength   word; number of text bytes after this part
//   195     13                  not interpreted
//   208     1+30   attachment   name of an attached file, empty = none
//   239     8      networkTag   "UTI" in its first three bytes marks an
//                               enhanced UTI message; otherwise its first four
//                               bytes, as a long, are the id of the network
//                               user who sent it
//   247     textLength          the text; lines end with a carriage return
struct MessageHeader {
    static constexpr std::size_t size = 247;
    static constexpr std::size_t nameCapacity = 47;
    static constexpr std::size_t subjectCapacity = 72;
    static constexpr std::size_t attachmentCapacity = 30;
    // Where textLength lies, for a program that mends it in place.
    static constexpr std::size_t textLengthOffset = 193;

    uint32_t engineLink = 0;
    uint16_t number = 0;
    std::string from;
    std::string to;
    std::string subject;
    uint16_t date = 0;
    int32_t time = 0;
    uint16_t flags = 0;
    uint16_t replyTo = 0;
    uint16_t textLength = 0;
    std::string attachment;
    std::array<uint8_t, 8> networkTag{};

    std::array<uint8_t, size> raw{};

    // Empty when the buffer holds fewer than 247 bytes; bytes after the fixed
    // part (the text) are not looked at.
    static std::optional<MessageHeader> decode(std::span<const uint8_t> bytes);
    // The same into an existing header, reusing its strings' storage; false
    // (h unchanged) when the buffer is too short.
    static bool decodeInto(std::span<const uint8_t> bytes, MessageHeader& h);
    std::array<uint8_t, size> encode() const;

    bool isEnhancedUti() const;
    int32_t networkUserId() const;  // first four bytes of networkTag
};

// A few fields of a fixed part read in place, for readers that look at
// them in every message and need none of the texts they do not name.
struct FixedPartView {
    explicit FixedPartView(std::span<const uint8_t, MessageHeader::size> fixedPart) : bytes(fixedPart) {}
    std::span<const uint8_t, MessageHeader::size> bytes;
    std::string_view subject() const;  // cut to its capacity, as decode cuts it
    std::string_view attachment() const;  // likewise
    uint16_t date() const;
    int32_t time() const;
    uint16_t textLength() const;
};

// The number of the message whose record starts in this section (one
// 512-byte record of the data file, read raw): a live record (engine link
// 0) whose head carries at least the whole fixed part and at most what a
// head holds (247 to 506 used bytes). The number may be 0, which no message
// of the BBS carries and no key can name: the record of a message whose
// number was lost. Empty for anything else: a free record (its link is
// never 0), a continuation (its first byte is 1), the counter record,
// zeros.
std::optional<uint16_t> headNumber(std::span<const uint8_t> section);

// The program's message buffers: the fixed part and up to 12001 text bytes.
inline constexpr std::size_t messageTextCapacity = 12001;
inline constexpr std::size_t messageBufferSize = MessageHeader::size + messageTextCapacity;

// Bits of MessageHeader::flags that this program interprets.
namespace messageFlags {
inline constexpr uint16_t mailWaiting = 0x0002;  // with received clear: listed in key 5
inline constexpr uint16_t received = 0x0004;
inline constexpr uint16_t noDelete = 0x0080;     // never old, never a duplicate, never purged by the limit
inline constexpr uint16_t deleted = 0x0200;      // marked deleted: listed in key 6
inline constexpr uint16_t networkUser = 0x0400;  // sent by a network user
inline constexpr uint16_t ftsMessage = 0x0800;   // may be an FTS message
inline constexpr uint16_t clearedOnMarking = 0xF000;
}  // namespace messageFlags

// The flags of the same message marked deleted: deleted set, mailWaiting and
// bits 12 to 15 cleared.
constexpr uint16_t markedDeletedFlags(uint16_t flags) {
    return static_cast<uint16_t>((flags | messageFlags::deleted) & 0x0FFD);
}

// ---------------------------------------------------------------------------
// The six indexes of a message database. Every entry refers to the message's
// record number.
//
//   key  bytes  built as                                      entry exists
//   1    2      wordKey(number)                               always
//   2    21     packName(from, 19) + wordKey(number)          always
//   3    21     packName(to, 19) + wordKey(number)            always
//   4    21     subject form: packName(subject, 19)           always
//                 + wordKey(number)
//        4      reply form: wordKey(replyTo) + wordKey(number),
//                 or wordKey(number) + wordKey(0) when replyTo is 0
//   5    21     packName(to, 19) + wordKey(number)            mailWaiting set
//                                                             and received clear
//   6    2      wordKey(number)                               deleted set
//
// The BBS uses the subject form of key 4 from version 3.5 on and the reply
// form before it. Names are packed as stored: 19 packed bytes hold 25
// characters and the top two bits of a 26th.
enum class NameCut {
    // Keys 2 and 3 from the whole fields, as the BBS builds them.
    asStored,
    // Keys 2 and 3 from the first 25 characters of from and to, as the
    // deletion queue and the duplicate scan build them; key 5 and the subject
    // form of key 4 are packed from the whole fields in both variants. The
    // two differ only for a name longer than 25 characters whose 26th
    // character has a code of 16 or more (a digit, a letter or one of
    // :;<=>?@[\]^_): the top two bits of that code land in the last packed
    // byte.
    first25,
};

struct MessageKeys {
    std::array<std::string, 6> keys;  // keys[0] is key 1
    bool hasKey5 = false;
    bool hasKey6 = false;

    // Key 1 to 6. Keys 5 and 6 are built even when their entry does not exist.
    const std::string& key(int index) const { return keys.at(static_cast<std::size_t>(index - 1)); }
};

MessageKeys buildKeys(const MessageHeader& header, bool subjectThreads,
                      NameCut cut = NameCut::asStored);

// ---------------------------------------------------------------------------
// Attachment names. A message's attachment field names a file of the BBS's
// attachment directory, and it comes from the caller who posted it.

// A name that may be erased as a file of the attachment directory: not
// empty, not "." or "..", and without "\", "/", ":" or control bytes.
// Anything else could name a file outside the directory.
bool isPlainAttachmentName(std::string_view name);

// The name as it may be shown: control bytes become '?'.
std::string shownAttachmentName(std::string_view name);

}  // namespace vellox::msgbase
