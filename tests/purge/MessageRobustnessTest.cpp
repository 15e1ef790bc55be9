// Random and damaged inputs for the checksum and the text comparison. Every
// buffer is allocated at exactly its size, so that the sanitizer build
// catches any read outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "msgbase/MessageBase.h"
#include "purge/MessageChecksum.h"
#include "purge/TextCompare.h"
#include "tests/purge/MessageFixture.h"

namespace vellox::purge {
namespace {

using msgbase::MessageHeader;
using msgbase::messageBufferSize;

// Texts made mostly of the bytes the two algorithms react to.
class TextSource {
public:
    // The engine runs from a fixed seed, so a failing round comes up again on the next run with
    // the same standard library.
    explicit TextSource(uint32_t seed) : random_(seed) {}

    std::string text(std::size_t maxLength) {
        // The + 1 makes maxLength itself reachable and keeps the bound above zero: text(4) gives 0
        // to 4 bytes, so empty texts occur too.
        std::string s(pick(maxLength + 1), '\0');
        for (char& c : s) c = static_cast<char>(byte());
        return s;
    }

    // Returns 0 to bound - 1. The bound must be at least 1, since 0 would wrap around to the
    // largest size_t.
    std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

private:
    uint8_t byte() {
        // Repeated entries weigh more: 13 fills three of the 29 places, so line breaks are
        // frequent and the texts fall into many short lines.
        static constexpr uint8_t interesting[] = {13, 13, 13, 0, ' ', ' ', '*', '-', '.', '>', 'A', 'R', 'E',
                                                  'S', 'W', 'M', 'G', 'P', 'a', 'e', 'x', 31, 157, 254, 15,
                                                  2, 0x82, 0x87, '0'};
        // About one byte in four is drawn from the whole range, so values outside the table occur
        // as well.
        if (pick(4) == 0) return static_cast<uint8_t>(pick(256));
        return interesting[pick(sizeof interesting)];
    }

    std::mt19937 random_;
};

std::vector<uint8_t> exactly(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(MessageRobustness, CompareTextsStaysInsideItsBuffers) {
    TextSource source(20240611);
    for (int round = 0; round < 4000; ++round) {
        const std::vector<uint8_t> e = exactly(source.text(round % 10 == 0 ? 4 : 120));
        const std::vector<uint8_t> l = exactly(source.text(round % 7 == 0 ? 4 : 120));
        // The stated lengths are drawn apart from the buffers, so they may be right, too short or
        // too long; 65535 exceeds every buffer here. The pick(7) calls below must match the number
        // of entries.
        const uint16_t lengths[] = {static_cast<uint16_t>(e.size()), static_cast<uint16_t>(l.size()),
                                    static_cast<uint16_t>(source.pick(300)), 0, 1, 2, 65535};
        const uint16_t le = lengths[source.pick(7)];
        const uint16_t ll = lengths[source.pick(7)];
        const bool verdict = compareTexts(e, le, l, ll);
        // A longer textLength is cut to the buffer.
        EXPECT_EQ(verdict, compareTexts(e, static_cast<uint16_t>(std::min<std::size_t>(le, e.size())), l,
                                        static_cast<uint16_t>(std::min<std::size_t>(ll, l.size()))));
        // A text is always a copy of itself.
        EXPECT_TRUE(compareTexts(e, le, e, le));
    }
}

TEST(MessageRobustness, AddedTaglinesKeepACopyAndAddedTextDoesNot) {
    TextSource source(77);
    for (int round = 0; round < 2000; ++round) {
        const std::string body = source.text(150);
        const std::vector<uint8_t> earlier = exactly(body + "\r\r");
        // The first \r ends the last line of the random body, so the origin line starts a line of
        // its own. The extended text puts unmarked words in the same place, so only the kind of
        // added line differs.
        const std::vector<uint8_t> tagged = exactly(body + "\r * Origin: Somewhere (1:2/3)\r\r");
        const std::vector<uint8_t> extended = exactly(body + "\rReal words added\r\r");
        EXPECT_TRUE(compareTexts(earlier, static_cast<uint16_t>(earlier.size()), tagged,
                                 static_cast<uint16_t>(tagged.size())));
        EXPECT_FALSE(compareTexts(earlier, static_cast<uint16_t>(earlier.size()), extended,
                                  static_cast<uint16_t>(extended.size())));
    }
}

TEST(MessageRobustness, MessageChecksumStaysInsideItsBufferAndReadsMissingBytesAsZeros) {
    TextSource source(4711);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> message;
        if (round % 5 == 0) {
            // Damaged or short buffers: random bytes, possibly no whole header.
            message = exactly(source.text(MessageHeader::size + 40));
        } else {
            testing::MessageFields fields;
            fields.subject = source.text(80);
            // Ranges from -1000 to 198999, which takes in negative times and times past the 86400
            // seconds of a day.
            fields.time = static_cast<int32_t>(source.pick(200000)) - 1000;
            message = testing::messageBuffer(source.text(400), fields);
            if (round % 3 == 0 && message.size() > MessageHeader::size + 1) {
                // A textLength that disagrees with the bytes held.
                message[193] = static_cast<uint8_t>(source.pick(256));
                // This is the high byte of textLength, so the stated length reaches at most 63 *
                // 256 + 255 = 16383.
                message[194] = static_cast<uint8_t>(source.pick(64));
            }
        }
        // The third limit lies between 0 and 499, so it can fall inside or beyond a text of up to
        // 400 bytes.
        const uint16_t limits[] = {partialReadLimit, fullReadLimit, static_cast<uint16_t>(source.pick(500))};
        const uint16_t limit = limits[source.pick(3)];
        const bool ignoreDate = source.pick(2) == 0;
        const bool ignoreSubject = source.pick(2) == 0;

        const ChecksumResult r = messageChecksum(message, limit, ignoreDate, ignoreSubject);
        std::vector<uint8_t> padded = message;
        // resize can also cut, so this size has to stay above the longest message built here, the
        // fixed part plus 400 text bytes.
        padded.resize(messageBufferSize + 16, 0);
        const ChecksumResult p = messageChecksum(padded, limit, ignoreDate, ignoreSubject);
        EXPECT_EQ(r.checksum, p.checksum);
        EXPECT_EQ(r.moreTextNeeded, p.moreTextNeeded);
    }
}

}  // namespace
}  // namespace vellox::purge
