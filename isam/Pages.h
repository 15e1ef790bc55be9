// Index pages and the engine-wide pool of page buffers.
//
// Every page of every B-tree is read, changed and written through this
// pool: a ring of buffers replaced least recently used first, shared by all
// open Fileblocks of the engine. The search, insertion and deletion
// algorithms work only on buffered pages.
//
// Invariants of the pool:
//  1. The nodes form one circular doubly linked ring of pageBufferCount
//     (at least 8) nodes. ringHead is the least recently used node,
//     ringHead->prev the most recently used; next points toward more
//     recently used.
//  2. A node is free (owner null, never dirty), clean (owned, content equal
//     to the page's significant bytes in the file) or dirty (owned, changed
//     in memory, not yet written).
//  3. At most one node holds a given (owner, keyNumber, pageNumber).
//  4. An owned node's page has passed validatePage: itemCount <= 62, every
//     key length within the index's key length, a leaf's children all 0 and
//     an inner page's all within 1..allocatedCount of its key. A failed read
//     leaves the node free, so that no node claims a page whose content it
//     does not hold; a failed write leaves it dirty with its page.
//  5. Replacement always takes ringHead and every fetch makes its page the
//     most recently used, so with 8 buffers (the least a pool has) the pages
//     of the last 7 fetches stay in memory while an algorithm works on them:
//     a PageBufferNode* from fetchPage or newPage stays valid that long. The
//     algorithms count on no more than that, whatever the pool's size.
//  6. Dirty pages reach the file only when their buffer is replaced, when
//     their Fileblock is flushed (close, unlock, the end of a save-mode
//     operation) or released.
//  7. Save mode: a buffer marked journalled holds a page whose old image is
//     in the undo journal; before it is written the journal is flushed and
//     every mark cleared (write-ahead, Journal.h).
#pragma once

#include <cstdint>

#include "isam/Engine.h"

namespace vellox::isam {

// Largest page in its disk form (key length 30): 6 + 62 * 39.
constexpr int maxPageBytes = 6 + pageSize * (maxKeyLength + 9);

// Heap bytes that one page buffer takes (Status.h, initIsam).
constexpr uint32_t pageBufferCost = sizeof(IndexPage) + 8 + sizeof(PageBufferNode);

// Builds the ring for initIsam's bufferRequest and bufferCount (Status.h);
// returns the number of buffers, which may be below 8.
int32_t allocatePageBuffers(Engine& e, uint32_t bufferRequest, int32_t bufferCount = minPageBuffers);
void freePageBuffers(Engine& e);

// The buffered page, read (and validated) when needed; null on failure with
// the status set.
PageBufferNode* fetchPage(Engine& e, FileblockPtr fb, int32_t pageNumber, uint16_t keyNumber);
// A new page number for the key (its free-page list first, else appended)
// and a buffer for it; the content is not cleared, the caller fills it.
PageBufferNode* newPage(Engine& e, FileblockPtr fb, uint16_t keyNumber, int32_t& pageNumber);
void markDirty(PageBufferNode* node);
// Puts the page on its key's free-page list and frees the buffer.
bool releasePage(Engine& e, PageBufferNode* node);
bool writePage(Engine& e, PageBufferNode* node, bool discard);
bool flushPages(Engine& e, FileblockPtr fb, bool release);
// flushPages, then every dirty index header of fb (headerChanged set).
bool flushFileblock(Engine& e, FileblockPtr fb, bool release);
void invalidatePages(Engine& e, FileblockPtr fb);
void invalidateKeyPages(Engine& e, FileblockPtr fb, uint16_t keyNumber);
void clearJournalled(Engine& e);
void touch(Engine& e, PageBufferNode* node);
void reorderRing(Engine& e);

// File offset of page n of key k: slotOffset(k) + n * indexRecordLength.
int64_t pageOffset(const Fileblock& fb, uint16_t keyNumber, int32_t pageNumber);

// Disk form <-> memory form of a page (layout in Pages.cpp). packPage
// writes itemCount * (keyLength + 9) + 6 bytes and returns that count.
uint32_t packPage(const IndexPage& page, int keyLength, uint8_t* out);
// Checks the disk image of a page against its slot before it is decoded:
// itemCount, key lengths, leaf/inner consistency and child page numbers
// (0 <= child <= allocatedCount). Returns the name of the failed check, or
// null when the image is sound.
const char* validatePageImage(const uint8_t* image, int keyLength, int32_t allocatedCount);
// Decodes a validated image.
void unpackPage(const uint8_t* image, int keyLength, IndexPage& page);

// Copies a counted key, length byte included.
void copyKey(const uint8_t* source, uint8_t* destination);

}  // namespace vellox::isam
