// A message record from the input (fixed part, then text).
//
// Properties:
//  - decode then encode gives the 247 bytes back, and a changed field
//    encodes into its own bytes only and decodes again as set;
//  - the keys have their widths, keys 5 and 6 exist as the flags say, and
//    first25 differs from asStored only for names longer than 25;
//  - the checksum ignores the date and time under ignoreDate and the
//    subject under ignoreSubject, and a sample that needs no more text
//    gives the same value with the whole text;
//  - compareTexts(x, copy of x) holds, and still holds when L has
//    punctuation swapped and E's capitals in lower case (after the first
//    five bytes, where a leading kludge line is recognised).
#include <algorithm>
#include <vector>

#include "msgbase/MessageBase.h"
#include "purge/MessageChecksum.h"
#include "purge/TextCompare.h"
#include "tests/fuzz/FuzzInput.h"

using namespace vellox;
using msgbase::MessageHeader;

namespace {

constexpr size_t dateOffset = 175, subjectOffset = 102;

void checkCodec(std::span<const uint8_t> bytes, const MessageHeader& h) {
    const auto encoded = h.encode();
    FUZZ_REQUIRE(std::equal(encoded.begin(), encoded.end(), bytes.begin()));
    MessageHeader changed = h;
    changed.number = static_cast<uint16_t>(h.number ^ 0x5A5A);
    changed.replyTo = static_cast<uint16_t>(h.replyTo + 1);
    const auto out = changed.encode();
    for (size_t i = 0; i < MessageHeader::size; ++i)
        if (i < 4 || (i > 5 && i < 189) || i > 190) FUZZ_REQUIRE(out[i] == bytes[i]);
    const auto again = MessageHeader::decode(out);
    FUZZ_REQUIRE(again && again->number == changed.number && again->replyTo == changed.replyTo);
    FUZZ_REQUIRE(again->from == h.from && again->subject == h.subject && again->textLength == h.textLength);
}

void checkKeys(const MessageHeader& h) {
    for (bool threads : {false, true}) {
        const msgbase::MessageKeys stored = msgbase::buildKeys(h, threads);
        const msgbase::MessageKeys cut = msgbase::buildKeys(h, threads, msgbase::NameCut::first25);
        FUZZ_REQUIRE(stored.key(1).size() == 2 && stored.key(6).size() == 2);
        for (int k : {2, 3, 5}) FUZZ_REQUIRE(stored.key(k).size() == 21);
        FUZZ_REQUIRE(stored.key(4).size() == (threads ? 21u : 4u));
        FUZZ_REQUIRE(stored.hasKey5 == ((h.flags & msgbase::messageFlags::mailWaiting) &&
                                        !(h.flags & msgbase::messageFlags::received)));
        FUZZ_REQUIRE(stored.hasKey6 == ((h.flags & msgbase::messageFlags::deleted) != 0));
        for (int k : {1, 4, 5, 6}) FUZZ_REQUIRE(stored.key(k) == cut.key(k));
        if (h.from.size() <= 25) FUZZ_REQUIRE(stored.key(2) == cut.key(2));
        if (h.to.size() <= 25) FUZZ_REQUIRE(stored.key(3) == cut.key(3));
    }
}

void checkChecksum(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> other(bytes.begin(), bytes.end());
    for (bool ignoreDate : {false, true}) {
        for (bool ignoreSubject : {false, true}) {
            const auto full = purge::messageChecksum(bytes, purge::fullReadLimit, ignoreDate, ignoreSubject);
            const auto part = purge::messageChecksum(bytes, purge::partialReadLimit, ignoreDate, ignoreSubject);
            if (!part.moreTextNeeded && !full.moreTextNeeded) FUZZ_REQUIRE(part.checksum == full.checksum);
            std::copy(bytes.begin(), bytes.end(), other.begin());
            if (ignoreDate)
                for (size_t i = dateOffset; i < dateOffset + 6; ++i) other[i] ^= 0xA5;
            if (ignoreSubject)
                for (size_t i = subjectOffset; i < subjectOffset + 73; ++i) other[i] = static_cast<uint8_t>(other[i] * 7 + 1);
            const auto changed = purge::messageChecksum(other, purge::fullReadLimit, ignoreDate, ignoreSubject);
            FUZZ_REQUIRE(changed.checksum == full.checksum && changed.moreTextNeeded == full.moreTextNeeded);
        }
    }
}

void checkCompare(std::span<const uint8_t> text, uint16_t textLength) {
    const std::vector<uint8_t> copy(text.begin(), text.end());
    FUZZ_REQUIRE(purge::compareTexts(text, textLength, copy, textLength));
    // Changes a copy may carry: other punctuation, and lower case for
    // capitals.
    static const uint8_t punctuation[] = {' ', '.', ',', '!', '-', '?'};
    // The first five bytes stay: a leading kludge prefix (0, "AREA") is
    // passed over as far as it matches, so its case counts.
    std::vector<uint8_t> later = copy;
    for (uint8_t& c : std::span(later).subspan(std::min<size_t>(later.size(), 5))) {
        const uint8_t* p = std::find(std::begin(punctuation), std::end(punctuation), c);
        if (p != std::end(punctuation))
            c = punctuation[(p - punctuation + 1) % std::size(punctuation)];
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<uint8_t>(c + 32);
    }
    FUZZ_REQUIRE(purge::compareTexts(text, textLength, later, textLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const auto h = MessageHeader::decode(bytes);
    FUZZ_REQUIRE(h.has_value() == (size >= MessageHeader::size));
    if (!h) return 0;
    checkCodec(bytes, *h);
    checkKeys(*h);
    checkChecksum(bytes);
    checkCompare(bytes.subspan(MessageHeader::size), h->textLength);
    return 0;
}
