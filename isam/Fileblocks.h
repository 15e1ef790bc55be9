// Fileblock open, close and creation, and the file headers.
//
// Files of a Fileblock, from the name given to openFileblock: the name is
// split at a ';' into a first and a second part (both the whole name when
// there is none). The data file is first part + "DAT", the dialog file
// first part + "DIA", the index file second part + "IX". "MSG1" gives
// MSG1.DAT, MSG1.IX and MSG1.DIA; "C:\DATA\A;D:\IDX\B" gives C:\DATA\A.DAT,
// C:\DATA\A.DIA and D:\IDX\B.IX.
//
// Order of writes outside save mode, which every other reader of the files
// relies on:
//  1. Before the first addRec, deleteRec, addKey or deleteKey after open,
//     the single byte openForUpdate = 1 is written to the data file, before
//     anything else; putRec does not set it.
//  2. addRec and putRec write the record at once; deleteRec writes the
//     free-list link into the record at once. The data header's counters and
//     free-list head change only in memory.
//  3. Index pages change in the buffer pool and reach the index file when
//     their buffer is replaced, or at close; index headers change only in
//     memory.
//  4. At close: all dirty pages of the Fileblock, then every changed index
//     header, then the data header with openForUpdate = 0, in this order. A
//     data file whose openForUpdate is 0 describes a consistent set of files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "isam/Engine.h"

namespace vellox::isam {

// Opens the Fileblock. noLocking forces readOnly; readOnly forces saveMode
// off. Save mode keeps the dialog file open as the undo journal (created as
// a file of 1 byte when missing; Journal.h).
//
// The dialog file is classified at open: absent, empty (1 byte), a valid
// workstation dialog (its exact size for this engine's maxWorkstations and
// the marker 2000 at offset 1) or an undo journal (anything else). A
// journal, left by a program that stopped in the middle of an operation, is
// replayed before the files are used and the open goes on (a replay that
// fails ends the open with its code: 10180). A 1-byte, valid or replayed
// dialog is deleted by a local open without save mode (kept when
// read-only). An empty dialog or a journal met by a read-only open gives
// 10440.
//
// net opens the Fileblock for network use when the engine runs with a
// network (without one it is a local open): the files are shared (deny
// none), a NetState is set up (Locking.h), the guard byte of the dialog is
// held while the dialog is checked, a journal is replayed only when no other
// workstation holds a view (else 10140, reported as 10355), and an empty
// dialog is published with every slot announcing every key. The dialog
// file stays open unless noLocking. Every change then needs the write lock
// (10398), and the changes reach the files and the other workstations at
// the unlock.
void openFileblock(Engine& e, FileblockPtr& fb, std::string_view name, bool readOnly = false,
                   bool noLocking = false, bool saveMode = false, bool net = false);
// Writes back (dirty pages, changed index headers, data header with
// openForUpdate 0) unless read-only, closes the files, frees the descriptor
// and sets fb to null. A failure of the write-back leaves the Fileblock
// open; a failure to close a file gives 10160 after everything is released.
void closeFileblock(Engine& e, FileblockPtr& fb);
// Gives back the page buffers that fb holds as closeFileblock gives them
// back, fb staying open: where the close writes back (not read-only, not
// in save mode, no network), its dirty pages and changed index headers are
// written and the freed buffers move behind the others in the ring, else
// the buffers are freed in place. For a Fileblock that is kept open between
// short uses, so that each use leaves the pool, and with it the order in
// which the other Fileblocks' pages are written, as an open and a close
// around it would.
void releaseFileblockPages(Engine& e, FileblockPtr fb);

struct KeyDefinition {
    int keyLength = 0;  // 1..30
    bool duplicatesAllowed = false;
};
// Creates (or truncates) the data and index files of a new, empty
// Fileblock: record 0 of recordLength bytes with the data header in its
// first 21 (the rest zero), and index record 0 with each key's IndexHeader in
// its slot (empty lists -1, counts 0, pageLength 6 + 62 * (keyLength + 9),
// rootPage 0; the rest of each slot zero). No index file without keys. A
// dialog file left under the name is deleted. 10020 for a record length
// below 22, 10050 for more than 10 keys, 10055 for a key length outside
// 1..30; file-layer codes.
void createFileblock(Engine& e, std::string_view name, int32_t recordLength, std::span<const KeyDefinition> keys);

// Internal operations.
bool readHeader(Engine& e, FileblockPtr fb, int k, uint8_t* openForUpdate = nullptr);
// The allocatedCount that subfile k's header holds on disk, leaving the
// descriptor as it is.
bool readAllocatedCount(Engine& e, FileblockPtr fb, int k, int32_t& count);
bool writeHeader(Engine& e, FileblockPtr fb, int k, uint8_t openForUpdate);
bool markModified(Engine& e, FileblockPtr fb);
bool flushDataHeader(Engine& e, FileblockPtr fb);
bool flushIndexFile(Engine& e, FileblockPtr fb);
bool flushDialogFile(Engine& e, FileblockPtr fb, bool reposition);
// Releases a Fileblock without writing anything: buffers invalidated, files
// closed (errors ignored), descriptor freed and unlinked from the open list.
void discardFileblock(Engine& e, FileblockPtr fb);

// The data file's header and a key's index header in memory; their disk
// forms (layouts in Fileblocks.cpp) are dataHeaderBytes and
// indexHeaderBytes long.
constexpr uint32_t dataHeaderBytes = 21;
constexpr uint32_t indexHeaderBytes = 26;
constexpr int64_t openForUpdateOffset = 20;  // its one byte in the data header
struct DataHeader {
    int32_t firstFree = -1;
    int32_t freeCount = 0;
    int32_t allocatedCount = 0;
    int32_t recordLength = 0;
    int8_t keyCount = 0;
    uint8_t openForUpdate = 0;
};
struct IndexHeader {
    int32_t firstFree = -1;
    int32_t freeCount = 0;
    int32_t allocatedCount = 0;
    int32_t pageLength = 0;
    int32_t rootPage = 0;
    bool duplicatesAllowed = false;
    int32_t entryCount = 0;
};
DataHeader decodeDataHeader(const uint8_t* bytes);
void encodeDataHeader(const DataHeader& header, uint8_t* bytes);
IndexHeader decodeIndexHeader(const uint8_t* bytes);
void encodeIndexHeader(const IndexHeader& header, uint8_t* bytes);

// Size of a valid workstation dialog: (floor((keyCount + 1) / 8) + 1) *
// (maxWorkstations + 1) + 3 bytes.
uint32_t dialogSize(int keyCount, int maxWorkstations);
constexpr uint16_t dialogMarker = 2000;

}  // namespace vellox::isam
