#include "isam/Journal.h"

#include <algorithm>
#include <cstring>

#include "isam/Fileblocks.h"
#include "isam/Files.h"
#include "isam/Pages.h"
#include "isam/Records.h"
#include "platform/Coding.h"

namespace vellox::isam {

// Journal file: the Fileblock's dialog file. Byte 0 (written when the file
// is created or the journal replayed; its value is not significant), then
// records up to the end of the file; 1 byte is an empty journal. The first
// 16-bit word of a record gives its kind. Little-endian.
//
// Page image (kind 1 to 62, the page's itemCount):
//   offset   width          field
//   0        2              itemCount, 1 to 62
//   2        2              keyNumber, 1 to keyCount
//   4        2              the high 16 bits of leftmostChild (the page's own bytes 4 and 5)
//   6        n * (kl + 9)   the n packed items, as on disk (Pages.cpp)
//   6 + n*(kl+9)   4        pageNumber
//   10 + n*(kl+9)  4        leftmostChild, complete
// Header image (kind 1000):
//   0        2              1000
//   2        2              keyNumber: 0 = the data file, 1 to keyCount a key
//   4        26             the IndexHeader, or for key 0 the DataFileHeader in its
//                           first 21 bytes (Fileblocks.cpp), as before the operation
//   30       4              freeLink: -2, or the free-list link to write back into the
//                           slot that the image's firstFree names
// End marker (kind 2000): ends the replay; it is what offset 1 of a valid
// workstation dialog holds.
//
// A record cut short by the end of the file (the program stopped while
// appending) and everything after it is ignored.

namespace {

constexpr uint32_t headerRecordBytes = 4 + headerImageBytes + 4;
constexpr uint32_t maxPageRecordBytes = maxPageBytes + 8;
constexpr int32_t noFreeLink = -2;

void encodeHeaderRecord(int k, const uint8_t* image, int32_t freeLink, uint8_t* out) {
    putU16(out, journalHeaderKind);
    putU16(out + 2, static_cast<uint16_t>(k));
    std::memcpy(out + 4, image, headerImageBytes);
    putI32(out + 30, freeLink);
}

bool append(Engine& e, FileblockPtr fb, const uint8_t* bytes, uint32_t count) {
    if (!writeAt(e, fb->dialogFile, fb->journalEnd, count, bytes)) return false;
    fb->journalEnd += count;
    return true;
}

}  // namespace

bool flushesLocally(const Engine& e, const Fileblock& fb) { return !fb.netState || e.localMode; }

void buildHeaderImage(const Fileblock& fb, int k, uint8_t* image) {
    const SubfileDescriptor& sd = fb.subfiles[k];
    std::memset(image, 0, headerImageBytes);
    putI32(image, sd.firstFree);
    putI32(image + 4, sd.freeCount);
    putI32(image + 8, sd.allocatedCount);
    putI32(image + 12, sd.slotLength);
    if (k == 0) {
        putI32(image + 16, fb.keyCount);
        return;  // openForUpdate 0
    }
    putI32(image + 16, sd.rootPage);
    image[20] = sd.duplicatesAllowed ? 1 : 0;
    putI32(image + 22, sd.entryCount);
}

bool journalHeader(Engine& e, FileblockPtr fb, int k, const uint8_t* image, int32_t freeLink) {
    uint8_t record[headerRecordBytes];
    encodeHeaderRecord(k, image, freeLink, record);
    return append(e, fb, record, headerRecordBytes);
}

bool journalPage(Engine& e, PageBufferNode* node) {
    FileblockPtr fb = node->owner;
    const IndexPage& page = *node->page;
    if (page.itemCount == 0) return reportCorruption(e, code::fileDefect, "page without items to journal");
    uint8_t record[maxPageRecordBytes];
    const uint32_t packed = packPage(page, fb->subfiles[node->keyNumber].keyLength, record);
    // Bytes 2 and 3 carry the key number in place of the low half of
    // leftmostChild, which follows the items in full.
    putU16(record + 2, node->keyNumber);
    putI32(record + packed, node->pageNumber);
    putI32(record + packed + 4, page.leftmostChild);
    if (!append(e, fb, record, packed + 8)) return false;
    node->journalled = true;
    return true;
}

bool truncateJournal(Engine& e, FileblockPtr fb) {
    if (!writeAt(e, fb->dialogFile, 1, 0, nullptr)) return false;
    fb->journalEnd = 1;
    return !flushesLocally(e, *fb) || flushDialogFile(e, fb, true);
}

namespace {

// One pass over the journal from offset 1 to `end` (the file's size in the
// first pass). Every record is checked before it is used; with apply the
// sound records are written back, in journal order. end becomes the offset
// after the last complete record, or of the end marker.
//
// The checks keep a damaged or foreign journal from writing over the index:
//  - a key number names one of the Fileblock's keys (1..keyCount for a
//    page, 0..keyCount for a header);
//  - a page number lies within 1..allocatedCount of its key as the header
//    stood when the replay began (bound): a journalled page existed before
//    the operation and no operation lowers allocatedCount, so every sound
//    image names such a page. The index file's size would admit the pages
//    of other keys' longer lists, and a page within it but not of its key
//    could not be told from one that is;
//  - a page image's count is 1..62 and its content passes the page check
//    (key lengths, children within the key's pages);
//  - a header image has the Fileblock's slot length (and, for the data
//    file, its key count), counts within its allocatedCount, which is not
//    above bound, and a freeLink of -2 or one that a free list may hold.
bool walkJournal(Engine& e, Fileblock& fb, const int32_t* bound, bool apply, uint32_t& end) {
    const uint32_t limit = end;
    uint8_t record[maxPageRecordBytes];
    uint32_t at = 1;
    auto damaged = [&](const char* where) { return reportCorruption(e, code::repairFailed, where); };
    for (;;) {
        end = at;
        if (at + 2 > limit) return true;
        if (!readAt(e, fb.dialogFile, at, 2, record)) return false;
        const uint16_t kind = getU16(record);
        if (kind == journalEndKind) return true;
        if (kind >= 1 && kind <= pageSize) {
            if (at + 4 > limit) return true;
            if (!readAt(e, fb.dialogFile, at + 2, 2, record + 2)) return false;
            const uint16_t k = getU16(record + 2);
            if (k < 1 || k > fb.keyCount) return damaged("journal page image of an unknown key");
            const SubfileDescriptor& sd = fb.subfiles[k];
            const uint32_t packed = 6 + kind * (static_cast<uint32_t>(sd.keyLength) + 9);
            if (at + packed + 8 > limit) return true;
            if (!readAt(e, fb.dialogFile, at + 4, packed + 4, record + 4)) return false;
            const int32_t pageNumber = getI32(record + packed);
            const int32_t leftmost = getI32(record + packed + 4);
            if (pageNumber < 1 || pageNumber > bound[k]) return damaged("journal page image outside its key's pages");
            if (getU16(record + 4) != static_cast<uint16_t>(static_cast<uint32_t>(leftmost) >> 16))
                return damaged("journal page image with two different leftmostChild values");
            putI32(record + 2, leftmost);  // the page's disk form
            if (validatePageImage(record, sd.keyLength, bound[k])) return damaged("journal page image not a page");
            if (apply && !writeAt(e, fb.indexFile, pageOffset(fb, k, pageNumber), packed, record)) return false;
            at += packed + 8;
            continue;
        }
        if (kind != journalHeaderKind) return damaged("journal record of an unknown kind");
        if (at + headerRecordBytes > limit) return true;
        if (!readAt(e, fb.dialogFile, at + 2, headerRecordBytes - 2, record + 2)) return false;
        const uint16_t k = getU16(record + 2);
        if (k > fb.keyCount) return damaged("journal header image of an unknown key");
        SubfileDescriptor& sd = fb.subfiles[k];
        const uint8_t* h = record + 4;
        const int32_t firstFree = getI32(h), freeCount = getI32(h + 4), allocated = getI32(h + 8);
        const int32_t slotLength = getI32(h + 12), fourth = getI32(h + 16), entries = getI32(h + 22);
        const int32_t freeLink = getI32(record + 30);
        if (slotLength != sd.slotLength) return damaged("journal header image of another slot length");
        if (allocated < 0 || allocated > bound[k]) return damaged("journal header image allocatedCount out of range");
        if (firstFree != -1 && (firstFree < 1 || firstFree > allocated))
            return damaged("journal header image firstFree outside its slots");
        if (freeCount < 0 || freeCount > allocated) return damaged("journal header image freeCount out of range");
        if (k == 0 ? static_cast<int8_t>(h[16]) != fb.keyCount : (fourth < 0 || fourth > allocated || entries < 0))
            return damaged(k == 0 ? "journal header image of another key count" : "journal header image out of range");
        if (freeLink != noFreeLink &&
            (firstFree == -1 || (freeLink != -1 && (freeLink < 1 || freeLink > allocated))))
            return damaged("journal header image freeLink outside its slots");
        if (apply) {
            if (freeLink != noFreeLink) {
                uint8_t link[4];
                putI32(link, freeLink);
                IsamFile& file = k == 0 ? fb.dataFile : fb.indexFile;
                if (!writeAt(e, file, slotOffset(fb, k, firstFree), 4, link)) return false;
            }
            sd.firstFree = firstFree;
            sd.freeCount = freeCount;
            sd.allocatedCount = allocated;
            if (k >= 1) {
                sd.rootPage = fourth;
                sd.duplicatesAllowed = h[20] != 0;
                sd.entryCount = entries;
            }
            sd.freeListVerified = false;
            if (!writeHeader(e, &fb, k, 0)) return false;
            sd.headerDirty = false;
        }
        at += headerRecordBytes;
    }
}

}  // namespace

bool replayJournal(Engine& e, FileblockPtr fb) {
    clearStatus(e);
    if (fb->readOnly) return setError(e, code::noRepairReadOnly), false;
    invalidatePages(e, fb);
    auto failed = [&] {
        setError(e, code::repairFailed);
        return false;
    };
    // A workstation's headers may be older than the files: another node can
    // have grown a key since this one last looked. The images are bounded
    // by the slots the headers on disk give, or the ones held, if more.
    int32_t bound[maxKeys + 1];
    for (int k = 0; k <= fb->keyCount; ++k) {
        int32_t onDisk = 0;
        if (!readAllocatedCount(e, fb, k, onDisk)) return failed();
        bound[k] = std::max(fb->subfiles[k].allocatedCount, onDisk);
    }
    uint32_t end = 0;
    if (!fileSizeOf(e, fb->dialogFile, end) || !walkJournal(e, *fb, bound, false, end)) return failed();
    // Every record is sound: from here on the images are written.
    const uint8_t zero = 0;
    if (!writeAt(e, fb->dialogFile, 0, 1, &zero)) return failed();
    if (!walkJournal(e, *fb, bound, true, end)) return failed();
    for (int k = 1; k <= fb->keyCount; ++k) fb->subfiles[k].positioned = false;
    // The restored images reach the disk before the journal goes, however
    // the journal ended.
    if (flushesLocally(e, *fb)) {
        if (!flushDataHeader(e, fb)) return failed();
        if (fb->keyCount > 0 && !flushIndexFile(e, fb)) return failed();
    }
    if (!truncateJournal(e, fb)) return failed();
    return true;
}

void startJournalledOperation(Engine& e) {
    e.journalled.count = 0;
    e.journalled.header = false;
}

bool journalPageOnce(Engine& e, PageBufferNode* node) {
    if (!node->owner->saveMode) return true;
    JournalledList& list = e.journalled;
    for (int i = 0; i < list.count; ++i)
        if (list.pages[i] == node->pageNumber) return true;
    if (list.count == JournalledList::capacity)
        return reportCorruption(e, code::fileDefect, "operation changes more pages than a tree holds");
    if (!journalPage(e, node)) return false;
    list.pages[list.count++] = node->pageNumber;
    return true;
}

bool journalHeaderOnce(Engine& e, FileblockPtr fb, int k, const uint8_t* image, int32_t freeLink) {
    if (!fb->saveMode || e.journalled.header) return true;
    encodeHeaderRecord(k, image, freeLink, e.journalled.headerRecord);
    if (!append(e, fb, e.journalled.headerRecord, headerRecordBytes)) return false;
    e.journalled.header = true;
    return true;
}

bool journalAllocation(Engine& e, FileblockPtr fb, int k, const uint8_t* before) {
    if (!fb->saveMode) return true;
    const SubfileDescriptor& sd = fb->subfiles[k];
    const int32_t freeLink = sd.lastTakenFromFreeList ? sd.firstFree : noFreeLink;
    if (!e.journalled.header) return journalHeaderOnce(e, fb, k, before, freeLink);
    if (freeLink == noFreeLink) return true;
    return journalHeader(e, fb, k, before, freeLink) &&
           append(e, fb, e.journalled.headerRecord, headerRecordBytes);
}

void endSaveModeOperation(Engine& e, FileblockPtr fb, int16_t undoneCode) {
    if (e.isamError == 0) {
        truncateJournal(e, fb);
        return;
    }
    if (replayJournal(e, fb)) setError(e, undoneCode);
}

}  // namespace vellox::isam
