/*
 * Translates bytes of the PC character set into what a host terminal can show, and typed Unicode
 * characters back into bytes. The glyph tables pass through unicodeOf() and encode() into
 * utf8Table, which is worked out at compile time, so a UTF-8 lookup is one array read. The ASCII
 * form takes a separate path through asciiOf(). The whole-text functions go byte by byte through
 * the single-byte ones, so the two always agree.
 */
#include "platform/Cp437.h"

#include <array>

namespace vellox::platform {

namespace {

// Glyphs of the bytes 0 to 31 and 127 (the rest of 0 to 127 is ASCII).
constexpr char32_t lowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr char32_t house = 0x2302;  // 7F

constexpr char32_t highGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// The test for 127 has to come before the one for b < 128, which would return it as the DEL
// control character. b must be below 256, since it indexes highGlyphs directly.
constexpr char32_t unicodeOf(unsigned b) {
    if (b < 32) return lowGlyphs[b];
    if (b == 127) return house;
    if (b < 128) return static_cast<char32_t>(b);
    return highGlyphs[b - 128];
}

// Handles code points up to 0xFFFF, enough for the tables above; there is no four-byte form. Byte
// 0xC9 has the glyph 0x2554, which becomes E2 95 94, and byte 0x80 has 0x00C7, which becomes C3
// 87.
constexpr Utf8Glyph encode(char32_t c) {
    Utf8Glyph g{{0, 0, 0, 0}, 0};
    if (c < 0x80) {
        g.bytes[0] = static_cast<char>(c);
        g.length = 1;
    } else if (c < 0x800) {
        g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 2;
    } else {
        g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 3;
    }
    return g;
}

constexpr std::array<Utf8Glyph, 256> makeUtf8Table() {
    std::array<Utf8Glyph, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = encode(unicodeOf(b));
    return t;
}

constexpr std::array<Utf8Glyph, 256> utf8Table = makeUtf8Table();

// The switch runs before the range test because 0xBA, 0xC4 and 0xCD also lie in that range and
// would come out as '+'. Shades and blocks such as 0xB0 and 0xDB end as '?'.
constexpr char asciiOf(unsigned b) {
    if (b >= 32 && b < 127) return static_cast<char>(b);
    switch (b) {
        // vertical lines
        case 0xB3: case 0xBA: return '|';
        // horizontal lines
        case 0xC4: case 0xCD: return '-';
        default: break;
    }
    // corners, tees and crossings of single and double lines
    if ((b >= 0xB4 && b <= 0xBF) || (b >= 0xC0 && b <= 0xDA)) return '+';
    return '?';
}

}  // namespace

char32_t cp437ToUnicode(uint8_t byte) { return unicodeOf(byte); }

const Utf8Glyph& cp437Utf8(uint8_t byte) { return utf8Table[byte]; }

char cp437Ascii(uint8_t byte) { return asciiOf(byte); }

int unicodeToCp437(char32_t codePoint) {
    if (codePoint >= 32 && codePoint < 127) return static_cast<int>(codePoint);
    // A linear search: U+00E9 is found at index 2 and gives 130, while U+2302, the glyph of byte
    // 127, is not in this table and gives -1.
    for (unsigned b = 128; b < 256; ++b)
        if (highGlyphs[b - 128] == codePoint) return static_cast<int>(b);
    return -1;
}

std::string cp437ToUtf8(std::string_view cp437) {
    std::string out;
    // Only a lower bound, as a glyph takes up to three bytes and the string may still grow.
    out.reserve(cp437.size());
    for (char c : cp437) {
        const Utf8Glyph& g = cp437Utf8(static_cast<uint8_t>(c));
        out.append(g.bytes, g.length);
    }
    return out;
}

std::string cp437ToAsciiText(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) out.push_back(cp437Ascii(static_cast<uint8_t>(c)));
    return out;
}

}  // namespace vellox::platform
