// Variable-length records: a record of up to 65520 bytes stored in a chain
// of fixed-length data records (sections) of one Fileblock. The record keeps
// the number of its first section, which the indexes point to; further
// sections come from and go back to the data file's free list. Other
// software reads the same chains, so the section layout (VarRecords.cpp) is a
// file format.
//
// One work buffer of a single section, shared by all Fileblocks: the
// operations are not reentrant.
#pragma once

#include <cstdint>
#include <span>

#include "isam/Engine.h"

namespace vellox::isam {

constexpr uint32_t maxVariableRecord = 65520;

// Allocates the work buffer (at least one section of every Fileblock used
// later). False, with nothing allocated and 10411, when memory is short.
bool prepareVariableRecords(Engine& e, uint16_t size);
void releaseVariableRecords(Engine& e);

// Reads record recNr into destination; on entry length is the capacity (cut
// to destination's size), on return the number of bytes delivered. Never
// delivers more than the capacity; reads only the sections needed.
void getVariableRecPart(Engine& e, FileblockPtr fb, int32_t recNr, std::span<uint8_t> destination, uint16_t& length);
// The same with a capacity of 65520 (or destination's size when smaller).
void getVariableRec(Engine& e, FileblockPtr fb, int32_t recNr, std::span<uint8_t> destination, uint16_t& length);
// Replaces the content of the existing record recNr by source (at most
// 65520 bytes; more gives 10412). The new continuation chain is written
// first, the last piece first, then the old chain is freed, then the head is
// rewritten. A failure in the middle can leave the new chain allocated but
// not linked, or the old chain freed while the head still names it.
void putVariableRec(Engine& e, FileblockPtr fb, int32_t recNr, std::span<const uint8_t> source);
// Gives every section of the chain from recNr (recNr included) back to the
// free list. The chain is walked before anything is freed: a link outside
// 1..allocatedCount or a chain longer than any record can be gives 10010 and
// frees nothing. A record beyond the end of the file gives 10070, record 0
// 10135.
void deleteVariableRec(Engine& e, FileblockPtr fb, int32_t recNr);

// The parts of one section for code that reads a data file's records raw
// (the layout is in VarRecords.cpp; r is the record length, at least 22).
// A head carries its data from byte 0, a continuation from byte 1, which
// holds continuationMarker.
inline constexpr uint8_t continuationMarker = 1;
inline constexpr int32_t headCapacity(int32_t r) { return r - 6; }
inline constexpr int32_t continuationCapacity(int32_t r) { return r - 7; }
// Offsets of the used length (2 bytes) and of the next section (4 bytes).
inline constexpr int32_t sectionUsedOffset(int32_t r) { return r - 6; }
inline constexpr int32_t sectionNextOffset(int32_t r) { return r - 4; }
uint16_t sectionUsed(const uint8_t* section, int32_t r);
int32_t sectionNext(const uint8_t* section, int32_t r);

}  // namespace vellox::isam
