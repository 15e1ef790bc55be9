#include "isam/Locking.h"

#include <algorithm>
#include <cstring>

#include "isam/Fileblocks.h"
#include "isam/Files.h"
#include "isam/Journal.h"
#include "isam/Pages.h"
#include "isam/ReadCache.h"
#include "isam/Status.h"
#include "platform/Coding.h"

namespace vellox::isam {

// Dialog file in network mode (little-endian):
//
//   offset  length          content
//   0       1               guard byte; its value is not significant. The region that a
//                           writer and an opening workstation lock.
//   1       2               2000 while the slots are valid (the dialog marker)
//   3       slotAreaLength  slots 0 to maxWorkstations, slot n at 3 + n * slotSize,
//                           slotSize bytes each: the ChangedKeySet of what other
//                           workstations changed since workstation n last looked.
//                           Slot 0 belongs to no workstation and is never interpreted.
//
// A valid dialog is exactly 3 + slotAreaLength bytes long. The marker is
// absent from creation until the first publication, and in save mode for
// the whole of every write lock (the dialog then holds the undo journal);
// a workstation that takes a view then rebuilds the dialog.
//
// Byte-range locks, all exclusive and never waiting:
//
//   region     file    offset                      length          held
//   guard      dialog  0                           1               while opening, and for a write lock
//   slot area  dialog  3                           slotAreaLength  for a write lock
//   own slot   dialog  3 + workstation * slotSize  slotSize        for a (temporary) read lock
//   record     data    record * recordLength       4               for a record lock
//
// A reader's own slot and a writer's slot area exclude each other; two
// readers never collide; two writers collide on the guard byte.

namespace {

// One publication writes at most this many bytes of slots at a time.
constexpr uint32_t publishBlockBytes = 501;

bool inLocalMode(const Engine& e) { return e.localMode; }

ChangedKeySet fullSet(const NetState& n) {
    ChangedKeySet s;
    std::memset(s.bytes, 0xFF, n.slotSize);
    return s;
}

}  // namespace

bool startNetwork(Engine& e, uint8_t netType) {
    switch (netType) {
        case 0:
            e.workstationNumber = 0;
            e.maxWorkstations = 0;
            return true;
        case 2:
            // The workstation number is the node number, stored before the
            // start. No critical-error handler: see Locking.h.
            if (e.workstationNumber < 1 || e.workstationNumber > msNetMaxWorkstations) return false;
            e.maxWorkstations = msNetMaxWorkstations;
            return true;
        default:
            // 1, NetWare: no NetWare shell gives a connection number here.
            return false;
    }
}

bool stopNetwork(Engine&) { return true; }

bool lockRegion(Engine& e, platform::FileHandle handle, uint32_t offset, uint32_t length) {
    if (e.netType == 0) return true;
    return e.files.lockRegion(handle, offset, length);
}

bool unlockRegion(Engine& e, platform::FileHandle handle, uint32_t offset, uint32_t length) {
    if (e.netType == 0) return true;
    return e.files.unlockRegion(handle, offset, length);
}

bool isFileblockOpen(Engine& e, FileblockPtr fb) {
    isamEntryCheck(e, fb, 0);
    bool open = fb != nullptr && inOpenList(e, fb);
    isamExitStep(e, fb);
    return open;
}

namespace {

// Runs the frame around a query that answers from the NetState.
template <typename Answer>
bool netQuery(Engine& e, FileblockPtr fb, Answer answer) {
    isamEntryCheck(e, fb, 0);
    bool result = false;
    if (e.isamOk && fb->netState) result = answer(*fb->netState);
    isamExitStep(e, fb);
    return result;
}

// ---- the dialog's regions

platform::FileHandle dialogOf(const Fileblock& fb) { return fb.dialogFile.handle; }

uint16_t slotSizeOf(int keyCount) { return static_cast<uint16_t>((keyCount + 1) / 8 + 1); }

// The slot area of a dialog, with its attempts.
bool lockSlotAreaOf(Engine& e, platform::FileHandle dialog, uint32_t slotAreaLength) {
    for (int attempt = 1;; ++attempt) {
        if (lockRegion(e, dialog, 3, slotAreaLength)) return true;
        if (attempt == slotAreaAttempts) return false;
        waitMilliseconds(e, slotAreaWait);
    }
}

// The write lock's regions of a dialog: the guard, then the slot area
// (10330 when refused, nothing then held); and their release (10340).
bool lockWriteRegions(Engine& e, platform::FileHandle dialog, uint32_t slotAreaLength) {
    if (!lockGuard(e, dialog)) return setError(e, code::lockFailed), false;
    if (lockSlotAreaOf(e, dialog, slotAreaLength)) return true;
    unlockGuard(e, dialog);
    setError(e, code::lockFailed);
    return false;
}

bool unlockWriteRegions(Engine& e, platform::FileHandle dialog, uint32_t slotAreaLength) {
    const bool area = unlockRegion(e, dialog, 3, slotAreaLength);
    const bool guard = unlockGuard(e, dialog);
    if (area && guard) return true;
    setError(e, code::unlockFailed);
    return false;
}

bool lockSlotArea(Engine& e, FileblockPtr fb) {
    return lockSlotAreaOf(e, dialogOf(*fb), fb->netState->slotAreaLength);
}

bool unlockSlotArea(Engine& e, FileblockPtr fb) {
    return unlockRegion(e, dialogOf(*fb), 3, fb->netState->slotAreaLength);
}

bool lockOwnSlot(Engine& e, FileblockPtr fb) {
    const NetState& n = *fb->netState;
    if (lockRegion(e, dialogOf(*fb), n.ownSlotOffset, n.slotSize)) return true;
    setError(e, code::undefinedError);
    return false;
}

bool unlockOwnSlot(Engine& e, FileblockPtr fb) {
    const NetState& n = *fb->netState;
    return unlockRegion(e, dialogOf(*fb), n.ownSlotOffset, n.slotSize);
}

bool lockBoth(Engine& e, FileblockPtr fb) {
    return lockWriteRegions(e, dialogOf(*fb), fb->netState->slotAreaLength);
}

bool unlockBoth(Engine& e, FileblockPtr fb) {
    return unlockWriteRegions(e, dialogOf(*fb), fb->netState->slotAreaLength);
}

// ---- the slots

// Reads the marker and the own slot; valid when the marker is there.
bool readOwnSlot(Engine& e, FileblockPtr fb, ChangedKeySet& set, bool& valid) {
    valid = false;
    uint8_t head[3];
    if (!readAt(e, fb->dialogFile, 0, 3, head)) return false;
    valid = getU16(head + 1) == dialogMarker;
    const NetState& n = *fb->netState;
    return readAt(e, fb->dialogFile, n.ownSlotOffset, n.slotSize, set.bytes);
}

// Drops what this workstation buffered of every entry in the set.
bool applyChanges(Engine& e, FileblockPtr fb, const ChangedKeySet& set) {
    NetState& n = *fb->netState;
    if (!set.has(fb->keyCount + 1)) return true;
    if (!fb->readOnly) {
        const uint8_t zeros[32] = {};
        if (!writeAt(e, fb->dialogFile, n.ownSlotOffset, n.slotSize, zeros)) {
            n.refreshAll = true;
            return false;
        }
    }
    for (int k = 0; k <= fb->keyCount; ++k) {
        if (!set.has(k)) continue;
        if (k >= 1) invalidateKeyPages(e, fb, static_cast<uint16_t>(k));
        if (!readHeader(e, fb, k)) {
            n.refreshAll = true;
            return false;
        }
        SubfileDescriptor& sd = fb->subfiles[k];
        sd.positioned = false;
        if (k >= 1) fb->indexRecordCount = std::max(fb->indexRecordCount, sd.allocatedCount);
    }
    return true;
}

// Every slot but slot 0 and the own slot gets the set added; the own slot
// becomes zero. A complete set (every entry) is written without reading the
// slots. The first block carries the marker.
bool publishToDialog(Engine& e, IsamFile& dialog, int keyCount, uint16_t slotSize, uint32_t ownSlotOffset,
                     const ChangedKeySet& set) {
    bool complete = true;
    for (int k = 0; k <= keyCount; ++k) complete = complete && set.has(k);
    const uint32_t slots = e.maxWorkstations + 1u;
    const uint32_t perBlock = publishBlockBytes / slotSize;
    const uint32_t own = (ownSlotOffset - 3) / slotSize;
    uint8_t block[2 + publishBlockBytes];
    for (uint32_t first = 0; first < slots; first += perBlock) {
        const uint32_t count = std::min(perBlock, slots - first);
        const uint32_t bytes = count * slotSize;
        const uint32_t offset = 3 + first * slotSize;
        uint8_t* b = block + 2;
        if (!complete && !readAt(e, dialog, offset, bytes, b)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t slot = first + i;
            uint8_t* s = b + i * slotSize;
            if (slot == 0 && !complete) continue;
            for (uint16_t j = 0; j < slotSize; ++j)
                s[j] = slot == own ? 0 : complete ? set.bytes[j] : static_cast<uint8_t>(s[j] | set.bytes[j]);
        }
        bool ok;
        if (first == 0) {
            putU16(block, dialogMarker);
            ok = writeAt(e, dialog, 1, bytes + 2, block);
        } else {
            ok = writeAt(e, dialog, offset, bytes, b);
        }
        if (!ok) return false;
    }
    return true;
}

bool publishToSlots(Engine& e, FileblockPtr fb, const ChangedKeySet& set) {
    const NetState& n = *fb->netState;
    return publishToDialog(e, fb->dialogFile, fb->keyCount, n.slotSize, n.ownSlotOffset, set);
}

// What this workstation changed under the write lock.
ChangedKeySet collectChanges(Fileblock& fb) {
    NetState& n = *fb.netState;
    if (n.publishAll) {
        n.publishAll = false;
        return fullSet(n);
    }
    ChangedKeySet set;
    if (!fb.modified) return set;
    set.add(fb.keyCount + 1);
    for (int k = 0; k <= fb.keyCount; ++k)
        if (fb.subfiles[k].headerDirty || fb.subfiles[k].headerChanged) set.add(k);
    return set;
}

// At the release of the write lock: the changes written back (outside save
// mode, where each operation wrote them already) and announced.
bool publishChanges(Engine& e, FileblockPtr fb) {
    ChangedKeySet set;
    if (fb->saveMode) {
        set = fullSet(*fb->netState);
        fb->subfiles[0].headerDirty = false;
    } else {
        if (!fb->modified) return true;
        set = collectChanges(*fb);
        if (!flushFileblock(e, fb, false)) return false;
        SubfileDescriptor& data = fb->subfiles[0];
        // A Fileblock with a lost change stays marked (Fileblock::lostChange);
        // its changes are still written and announced, and the lock let go.
        const uint8_t openForUpdate = fb->lostChange ? 1 : 0;
        if (data.headerDirty || data.headerChanged) {
            if (!writeHeader(e, fb, 0, openForUpdate)) return false;
            data.headerDirty = false;
        } else {
            if (!writeAt(e, fb->dataFile, 20, 1, &openForUpdate)) return false;
        }
    }
    return publishToSlots(e, fb, set);
}

// Makes this workstation's buffers agree with the files before it reads
// (lockMode false: the own slot becomes the read lock) or changes them
// (lockMode: both write-lock regions are held).
bool acquireView(Engine& e, FileblockPtr fb, bool lockMode) {
    NetState& n = *fb->netState;
    // Nothing read under an earlier lock is served under this one.
    dropCachedBlocks(e, *fb);
    ChangedKeySet set;
    bool valid = false;
    bool read = false;
    if (lockMode) {
        read = readOwnSlot(e, fb, set, valid);
    } else {
        if (!lockOwnSlot(e, fb)) return false;
        read = readOwnSlot(e, fb, set, valid);
        if (!read || !valid) unlockOwnSlot(e, fb);
    }
    if (read && valid) {
        if (n.refreshAll) {
            set = fullSet(n);
            n.refreshAll = false;
        }
        return applyChanges(e, fb, set);
    }
    // No valid dialog: a writer in save mode stopped in the middle, or the
    // dialog was never published. The journal goes back, everything is
    // read again and announced to every slot.
    clearStatus(e);
    if (!lockMode && !lockBoth(e, fb)) return false;
    bool ok = replayJournal(e, fb) && applyChanges(e, fb, fullSet(n));
    if (ok) {
        if (lockMode && fb->saveMode) n.publishAll = true;
        else ok = publishToSlots(e, fb, fullSet(n));
    }
    if (lockMode) return ok;
    const int16_t failure = e.isamError;
    if (!unlockBoth(e, fb) && ok) return false;
    if (!ok) return setError(e, failure), false;
    return lockOwnSlot(e, fb);
}

}  // namespace

bool isNetFileblock(Engine& e, FileblockPtr fb) {
    return netQuery(e, fb, [](const NetState&) { return true; });
}
bool isFileblockLocked(Engine& e, FileblockPtr fb) {
    return netQuery(e, fb, [](const NetState& n) { return n.locked; });
}
bool holdsWriteLock(const Fileblock& fb) { return fb.netState && fb.netState->locked; }
bool isFileblockReadLocked(Engine& e, FileblockPtr fb) {
    return netQuery(e, fb, [](const NetState& n) { return n.readLocked; });
}

bool lockGuard(Engine& e, platform::FileHandle dialog) { return lockRegion(e, dialog, 0, 1); }
bool unlockGuard(Engine& e, platform::FileHandle dialog) { return unlockRegion(e, dialog, 0, 1); }

namespace {

bool takeWriteLock(Engine& e, FileblockPtr fb) {
    NetState& n = *fb->netState;
    if (!n.readLocked) {
        if (!lockBoth(e, fb)) return false;
        if (!acquireView(e, fb, true)) {
            const int16_t failure = e.isamError;
            unlockBoth(e, fb);
            return setError(e, failure), false;
        }
    } else {
        // Upgrade: no other workstation wrote while the read lock was held.
        if (!lockGuard(e, dialogOf(*fb))) return setError(e, code::lockFailed), false;
        if (!unlockOwnSlot(e, fb)) {
            unlockGuard(e, dialogOf(*fb));
            return setError(e, code::unlockFailed), false;
        }
        if (!lockSlotArea(e, fb)) {
            const bool relocked = lockRegion(e, dialogOf(*fb), n.ownSlotOffset, n.slotSize);
            unlockGuard(e, dialogOf(*fb));
            if (!relocked) n.readLocked = false;
            return setError(e, relocked ? code::lockFailed : code::unlockFailed), false;
        }
        n.readLocked = false;
    }
    if (fb->saveMode && !truncateJournal(e, fb)) {
        const int16_t failure = e.isamError;
        unlockBoth(e, fb);
        return setError(e, failure), false;
    }
    n.locked = true;
    n.lockedAt = millisecondsSinceMidnight(e);
    for (int k = 0; k <= fb->keyCount; ++k) fb->subfiles[k].headerChanged = false;
    return true;
}

// The write lock is given up: how long it was held goes into the stats.
void noteWriteLockHeld(Engine& e, const NetState& n) {
    constexpr uint32_t day = 86400000;
    const uint32_t now = millisecondsSinceMidnight(e);
    const uint32_t held = now >= n.lockedAt ? now - n.lockedAt : now + day - n.lockedAt;
    if (held > e.stats.longestWriteLockMs) e.stats.longestWriteLockMs = held;
}

bool takeReadLock(Engine& e, FileblockPtr fb) {
    NetState& n = *fb->netState;
    if (!n.locked) {
        if (!acquireView(e, fb, false)) return false;
        n.readLocked = true;
        return true;
    }
    // Downgrade: the changes are announced, the slot area given back and
    // the own slot taken before the guard goes.
    if (!publishChanges(e, fb)) return false;
    if (!unlockSlotArea(e, fb)) return setError(e, code::unlockFailed), false;
    if (!lockRegion(e, dialogOf(*fb), n.ownSlotOffset, n.slotSize)) {
        lockSlotArea(e, fb);
        return setError(e, code::undefinedError), false;
    }
    n.locked = false;
    noteWriteLockHeld(e, n);
    n.readLocked = true;
    if (!inLocalMode(e)) fb->modified = false;
    if (!unlockGuard(e, dialogOf(*fb))) return setError(e, code::unlockFailed), false;
    return true;
}

bool releaseLock(Engine& e, FileblockPtr fb) {
    NetState& n = *fb->netState;
    if (n.locked) {
        if (!fb->readOnly && !publishChanges(e, fb)) return false;
        if (!unlockBoth(e, fb)) return false;
        n.locked = false;
        noteWriteLockHeld(e, n);
        if (!inLocalMode(e)) fb->modified = false;
        return true;
    }
    if (n.readLocked) {
        if (!unlockOwnSlot(e, fb)) return setError(e, code::unlockFailed), false;
        n.readLocked = false;
    }
    return true;
}

// Runs a lock operation in the frame; nothing without a NetState or with
// noLocking.
template <typename Operation>
void lockOperation(Engine& e, FileblockPtr fb, Operation operation) {
    isamEntryCheck(e, fb, 0);
    if (e.isamOk && fb->netState && !fb->netState->noLocking) operation(*fb->netState);
    isamExitStep(e, fb);
}

}  // namespace

void lockFileblock(Engine& e, FileblockPtr fb) {
    lockOperation(e, fb, [&](NetState& n) {
        if (!n.locked) takeWriteLock(e, fb);
    });
}

void readLockFileblock(Engine& e, FileblockPtr fb) {
    lockOperation(e, fb, [&](NetState& n) {
        if (!n.readLocked && !takeReadLock(e, fb) && e.isamError == code::undefinedError)
            e.isamError = code::readLockFailed;
    });
}

void unlockFileblock(Engine& e, FileblockPtr fb) {
    lockOperation(e, fb, [&](NetState&) { releaseLock(e, fb); });
}

bool takeTemporaryReadLock(Engine& e, FileblockPtr fb) {
    NetState& n = *fb->netState;
    n.tempReadLock = false;
    if (n.locked || n.readLocked || n.noLocking) return true;
    if (!acquireView(e, fb, false)) {
        if (e.isamError == code::undefinedError) e.isamError = code::lockPreventsOperation;
        return false;
    }
    n.tempReadLock = true;
    return true;
}

bool releaseTemporaryReadLock(Engine& e, FileblockPtr fb) {
    NetState& n = *fb->netState;
    if (!n.tempReadLock) return true;
    if (!unlockOwnSlot(e, fb)) return setError(e, code::tempUnlockFailed), false;
    n.tempReadLock = false;
    return true;
}

NetState* newNetState(Engine& e, const Fileblock& fb, bool noLocking) {
    if (e.workstationNumber < 1 || e.workstationNumber > e.maxWorkstations) {
        setError(e, code::networkInitError);
        return nullptr;
    }
    NetState* n = engineNew<NetState>(e);
    if (!n) {
        setError(e, code::noMemoryForNetState);
        return nullptr;
    }
    n->noLocking = noLocking;
    n->slotSize = slotSizeOf(fb.keyCount);
    n->slotAreaLength = static_cast<uint32_t>(n->slotSize) * (e.maxWorkstations + 1u);
    n->ownSlotOffset = 3 + static_cast<uint32_t>(e.workstationNumber) * n->slotSize;
    return n;
}

void freeNetState(Fileblock& fb) {
    if (!fb.netState) return;
    RecordLockNode* node = fb.netState->firstRecordLock.next;
    while (node) {
        RecordLockNode* next = node->next;
        delete node;
        node = next;
    }
    delete fb.netState;
    fb.netState = nullptr;
}

bool slotAreaFree(Engine& e, FileblockPtr fb) { return lockSlotArea(e, fb) && unlockSlotArea(e, fb); }

bool publishEverything(Engine& e, FileblockPtr fb) { return publishToSlots(e, fb, fullSet(*fb->netState)); }

namespace {

uint32_t slotAreaLengthOf(const Engine& e, int keyCount) {
    return static_cast<uint32_t>(slotSizeOf(keyCount)) * (e.maxWorkstations + 1u);
}

}  // namespace

bool lockUnopenedFileblock(Engine& e, IsamFile& dialog, int keyCount) {
    return lockWriteRegions(e, dialog.handle, slotAreaLengthOf(e, keyCount));
}

bool unlockUnopenedFileblock(Engine& e, IsamFile& dialog, int keyCount) {
    return unlockWriteRegions(e, dialog.handle, slotAreaLengthOf(e, keyCount));
}

bool publishRebuiltFileblock(Engine& e, IsamFile& dialog, int keyCount) {
    const uint16_t slotSize = slotSizeOf(keyCount);
    ChangedKeySet every;
    std::memset(every.bytes, 0xFF, slotSize);
    const uint32_t own = 3 + static_cast<uint32_t>(e.workstationNumber) * slotSize;
    if (!publishToDialog(e, dialog, keyCount, slotSize, own, every)) return false;
    return writeAt(e, dialog, dialogSize(keyCount, e.maxWorkstations), 0, nullptr);
}

namespace {

// Releases entry i of the first node: its region unlocked, the last entry
// of the last node moved into its place, an emptied node after the first
// freed.
bool releaseRecordLock(Engine& e, FileblockPtr fb, int i) {
    NetState& n = *fb->netState;
    const int32_t record = n.firstRecordLock.records[i];
    const int64_t offset = static_cast<int64_t>(record) * fb->subfiles[0].slotLength;
    if (!unlockRegion(e, fb->dataFile.handle, static_cast<uint32_t>(offset), 4))
        return setError(e, code::recordUnlockFailed), false;
    RecordLockNode* last = &n.firstRecordLock;
    RecordLockNode* beforeLast = nullptr;
    while (last->next) {
        beforeLast = last;
        last = last->next;
    }
    n.firstRecordLock.records[i] = last->records[last->count - 1];
    --last->count;
    if (last->count == 0 && beforeLast) {
        beforeLast->next = nullptr;
        delete last;
    }
    return true;
}

}  // namespace

bool releaseLocksAtClose(Engine& e, FileblockPtr fb) {
    NetState& n = *fb->netState;
    while (n.firstRecordLock.count > 0) {
        // A refused release (10345) leaves the close with its own code.
        if (!releaseRecordLock(e, fb, 0)) return setError(e, code::closeRecordLockNotRemovable), false;
    }
    if ((n.locked || n.readLocked) && !n.noLocking && !releaseLock(e, fb)) {
        setError(e, code::closeLockNotRemovable);
        return false;
    }
    return true;
}

}  // namespace vellox::isam
