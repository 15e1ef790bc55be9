// Code page 437, the character set of the PC text screen, and its forms on a
// host terminal.
//
// Every one of the 256 bytes is a glyph on the PC screen, including the
// bytes below 32 (smileys, card suits, arrows) and 127 (a house). In a UTF-8
// locale each byte becomes the Unicode character of its glyph. Otherwise the
// output is plain ASCII: printable ASCII stays, the line-drawing characters
// become '+', '-' and '|', and every other byte (controls included) becomes
// '?'. No byte ever reaches a terminal as a control character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellox::platform {

// The Unicode code point of a CP437 glyph (byte 0 is shown as a space).
char32_t cp437ToUnicode(uint8_t byte);

// The glyph in UTF-8: 1 to 3 bytes at *bytes (static storage; safe to use
// from a signal handler).
struct Utf8Glyph {
    char bytes[4];
    uint8_t length;
};
const Utf8Glyph& cp437Utf8(uint8_t byte);

// The ASCII stand-in of a CP437 byte.
char cp437Ascii(uint8_t byte);

// The CP437 byte of a Unicode character, or -1 when the code page has none.
// Space, printable ASCII and the glyphs of 128 to 255 map back; the glyphs
// of the control bytes do not (typed text holds no control characters).
int unicodeToCp437(char32_t codePoint);

// Whole texts.
std::string cp437ToUtf8(std::string_view cp437);
std::string cp437ToAsciiText(std::string_view cp437);

}  // namespace vellox::platform
