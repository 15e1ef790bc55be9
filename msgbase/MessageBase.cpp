/*
 * Converts conference, counter and message records between their stored bytes and C++ fields, and
 * derives the index keys of a message. Each decode keeps a full copy of the record in raw, and
 * each encode starts from that copy and writes the named fields over it, so bytes that no field
 * stands for survive a read, change and write. The keys come from a decoded header alone, so a
 * changed header needs its keys built again. The remaining helpers read a head section or fixed
 * part without a full decode and judge or display attachment names.
 */
#include "msgbase/MessageBase.h"

#include <algorithm>

#include "isam/KeyEncodings.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"

namespace vellox::msgbase {

namespace {

// Field offsets of the records; the tables are in MessageBase.h.
namespace confdesc {
constexpr std::size_t name = 0;
constexpr std::size_t messagePath = 519;
constexpr std::size_t number = 590;
constexpr std::size_t maxMessages = 598;
}  // namespace confdesc

namespace counters {
constexpr std::size_t engineLink = 0;
constexpr std::size_t low = 4;
constexpr std::size_t high = 6;
constexpr std::size_t active = 8;
}  // namespace counters

namespace message {
constexpr std::size_t engineLink = 0;
constexpr std::size_t number = 4;
constexpr std::size_t from = 6;
constexpr std::size_t to = 54;
constexpr std::size_t subject = 102;
constexpr std::size_t date = 175;
constexpr std::size_t time = 177;
// The time takes four bytes, 177 to 180, so 181 to 186 belong to no field here and pass through
// raw alone.
constexpr std::size_t flags = 187;
constexpr std::size_t replyTo = 189;
constexpr std::size_t textLength = MessageHeader::textLengthOffset;
constexpr std::size_t attachment = 208;
constexpr std::size_t networkTag = 239;
}  // namespace message

// A packed name plus the two bytes of the message number makes a key of 21 bytes.
constexpr std::size_t packedNameLength = 19;
constexpr std::size_t keyNameCut = 25;

// Writes a counted string over the kept bytes only when its text differs from
// what they hold, so an unchanged field keeps its exact bytes (a length byte
// above the capacity included).
void putCountedIfChanged(uint8_t* p, std::size_t capacity, const std::string& text) {
    if (getCounted(p, capacity) != text) putCounted(p, capacity, text);
}

// The caller must have checked that bytes holds at least N; anything after N is ignored.
template <std::size_t N>
void copyIn(std::array<uint8_t, N>& raw, std::span<const uint8_t> bytes) {
    std::copy_n(bytes.begin(), N, raw.begin());
}

}  // namespace

// --- ConferenceDescription --------------------------------------------------

std::optional<ConferenceDescription> ConferenceDescription::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < size) return std::nullopt;
    ConferenceDescription d;
    copyIn(d.raw, bytes);
    const uint8_t* p = d.raw.data();
    d.name = getCounted(p + confdesc::name, nameCapacity);
    d.messagePath = getCounted(p + confdesc::messagePath, messagePathCapacity);
    d.number = getU16(p + confdesc::number);
    d.maxMessages = getU16(p + confdesc::maxMessages);
    return d;
}

// The number ends at byte 591 and maxMessages starts at 598, so bytes 592 to 597, for example,
// come out as they were read. The object's own raw is left alone.
std::array<uint8_t, ConferenceDescription::size> ConferenceDescription::encode() const {
    std::array<uint8_t, size> out = raw;
    uint8_t* p = out.data();
    putCountedIfChanged(p + confdesc::name, nameCapacity, name);
    putCountedIfChanged(p + confdesc::messagePath, messagePathCapacity, messagePath);
    putU16(p + confdesc::number, number);
    putU16(p + confdesc::maxMessages, maxMessages);
    return out;
}

// The name has room for three digits, so a number above 999 gives no name. For 47 the digits are
// 47 / 100 = 0, 47 / 10 % 10 = 4 and 47 % 10 = 7, which makes MSG047.
std::optional<std::string> conferenceFileName(uint16_t number) {
    if (number > 999) return std::nullopt;
    std::string name = "MSG000";
    name[3] = static_cast<char>('0' + number / 100);
    name[4] = static_cast<char>('0' + number / 10 % 10);
    name[5] = static_cast<char>('0' + number % 10);
    return name;
}

