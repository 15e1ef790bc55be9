/*
 * Pins down the byte layouts of index keys made from numbers, names, letters, digits and
 * descending strings. Expected keys are mostly literal bytes built with bytes() and withZeros(),
 * so a changed bit order, code table or padding shows even where packing and unpacking still agree
 * with each other. The packers place codes of 6, 5 or 4 bits from the top bit down, with code 0
 * for a space or a character outside the table. Keys can then be sorted by comparing bytes. The
 * tests share no state.
 */
#include "isam/KeyEncodings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellox::isam {
namespace {

// Taking int lets callers write 0xFF without a cast, and push_back keeps zero bytes that a plain
// string literal would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string withZeros(std::string prefix, std::size_t total) {
    prefix.resize(total, '\0');
    return prefix;
}

TEST(WordKey, IsBigEndianAndSortsLikeTheNumbers) {
    EXPECT_EQ(wordKey(258), bytes({1, 2}));
    EXPECT_EQ(keyToWord(wordKey(258)), 258);
    EXPECT_EQ(wordKey(0), bytes({0, 0}));
    EXPECT_EQ(wordKey(65535), bytes({0xFF, 0xFF}));
    // Little-endian bytes would put 256 before 255.
    const std::vector<uint16_t> ascending = {0, 1, 255, 256, 4095, 32768, 65535};
    // std::string compares its characters as unsigned, so 255 (00 FF) sorts before 256 (01 00),
    // and 32768 (80 00) after 4095 (0F FF).
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_LT(wordKey(ascending[i - 1]), wordKey(ascending[i])) << ascending[i];
        EXPECT_EQ(keyToWord(wordKey(ascending[i])), ascending[i]);
    }
}

TEST(KeyToWord, ReadsTheFirstTwoBytesOnly) {
    EXPECT_EQ(keyToWord(bytes({0x12, 0x34, 0x56})), 0x1234);
    // A missing low byte counts as 0, so 12 alone reads as 0x1200 and not as 0x12.
    EXPECT_EQ(keyToWord(bytes({0x12})), 0x1200);
    EXPECT_EQ(keyToWord(""), 0);
}

TEST(KeyToLong, UndoesTheSignInvertedBigEndianForm) {
    struct Case {
        std::string key;
        int32_t value;
    };
    // The key is the value with its top bit flipped: -1 is FFFFFFFF and becomes 7FFFFFFF, just
    // below 80000000 for 0, so negative numbers sort first.
    const Case cases[] = {
        {bytes({0x80, 0x00, 0x00, 0x05}), 5},
        {bytes({0x7F, 0xFF, 0xFF, 0xFF}), -1},
        {bytes({0x80, 0x00, 0x00, 0x00}), 0},
        {bytes({0x00, 0x00, 0x00, 0x00}), INT32_MIN},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), INT32_MAX},
        {bytes({0x81, 0x02, 0x03, 0x04, 0x99}), 0x01020304},  // bytes after the fourth ignored
        {bytes({0x80}), 0},                                    // missing bytes count as 0
    };
    for (const Case& c : cases) EXPECT_EQ(keyToLong(c.key), c.value);
}

TEST(PackName, PacksJohnIntoSixBitCodes) {
    // J O H N are the codes 42 47 40 46.
    const std::string john = withZeros(bytes({0xAA, 0xFA, 0x2E}), 19);
    EXPECT_EQ(packName("JOHN", 19), john);
    EXPECT_EQ(packName("john", 19), john);
    // The 19 bytes hold 152 bits, room for 25 codes; the 21 unused ones are 0 and come back as
    // spaces.
    EXPECT_EQ(unpackName(john), "JOHN" + std::string(21, ' '));
}

TEST(PackName, MapsEveryCharacterAsItsTableSays) {
    // One character in one byte: its code in the top six bits.
    for (int c = 0; c < 256; ++c) {
        int code = 0;
        if (c >= '!' && c <= '_') code = c - 32;
        // Lower case lands on the codes of upper case: 'a' is 97 - 64 = 33, as 'A' is 65 - 32.
        // What neither range covers, such as '{' or a byte above 127, keeps code 0 like a space.
        if (c >= 'a' && c <= 'z') code = c - 64;
        const std::string key = packName(std::string(1, static_cast<char>(c)), 1);
        ASSERT_EQ(key.size(), 1u);
        EXPECT_EQ(static_cast<uint8_t>(key[0]), code << 2) << "character " << c;
    }
    EXPECT_EQ(packName("A B", 19), packName("A~B", 19));
    EXPECT_EQ(packName("A{B", 19), packName("A`B", 19));
    // The literal is split because \x82B would be read as a single hex escape.
    EXPECT_EQ(packName(std::string("A\x82" "B", 3), 19), packName("A B", 19));
}

TEST(PackName, HoldsTwentyFiveCharactersAndTheTopBitsOfTheTwentySixth) {
    // 25 codes take 150 of the 152 bits, so names that differ only after that can share a key, and
    // equal keys do not prove equal names.
    const std::string a25(25, 'A');  // code 33 = 100001b
    const std::string key25 = packName(a25, 19);
    EXPECT_EQ(static_cast<uint8_t>(key25[18]), 0x84);  // last code 100001, then 00

    // A 26th 'A' puts its top bits 10 into the last byte; a 27th adds nothing.
    EXPECT_EQ(static_cast<uint8_t>(packName(a25 + "A", 19)[18]), 0x86);
    EXPECT_EQ(packName(a25 + "A", 19), packName(a25 + "AZ", 19));
    // Codes below 16 have top bits 00: such a 26th character is lost.
    EXPECT_EQ(packName(a25 + "!", 19), key25);
    EXPECT_EQ(packName(a25 + "/", 19), key25);
    // '0' is code 16 = 010000b.
    EXPECT_EQ(static_cast<uint8_t>(packName(a25 + "0", 19)[18]), 0x85);
    EXPECT_NE(packName(a25 + "0", 19), packName(a25 + "A", 19));
    // Two 26th characters with the same top bits ('A' 33 and 'O' 47) agree.
    EXPECT_EQ(packName(a25 + "A", 19), packName(a25 + "O", 19));
}

