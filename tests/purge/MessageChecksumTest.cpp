#include "purge/MessageChecksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/purge/MessageFixture.h"

namespace vellox::purge {
namespace {

using msgbase::messageBufferSize;

using testing::MessageFields;
using testing::messageBuffer;
using namespace std::string_literals;

static_assert(crcTable[0] == 0 && crcTable[1] == 0x1021 && crcTable[2] == 0x2042 &&
              crcTable[255] == 0x1EF0);

uint16_t stepAll(std::string_view bytes, uint16_t crc = 0) {
    for (char c : bytes) crc = checksumStep(static_cast<uint8_t>(c), crc);
    return crc;
}

// The checksum of the text sample alone.
uint16_t sampleOnly(std::string_view text, uint16_t limit = fullReadLimit) {
    const ChecksumResult r = messageChecksum(messageBuffer(text), limit, true, true);
    EXPECT_FALSE(r.moreTextNeeded) << text;
    return r.checksum;
}

TEST(ChecksumStep, FeedsTheByteInAtTheLowEnd) {
    EXPECT_EQ(stepAll("abc"), 0x1EE4);
    EXPECT_EQ(checksumStep(0x61, 0), 0x0061);
    EXPECT_EQ(checksumStep(0x00, 0x0100), 0x1021);
    EXPECT_EQ(checksumStep(0x5A, 0xFF00), 0x1EF0 ^ 0x005A);
}

TEST(MessageChecksum, CoversSampleDateMinutesAndUpperCasedSubject) {
    // Sample "elWrd": the 2nd, 4th, ... letters of Hello World. The value was
    // computed separately from the table; 46925 seconds are minute 782.
    const MessageFields fields{36525, 46925, "Re: Meeting"};
    const ChecksumResult r = messageChecksum(messageBuffer("Hello, World!\r", fields), fullReadLimit, false, false);
    EXPECT_EQ(r.checksum, 0xBD5B);
    EXPECT_FALSE(r.moreTextNeeded);
    EXPECT_EQ(r.checksum,
              stepAll("RE: MEETING", stepAll(std::string{char(36525 >> 8), char(36525 & 0xFF), 3, 14},
                                             stepAll("elWrd"))));
}

TEST(MessageChecksum, SamplesEverySecondLetterOrDigitUpToSixty) {
    struct Case {
        const char* text;
        const char* sample;
    };
    const Case cases[] = {
        {"abcdef", "bdf"},
        {"a, b! c-d\r", "bd"},
        {"abc", "b"},
        {"a", ""},
        {"", ""},
        {"!? ..\r\r", ""},
        {"12 34 xyz", "24y"},
        {"\x82" "a\x82" "b", "b"},     // accented letters are not alphanumeric here
        {"ab\rcd\ref\r", "bdf"},        // ordinary line breaks are passed over
    };
    for (const Case& c : cases) EXPECT_EQ(sampleOnly(c.text), stepAll(c.sample)) << c.text;

    std::string many;
    for (int i = 0; i < 100; ++i) many.push_back(static_cast<char>('A' + i % 26));
    std::string expected;
    for (int i = 1; i < 60; i += 2) expected.push_back(many[i]);
    EXPECT_EQ(sampleOnly(many), stepAll(expected));
}

TEST(MessageChecksum, PassesOverMarkedLines) {
    // Every text below has the sample of "Hello there" plus a second line.
    const std::string plain = "Hello there\rSecond line here\r";
    const std::string variants[] = {
        "Hello there\r--- Tear line XYZ\rSecond line here\r",
        "Hello there\r * Origin: Some BBS (1:2/3)\rSecond line here\r",
        "Hello there\r \x1f" "Kludge Q\rSecond line here\r",
        "Hello there\r \x9d" "Something Q\rSecond line here\r",
        "Hello there\r \xfe" "Something Q\rSecond line here\r",
        "Hello there\r\0AREA:FIDO_NET\rSecond line here\r"s,
        "Hello there\r\0SEEN-BY: 1/2 3/4\rSecond line here\r"s,
        "\0AREA:FIDO\rHello there\rSecond line here\r"s,
    };
    const uint16_t expected = sampleOnly(plain);
    for (const std::string& v : variants) EXPECT_EQ(sampleOnly(v), expected) << v;

    // Lines that only resemble marked lines are sampled.
    const std::string sampled[] = {
        "Hello there\r-- Not a tear line\rSecond line here\r",
        "Hello there\r* Not origin\rSecond line here\r",
        "Hello there\r  * Two spaces first\rSecond line here\r",
    };
    for (const std::string& v : sampled) EXPECT_NE(sampleOnly(v), expected) << v;
}

TEST(MessageChecksum, KludgeBytesOfOtherKindsAreSkippedOneByOne) {
    // A 0 not followed by ARE or SEE is passed over by itself; the rest of
    // the line is sampled.
    EXPECT_EQ(sampleOnly("\0XYZab"s), stepAll("Ya"));
    EXPECT_EQ(sampleOnly("ab\r\0XYZcd"s), stepAll("bYc"));
}

TEST(MessageChecksum, SubjectCaseCountsNotButSampledLetterCaseDoes) {
    const MessageFields lower{36525, 46925, "weekend plans"};
    const MessageFields upper{36525, 46925, "WEEKEND Plans"};
    const std::string text = "Are we meeting on Saturday?\r";
    EXPECT_EQ(messageChecksum(messageBuffer(text, lower), fullReadLimit, false, false).checksum,
              messageChecksum(messageBuffer(text, upper), fullReadLimit, false, false).checksum);
    // Only ASCII letters are folded: 0x82 and 0x90 (e and E acute) differ.
    const MessageFields accentLower{36525, 46925, "caf\x82"};
    const MessageFields accentUpper{36525, 46925, "CAF\x90"};
    EXPECT_NE(messageChecksum(messageBuffer(text, accentLower), fullReadLimit, false, false).checksum,
              messageChecksum(messageBuffer(text, accentUpper), fullReadLimit, false, false).checksum);

    // 'r' is sampled (2nd), 'A' is not (1st).
    EXPECT_NE(sampleOnly("Are we"), sampleOnly("ARe we"));
    EXPECT_EQ(sampleOnly("Are we"), sampleOnly("are we"));
}

TEST(MessageChecksum, TheOptionsLeaveOutDateAndSubject) {
    const std::string text = "Short text, same everywhere.\r";
    const MessageFields base{36525, 46925, "One"};
    auto checksum = [&](const MessageFields& f, bool ignoreDate, bool ignoreSubject) {
        return messageChecksum(messageBuffer(text, f), fullReadLimit, ignoreDate, ignoreSubject).checksum;
    };
    const MessageFields otherDate{36526, 46925, "One"};
    const MessageFields sameMinute{36525, 46920 + 59, "One"};
    const MessageFields nextMinute{36525, 46980, "One"};
    const MessageFields otherSubject{36525, 46925, "Two"};
    const MessageFields allOther{1, 7, "Three"};

    EXPECT_NE(checksum(base, false, false), checksum(otherDate, false, false));
    EXPECT_EQ(checksum(base, false, false), checksum(sameMinute, false, false));
    EXPECT_NE(checksum(base, false, false), checksum(nextMinute, false, false));
    EXPECT_NE(checksum(base, false, false), checksum(otherSubject, false, false));

    EXPECT_EQ(checksum(base, true, false), checksum(otherDate, true, false));
    EXPECT_EQ(checksum(base, true, false), checksum(nextMinute, true, false));
    EXPECT_EQ(checksum(base, false, true), checksum(otherSubject, false, true));
    EXPECT_EQ(checksum(base, true, true), checksum(allOther, true, true));
    EXPECT_EQ(checksum(base, true, true), sampleOnly(text));

    // Without a sample only date, minutes and subject count.
    EXPECT_EQ(messageChecksum(messageBuffer("a!", base), fullReadLimit, false, false).checksum,
              stepAll("ONE", stepAll(std::string{char(36525 >> 8), char(36525 & 0xFF), 3, 14})));
}

// The partial read holds the fixed part and text bytes 0 to 258.
std::vector<uint8_t> partialRead(const std::vector<uint8_t>& full) {
    std::vector<uint8_t> part(full.begin(), full.begin() + std::min<std::size_t>(full.size(), 506));
    return part;
}

TEST(MessageChecksum, APartialReadAsksForMoreTextOnlyWhenTheSampleGoesBeyondIt) {
    // All 60 letters lie within the first 259 text bytes: the partial read's
    // value is final.
    std::string early(200, ' ');
    for (int i = 0; i < 60; ++i) early[static_cast<std::size_t>(i * 3)] = static_cast<char>('a' + i % 26);
    early += std::string(300, 'z');
    const auto earlyFull = messageBuffer(early, {}, messageBufferSize);
    const ChecksumResult earlyPart = messageChecksum(partialRead(earlyFull), partialReadLimit, false, false);
    EXPECT_FALSE(earlyPart.moreTextNeeded);
    EXPECT_EQ(earlyPart.checksum, messageChecksum(earlyFull, fullReadLimit, false, false).checksum);

    // The letters begin at position 250: the sample wants position 259.
    std::string late(250, ' ');
    for (int i = 0; i < 60; ++i) late += static_cast<char>('A' + i % 26);
    const auto lateFull = messageBuffer(late, {}, messageBufferSize);
    EXPECT_TRUE(messageChecksum(partialRead(lateFull), partialReadLimit, false, false).moreTextNeeded);
    const ChecksumResult whole = messageChecksum(lateFull, fullReadLimit, true, true);
    EXPECT_FALSE(whole.moreTextNeeded);
    std::string expected;
    for (int i = 1; i < 60; i += 2) expected.push_back(static_cast<char>('A' + i % 26));
    EXPECT_EQ(whole.checksum, stepAll(expected));
}

TEST(MessageChecksum, TheLimitPositionItselfIsStillSampled) {
    // "at or before limit": a letter at text position 258 is the 2nd sample;
    // the 3rd would lie beyond and asks for more text.
    const std::string text = "a" + std::string(257, ' ') + "b" + "cd";
    const auto full = messageBuffer(text);
    const ChecksumResult part = messageChecksum(partialRead(full), partialReadLimit, true, true);
    EXPECT_TRUE(part.moreTextNeeded);
    EXPECT_EQ(part.checksum, stepAll("b"));
    EXPECT_EQ(messageChecksum(full, fullReadLimit, true, true).checksum, stepAll("bd"));

    // A text that ends at position 257 is wholly inside the partial read:
    // the search ends at n = 258 = limit, which is not beyond the limit.
    const auto inside = messageBuffer("a" + std::string(257, ' '));
    const ChecksumResult insidePart = messageChecksum(inside, partialReadLimit, true, true);
    EXPECT_FALSE(insidePart.moreTextNeeded);
    EXPECT_EQ(insidePart.checksum, 0);
}

TEST(MessageChecksum, ASampleSearchPastTheLimitAsksForMoreText) {
    // 59 letters, then spaces up to and past position 258: the 30th sample's
    // search runs past the limit, which asks for the full read; that one
    // samples the 60th letter. A search never samples a byte that is not a
    // letter or digit.
    std::string text;
    for (int i = 0; i < 59; ++i) text.push_back(static_cast<char>('A' + i % 26));
    text += std::string(259 - text.size(), ' ') + "Z tail\r";
    const auto full = messageBuffer(text);
    std::string sample;
    for (int i = 1; i < 59; i += 2) sample.push_back(static_cast<char>('A' + i % 26));

    const ChecksumResult part = messageChecksum(partialRead(full), partialReadLimit, true, true);
    EXPECT_TRUE(part.moreTextNeeded);
    EXPECT_EQ(messageChecksum(full, fullReadLimit, true, true).checksum, stepAll(sample + "Z"));

    // A tear line is skipped to its own end even past the limit, so the same
    // 30th search then lies beyond it and asks for more text.
    const std::string tear = text.substr(0, 59) + std::string(150, ' ') + "\r--- " + std::string(100, 'T') + "\rZ\r";
    const auto tearFull = messageBuffer(tear);
    const ChecksumResult tearPart = messageChecksum(partialRead(tearFull), partialReadLimit, true, true);
    EXPECT_TRUE(tearPart.moreTextNeeded);
    EXPECT_EQ(messageChecksum(tearFull, fullReadLimit, true, true).checksum, stepAll(sample + "Z"));

    // Origin and kludge lines are skipped only up to the limit instead; the
    // letter there (a 'q' of the line) is found at the limit and becomes the
    // 30th sample, so this one partial value differs from the full read's.
    for (const std::string& start : {" * Origin "s, "\0SEEN-BY: "s}) {
        const std::string marked = text.substr(0, 59) + std::string(150, ' ') + "\r" + start + std::string(100, 'q') + "\rZ\r";
        const auto markedFull = messageBuffer(marked);
        const ChecksumResult markedPart = messageChecksum(partialRead(markedFull), partialReadLimit, true, true);
        EXPECT_FALSE(markedPart.moreTextNeeded) << start;
        EXPECT_EQ(markedPart.checksum, stepAll(sample + "q")) << start;
        EXPECT_EQ(messageChecksum(markedFull, fullReadLimit, true, true).checksum, stepAll(sample + "Z")) << start;
    }
}

TEST(MessageChecksum, MarkedLinesAtTheStartThatReachTheLimitAskForMoreText) {
    // A kludge line of 300 bytes at the start: its skip stops at the limit.
    std::string text = std::string("\0AREA:", 6) + std::string(300, 'K') + "\rHello there\r";
    const auto full = messageBuffer(text, {}, messageBufferSize);
    const ChecksumResult part = messageChecksum(partialRead(full), partialReadLimit, true, true);
    EXPECT_TRUE(part.moreTextNeeded);
    EXPECT_EQ(messageChecksum(full, fullReadLimit, true, true).checksum, stepAll("eltee"));

    // A tear line is skipped to its end even beyond the limit.
    text = std::string(250, ' ') + "\r--- " + std::string(100, 'T') + "\rab";
    const auto tear = messageBuffer(text, {}, messageBufferSize);
    EXPECT_TRUE(messageChecksum(partialRead(tear), partialReadLimit, true, true).moreTextNeeded);
    EXPECT_EQ(messageChecksum(tear, fullReadLimit, true, true).checksum, stepAll("b"));
}

TEST(MessageChecksum, BytesBeyondTheBufferReadAsZeros) {
    const std::string text = "The quick brown fox\r";
    auto exact = messageBuffer(text);
    auto padded = messageBuffer(text, {}, messageBufferSize);
    EXPECT_EQ(messageChecksum(exact, fullReadLimit, false, false).checksum,
              messageChecksum(padded, fullReadLimit, false, false).checksum);

    // A textLength beyond the bytes held: the missing bytes are zeros, which
    // are not sampled.
    exact[193] = 0xFF;
    exact[194] = 0x2E;  // 12031
    padded[193] = 0xFF;
    padded[194] = 0x2E;
    EXPECT_EQ(messageChecksum(exact, fullReadLimit, true, true).checksum, sampleOnly(text));
    EXPECT_EQ(messageChecksum(padded, fullReadLimit, true, true).checksum, sampleOnly(text));

    // Buffers shorter than the fixed part read as a message of zeros.
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> zeros(messageBufferSize, 0);
    EXPECT_EQ(messageChecksum(none, fullReadLimit, false, false).checksum,
              messageChecksum(zeros, fullReadLimit, false, false).checksum);
}

}  // namespace
}  // namespace vellox::purge
