/*
 * Turns texts and numbers into index-key bytes and back. Each text packer hands a code width and a
 * character map to the bit writer, and each unpacker hands the matching width and reverse map to
 * the bit reader. No state is kept between calls, and a packed key does not record its encoding,
 * so the caller must unpack with the function that matches the packer. Changing a map or a width
 * changes the bytes produced, and with them the order of the keys.
 */
#include "isam/KeyEncodings.h"

#include <algorithm>

namespace vellox::isam {

namespace {

using CodeOf = uint8_t (*)(uint8_t character);
using CharacterOf = char (*)(uint8_t code);

// Writes the codes of the text into a zeroed key of keyLength bytes, most
// significant bit first, and stops at the key's last bit. The codes are
// gathered in an accumulator that gives out whole bytes (width is at most
// 8, so it never holds more than 15 bits).
void packBitsInto(std::string_view text, std::span<uint8_t> key, unsigned width, CodeOf codeOf) {
    // The loop stores only bytes it has completed, so this fill supplies the zero bits after a
    // short text.
    std::fill(key.begin(), key.end(), uint8_t{0});
    std::size_t out = 0;
    uint32_t pending = 0;
    unsigned pendingBits = 0;
    for (char ch : text) {
        if (out >= key.size()) return;
        pending = (pending << width) | codeOf(static_cast<uint8_t>(ch));
        pendingBits += width;
        if (pendingBits >= 8) {
            pendingBits -= 8;
            key[out++] = static_cast<uint8_t>(pending >> pendingBits);
            pending &= (1u << pendingBits) - 1;
        }
    }
    // The last bits are moved to the top of their byte. For "AB" at width 6 the codes 33 and 34
    // give 12 bits: the loop stores 0x86 and keeps the 4 bits 0010, which become 0x20 here. When
    // the key is already full they are dropped.
    if (pendingBits > 0 && out < key.size()) key[out] = static_cast<uint8_t>(pending << (8 - pendingBits));
}

std::string packBits(std::string_view text, std::size_t keyLength, unsigned width, CodeOf codeOf) {
    keyLength = std::min(keyLength, maxEncodedKeyLength);
    std::string key(keyLength, '\0');
    packBitsInto(text, std::span<uint8_t>(reinterpret_cast<uint8_t*>(key.data()), keyLength), width, codeOf);
    return key;
}

std::string unpackBits(std::string_view key, unsigned width, CharacterOf characterOf) {
    const std::size_t totalBits = key.size() * 8;
    std::string text;
    text.reserve(totalBits / width);
    for (std::size_t bit = 0; bit + width <= totalBits; bit += width) {
        uint8_t code = 0;
        for (unsigned k = 0; k < width; ++k) {
            const std::size_t b = bit + k;
            // Bit 0 of the stream is the top bit of byte 0, the order in which packBitsInto
            // writes.
            const unsigned set = (static_cast<uint8_t>(key[b / 8]) >> (7 - b % 8)) & 1u;
            code = static_cast<uint8_t>((code << 1) | set);
        }
        text.push_back(characterOf(code));
    }
    return text;
}

// Both cases share a code: 'A' is 65 - 32 = 33 and 'a' is 97 - 64 = 33. Unpacking therefore gives
// capitals.
uint8_t nameCode(uint8_t c) {
    if (c >= '!' && c <= '_') return static_cast<uint8_t>(c - 32);
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 64);
    return 0;
}
char nameCharacter(uint8_t code) {
    return code == 0 ? ' ' : static_cast<char>(code + 32);
}

uint8_t lettersCode(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 1);
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 1);
    return 0;
}
// Codes 27 to 31, which lettersCode never gives, come out as '[' to '_'.
char lettersCharacter(uint8_t code) {
    return code == 0 ? ' ' : static_cast<char>(code + 64);
}

