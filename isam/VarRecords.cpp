#include "isam/VarRecords.h"

#include <algorithm>
#include <cstring>

#include "isam/Files.h"
#include "isam/Locking.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "platform/Coding.h"

namespace vellox::isam {

// Sections (R = the Fileblock's record length; 512 in the BBS's message
// bases), one data record each, little-endian:
//
//   section       bytes 0 ..                         R-6 (2)        R-4 (4)
//   head          data in 0 .. R-7 (R-6 bytes)       used length    first continuation, 0 = none
//   continuation  byte 0 = 1; data in 1 .. R-7       used length    next continuation, 0 = end
//                 (R-7 bytes)
//
// The record's content is the head's used bytes followed by each
// continuation's used bytes in chain order; bytes between the used data and
// offset R-6 are not significant. With R = 512 a head carries 506 bytes and
// a continuation 505.

uint16_t sectionUsed(const uint8_t* section, int32_t r) { return getU16(section + sectionUsedOffset(r)); }
int32_t sectionNext(const uint8_t* section, int32_t r) { return getI32(section + sectionNextOffset(r)); }

namespace {

int32_t recordLengthOf(const Fileblock& fb) { return fb.subfiles[0].slotLength; }

// The most sections a chain of a record of at most 65520 bytes can have.
int32_t maxSections(int32_t r) { return (static_cast<int32_t>(maxVariableRecord) - (r - 6) + (r - 8)) / (r - 7) + 1; }

bool haveWorkBuffer(Engine& e, const Fileblock& fb) {
    if (e.workBuffer && e.workBufferSize >= recordLengthOf(fb)) return true;
    setError(e, code::noWorkBuffer);
    return false;
}

bool readNext(Engine& e, Fileblock& fb, int32_t recNr, int32_t& next) {
    const int32_t r = recordLengthOf(fb);
    uint8_t b[4];
    if (!readAt(e, fb.dataFile, static_cast<int64_t>(recNr) * r + r - 4, 4, b)) return false;
    next = getI32(b);
    return true;
}

bool deleteChain(Engine& e, FileblockPtr fb, int32_t recNr) {
    int32_t next = 0;
    if (recNr == 0) {
        // Record 0 is refused by deleteRec; its "next" bytes lie in the data
        // header and mean nothing.
        if (!readNext(e, *fb, recNr, next)) return false;
        deleteRec(e, fb, recNr);
        return false;
    }
    // Walk first: a chain that leaves the file or loops frees nothing. The
    // given number itself is only read (a record beyond the file gives
    // 10070, as the freeing loop would); the links read are checked.
    const int32_t limit = maxSections(recordLengthOf(*fb));
    int32_t n = recNr;
    for (int32_t count = 0; n != 0; ++count) {
        if (count == limit) return reportCorruption(e, code::fileDefect, "section chain longer than a record");
        if (count > 0 && (n < 1 || n > fb->subfiles[0].allocatedCount))
            return reportCorruption(e, code::fileDefect, "section chain leaves the file");
        if (!readNext(e, *fb, n, n)) return false;
    }
    // Once a section is freed, a chain that stops short leaves a head
    // naming freed sections, or sections named by nothing: a lost change
    // (Fileblock::lostChange).
    n = recNr;
    bool freedSome = false;
    do {
        if (!readNext(e, *fb, n, next)) {
            if (freedSome) markLostChange(fb);
            return false;
        }
        deleteRec(e, fb, n);
        if (!e.isamOk) {
            if (freedSome) markLostChange(fb);
            return false;
        }
        freedSome = true;
        n = next;
    } while (n != 0);
    return true;
}

// Writes data as a new continuation chain, the last piece first, so that
// each section can name its successor; first gets the chain's first record.
bool writeChain(Engine& e, FileblockPtr fb, const uint8_t* data, uint32_t n, int32_t& first) {
    const int32_t r = recordLengthOf(*fb);
    const uint32_t d = static_cast<uint32_t>(r - 7);
    uint32_t k = (n + d - 1) / d;
    int32_t following = 0;
    uint32_t offset = (k - 1) * d;
    uint8_t* w = e.workBuffer;
    bool last = true;
    while (k > 0) {
        const uint32_t piece = last ? n - offset : d;
        last = false;
        w[0] = 1;
        std::memcpy(w + 1, data + offset, piece);
        putU16(w + r - 6, static_cast<uint16_t>(piece));
        putI32(w + r - 4, following);
        addRec(e, fb, following, std::span<const uint8_t>(w, static_cast<size_t>(r)));
        if (!e.isamOk) return false;
        if (--k > 0) offset -= d;
    }
    first = following;
    return true;
}

}  // namespace

bool prepareVariableRecords(Engine& e, uint16_t size) {
    clearStatus(e);
    releaseVariableRecords(e);
    e.workBuffer = engineNewArray<uint8_t>(e, size);
    if (!e.workBuffer) {
        setError(e, code::noWorkBuffer);
        return false;
    }
    e.workBufferSize = size;
    return true;
}

void releaseVariableRecords(Engine& e) {
    delete[] e.workBuffer;
    e.workBuffer = nullptr;
    e.workBufferSize = 0;
}

void getVariableRecPart(Engine& e, FileblockPtr fb, int32_t recNr, std::span<uint8_t> destination, uint16_t& length) {
    isamEntryCheck(e, fb, 0);
    uint32_t remaining = std::min<size_t>(length, destination.size());
    length = 0;
    if (!e.isamOk || !haveWorkBuffer(e, *fb)) return isamExitStep(e, fb);
    // In network mode the whole chain is read under one read lock, taken
    // here when this workstation holds no lock, so that no writer changes
    // the chain between its sections.
    const bool takeLock = fb->netState && !fb->netState->locked && !fb->netState->readLocked;
    if (takeLock) {
        readLockFileblock(e, fb);
        if (!e.isamOk) return isamExitStep(e, fb);
    }
    const int32_t r = recordLengthOf(*fb);
    const int32_t limit = maxSections(r);
    uint32_t delivered = 0;
    int32_t next = recNr;
    bool first = true;
    for (int32_t count = 0;; ++count) {
        if (count == limit) {
            reportCorruption(e, code::fileDefect, "section chain longer than a record");
            break;
        }
        getRec(e, fb, next, std::span<uint8_t>(e.workBuffer, static_cast<size_t>(r)));
        if (!e.isamOk) break;
        const uint16_t used = getU16(e.workBuffer + r - 6);
        if (used > (first ? r - 6 : r - 7)) {
            reportCorruption(e, code::fileDefect, "section used length beyond its section");
            break;
        }
        const uint32_t n = std::min<uint32_t>(used, remaining);
        std::memcpy(destination.data() + delivered, e.workBuffer + (first ? 0 : 1), n);
        delivered += n;
        next = getI32(e.workBuffer + r - 4);
        if (next == 0 || n == remaining) {
            length = static_cast<uint16_t>(delivered);
            break;
        }
        if (next < 0 || next > fb->subfiles[0].allocatedCount) {
            reportCorruption(e, code::fileDefect, "section chain leaves the file");
            break;
        }
        remaining -= n;
        first = false;
    }
    if (takeLock) {
        const int16_t result = e.isamError;
        unlockFileblock(e, fb);
        if (e.isamOk && result != 0) setError(e, result);
    }
    isamExitStep(e, fb);
}

void getVariableRec(Engine& e, FileblockPtr fb, int32_t recNr, std::span<uint8_t> destination, uint16_t& length) {
    length = static_cast<uint16_t>(maxVariableRecord);
    getVariableRecPart(e, fb, recNr, destination, length);
}

void putVariableRec(Engine& e, FileblockPtr fb, int32_t recNr, std::span<const uint8_t> source) {
    isamEntryCheck(e, fb, 0);
    if (!e.isamOk || !haveWorkBuffer(e, *fb)) return isamExitStep(e, fb);
    if (source.size() > maxVariableRecord) {
        setError(e, code::sectionTooLong);
        return isamExitStep(e, fb);
    }
    const int32_t r = recordLengthOf(*fb);
    const uint32_t length = static_cast<uint32_t>(source.size());
    const uint32_t headCapacity = static_cast<uint32_t>(r - 6);
    int32_t chain = 0;
    uint32_t headBytes = length;
    bool ok = true;
    if (length > headCapacity) {
        ok = writeChain(e, fb, source.data() + headCapacity, length - headCapacity, chain);
        headBytes = headCapacity;
    }
    int32_t oldNext = 0;
    if (ok) ok = readNext(e, *fb, recNr, oldNext);
    if (ok && oldNext != 0) ok = deleteChain(e, fb, oldNext);
    if (ok) {
        uint8_t* w = e.workBuffer;
        if (headBytes) std::memcpy(w, source.data(), headBytes);
        putU16(w + r - 6, static_cast<uint16_t>(headBytes));
        putI32(w + r - 4, chain);
        putRec(e, fb, recNr, std::span<const uint8_t>(w, static_cast<size_t>(r)));
        // The old chain is freed: a head that could not be rewritten still
        // names it (Fileblock::lostChange).
        if (!e.isamOk && oldNext != 0) markLostChange(fb);
    }
    isamExitStep(e, fb);
}

void deleteVariableRec(Engine& e, FileblockPtr fb, int32_t recNr) {
    isamEntryCheck(e, fb, 0);
    if (e.isamOk) deleteChain(e, fb, recNr);
    isamExitStep(e, fb);
}

}  // namespace vellox::isam
