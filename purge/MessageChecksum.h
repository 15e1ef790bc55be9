// The 16-bit checksum of a duplicate candidate: a sparse sample of the text
// (every second letter or digit outside marked lines, at most 30 of them), the
// date, the time in minutes and the upper-cased subject. Only candidates with
// equal checksums are compared in detail, so copies of one message that
// travelled different routes (and had lines added by mail software) must get
// the same value. Checksums live only in memory during one run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellox::purge {

// The CRC-16 table of the polynomial 0x1021, most significant bit first.
inline constexpr std::array<uint16_t, 256> crcTable = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned k = 0; k < 256; ++k) {
        unsigned crc = k << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        table[k] = static_cast<uint16_t>(crc);
    }
    return table;
}();

// One step of the checksum. The byte enters at the low end after the table
// step, unlike the published table-driven CRC-16, so values differ from the
// usual CRC-16 check values: from 0, the bytes of "abc" give 0x1EE4.
constexpr uint16_t checksumStep(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>(static_cast<uint16_t>(crc << 8) ^ crcTable[crc >> 8] ^ byte);
}

// Text bytes a caller has after the partial read of a message's first 506
// bytes (the limit is one below the count of text bytes held), and after a
// full read.
inline constexpr uint16_t partialReadLimit = 258;
inline constexpr uint16_t fullReadLimit = 12000;

struct ChecksumResult {
    uint16_t checksum = 0;
    // The sample wanted a text byte beyond `limit`: read the whole message and
    // compute again with fullReadLimit.
    bool moreTextNeeded = false;
};

// The checksum of the message in `message` (fixed part, then text). The
// date, time, subject and textLength (n) come from the fixed part; `limit` is
// the highest text position the caller has read (see above).
//
// The sample, with a position i in the text T:
//  - While T[i] is a carriage return, or i is 0 and T[0] is 0, and i < n and
//    i < limit: skip a marked line (below).
//  - Up to 30 times: find the next letter or digit, step past it, find the
//    next again; if it lies before n and at or before limit, it enters the
//    checksum and i steps past it; otherwise the sample ends, and needs more
//    text when i > limit. A find passes over every other byte while i < n (it
//    may pass limit, which then asks for more text); a carriage return on
//    the way skips a marked line instead.
//  - Then, unless ignoreDate, the date's high and low byte and the high and
//    low byte of time div 60 (low 16 bits); unless ignoreSubject, the subject
//    in ASCII upper case.
// Skipping a marked line at i (a carriage return, or position 0 holding 0):
//  - if i + 3 >= n or i + 3 >= limit, i steps by one;
//  - otherwise i steps past the carriage return (not past a 0 at position 0)
//    and the line's first byte c decides: "---" skips to the line's carriage
//    return or to n; 0 followed by "ARE" or "SEE", and a space followed by
//    31, '*', 157 or 254, skip to the carriage return or to limit; another 0
//    steps by one; anything else stays.
//
// Text positions beyond the buffer read as 0, as in a zero-filled buffer;
// nothing outside `message` is read. A buffer shorter than the fixed part
// has its missing header bytes read as 0 as well.
ChecksumResult messageChecksum(std::span<const uint8_t> message, uint16_t limit, bool ignoreDate,
                               bool ignoreSubject);

}  // namespace vellox::purge