// Unlike nameCode this keeps the cases apart: 'A' is 11 and 'a' is 37, so digits sort before
// capitals and capitals before small letters.
uint8_t alnumCode(uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 1);
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 11);
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 37);
    return 0;
}
char alnumCharacter(uint8_t code) {
    if (code == 0) return ' ';
    if (code <= 10) return static_cast<char>(code + 47);
    if (code <= 36) return static_cast<char>(code + 54);
    return static_cast<char>(code + 60);
}

// The characters stand in ascending ASCII order, so comparing codes orders these characters as
// comparing the characters would.
constexpr char digitsTable[16] = {' ', '(', ')', '+', '-', '.', '0', '1',
                                  '2', '3', '4', '5', '6', '7', '8', '9'};
uint8_t digitsCode(uint8_t c) {
    // The search starts at 1 because a space and an unlisted character both end as code 0.
    for (uint8_t code = 1; code < 16; ++code) {
        if (static_cast<uint8_t>(digitsTable[code]) == c) return code;
    }
    return 0;
}
char digitsCharacter(uint8_t code) { return digitsTable[code & 0x0F]; }

uint8_t keyByte(std::string_view key, std::size_t index) {
    return index < key.size() ? static_cast<uint8_t>(key[index]) : 0;
}

}  // namespace

// With the high byte first, byte order equals numeric order: 258 becomes 01 02 and sorts after
// 255, which is 00 FF.
std::string wordKey(uint16_t value) {
    std::string key(2, '\0');
    key[0] = static_cast<char>(value >> 8);
    key[1] = static_cast<char>(value & 0xFF);
    return key;
}

uint16_t keyToWord(std::string_view key) {
    return static_cast<uint16_t>((keyByte(key, 0) << 8) | keyByte(key, 1));
}

int32_t keyToLong(std::string_view key) {
    const uint32_t stored = (static_cast<uint32_t>(keyByte(key, 0)) << 24) |
                            (static_cast<uint32_t>(keyByte(key, 1)) << 16) |
                            (static_cast<uint32_t>(keyByte(key, 2)) << 8) |
                            static_cast<uint32_t>(keyByte(key, 3));
    // Inverting bit 31 undoes the sign shift: 80 00 00 05 gives 5 and 7F FF FF FF gives -1. An
    // empty key gives the smallest 32-bit value.
    return static_cast<int32_t>(stored ^ 0x80000000u);
}

std::string packName(std::string_view text, std::size_t keyLength) {
    return packBits(text, keyLength, 6, nameCode);
}
void packNameInto(std::string_view text, std::span<uint8_t> key) {
    // Bytes of the span after the first 255 are left as they were, not zeroed.
    packBitsInto(text, key.first(std::min(key.size(), maxEncodedKeyLength)), 6, nameCode);
}
std::string packLetters(std::string_view text, std::size_t keyLength) {
    return packBits(text, keyLength, 5, lettersCode);
}
std::string packAlnum(std::string_view text, std::size_t keyLength) {
    return packBits(text, keyLength, 6, alnumCode);
}
std::string packDigits(std::string_view text, std::size_t keyLength) {
    return packBits(text, keyLength, 4, digitsCode);
}

std::string unpackName(std::string_view key) { return unpackBits(key, 6, nameCharacter); }
std::string unpackLetters(std::string_view key) { return unpackBits(key, 5, lettersCharacter); }
std::string unpackAlnum(std::string_view key) { return unpackBits(key, 6, alnumCharacter); }
std::string unpackDigits(std::string_view key) { return unpackBits(key, 4, digitsCharacter); }

std::string descendingKey(std::string_view text, std::size_t keyLength) {
    keyLength = std::min(keyLength, maxEncodedKeyLength);
    // Filling with 255 puts a text after its own extensions: at length 3, "AB" gives 190 189 255
    // and "A" gives 190 255 255, so "AB" comes first.
    std::string key(keyLength, static_cast<char>(0xFF));
    const std::size_t n = std::min(text.size(), keyLength);
    for (std::size_t i = 0; i < n; ++i) {
        key[i] = static_cast<char>(255 - static_cast<uint8_t>(text[i]));
    }
    return key;
}

}  // namespace vellox::isam