// --- ConferenceHeader -------------------------------------------------------

std::optional<ConferenceHeader> ConferenceHeader::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < size) return std::nullopt;
    ConferenceHeader h;
    copyIn(h.raw, bytes);
    const uint8_t* p = h.raw.data();
    h.engineLink = getU32(p + counters::engineLink);
    h.lowMessageNumber = getU16(p + counters::low);
    h.highMessageNumber = getU16(p + counters::high);
    h.activeMessages = getU16(p + counters::active);
    return h;
}

// The four counters fill bytes 0 to 9; whatever follows them in the record is kept from raw.
std::array<uint8_t, ConferenceHeader::size> ConferenceHeader::encode() const {
    std::array<uint8_t, size> out = raw;
    uint8_t* p = out.data();
    putU32(p + counters::engineLink, engineLink);
    putU16(p + counters::low, lowMessageNumber);
    putU16(p + counters::high, highMessageNumber);
    putU16(p + counters::active, activeMessages);
    return out;
}

// --- MessageHeader ----------------------------------------------------------

std::optional<MessageHeader> MessageHeader::decode(std::span<const uint8_t> bytes) {
    MessageHeader h;
    if (!decodeInto(bytes, h)) return std::nullopt;
    return h;
}

// A record that is too short returns false before h is touched, so a reused header still holds the
// previous message and the result must be tested before h is used.
bool MessageHeader::decodeInto(std::span<const uint8_t> bytes, MessageHeader& h) {
    if (bytes.size() < size) return false;
    copyIn(h.raw, bytes);
    const uint8_t* p = h.raw.data();
    // The texts are assigned into the strings h already has, so that a
    // header decoded for every message of a scan reuses their storage.
    auto counted = [p](std::string& out, std::size_t offset, std::size_t capacity) {
        // The length byte is capped at the capacity, so a damaged count cannot stretch the text
        // past its field. The uncapped byte stays in raw.
        out.assign(reinterpret_cast<const char*>(p + offset + 1), std::min<std::size_t>(p[offset], capacity));
    };
    h.engineLink = getU32(p + message::engineLink);
    h.number = getU16(p + message::number);
    counted(h.from, message::from, nameCapacity);
    counted(h.to, message::to, nameCapacity);
    counted(h.subject, message::subject, subjectCapacity);
    h.date = getU16(p + message::date);
    h.time = getI32(p + message::time);
    h.flags = getU16(p + message::flags);
    h.replyTo = getU16(p + message::replyTo);
    h.textLength = getU16(p + message::textLength);
    counted(h.attachment, message::attachment, attachmentCapacity);
    // The tag is binary, not a counted string, so all its bytes are taken as they are.
    std::copy_n(p + message::networkTag, h.networkTag.size(), h.networkTag.begin());
    return true;
}

// textLength is written as it stands; nothing here compares it with the text, so whoever changes
// the text must set it too.
std::array<uint8_t, MessageHeader::size> MessageHeader::encode() const {
    std::array<uint8_t, size> out = raw;
    uint8_t* p = out.data();
    putU32(p + message::engineLink, engineLink);
    putU16(p + message::number, number);
    putCountedIfChanged(p + message::from, nameCapacity, from);
    putCountedIfChanged(p + message::to, nameCapacity, to);
    putCountedIfChanged(p + message::subject, subjectCapacity, subject);
    putU16(p + message::date, date);
    putI32(p + message::time, time);
    putU16(p + message::flags, flags);
    putU16(p + message::replyTo, replyTo);
    putU16(p + message::textLength, textLength);
    putCountedIfChanged(p + message::attachment, attachmentCapacity, attachment);
    std::copy(networkTag.begin(), networkTag.end(), p + message::networkTag);
    return out;
}

