#include "isam/ReadCache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "isam/Locking.h"

namespace vellox::isam {

namespace {

constexpr uint32_t noBlock = UINT32_MAX;
constexpr uint64_t largestOffset = 0xFFFFFFFFull;

// Consecutive blocks of a file fall into consecutive sets, so that a read
// ahead never evicts its own blocks.
uint32_t setOf(uint64_t fileId, uint32_t index) {
    return static_cast<uint32_t>(index + fileId * 0x9E3779B97F4A7C15ull) % readCacheSets;
}

// Tags are by set (the ways of a set side by side), bytes by way: way w of
// set s lies at (w * readCacheSets + s) blocks into the data, so that the
// same way of consecutive sets is one stretch of memory, which one read
// from the file fills.
ReadCacheBlock* tagOf(ReadCache& c, uint32_t set, uint32_t way) { return c.blocks + set * readCacheWays + way; }

uint8_t* bytesOf(ReadCache& c, const ReadCacheBlock* b) {
    const size_t at = static_cast<size_t>(b - c.blocks);
    const size_t set = at / readCacheWays, way = at % readCacheWays;
    return c.data + (way * readCacheSets + set) * readCacheBlockBytes;
}

ReadCacheBlock* find(ReadCache& c, uint64_t fileId, uint32_t index) {
    ReadCacheBlock* set = tagOf(c, setOf(fileId, index), 0);
    for (uint32_t w = 0; w < readCacheWays; ++w)
        if (set[w].fileId == fileId && set[w].index == index) return set + w;
    return nullptr;
}

ReadCache* cacheOf(Engine& e) {
    if (e.readCache || e.readCacheUnavailable) return e.readCache;
    // An optional help: when the memory cannot be had the reads go to the
    // file system, so the heap check of the engine's own structures (which
    // turns a shortage into the operation's code) does not apply.
    ReadCache* c = new (std::nothrow) ReadCache();
    if (c) c->data = new (std::nothrow) uint8_t[static_cast<size_t>(readCacheBlocks) * readCacheBlockBytes];
    if (!c || !c->data) {
        delete c;
        e.readCacheUnavailable = true;
        return nullptr;
    }
    e.readCache = c;
    return c;
}

// Reads the block `index` of the file, and after it as many more as the
// file's read-ahead allows (within the sets up to the last), into the cache,
// with one read straight into the same way of consecutive sets: the least
// recently used way of the first set. Whatever those ways held is given up
// first, and any other way holding one of the blocks read is cleared, so
// that no tag ever names bytes that a failed or short read left behind.
// block: the first of them, or null when the file ends at or before its
// start.
uint16_t fill(Engine& e, ReadCache& c, IsamFile& file, uint32_t index, ReadCacheBlock*& block) {
    block = nullptr;
    const bool forward = index >= file.readAheadEnd && index - file.readAheadEnd <= file.readAheadBlocks;
    const uint32_t first = setOf(file.cacheId, index);
    uint32_t count = forward ? std::min(file.readAheadBlocks * 2, readAheadMaxBlocks) : 1;
    count = std::min(count, readCacheSets - first);
    const uint64_t start = static_cast<uint64_t>(index) * readCacheBlockBytes;
    uint64_t bytes = static_cast<uint64_t>(count) * readCacheBlockBytes;
    if (start + bytes > largestOffset + 1) bytes = largestOffset + 1 - start;

    const ReadCacheBlock* firstSet = tagOf(c, first, 0);
    uint32_t way = 0;
    for (uint32_t w = 1; w < readCacheWays; ++w)
        if (firstSet[w].lastUse < firstSet[way].lastUse) way = w;
    for (uint32_t j = 0; j < count; ++j) {
        ReadCacheBlock* set = tagOf(c, first + j, 0);
        for (uint32_t w = 0; w < readCacheWays; ++w) {
            if (w == way || (set[w].fileId == file.cacheId && set[w].index == index + j)) {
                set[w].fileId = 0;
                set[w].lastUse = 0;
            }
        }
    }

    uint32_t got = 0;
    ++c.fileReads;
    const uint16_t rc = e.files.readAt(file.handle, static_cast<uint32_t>(start), bytesOf(c, tagOf(c, first, way)),
                                       static_cast<uint32_t>(bytes), got);
    if (rc != platform::dos::ok) {
        file.readAheadBlocks = 1;
        return rc;
    }
    file.readAheadEnd = index + count;
    file.readAheadBlocks = count;
    for (uint32_t j = 0; j < count && got > j * readCacheBlockBytes; ++j) {
        ReadCacheBlock* b = tagOf(c, first + j, way);
        b->fileId = file.cacheId;
        b->index = index + j;
        b->valid = std::min(readCacheBlockBytes, got - j * readCacheBlockBytes);
        b->lastUse = ++c.uses;
        if (j == 0) block = b;
        if (b->valid < readCacheBlockBytes) {
            file.tailBlock = index + j;
            break;
        }
    }
    return platform::dos::ok;
}

}  // namespace

void attachToReadCache(Engine& e, IsamFile& file, FileblockPtr fb) {
    file.cacheOwner = fb;
    dropCachedBlocks(e, file);
}

void dropCachedBlocks(Engine& e, IsamFile& file) {
    if (!file.cacheOwner) return;
    file.cacheId = ++e.nextReadCacheId;
    file.tailBlock = noBlock;
    file.readAheadEnd = 0;
    file.readAheadBlocks = 1;
}

void dropCachedBlocks(Engine& e, Fileblock& fb) {
    dropCachedBlocks(e, fb.dataFile);
    dropCachedBlocks(e, fb.indexFile);
}

bool readCacheServes(Engine& e, const IsamFile& file) {
    if (!file.cacheOwner || !e.useReadCache) return false;
    if (!e.localMode) {
        const NetState* n = file.cacheOwner->netState;
        if (!n || n->noLocking || !(n->locked || n->readLocked || n->tempReadLock)) return false;
    }
    return cacheOf(e) != nullptr;
}

uint16_t readThroughCache(Engine& e, IsamFile& file, uint32_t offset, uint8_t* buffer, uint32_t count,
                          uint32_t& transferred) {
    ReadCache& c = *e.readCache;
    transferred = 0;
    uint64_t at = offset;
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    bool filled = false;
    while (at < end) {
        const uint32_t index = static_cast<uint32_t>(at / readCacheBlockBytes);
        ReadCacheBlock* b = find(c, file.cacheId, index);
        if (!b) {
            if (const uint16_t rc = fill(e, c, file, index, b); rc != platform::dos::ok) return rc;
            filled = true;
            if (!b) break;
        }
        b->lastUse = ++c.uses;
        const uint32_t within = static_cast<uint32_t>(at - static_cast<uint64_t>(index) * readCacheBlockBytes);
        if (within >= b->valid) break;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - at, b->valid - within));
        std::memcpy(buffer + transferred, bytesOf(c, b) + within, n);
        transferred += n;
        at += n;
        if (b->valid < readCacheBlockBytes) break;  // the file ends in this block
    }
    if (!filled) ++c.hits;
    return platform::dos::ok;
}

