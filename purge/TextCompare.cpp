#include "purge/TextCompare.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vellox::purge {

namespace {

constexpr uint8_t carriageReturn = 13;

// Significant characters: digits, letters, and these CP437 letters:
// 0x81-0x86, 0x88-0x8C, 0x8F, 0x91, 0x93-0x98, 0x9B, 0x9E, 0xA0-0xA4, 0xA7,
// 0xE0, 0xE1, 0xF8, 0xFC.
constexpr std::array<bool, 256> significant = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 0x81; c <= 0x86; ++c) t[c] = true;
    for (int c = 0x88; c <= 0x8C; ++c) t[c] = true;
    for (int c = 0x93; c <= 0x98; ++c) t[c] = true;
    for (int c = 0xA0; c <= 0xA4; ++c) t[c] = true;
    for (int c : {0x8F, 0x91, 0x9B, 0x9E, 0xA7, 0xE0, 0xE1, 0xF8, 0xFC}) t[c] = true;
    return t;
}();

// The plain character in L that an accented character in E stands for
// (0 = none).
//   0x9E                                     -> 'P'
//   0x83 0x84 0x85 0x86 0x8F 0x91 0xA0 0xE0  -> 'a'
//   0xE1                                     -> 'b'
//   0x9B                                     -> 'c'
//   0x82 0x88 0x89 0x8A                      -> 'e'
//   0x8B 0x8C 0xA1                           -> 'i'
//   0xA4 0xFC                                -> 'n'
//   0x93 0x94 0x95 0xA2 0xA7 0xF8            -> 'o'
//   0x81 0x96 0x97 0xA3                      -> 'u'
//   0x98                                     -> 'y'
constexpr std::array<uint8_t, 256> plainInLater = [] {
    std::array<uint8_t, 256> t{};
    t[0x9E] = 'P';
    for (int c : {0x83, 0x84, 0x85, 0x86, 0x8F, 0x91, 0xA0, 0xE0}) t[c] = 'a';
    t[0xE1] = 'b';
    t[0x9B] = 'c';
    for (int c : {0x82, 0x88, 0x89, 0x8A}) t[c] = 'e';
    for (int c : {0x8B, 0x8C, 0xA1}) t[c] = 'i';
    for (int c : {0xA4, 0xFC}) t[c] = 'n';
    for (int c : {0x93, 0x94, 0x95, 0xA2, 0xA7, 0xF8}) t[c] = 'o';
    for (int c : {0x81, 0x96, 0x97, 0xA3}) t[c] = 'u';
    t[0x98] = 'y';
    return t;
}();

enum class Side { earlier, later };

// One text: `length` is the textLength cut to the bytes held, `end` the last
// position the walk reaches (length - 2, negative for texts under 2 bytes).
// Positions outside the text read as 0; the walk never goes past end except
// at position 0 of an empty text.
struct Text {
    Text(std::span<const uint8_t> b, uint16_t textLength)
        : bytes(b),
          length(static_cast<int>(std::min<std::size_t>(textLength, b.size()))),
          end(length - 2) {}

    uint8_t at(int i) const { return i >= 0 && i < length ? bytes[static_cast<std::size_t>(i)] : 0; }

    // Byte q of a pattern that began before q: readable only below end.
    bool has(int q, uint8_t c) const { return q < end && at(q) == c; }
    bool has(int q, std::string_view s) const {
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (!has(q + static_cast<int>(k), static_cast<uint8_t>(s[k]))) return false;
        }
        return true;
    }

    std::span<const uint8_t> bytes;
    int length;
    int end;
};

// A kludge line at the very start (the byte 0 and "AREA") is passed over up
// to its carriage return. The bytes of the prefix that matched are passed
// over even when the whole did not.
int skipLeadingKludge(const Text& t) {
    int p = 0;
    if (t.at(0) == 0 && p < t.end) {
        ++p;
        static constexpr std::string_view area = "AREA";
        std::size_t k = 0;
        while (k < area.size() && t.at(p) == static_cast<uint8_t>(area[k]) && p < t.end) {
            ++p;
            ++k;
        }
        if (k == area.size()) {
            while (t.at(p) != carriageReturn && p < t.end) ++p;
        }
    }
    return p;
}

void skipInsignificant(const Text& t, int& p) {
    while (!significant[t.at(p)] && p < t.end) ++p;
}

void moveToCarriageReturn(const Text& t, int& p) {
    while (t.at(p) != carriageReturn && p < t.end) ++p;
}

void moveBackToCarriageReturn(const Text& t, int& p) {
    while (p > 0 && t.at(p) != carriageReturn) --p;
}

