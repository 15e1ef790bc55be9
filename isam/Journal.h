// The undo journal of save mode.
//
// A Fileblock opened in save mode protects every structural change (addRec,
// deleteRec, addKey, deleteKey) with an undo journal kept in its dialog
// file: before a header or an index page is changed for the first time in
// an operation its old image is appended, the journal reaches the disk
// before any changed page does (writePage), a successful operation
// truncates the journal to 1 byte and a failed one is replayed, which puts
// the old images back. A journal found at open (another program stopped in
// the middle of an operation) is replayed before the Fileblock is used. The
// record layout is described in Journal.cpp.
//
// Operations journal as follows:
//  - addRec, deleteRec: one header image of the data file (key 0), the
//    journal flushed right after it;
//  - addKey: a page image of every page before its first change, and one
//    header image of the key, at the first page allocation or else at the
//    end;
//  - deleteKey: the key's header image at the start, then a page image of
//    every page before its first change;
//  - addKey and deleteKey flush the journal once, before they write their
//    pages and headers.
// The flushes happen only where this engine owns the disk order: when the
// Fileblock has no network state or the engine runs without a network
// (flushesLocally).
#pragma once

#include <cstdint>

#include "isam/Engine.h"
#include "isam/Status.h"

namespace vellox::isam {

constexpr uint16_t journalHeaderKind = 1000;
constexpr uint16_t journalEndKind = 2000;  // the dialog marker at offset 1
constexpr uint32_t headerImageBytes = 26;

// The Fileblock has no network state or the engine runs without a network.
bool flushesLocally(const Engine& e, const Fileblock& fb);

// The 26-byte image of entry k's header as the descriptor holds it now: the
// IndexHeader, or for key 0 the DataFileHeader (openForUpdate 0) in its
// first 21 bytes, zeros after.
void buildHeaderImage(const Fileblock& fb, int k, uint8_t* image);

// Appends a header image (freeLink: -2, or the free-list link to be written
// back into the slot the image's firstFree names).
bool journalHeader(Engine& e, FileblockPtr fb, int k, const uint8_t* image, int32_t freeLink);
// Appends the page image of a buffered page and marks the buffer journalled.
// A page without items has no image (its count would read as another record
// kind): reported as a defect.
bool journalPage(Engine& e, PageBufferNode* node);
// The dialog file becomes 1 byte long (flushed when flushesLocally).
bool truncateJournal(Engine& e, FileblockPtr fb);
// Puts every image of the journal back (Journal.cpp). 10430 on a read-only
// Fileblock, 10180 for a journal that cannot be read or written or is not
// sound; nothing is written unless every record is sound.
bool replayJournal(Engine& e, FileblockPtr fb);

// The journalled list of addKey and deleteKey (Engine::journalled).
void startJournalledOperation(Engine& e);
// In save mode: journals the page unless the list holds it already.
bool journalPageOnce(Engine& e, PageBufferNode* node);
// In save mode: journals key k's header unless it is journalled already.
bool journalHeaderOnce(Engine& e, FileblockPtr fb, int k, const uint8_t* image, int32_t freeLink);
// In save mode, after addKey took a page for key k (before: the header
// image built just before the allocation). The first allocation journals
// the header with the link that a page taken from the free list overwrote.
// A later page taken from the free list overwrites one more link, which the
// first image cannot give back: its own image (before, its link) is
// appended and then the first header record once more, so that the replay
// restores that link and still ends on the header as it was before the
// operation.
bool journalAllocation(Engine& e, FileblockPtr fb, int k, const uint8_t* before);

// The end of an operation in save mode: no error (isamError 0) truncates
// the journal; an error replays it and then reports undoneCode (10001 to
// 10004), or the replay's own code when the replay failed.
void endSaveModeOperation(Engine& e, FileblockPtr fb, int16_t undoneCode);

}  // namespace vellox::isam