void noteWritten(Engine& e, IsamFile& file, uint32_t offset, const uint8_t* buffer, uint32_t count) {
    if (!e.readCache || !file.cacheOwner || count == 0) return;
    ReadCache& c = *e.readCache;
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    if (file.tailBlock != noBlock) {
        ReadCacheBlock* tail = find(c, file.cacheId, file.tailBlock);
        if (!tail || end > static_cast<uint64_t>(file.tailBlock) * readCacheBlockBytes + tail->valid) {
            // The file grows beyond what the block holds.
            if (tail) {
                tail->fileId = 0;
                tail->lastUse = 0;
            }
            file.tailBlock = noBlock;
        }
    }
    const uint32_t first = offset / readCacheBlockBytes;
    const uint32_t last = static_cast<uint32_t>((end - 1) / readCacheBlockBytes);
    for (uint32_t index = first; index <= last; ++index) {
        ReadCacheBlock* b = find(c, file.cacheId, index);
        if (!b) continue;
        const uint64_t blockStart = static_cast<uint64_t>(index) * readCacheBlockBytes;
        const uint64_t from = std::max<uint64_t>(offset, blockStart);
        const uint64_t to = std::min<uint64_t>(end, blockStart + b->valid);
        if (from < to)
            std::memcpy(bytesOf(c, b) + (from - blockStart), buffer + (from - offset), static_cast<size_t>(to - from));
    }
}

void freeReadCache(Engine& e) {
    if (e.readCache) {
        delete[] e.readCache->data;
        delete e.readCache;
    }
    e.readCache = nullptr;
    e.readCacheUnavailable = false;
}

}  // namespace vellox::isam
