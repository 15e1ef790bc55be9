#include "isam/Pages.h"

#include <cstring>

#include "isam/Fileblocks.h"
#include "isam/Files.h"
#include "isam/Journal.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "platform/Coding.h"

namespace vellox::isam {

// Index page, disk form (in key k's slot of index record n; pageLength =
// 6 + 62 * (keyLength + 9) bytes, little-endian):
//
//   offset                 width  field
//   0                      2      itemCount, 0 to 62
//   2                      4      leftmostChild: page of the keys before item 1; 0 in a leaf
//   6 + (i-1)*(kl+9)       4      item i: recordNumber (signed)
//   10 + (i-1)*(kl+9)      4      item i: childPage: keys after item i; 0 = none
//   14 + (i-1)*(kl+9)      1      item i: key length byte
//   15 + (i-1)*(kl+9)      kl     item i: key characters (only `length` significant)
//
// Only itemCount * (kl + 9) + 6 bytes are written; the rest of the slot keeps
// whatever it held and is never interpreted. What it holds thus depends on
// which states of the page were written back before, and so on the pool's
// size; likewise the part of a released slot beyond its free-list link. The memory form (Engine.h,
// IndexPage) is one fixed layout for every key length, so the algorithms
// index items by position; with key length 30 both forms hold the same
// bytes.

int64_t pageOffset(const Fileblock& fb, uint16_t keyNumber, int32_t pageNumber) {
    return static_cast<int64_t>(fb.subfiles[keyNumber].slotOffset) +
           static_cast<int64_t>(pageNumber) * fb.indexRecordLength;
}

uint32_t packPage(const IndexPage& page, int keyLength, uint8_t* out) {
    putU16(out, page.itemCount);
    putI32(out + 2, page.leftmostChild);
    const uint32_t itemBytes = static_cast<uint32_t>(keyLength) + 9;
    uint8_t* p = out + 6;
    for (int i = 1; i <= page.itemCount; ++i, p += itemBytes) {
        const PageItem& it = page.items[i];
        putI32(p, it.recordNumber);
        putI32(p + 4, it.childPage);
        std::memcpy(p + 8, it.key, static_cast<size_t>(keyLength) + 1);
    }
    return page.itemCount * itemBytes + 6;
}

const char* validatePageImage(const uint8_t* image, int keyLength, int32_t allocatedCount) {
    const uint16_t count = getU16(image);
    if (count > pageSize) return "page itemCount above 62";
    const int32_t leftmost = getI32(image + 2);
    const bool leaf = leftmost == 0;
    if (leftmost < 0 || leftmost > allocatedCount) return "page leftmostChild outside the key's pages";
    const uint32_t itemBytes = static_cast<uint32_t>(keyLength) + 9;
    const uint8_t* p = image + 6;
    for (int i = 1; i <= count; ++i, p += itemBytes) {
        const int32_t child = getI32(p + 4);
        if (leaf ? child != 0 : (child <= 0 || child > allocatedCount))
            return leaf ? "leaf page item with a child page" : "inner page child outside the key's pages";
        if (p[8] > keyLength) return "page key length byte above the index's key length";
    }
    return nullptr;
}

void unpackPage(const uint8_t* image, int keyLength, IndexPage& page) {
    page.itemCount = getU16(image);
    page.leftmostChild = getI32(image + 2);
    const uint32_t itemBytes = static_cast<uint32_t>(keyLength) + 9;
    const uint8_t* p = image + 6;
    for (int i = 1; i <= page.itemCount; ++i, p += itemBytes) {
        PageItem& it = page.items[i];
        it.recordNumber = getI32(p);
        it.childPage = getI32(p + 4);
        std::memcpy(it.key, p + 8, static_cast<size_t>(keyLength) + 1);
    }
}

void copyKey(const uint8_t* source, uint8_t* destination) {
    std::memmove(destination, source, static_cast<size_t>(source[0]) + 1);
}

int32_t allocatePageBuffers(Engine& e, uint32_t bufferRequest, int32_t bufferCount) {
    uint32_t keepFree = bufferRequest;
    int32_t limit = -1;
    if (bufferRequest >= minimumBuffersRequest) {
        keepFree = bufferRequest - minimumBuffersRequest;
        limit = bufferCount < 0 ? 0 : bufferCount;
    }
    uint64_t heapFree = e.heapBytes;
    while (heapFree >= static_cast<uint64_t>(keepFree) + pageBufferCost &&
           (limit < 0 || e.pageBufferCount < limit)) {
        IndexPage* page = engineNew<IndexPage>(e);
        if (!page) break;
        PageBufferNode* node = engineNew<PageBufferNode>(e);
        if (!node) {
            delete page;
            break;
        }
        heapFree -= pageBufferCost;
        node->page = page;
        if (!e.ringHead) {
            node->prev = node->next = node;
            e.ringHead = node;
        } else {
            node->prev = e.ringHead;
            node->next = e.ringHead->next;
            e.ringHead->next->prev = node;
            e.ringHead->next = node;
        }
        ++e.pageBufferCount;
    }
    return e.pageBufferCount;
}

void freePageBuffers(Engine& e) {
    PageBufferNode* n = e.ringHead;
    for (int i = 0; i < e.pageBufferCount && n; ++i) {
        PageBufferNode* next = n->next;
        delete n->page;
        delete n;
        n = next;
    }
    e.ringHead = nullptr;
    e.pageBufferCount = 0;
}

void touch(Engine& e, PageBufferNode* node) {
    PageBufferNode* head = e.ringHead;
    if (node == head->prev) return;
    if (node == head) {
        e.ringHead = head->next;
        return;
    }
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

void reorderRing(Engine& e) {
    PageBufferNode* n = e.ringHead;
    for (int i = 0; i < e.pageBufferCount; ++i) {
        PageBufferNode* next = n->next;
        if (n->owner) touch(e, n);
        n = next;
    }
}

void markDirty(PageBufferNode* node) { node->dirty = true; }

bool writePage(Engine& e, PageBufferNode* node, bool /*discard*/) {
    Fileblock& fb = *node->owner;
    // Write-ahead: the old image of a journalled page is on the disk before
    // the changed page is written over it.
    if (fb.saveMode && node->journalled && flushesLocally(e, fb)) {
        if (!flushDialogFile(e, &fb, true)) return false;
        clearJournalled(e);
    }
    uint8_t image[maxPageBytes];
    const int kl = fb.subfiles[node->keyNumber].keyLength;
    uint32_t bytes = packPage(*node->page, kl, image);
    if (!writeAt(e, fb.indexFile, pageOffset(fb, node->keyNumber, node->pageNumber), bytes, image)) return false;
    ++e.stats.pageWrites;
    node->dirty = false;
    return true;
}

namespace {

void freeNode(PageBufferNode* n) {
    n->owner = nullptr;
    n->dirty = false;
    n->journalled = false;
}

// Gives buffer n, holding a clean image of the page, to (fb, key, page) as
// the most recently used buffer.
PageBufferNode* claimBuffer(Engine& e, PageBufferNode* n, FileblockPtr fb, int32_t pageNumber, uint16_t keyNumber) {
    n->owner = fb;
    n->pageNumber = pageNumber;
    n->keyNumber = keyNumber;
    n->dirty = false;
    touch(e, n);
    return n;
}

}  // namespace

PageBufferNode* fetchPage(Engine& e, FileblockPtr fb, int32_t pageNumber, uint16_t keyNumber) {
    PageBufferNode* n = e.ringHead->prev;
    for (int i = 0; i < e.pageBufferCount; ++i, n = n->prev) {
        if (n->owner == fb && n->pageNumber == pageNumber && n->keyNumber == keyNumber) {
            touch(e, n);
            return n;
        }
    }
    const SubfileDescriptor& sd = fb->subfiles[keyNumber];
    if (pageNumber < 1 || pageNumber > sd.allocatedCount) {
        reportCorruption(e, code::fileDefect, "page number outside the key's pages");
        return nullptr;
    }
    n = e.ringHead;
    if (n->owner && n->dirty && !writePage(e, n, true)) return nullptr;
    freeNode(n);
    uint8_t image[maxPageBytes];
    if (!readAt(e, fb->indexFile, pageOffset(*fb, keyNumber, pageNumber), static_cast<uint32_t>(sd.slotLength),
                image))
        return nullptr;
    ++e.stats.pageReads;
    if (const char* bad = validatePageImage(image, sd.keyLength, sd.allocatedCount)) {
        reportCorruption(e, code::fileDefect, bad);
        return nullptr;
    }
    unpackPage(image, sd.keyLength, *n->page);
    return claimBuffer(e, n, fb, pageNumber, keyNumber);
}

PageBufferNode* newPage(Engine& e, FileblockPtr fb, uint16_t keyNumber, int32_t& pageNumber) {
    clearStatus(e);
    PageBufferNode* n = e.ringHead;
    if (n->owner && n->dirty && !writePage(e, n, true)) return nullptr;
    freeNode(n);
    if (!allocateSlot(e, fb, pageNumber, keyNumber)) return nullptr;
    return claimBuffer(e, n, fb, pageNumber, keyNumber);
}

bool releasePage(Engine& e, PageBufferNode* node) {
    bool ok = releaseSlot(e, node->owner, node->pageNumber, node->keyNumber);
    freeNode(node);
    reorderRing(e);
    return ok;
}

bool flushPages(Engine& e, FileblockPtr fb, bool release) {
    PageBufferNode* n = e.ringHead;
    for (int i = 0; i < e.pageBufferCount; ++i, n = n->next) {
        if (n->owner != fb) continue;
        if (n->dirty && !writePage(e, n, release)) return false;
        if (release) freeNode(n);
    }
    if (release) reorderRing(e);
    return true;
}

bool flushFileblock(Engine& e, FileblockPtr fb, bool release) {
    if (!flushPages(e, fb, release)) return false;
    for (int k = 1; k <= fb->keyCount; ++k) {
        SubfileDescriptor& sd = fb->subfiles[k];
        if (!sd.headerDirty) continue;
        if (!writeHeader(e, fb, k, 0)) return false;
        sd.headerDirty = false;
        sd.headerChanged = true;
    }
    return true;
}

void invalidatePages(Engine& e, FileblockPtr fb) {
    PageBufferNode* n = e.ringHead;
    for (int i = 0; i < e.pageBufferCount; ++i, n = n->next)
        if (n->owner == fb) freeNode(n);
}

void invalidateKeyPages(Engine& e, FileblockPtr fb, uint16_t keyNumber) {
    PageBufferNode* n = e.ringHead;
    for (int i = 0; i < e.pageBufferCount; ++i, n = n->next)
        if (n->owner == fb && n->keyNumber == keyNumber) freeNode(n);
}

void clearJournalled(Engine& e) {
    PageBufferNode* n = e.ringHead;
    for (int i = 0; i < e.pageBufferCount; ++i, n = n->next) n->journalled = false;
}

}  // namespace vellox::isam
