// Key order, search and traversal.
//
// A key is a counted string of at most 30 bytes of any value (IsamKey; CP437
// bytes in a std::string at this interface). Keys compare bytewise as
// unsigned values over the shorter length; when those bytes are equal the
// longer key is greater. An index with duplicates orders its entries by
// (key, recordNumber); one without compares keys only, its record numbers
// being data.
//
// Every index keeps one current position, a search path from the root of up
// to 8 steps, so that nextKey continues from the entry returned last. Every
// operation here leaves the index positioned on the entry it returns; the
// search operations cut a longer key to 30 characters and overwrite the
// caller's key (and record number) with those of the entry returned.
// Failures: the codes given per operation; file-layer codes and corruption
// codes (Status.h) pass through, the position then being invalid.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "isam/Engine.h"

namespace vellox::isam {

namespace detail {

// Eight bytes as a number whose order is that of the bytes, the first
// highest.
inline uint64_t bigEndian8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}
inline uint32_t bigEndian4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

// The first n bytes of a and b (n at most 30) compared as unsigned bytes,
// the first difference deciding; nothing beyond n is read. Eight bytes at a
// time, the last eight (or, below 8, four) overlapping the ones before,
// which are equal by then.
inline int compareKeyBytes(const uint8_t* a, const uint8_t* b, int n) {
    if (n >= 8) {
        for (int i = 0;; i += 8) {
            const int at = std::min(i, n - 8);
            const uint64_t x = bigEndian8(a + at), y = bigEndian8(b + at);
            if (x != y) return x < y ? -1 : 1;
            if (at == n - 8) return 0;
        }
    }
    if (n >= 4) {
        uint32_t x = bigEndian4(a), y = bigEndian4(b);
        if (x == y) x = bigEndian4(a + n - 4), y = bigEndian4(b + n - 4);
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

}  // namespace detail

// -1, 0 or 1. With useRefs, equal keys compare by refA - refB (a 32-bit
// signed difference). Keys are counted: k[0] is the length.
inline int compareKeys(const uint8_t* a, const uint8_t* b, int32_t refA, int32_t refB, bool useRefs) {
    const int la = a[0], lb = b[0];
    if (const int c = detail::compareKeyBytes(a + 1, b + 1, std::min(la, lb)); c != 0) return c;
    if (la != lb) return la < lb ? -1 : 1;
    if (!useRefs) return 0;
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(refA) - static_cast<uint32_t>(refB));
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// entryCount of index k; 0 after a failed entry check.
int32_t usedKeys(Engine& e, FileblockPtr fb, int k);
// recordNumber of the first entry whose key equals key exactly; 10200.
void findKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, const std::string& key);
// The first entry with key >= key; 10210.
void searchKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key);
// The first entry with key > key, record numbers not considered; 10240.
void searchNextKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key);
// The entry after the current position; 10250 at the end (the position is
// then before the first entry, so the next call returns the first entry),
// 10255 when the index is not positioned and may not reposition itself.
// After addKey or deleteKey on the index it relocates by the key and record
// number passed, which must be those of the last entry received.
void nextKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key);
// The entry (key, recordNumber) itself; when absent, direction > 0 gives the
// next larger entry (10250 at the end), direction < 0 the next smaller
// (10260), direction 0 fails with 10270.
void findKeyRef(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key, int16_t direction);

// Internal. locate searches (key, recordNumber) and leaves the path on it,
// or on the largest smaller entry (depth 0 when there is none); true when
// found. Not found without error leaves isamOk false with isamError 0.
bool locate(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, const uint8_t* key);
void clearPosition(Engine& e, FileblockPtr fb, int k);
// The binary search of one page, shared by search, insertion and deletion:
// afterwards high is the number of items smaller than (key, ref); true when
// item `found` equals it (high is then found - 1).
bool searchPage(const IndexPage& page, const uint8_t* key, int32_t ref, bool useRefs, int& high, int& found);
// Turns a counted key into its text and back (cut to 30 characters).
void keyToBytes(const std::string& key, uint8_t* counted);
std::string bytesToKey(const uint8_t* counted);
// bytesToKey into an existing string, reusing its storage: a walk over an
// index allocates nothing per entry.
void assignKey(std::string& key, const uint8_t* counted);

}  // namespace vellox::isam
