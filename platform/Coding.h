// Explicit little-endian encoding of on-disk integers and counted strings.
//
// Every record of the BBS's files and of the ISAM engine is encoded and
// decoded byte by byte through these helpers; no struct is ever copied to or
// from disk with memcpy, so compiler padding and host byte order never leak
// into a file.
//
// A counted string of capacity N occupies N + 1 bytes: one length byte, then
// N character bytes of which only the first `length` count. Characters are
// CP437 bytes and are kept as such in std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellox {

inline void putU8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void putI32(uint8_t* p, int32_t v) { putU32(p, static_cast<uint32_t>(v)); }
inline void putI16(uint8_t* p, int16_t v) { putU16(p, static_cast<uint16_t>(v)); }

inline uint8_t getU8(const uint8_t* p) { return p[0]; }
inline uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }
inline int16_t getI16(const uint8_t* p) { return static_cast<int16_t>(getU16(p)); }

// Reads the counted string stored at p with the given capacity. A length byte
// above the capacity is clamped to it, so a damaged field never reads past
// its own bytes.
inline std::string getCounted(const uint8_t* p, size_t capacity) {
    size_t n = p[0];
    if (n > capacity) n = capacity;
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// Writes text as a counted string of the given capacity at p, cutting it to
// the capacity. Only the length byte and the text's own bytes are written;
// the bytes after them keep what they held, as the BBS's own writer does.
inline void putCounted(uint8_t* p, size_t capacity, std::string_view text) {
    size_t n = text.size() < capacity ? text.size() : capacity;
    if (n > 255) n = 255;
    p[0] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) p[1 + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace vellox
