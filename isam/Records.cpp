/*
 * Hands out and takes back fixed-length slots for data records and index pages alike, and builds
 * the record calls on top of them. Subfile 0 addresses the data file and higher numbers the index
 * file, so one allocator serves both. The public calls run between an entry check and an exit
 * step, which is reached on failure too; outcomes are reported through the engine's status. In
 * save mode, adding and deleting journal the old data header first, then change the slot, then
 * write the new header. The free list's head and counts live in the subfile descriptor, its links
 * in the slots themselves.
 */
#include "isam/Records.h"

#include "isam/Fileblocks.h"
#include "isam/Files.h"
#include "isam/Journal.h"
#include "isam/Status.h"
#include "platform/Coding.h"

namespace vellox::isam {

// Widened to 64 bits before multiplying, since a slot number times a length can exceed 32 bits.
// With slotOffset 400 and indexRecordLength 900, page 3 of that key lies at 400 + 3 * 900 = 3100.
int64_t slotOffset(const Fileblock& fb, int k, int32_t n) {
    if (k == 0) return static_cast<int64_t>(n) * fb.subfiles[0].slotLength;
    return static_cast<int64_t>(fb.subfiles[k].slotOffset) + static_cast<int64_t>(n) * fb.indexRecordLength;
}

namespace {

IsamFile& slotFile(Fileblock& fb, int k) { return k == 0 ? fb.dataFile : fb.indexFile; }

bool readLink(Engine& e, Fileblock& fb, int k, int32_t n, int32_t& link) {
    uint8_t bytes[4];
    if (!readAt(e, slotFile(fb, k), slotOffset(fb, k, n), 4, bytes)) return false;
    link = getI32(bytes);
    return true;
}

// The walk described in Records.h: at most freeCount steps.
bool verifyFreeList(Engine& e, Fileblock& fb, int k) {
    SubfileDescriptor& sd = fb.subfiles[k];
    // Bounding the count first also bounds the walk below to allocatedCount reads.
    if (sd.freeCount < 0 || sd.freeCount > sd.allocatedCount)
        return reportCorruption(e, code::freeListCorrupt, "free list count outside 0..allocatedCount");
    int32_t n = sd.firstFree;
    for (int32_t steps = 0; steps < sd.freeCount; ++steps) {
        // Also catches a list that ends early: a -1 met before freeCount steps are done fails this
        // range test.
        if (n < 1 || n > sd.allocatedCount)
            return reportCorruption(e, code::freeListCorrupt, "free list link outside the file");
        if (!readLink(e, fb, k, n, n)) return false;
    }
    if (n != -1) return reportCorruption(e, code::freeListCorrupt, "free list longer than freeCount or looping");
    sd.freeListVerified = true;
    return true;
}

}  // namespace

// Reuses the head of the free list, or appends when the list is empty. The descriptor changes only
// in memory here; the caller sees to writing the header.
bool allocateSlot(Engine& e, FileblockPtr fb, int32_t& n, int k) {
    clearStatus(e);
    SubfileDescriptor& sd = fb->subfiles[k];
    sd.headerDirty = true;
    if (sd.firstFree == -1) {
        if (sd.allocatedCount < 0 || sd.allocatedCount == INT32_MAX)
            return reportCorruption(e, code::fileDefect, "allocatedCount cannot grow");
        sd.lastTakenFromFreeList = false;
        ++sd.allocatedCount;
        n = sd.allocatedCount;
        // An index record holds one page slot for every key, so the file grows only when this key
        // outruns the records present. With indexRecordCount 5, the first key to reach page 6
        // zeroes record 6; another key reaching page 6 later finds it there.
        if (k >= 1 && sd.allocatedCount > fb->indexRecordCount) {
            const int64_t at = static_cast<int64_t>(fb->indexRecordCount + 1) * fb->indexRecordLength;
            if (!writeZerosAt(e, fb->indexFile, at, static_cast<uint32_t>(fb->indexRecordLength))) {
                // Takes the number back, so that allocatedCount never covers a page whose index
                // record could not be written.
                --sd.allocatedCount;
                return false;
            }
            ++fb->indexRecordCount;
        }
        return true;
    }
    if (!sd.freeListVerified && !verifyFreeList(e, *fb, k)) return false;
    // Checks that keep a list damaged behind the engine's back (another
    // program writing the file) from handing out a slot twice.
    if (sd.firstFree < 1 || sd.firstFree > sd.allocatedCount || sd.freeCount < 1)
        return reportCorruption(e, code::freeListCorrupt, "free list head outside the file");
    // The link is read and checked before the descriptor's list fields change, so a failure leaves
    // head and count as they were.
    int32_t link = 0;
    if (!readLink(e, *fb, k, sd.firstFree, link)) return false;
    if (link != -1 && (link < 1 || link > sd.allocatedCount))
        return reportCorruption(e, code::freeListCorrupt, "free list link outside the file");
    // The last free slot, and no other, must hold -1: a link of -1 with freeCount 3 is refused, as
    // is a link of 8 with freeCount 1.
    if ((link == -1) != (sd.freeCount == 1))
        return reportCorruption(e, code::freeListCorrupt, "free list length differs from freeCount");
    n = sd.firstFree;
    sd.firstFree = link;
    // Tells addRec which of the two ways of allocating it has to undo.
    sd.lastTakenFromFreeList = true;
    --sd.freeCount;
    return true;
}

bool releaseSlot(Engine& e, FileblockPtr fb, int32_t n, int k) {
    SubfileDescriptor& sd = fb->subfiles[k];
    // A slot outside the file would put a link outside the file into the
    // list: refused before anything is written.
    if (n < 1 || n > sd.allocatedCount)
        return reportCorruption(e, code::freeListCorrupt, "slot to free outside the file");
    sd.headerDirty = true;
    uint8_t bytes[4];
    // The link goes to the file before the head moves in memory, so a failed write leaves the list
    // intact. Freeing slot 4 while firstFree is 7 stores 7 in slot 4 and makes 4 the head.
    putI32(bytes, sd.firstFree);
    if (!writeAt(e, slotFile(*fb, k), slotOffset(*fb, k, n), 4, bytes)) return false;
    sd.firstFree = n;
    ++sd.freeCount;
    return true;
}

namespace {

// A larger buffer is accepted, as callers transfer exactly slotLength bytes; a shorter one would
// be overrun.
bool dataBufferFits(Engine& e, const Fileblock& fb, size_t size, int16_t failure) {
    if (size >= static_cast<size_t>(fb.subfiles[0].slotLength)) return true;
    setError(e, failure);
    return false;
}

}  // namespace

void getRec(Engine& e, FileblockPtr fb, int32_t recordNumber, std::span<uint8_t> destination, bool noAutoLock) {
    isamEntryCheck(e, fb, noAutoLock ? 0 : entryReads);
    if (e.isamOk && dataBufferFits(e, *fb, destination.size(), code::readError)) {
        const uint32_t r = static_cast<uint32_t>(fb->subfiles[0].slotLength);
        readAt(e, fb->dataFile, slotOffset(*fb, 0, recordNumber), r, destination.data());
    }
    isamExitStep(e, fb);
}

void putRec(Engine& e, FileblockPtr fb, int32_t recordNumber, std::span<const uint8_t> source, bool noLockCheck) {
    isamEntryCheck(e, fb, noLockCheck ? 0 : entryWrites);
    if (e.isamOk) {
        if (recordNumber == 0) {
            setError(e, code::putRecordZero);
        } else if (dataBufferFits(e, *fb, source.size(), code::writeError)) {
            const uint32_t r = static_cast<uint32_t>(fb->subfiles[0].slotLength);
            // In save mode the record is flushed at once if this engine flushes locally. Unlike
            // addRec and deleteRec, this call journals nothing and leaves the header alone.
            if (writeAt(e, fb->dataFile, slotOffset(*fb, 0, recordNumber), r, source.data()) && fb->saveMode &&
                flushesLocally(e, *fb)) {
                bool flushed = false;
                flushFile(e, fb->dataFile, false, flushed);
            }
        }
    }
    isamExitStep(e, fb);
}

namespace {

// In save mode the data header reaches the file at the end of addRec and
// deleteRec: flushed when this engine owns the disk order, else written.
bool writeDataHeaderNow(Engine& e, FileblockPtr fb) {
    if (flushesLocally(e, *fb)) return flushDataHeader(e, fb);
    return writeHeader(e, fb, 0, 0);
}

}  // namespace

void addRec(Engine& e, FileblockPtr fb, int32_t& recordNumber, std::span<const uint8_t> source) {
    isamEntryCheck(e, fb, entryWrites);
    if (e.isamOk && dataBufferFits(e, *fb, source.size(), code::writeError) && markModified(e, fb)) {
        SubfileDescriptor& sd = fb->subfiles[0];
        uint8_t image[headerImageBytes];
        // Taken before allocateSlot changes the descriptor, so the journal receives the header as
        // it was.
        if (fb->saveMode) buildHeaderImage(*fb, 0, image);
        const int32_t oldHead = sd.firstFree;
        int32_t n = 0;
        // Gives the slot back in memory after a failure past the allocation.
        auto undoAllocation = [&] {
            // If slot 7 was taken from a list of 3 whose next link was 4, head 4 and count 2 go
            // back to 7 and 3. An appended slot only lowers allocatedCount.
            if (sd.lastTakenFromFreeList) {
                sd.firstFree = oldHead;
                ++sd.freeCount;
            } else {
                --sd.allocatedCount;
            }
        };
        bool ok = allocateSlot(e, fb, n, 0);
        if (ok && fb->saveMode) {
            // After a reuse, firstFree equals the link that slot n held, which the record is about
            // to overwrite, so it is journalled with the header; an appended slot passes -2. The
            // journal must precede the record write below.
            ok = journalHeader(e, fb, 0, image, sd.lastTakenFromFreeList ? sd.firstFree : -2) &&
                 (!flushesLocally(e, *fb) || flushDialogFile(e, fb, false));
            if (!ok) undoAllocation();
        }
        if (ok) {
            const uint32_t r = static_cast<uint32_t>(sd.slotLength);
            if (writeAt(e, fb->dataFile, slotOffset(*fb, 0, n), r, source.data())) {
                // Set only once the record is written; on failure the caller's variable keeps its
                // value.
                recordNumber = n;
                if (fb->saveMode) writeDataHeaderNow(e, fb);
            } else {
                undoAllocation();
            }
        }
        // Runs after a failure as well, so a save-mode operation is ended on both outcomes.
        if (fb->saveMode) endSaveModeOperation(e, fb, code::saveModeAddRec);
    }
    isamExitStep(e, fb);
}

void deleteRec(Engine& e, FileblockPtr fb, int32_t recordNumber) {
    isamEntryCheck(e, fb, entryWrites);
    if (e.isamOk) {
        if (recordNumber == 0) {
            setError(e, code::deleteRecordZero);
        } else if (markModified(e, fb)) {
            bool ok = true;
            if (fb->saveMode) {
                uint8_t image[headerImageBytes];
                buildHeaderImage(*fb, 0, image);
                ok = journalHeader(e, fb, 0, image, -2) && (!flushesLocally(e, *fb) || flushDialogFile(e, fb, false));
            }
            // The header is written only after the slot's link is in the file, so it never names a
            // head whose link was not stored.
            if (ok && releaseSlot(e, fb, recordNumber, 0) && fb->saveMode) writeDataHeaderNow(e, fb);
            if (fb->saveMode) endSaveModeOperation(e, fb, code::saveModeDeleteRec);
        }
    }
    isamExitStep(e, fb);
}

}  // namespace vellox::isam
