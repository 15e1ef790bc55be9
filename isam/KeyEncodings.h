// Key encodings: numbers and texts turned into index-key bytes whose
// byte-by-byte order is the wanted sort order, and packed text keys.
//
// A key is held as a std::string of its bytes; the string's size is the key's
// length byte. Bytes are taken as unsigned. Every function here is pure and
// never reads outside the bytes it is given.
//
// Packed texts are written as a bit stream, most significant bit first: every
// character becomes a code of the encoding's width, the stream continues with
// zero bits after the last character, and the key's N bytes are the first
// 8 * N bits of it. A text longer than the key holds contributes only the top
// bits of the first code that no longer fits whole; the rest is lost. For
// packName with 19 bytes that is 25 characters (150 bits) and the top two bits
// of the 26th character's code.
//
// Character maps (code 0 also stands for every character not listed):
//
//   encoding  bits  packing (character -> code)          unpacking (code -> character)
//   Name       6    '!'..'_' -> c - 32 (1..63)            0 -> ' ', 1..63 -> code + 32
//                   'a'..'z' -> c - 64 (as 'A'..'Z')
//   Letters    5    'A'..'Z', 'a'..'z' -> 1..26           0 -> ' ', 1..31 -> code + 64
//   Alnum      6    '0'..'9' -> 1..10, 'A'..'Z' -> 11..36  0 -> ' ', 1..10 -> code + 47,
//                   'a'..'z' -> 37..62                    11..36 -> code + 54, 37.. -> code + 60
//   Digits     4    '(' 1, ')' 2, '+' 3, '-' 4, '.' 5,    0 -> ' ', the same table back
//                   '0'..'9' -> 6..15
//
// Unpacking a key of n bytes decodes floor(8 * n / width) codes: a code is
// taken whenever at least `width` bits remain, including one that straddles a
// byte boundary; fewer remaining bits are ignored. A 19-byte name key always
// gives 25 characters, codes 0 at the end giving trailing spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellox::isam {

// Longest key an encoding can produce: a key's length is one byte.
inline constexpr std::size_t maxEncodedKeyLength = 255;

// The 2-byte big-endian form of a word: high byte, then low byte.
std::string wordKey(uint16_t value);

// The word held big-endian in key bytes 1 and 2. Missing bytes of a shorter
// key count as 0.
uint16_t keyToWord(std::string_view key);

// Key bytes 1 to 4 read as a big-endian 32-bit number with bit 31 inverted:
// the decoding of a signed number stored so that negatives sort first.
// Missing bytes of a shorter key count as 0.
int32_t keyToLong(std::string_view key);

// Packers: exactly keyLength bytes (keyLength above 255 is taken as 255).
std::string packName(std::string_view text, std::size_t keyLength);
// packName into the bytes given (at most 255 of them are used), for callers
// that pack a name per record and keep no string of it.
void packNameInto(std::string_view text, std::span<uint8_t> key);
std::string packLetters(std::string_view text, std::size_t keyLength);
std::string packAlnum(std::string_view text, std::size_t keyLength);
std::string packDigits(std::string_view text, std::size_t keyLength);

// Unpackers: floor(8 * key.size() / width) characters.
std::string unpackName(std::string_view key);
std::string unpackLetters(std::string_view key);
std::string unpackAlnum(std::string_view key);
std::string unpackDigits(std::string_view key);

// A key whose ascending byte order is the descending order of the texts:
// keyLength bytes, the first ones the complements (255 - byte) of the text's
// bytes, the rest 255. A text longer than keyLength is cut to it.
std::string descendingKey(std::string_view text, std::size_t keyLength);

}  // namespace vellox::isam