enum class Line {
    notTagline,
    tagline,
    taglineWithNext,  // "PCRelay:": the following line is a tagline too
    endOfSearch,      // a space at the end position: the search is over
};

// Tests the line whose first byte is at p. Every byte after the first is
// looked at only below the end position; reaching the end inside a pattern
// means not a tagline.
Line testLine(const Text& t, int p, Side side) {
    const uint8_t first = t.at(p);
    switch (first) {
        case carriageReturn:
        case 31:
        case '*':
        case 0:
        case 157:
            return Line::tagline;
        case 254:
            return side == Side::earlier ? Line::tagline : Line::notTagline;
        case 15:
            return side == Side::later ? Line::tagline : Line::notTagline;
        case '-':
            return t.has(p + 1, "--") ? Line::tagline : Line::notTagline;
        case 'R':
            return t.has(p + 1, "BBS-UTI") ? Line::tagline : Line::notTagline;
        case 'P':
            return t.has(p + 1, "CRelay:") ? Line::taglineWithNext : Line::notTagline;
        case '.':
        case 2:
            return t.has(p + 1, "...") ? Line::tagline : Line::notTagline;
        case 'S':
            return t.has(p + 1, "EEN-BY:") ? Line::tagline : Line::notTagline;
        case 'U':
            return t.has(p + 1, "tiExprt:") ? Line::tagline : Line::notTagline;
        case ' ':
            break;
        default:
            return Line::notTagline;
    }

    // A line beginning with a space.
    if (p >= t.end) return Line::endOfSearch;
    if (t.has(p + 1, 31) || t.has(p + 1, '*') || t.has(p + 1, 254)) return Line::tagline;
    if (!t.has(p + 1, "   ")) return Line::notTagline;
    const int fifth = p + 4;
    if (fifth >= t.end) return Line::notTagline;
    const uint8_t c = t.at(fifth);
    if (c == 'W') return t.has(fifth + 1, 'M') ? Line::tagline : Line::notTagline;
    if (c == 'G') return t.has(fifth + 1, "OMail") ? Line::tagline : Line::notTagline;
    int q = fifth + 1;
    while (q < t.end && t.at(q) == ' ') ++q;
    if (!t.has(q, ">> ")) return Line::notTagline;
    q += 3;
    return (t.has(q, "Messa") || t.has(q, "Cont")) ? Line::tagline : Line::notTagline;
}

// Whether the rest of a text, from the line holding p, is taglines only.
// Returns true when the search reaches the text's end.
bool restIsTaglines(const Text& t, int p, Side side) {
    moveBackToCarriageReturn(t, p);
    for (;;) {
        if (p >= t.end) return true;
        ++p;  // the line's first byte; at position 0 the first byte is left out
        switch (testLine(t, p, side)) {
            case Line::notTagline:
                return false;
            case Line::endOfSearch:
                return true;
            case Line::tagline:
                moveToCarriageReturn(t, p);
                break;
            case Line::taglineWithNext:
                moveToCarriageReturn(t, p);
                if (p < t.end) {
                    ++p;
                    moveToCarriageReturn(t, p);
                }
                break;
        }
    }
}

bool charactersMatch(uint8_t inEarlier, uint8_t inLater, bool earlierBeforeEnd) {
    if (inLater == inEarlier) return true;
    if (inLater >= 'a' && inLater <= 'z' && inEarlier == inLater - 32) return true;
    return earlierBeforeEnd && plainInLater[inEarlier] != 0 && plainInLater[inEarlier] == inLater;
}

}  // namespace

bool compareTexts(std::span<const uint8_t> earlier, uint16_t earlierTextLength,
                  std::span<const uint8_t> later, uint16_t laterTextLength) {
    const Text E(earlier, earlierTextLength);
    const Text L(later, laterTextLength);
    int e = skipLeadingKludge(E);
    int l = skipLeadingKludge(L);

    for (;;) {
        skipInsignificant(E, e);
        skipInsignificant(L, l);
        if (!charactersMatch(E.at(e), L.at(l), e < E.end) || e >= E.end) {
            // E ended or the texts part: L must end here or go on with
            // taglines only.
            if (l >= L.end) return true;
            return restIsTaglines(L, l, Side::later);
        }
        if (l >= L.end) {
            // L ended while E goes on: the rest of E must be taglines, and
            // then the rest of L is looked at from the line holding l.
            if (!restIsTaglines(E, e, Side::earlier)) return false;
            return restIsTaglines(L, l, Side::later);
        }
        ++e;
        ++l;
    }
}

}  // namespace vellox::purge
