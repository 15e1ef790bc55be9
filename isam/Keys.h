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

#include <cstdint>
#include <string>

#include "isam/Engine.h"

namespace vellox::isam {

// -1, 0 or 1. With useRefs, equal keys compare by refA - refB (a 32-bit
// signed difference). Keys are counted: k[0] is the length.
int compareKeys(const uint8_t* a, const uint8_t* b, int32_t refA, int32_t refB, bool useRefs);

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
