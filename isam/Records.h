// Data records and the free lists of slots.
//
// Record n (n >= 1) lies at data file offset n * recordLength and is
// recordLength bytes long; record 0 is the header record. A slot is a record
// of the data file (subfile 0) or a page of key k (subfile k, at
// slotOffset(k) + n * indexRecordLength in the index file); slots are
// numbered from 1.
//
// Free list of a subfile: a singly linked list threaded through its free
// slots. The head is the header's firstFree (-1 = empty); the first 4 bytes
// of every free slot (32-bit signed, little-endian) hold the number of the
// next free slot, -1 in the last; freeCount counts the list. Only those 4
// bytes of a freed slot change. allocatedCount is the highest slot number
// ever handed out; a subfile grows only by appending slot allocatedCount + 1.
// The last slot freed is the first one reused.
//
// Damaged lists: before the first allocation from a list after its header
// was read, the list is walked once, at most freeCount steps; it must end in
// -1 after exactly freeCount slots, each within 1..allocatedCount (a list
// that loops can never reach -1 in freeCount steps). Anything else gives
// 10170 and nothing is handed out, so a damaged list never makes the engine
// hand out a slot that is in use or write outside the file.
#pragma once

#include <cstdint>
#include <span>

#include "isam/Engine.h"

namespace vellox::isam {

// Reads record recordNumber into destination (at least recordLength bytes).
// No check of the number: 0 gives the header record's bytes, a record beyond
// the end of the file 10070.
void getRec(Engine& e, FileblockPtr fb, int32_t recordNumber, std::span<uint8_t> destination,
            bool noAutoLock = false);
// Overwrites record recordNumber in place (10130 for record 0). Does not set
// openForUpdate.
void putRec(Engine& e, FileblockPtr fb, int32_t recordNumber, std::span<const uint8_t> source,
            bool noLockCheck = false);
// Stores a new record (the last one freed, else appended) and returns its
// number.
void addRec(Engine& e, FileblockPtr fb, int32_t& recordNumber, std::span<const uint8_t> source);
// Puts the record on the free list (10135 for record 0). The caller deletes
// each record only once.
void deleteRec(Engine& e, FileblockPtr fb, int32_t recordNumber);

// Internal: a slot of subfile k; false with the status set on failure.
bool allocateSlot(Engine& e, FileblockPtr fb, int32_t& n, int k);
bool releaseSlot(Engine& e, FileblockPtr fb, int32_t n, int k);
// File and offset of slot n of subfile k.
int64_t slotOffset(const Fileblock& fb, int k, int32_t n);

}  // namespace vellox::isam