// The result points into bytes and is valid only as long as that buffer. The view's methods check
// no size, so bytes must cover the whole fixed part.
std::string_view FixedPartView::subject() const {
    const uint8_t* p = bytes.data() + message::subject;
    return {reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], MessageHeader::subjectCapacity)};
}
std::string_view FixedPartView::attachment() const {
    const uint8_t* p = bytes.data() + message::attachment;
    return {reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], MessageHeader::attachmentCapacity)};
}
uint16_t FixedPartView::date() const { return getU16(bytes.data() + message::date); }
int32_t FixedPartView::time() const { return getI32(bytes.data() + message::time); }
uint16_t FixedPartView::textLength() const { return getU16(bytes.data() + message::textLength); }

bool MessageHeader::isEnhancedUti() const {
    return networkTag[0] == 'U' && networkTag[1] == 'T' && networkTag[2] == 'I';
}

// Reads the first four bytes of the tag, three of which isEnhancedUti compares with letters, so
// the caller decides which reading applies.
int32_t MessageHeader::networkUserId() const { return getI32(networkTag.data()); }

// Gives the message number only when the section can be the head of a live message: the link is 0,
// and the used length covers the fixed part without exceeding what a head section can hold. The
// number itself is not judged, so 0 is returned like any other.
std::optional<uint16_t> headNumber(std::span<const uint8_t> section) {
    constexpr int32_t r = 512;
    if (section.size() < static_cast<std::size_t>(r)) return std::nullopt;
    const uint8_t* p = section.data();
    const uint16_t used = isam::sectionUsed(p, r);
    const uint16_t number = getU16(p + message::number);
    if (getU32(p + message::engineLink) != 0 || used < MessageHeader::size ||
        used > isam::headCapacity(r)) {
        return std::nullopt;
    }
    return number;
}

// --- Keys -------------------------------------------------------------------

MessageKeys buildKeys(const MessageHeader& header, bool subjectThreads, NameCut cut) {
    using isam::wordKey;

    // The cut applies to the sender and recipient in keys[1] and keys[2]; keys[3] and keys[4] pack
    // their text without it.
    auto keyName = [cut](const std::string& name) {
        return cut == NameCut::first25 ? std::string_view(name).substr(0, keyNameCut)
                                       : std::string_view(name);
    };
    const std::string number = wordKey(header.number);
    // packName(name, 19) followed by the number, made in place.
    auto nameThenNumber = [&number](std::string_view name) {
        std::string key(packedNameLength + 2, '\0');
        isam::packNameInto(name, std::span<uint8_t>(reinterpret_cast<uint8_t*>(key.data()), packedNameLength));
        key[packedNameLength] = number[0];
        key[packedNameLength + 1] = number[1];
        return key;
    };

    // The number at the end of the name keys keeps entries apart when two messages share a name.
    MessageKeys k;
    k.keys[0] = number;
    k.keys[1] = nameThenNumber(keyName(header.from));
    k.keys[2] = nameThenNumber(keyName(header.to));
    if (subjectThreads) {
        k.keys[3] = nameThenNumber(header.subject);
    } else if (header.replyTo != 0) {
        // A reply starts with the number it answers and an original with its own: message 5 gives
        // 5, 0 and its reply 12 gives 5, 12, so both share the first word.
        k.keys[3] = wordKey(header.replyTo) + number;
    } else {
        k.keys[3] = number + wordKey(0);
    }
    // keys[4] and keys[5] are filled for every message; they belong in their indexes only when
    // hasKey5 and hasKey6 say so.
    k.keys[4] = nameThenNumber(header.to);
    k.keys[5] = number;
    // Receiving a message takes it out of this index even while mailWaiting remains set.
    k.hasKey5 = (header.flags & messageFlags::mailWaiting) != 0 &&
                (header.flags & messageFlags::received) == 0;
    k.hasKey6 = (header.flags & messageFlags::deleted) != 0;
    return k;
}

bool isPlainAttachmentName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char ch : name) {
        // Without the cast, a byte such as 0x84 would be negative where char is signed and be
        // refused as below 32; as 132 it passes.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '/' || c == ':' || c < 32 || c == 127) return false;
    }
    return true;
}

// Replaces byte for byte, so the length stays the same and bytes from 128 up are kept.
std::string shownAttachmentName(std::string_view name) {
    std::string shown(name);
    for (char& ch : shown) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) ch = '?';
    }
    return shown;
}

}  // namespace vellox::msgbase
