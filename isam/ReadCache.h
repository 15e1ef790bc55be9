// The read cache: blocks of the data and index files of open Fileblocks,
// kept below the page buffers so that a record or page read again, or read
// next to one read before, costs a copy instead of a call to the file
// system.
//
// It may serve a read only while what it holds cannot differ from the file:
//  - every write goes to the file at once, in the order the engine makes
//    it, exactly as without the cache; a write that succeeds is copied into
//    the blocks it covers, and one that fails or is cut short drops every
//    block of its file, whose content is then unknown;
//  - without a network the run has its files to itself: the blocks stay
//    valid from the open to the close;
//  - under a network another workstation may change the files whenever this
//    one holds no lock of the Fileblock: the cache serves reads only while
//    the write lock, a read lock or the call's temporary read lock is held,
//    and the blocks read under one lock are dropped when the next lock is
//    taken (acquireView), so that nothing read before a release is ever
//    served after it. Fileblocks opened with noLocking, or without network
//    state on a networked engine, are never served.
// A read the cache cannot serve goes to the file system as before.
//
// Blocks are 4096 bytes at multiples of 4096 in the file. A miss reads its
// block, and while a file's misses run forward through it the reads grow
// to up to 16 blocks at a time (64 KiB), so that a walk that visits the
// records in file order makes one call per 16 blocks, and one that jumps
// about still reads no more than a block. The cache holds 1024 blocks
// (4 MiB), eight ways to each of 128 sets; a read fills the least recently
// used way of the set of its first block, and the same way of the sets of
// the blocks after it (consecutive blocks of a file fall into consecutive
// sets), straight from the file. A block holds the bytes the file had there; only
// the block with the file's end in it holds fewer than 4096 (a read that
// starts at or beyond the end is not kept), and a write that makes the
// file longer than that block's end drops it.
//
// The cache is the engine's (Engine::readCache), allocated at the first
// read it may serve and freed by exitIsam; when its memory cannot be had,
// every read goes to the file system. Dropping a file's blocks gives it a
// new id: the old blocks can no longer be found and are reused in turn.
#pragma once

#include <cstdint>

#include "isam/Engine.h"

namespace vellox::isam {

constexpr uint32_t readCacheBlockBytes = 4096;
constexpr uint32_t readCacheSets = 128;
constexpr uint32_t readCacheWays = 8;
constexpr uint32_t readCacheBlocks = readCacheSets * readCacheWays;
constexpr uint32_t readAheadMaxBlocks = 16;

struct ReadCacheBlock {
    uint64_t fileId = 0;  // IsamFile::cacheId; 0: unused
    uint32_t index = 0;   // block number in the file: offset / readCacheBlockBytes
    uint32_t valid = 0;   // bytes of the file held, from the block's start
    uint64_t lastUse = 0;
};

struct ReadCache {
    ReadCacheBlock blocks[readCacheBlocks];
    uint8_t* data = nullptr;  // readCacheBlocks * readCacheBlockBytes, by way (ReadCache.cpp)
    uint64_t uses = 0;
    // Transfers for the benchmark and the tests.
    uint64_t hits = 0;         // reads served without the file system
    uint64_t fileReads = 0;    // reads of blocks from the file system
};

// The data or index file of fb, from now on read through the cache where
// the rules above allow.
void attachToReadCache(Engine& e, IsamFile& file, FileblockPtr fb);
// Drops every block of the data and index files of fb.
void dropCachedBlocks(Engine& e, Fileblock& fb);
void dropCachedBlocks(Engine& e, IsamFile& file);
// True when a read of the file may be served by the cache now.
bool readCacheServes(Engine& e, const IsamFile& file);
// A read of count bytes at offset as the file system's readAt makes it (a
// DOS code; fewer bytes at the file's end), served from the cache and
// filling it from the file system. Only when readCacheServes.
uint16_t readThroughCache(Engine& e, IsamFile& file, uint32_t offset, uint8_t* buffer, uint32_t count,
                          uint32_t& transferred);
// After a write of count bytes at offset that reached the file whole: the
// cached blocks it covers take its bytes.
void noteWritten(Engine& e, IsamFile& file, uint32_t offset, const uint8_t* buffer, uint32_t count);
void freeReadCache(Engine& e);

}  // namespace vellox::isam