TEST(PackName, GivesExactlyTheKeyLength) {
    EXPECT_EQ(packName("", 19), std::string(19, '\0'));
    EXPECT_EQ(packName("AB", 1), bytes({0x86}));  // 100001 10|0010 cut after 8 bits
    EXPECT_EQ(packName("ABCDEFGH", 2).size(), 2u);
    EXPECT_EQ(packName("X", 255).size(), 255u);
    EXPECT_EQ(packName("X", 1000).size(), 255u);
    EXPECT_EQ(packName("X", 0), "");
}

TEST(UnpackName, DecodesFloorOfEightNOverSixCodes) {
    struct Case {
        std::size_t keyBytes;
        std::size_t characters;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{19, 25}, Case{30, 40}}) {
        EXPECT_EQ(unpackName(std::string(c.keyBytes, '\0')), std::string(c.characters, ' '));
    }
    // Codes 1 to 63 give code + 32; a code straddling bytes is one number.
    EXPECT_EQ(unpackName(bytes({0x04, 0x10, 0x43})), "!!!#");
    EXPECT_EQ(unpackName(bytes({0xFF, 0xFF, 0xFF})), "____");
    EXPECT_EQ(unpackName(packName("Smith, John Q.", 19)), "SMITH, JOHN Q." + std::string(11, ' '));
}

TEST(PackLetters, UsesFiveBitsAndFoldsCase) {
    // A = 1, Z = 26: 00001 11010 -> 00001110 10000000
    EXPECT_EQ(packLetters("AZ", 2), bytes({0x0E, 0x80}));
    EXPECT_EQ(packLetters("az", 2), bytes({0x0E, 0x80}));
    EXPECT_EQ(packLetters("A1Z", 2), packLetters("A Z", 2));
    // Two bytes hold three 5-bit codes with one bit over, so the unused third code 00000 appears
    // as a trailing space.
    EXPECT_EQ(unpackLetters(bytes({0x0E, 0x80})), "AZ ");
    // Codes 27 to 31 unpack to the characters after 'Z'.
    EXPECT_EQ(unpackLetters(bytes({0xF8})), "_");
    EXPECT_EQ(unpackLetters(bytes({0xD8})), "[");
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u}) {
        EXPECT_EQ(unpackLetters(std::string(n, '\0')).size(), n * 8 / 5) << n;
    }
    EXPECT_EQ(unpackLetters(packLetters("Hello World", 7)), "HELLO WORLD");
}

TEST(PackAlnum, KeepsCaseAndDigits) {
    const std::string all = "0189AMZamz";
    EXPECT_EQ(unpackAlnum(packAlnum(all, 8)).substr(0, all.size()), all);
    // '0' = 1, 'A' = 11, 'a' = 37: 000001 001011 100101
    EXPECT_EQ(packAlnum("0Aa", 3), bytes({0x04, 0xB9, 0x40}));
    EXPECT_EQ(packAlnum("a-b", 3), packAlnum("a b", 3));
    // Code 63 has no packed character and unpacks to '{'.
    EXPECT_EQ(unpackAlnum(bytes({0xFC})), "{");
    EXPECT_EQ(unpackAlnum(bytes({0x00, 0x00, 0x00})), "    ");
}

// Each character takes four bits: ( ) + - . are 1 to 5 and the digits 6 to 15, so "(0)" becomes 1,
// 6, 2 and a filler 0, which is 16 20.
TEST(PackDigits, CodesPhoneNumberCharacters) {
    EXPECT_EQ(packDigits("(0)", 2), bytes({0x16, 0x20}));
    EXPECT_EQ(packDigits("+-.9", 2), bytes({0x34, 0x5F}));
    EXPECT_EQ(packDigits("1x2", 2), packDigits("1 2", 2));
    EXPECT_EQ(unpackDigits(packDigits("(555) 123-4567.", 8)), "(555) 123-4567. ");
    EXPECT_EQ(unpackDigits(bytes({0x00})), "  ");
}

TEST(DescendingKey, ComplementsAndPadsWithFF) {
    EXPECT_EQ(descendingKey("AB", 4), bytes({0xBE, 0xBD, 0xFF, 0xFF}));
    EXPECT_EQ(descendingKey("", 2), bytes({0xFF, 0xFF}));
    EXPECT_EQ(descendingKey("ABC", 2), bytes({0xBE, 0xBD}));
    EXPECT_LT(descendingKey("B", 3), descendingKey("A", 3));
    // The padding is the complement of 0: "AB" gives BE BD FF and "A" gives BE FF FF, so the
    // longer key comes first, the reverse of ascending order. Padding with 0 would put "A" first.
    EXPECT_LT(descendingKey("AB", 3), descendingKey("A", 3));
}

}  // namespace
}  // namespace vellox::isam
