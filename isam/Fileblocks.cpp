#include "isam/Fileblocks.h"

#include <cstring>
#include <string>

#include "isam/Files.h"
#include "isam/Journal.h"
#include "isam/Locking.h"
#include "isam/Pages.h"
#include "isam/ReadCache.h"
#include "isam/Status.h"
#include "platform/Coding.h"

namespace vellox::isam {

// DataFileHeader: the first 21 bytes of record 0 of the data file (the rest
// of record 0 is not used). Little-endian.
//
//   offset  width  field           meaning
//   0       4      firstFree       first record of the free-record list; -1 = empty
//   4       4      freeCount       records in the free-record list
//   8       4      allocatedCount  records ever appended (highest record number in use or free)
//   12      4      recordLength    bytes per record
//   16      4      keyCount        number of keys; only the low byte is read, as a
//                                  signed 8-bit value; written as that value
//                                  extended to 32 bits
//   20      1      openForUpdate   1 while a program has changed the Fileblock and
//                                  not yet closed it; 0 otherwise

DataHeader decodeDataHeader(const uint8_t* b) {
    return {getI32(b), getI32(b + 4), getI32(b + 8), getI32(b + 12), static_cast<int8_t>(b[16]), b[20]};
}

void encodeDataHeader(const DataHeader& h, uint8_t* b) {
    putI32(b, h.firstFree);
    putI32(b + 4, h.freeCount);
    putI32(b + 8, h.allocatedCount);
    putI32(b + 12, h.recordLength);
    putI32(b + 16, h.keyCount);
    b[20] = h.openForUpdate;
}

// IndexFile: index records of indexRecordLength bytes (the sum of all keys'
// pageLength, in key order). Inside each index record key k owns the slot at
// slotOffset(k) = sum of pageLength of keys 1..k-1, pageLength(k) bytes long.
// Index record 0 holds each key's IndexHeader in its slot (the rest of the
// slot unused); index record n >= 1 holds page n of key k in k's slot, at
// file offset slotOffset(k) + n * indexRecordLength. The key length is not
// stored: keyLength = (pageLength - 6) / 62 - 9.
//
// IndexHeader (26 bytes at slotOffset(k) of index record 0):
//
//   offset  width  field              meaning
//   0       4      firstFree          first page of the free-page list; -1 = empty
//   4       4      freeCount          pages in the free-page list
//   8       4      allocatedCount     pages ever allocated for this key
//   12      4      pageLength         6 + 62 * (keyLength + 9)
//   16      4      rootPage           root of the B-tree; 0 = empty index
//   20      1      duplicatesAllowed  1 when entries may share a key (then told apart by
//                                     record number)
//   21      1      reserved           not read; written as 0
//   22      4      entryCount         entries in the index

IndexHeader decodeIndexHeader(const uint8_t* b) {
    return {getI32(b), getI32(b + 4), getI32(b + 8), getI32(b + 12), getI32(b + 16), b[20] != 0, getI32(b + 22)};
}

void encodeIndexHeader(const IndexHeader& h, uint8_t* b) {
    putI32(b, h.firstFree);
    putI32(b + 4, h.freeCount);
    putI32(b + 8, h.allocatedCount);
    putI32(b + 12, h.pageLength);
    putI32(b + 16, h.rootPage);
    b[20] = h.duplicatesAllowed ? 1 : 0;
    b[21] = 0;
    putI32(b + 22, h.entryCount);
}

// Dialog file (first part + "DIA"): in network mode the workstation dialog
// (a guard byte, the marker 2000 at offset 1, then the workstations' slots),
// exactly dialogSize() bytes long; in save mode the undo journal: one byte,
// then journal records, 1 byte when it holds none. Anything that is neither
// 1 byte long nor a valid dialog holds a journal that must be replayed.

uint32_t dialogSize(int keyCount, int maxWorkstations) {
    return static_cast<uint32_t>(((keyCount + 1) / 8 + 1) * (maxWorkstations + 1) + 3);
}

bool readHeader(Engine& e, FileblockPtr fb, int k, uint8_t* openForUpdate) {
    SubfileDescriptor& sd = fb->subfiles[k];
    uint8_t b[indexHeaderBytes];
    if (k == 0) {
        if (!readAt(e, fb->dataFile, 0, dataHeaderBytes, b)) return false;
        const DataHeader h = decodeDataHeader(b);
        sd.firstFree = h.firstFree;
        sd.freeCount = h.freeCount;
        sd.allocatedCount = h.allocatedCount;
        sd.slotLength = h.recordLength;
        fb->keyCount = h.keyCount;
        if (openForUpdate) *openForUpdate = h.openForUpdate;
    } else {
        if (!readAt(e, fb->indexFile, sd.slotOffset, indexHeaderBytes, b)) return false;
        const IndexHeader h = decodeIndexHeader(b);
        sd.firstFree = h.firstFree;
        sd.freeCount = h.freeCount;
        sd.allocatedCount = h.allocatedCount;
        sd.slotLength = h.pageLength;
        sd.rootPage = h.rootPage;
        sd.duplicatesAllowed = h.duplicatesAllowed;
        sd.entryCount = h.entryCount;
    }
    sd.freeListVerified = false;
    return true;
}

bool readAllocatedCount(Engine& e, FileblockPtr fb, int k, int32_t& count) {
    uint8_t b[4];
    const bool read = k == 0 ? readAt(e, fb->dataFile, 8, 4, b)
                             : readAt(e, fb->indexFile, fb->subfiles[k].slotOffset + 8, 4, b);
    if (read) count = getI32(b);
    return read;
}

bool writeHeader(Engine& e, FileblockPtr fb, int k, uint8_t openForUpdate) {
    const SubfileDescriptor& sd = fb->subfiles[k];
    uint8_t b[indexHeaderBytes] = {};
    if (k == 0) {
        encodeDataHeader({sd.firstFree, sd.freeCount, sd.allocatedCount, sd.slotLength, fb->keyCount, openForUpdate}, b);
        return writeAt(e, fb->dataFile, 0, dataHeaderBytes, b);
    }
    encodeIndexHeader({sd.firstFree, sd.freeCount, sd.allocatedCount, sd.slotLength, sd.rootPage, sd.duplicatesAllowed,
                       sd.entryCount},
                      b);
    return writeAt(e, fb->indexFile, sd.slotOffset, indexHeaderBytes, b);
}

bool markModified(Engine& e, FileblockPtr fb) {
    if (fb->modified) return true;
    if (!fb->saveMode) {
        const uint8_t one = 1;
        if (!writeAt(e, fb->dataFile, openForUpdateOffset, 1, &one)) return false;
    }
    // Set only once the byte is on file, so that a failed write is tried
    // again by the next change.
    fb->modified = true;
    return true;
}

namespace {

bool inNetwork(const Engine& e, const Fileblock& fb) { return fb.netState && !e.localMode; }

void unlinkFromOpenList(Engine& e, FileblockPtr fb) {
    for (OpenListNode** p = &e.openFileblocks; *p; p = &(*p)->next) {
        if ((*p)->fileblock == fb) {
            OpenListNode* dead = *p;
            *p = dead->next;
            delete dead;
            return;
        }
    }
}

void freeDescriptor(Engine& e, FileblockPtr fb) {
    freeNetState(*fb);
    unlinkFromOpenList(e, fb);
    fb->signature = 0;
    delete[] fb->subfiles;
    delete fb;
}

// Closes a file if it is open, keeping the first failure; true when closed.
bool closeIfOpen(Engine& e, IsamFile& f) {
    if (f.handle == platform::invalidHandle) return true;
    return closeFile(e, f);
}

}  // namespace

bool flushDataHeader(Engine& e, FileblockPtr fb) {
    SubfileDescriptor& sd = fb->subfiles[0];
    if (sd.headerDirty || !fb->saveMode) {
        sd.headerDirty = false;
        sd.headerChanged = true;
        if (!writeHeader(e, fb, 0, 0)) return false;
    }
    bool flushed = false;
    return flushFile(e, fb->dataFile, inNetwork(e, *fb), flushed);
}

bool flushIndexFile(Engine& e, FileblockPtr fb) {
    bool flushed = false;
    return flushFile(e, fb->indexFile, inNetwork(e, *fb), flushed);
}

bool flushDialogFile(Engine& e, FileblockPtr fb, bool reposition) {
    bool flushed = false;
    if (!flushFile(e, fb->dialogFile, inNetwork(e, *fb), flushed)) return false;
    if (reposition && !flushed) {
        uint32_t size = 0;
        return fileSizeOf(e, fb->dialogFile, size);
    }
    return true;
}

void discardFileblock(Engine& e, FileblockPtr fb) {
    invalidatePages(e, fb);
    if (fb->indexFile.handle != platform::invalidHandle) e.files.close(fb->indexFile.handle);
    if (fb->dataFile.handle != platform::invalidHandle) e.files.close(fb->dataFile.handle);
    if (fb->dialogFile.handle != platform::invalidHandle) e.files.close(fb->dialogFile.handle);
    freeDescriptor(e, fb);
}

namespace {

// Opens data and index files and reads the headers into a new descriptor,
// which is appended to the open list. On failure everything it did is
// undone and fb stays null.
bool openCore(Engine& e, FileblockPtr& result, const std::string& first, const std::string& second, bool shared,
              bool readOnly) {
    FileblockPtr fb = engineNew<Fileblock>(e);
    if (!fb) {
        setError(e, code::noMemoryForFileblock);
        return false;
    }
    SubfileDescriptor temp;
    auto fail = [&](int16_t c) {
        if (c) setError(e, c);
        const int16_t keep = e.isamError;
        if (fb->indexFile.handle != platform::invalidHandle) e.files.close(fb->indexFile.handle);
        if (fb->dataFile.handle != platform::invalidHandle) e.files.close(fb->dataFile.handle);
        delete[] fb->subfiles;
        delete fb;
        setError(e, keep);
        return false;
    };
    auto corrupt = [&](const char* where) {
        reportCorruption(e, code::fileDefect, where);
        return fail(0);
    };

    initFileName(fb->dataFile, buildFileName(first, "DAT"));
    initFileName(fb->indexFile, buildFileName(second, "IX"));
    if (!openFile(e, fb->dataFile, shared, readOnly)) return fail(0);
    attachToReadCache(e, fb->dataFile, fb);

    // The data header goes into a temporary entry 0 until the table exists.
    SubfileDescriptor* saved = fb->subfiles;
    fb->subfiles = &temp;
    uint8_t openForUpdate = 0;
    const bool headerRead = readHeader(e, fb, 0, &openForUpdate);
    fb->subfiles = saved;
    if (!headerRead) return fail(0);
    if (fb->keyCount > maxKeys) return fail(code::tooManyKeys);
    if (fb->keyCount < 0) return corrupt("data header keyCount negative");
    // No Fileblock can be made with a shorter record (10020), and free-list
    // links and section trailers need the room.
    if (temp.slotLength < 22) return corrupt("data header recordLength below 22");
    if (temp.allocatedCount < 0) return corrupt("data header allocatedCount negative");

    fb->subfiles = engineNewArray<SubfileDescriptor>(e, static_cast<size_t>(fb->keyCount) + 1);
    if (!fb->subfiles) return fail(code::noMemoryForSubfiles);
    fb->subfiles[0] = temp;

    if (fb->keyCount > 0 && !openFile(e, fb->indexFile, shared, readOnly)) {
        if (e.isamError != code::tooManyOpenFiles && e.isamError != code::driveNotReady)
            e.isamError = code::fileDefect;
        return fail(0);
    }
    if (fb->keyCount > 0) attachToReadCache(e, fb->indexFile, fb);
    fb->indexRecordLength = 0;
    fb->indexRecordCount = 0;
    for (int k = 1; k <= fb->keyCount; ++k) {
        SubfileDescriptor& sd = fb->subfiles[k];
        sd.slotOffset = fb->indexRecordLength;
        if (!readHeader(e, fb, k)) return fail(0);
        if (sd.slotLength < 6 || (sd.slotLength - 6) % 62 != 0) return fail(code::maxKeyLenTooSmall);
        const int32_t keyLength = (sd.slotLength - 6) / 62 - 9;
        if (keyLength < 1 || keyLength > maxKeyLength) return fail(code::pageSizeIncompatible);
        sd.keyLength = static_cast<uint8_t>(keyLength);
        if (sd.allocatedCount < 0) return corrupt("index header allocatedCount negative");
        fb->indexRecordLength += sd.slotLength;
        if (sd.allocatedCount > fb->indexRecordCount) fb->indexRecordCount = sd.allocatedCount;
        sd.depth = 0;
        sd.headerDirty = false;
        sd.lastTakenFromFreeList = false;
        sd.sequentialAllowed = e.sequentialAccessDefault;
        sd.positioned = false;
    }
    if (openForUpdate != 0) return corrupt("data header openForUpdate set");

    fb->modified = false;
    OpenListNode* node = engineNew<OpenListNode>(e);
    if (!node) return fail(code::noMemoryForFileblock);
    node->fileblock = fb;
    OpenListNode** tail = &e.openFileblocks;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    result = fb;
    return true;
}

enum class DialogState { empty, valid, journal };

}  // namespace

void openFileblock(Engine& e, FileblockPtr& fb, std::string_view name, bool readOnly, bool noLocking, bool saveMode,
                   bool net) {
    isamEntryCheck(e, sentinelFileblock(), 0);
    if (!e.isamOk) return isamExitStep(e, sentinelFileblock());
    fb = nullptr;
    if (noLocking) readOnly = true;
    if (readOnly) saveMode = false;
    // Without a network layer a net open is a local one (no NetState).
    if (e.netType == 0) net = false;
    const bool shared = net && e.netType != 0;
    const bool lockWhileOpening = shared && !noLocking;
    const bool createDialog = net ? !noLocking : saveMode;

    std::string first, second;
    splitNames(name.substr(0, std::min<size_t>(name.size(), maxOpenNameLength)), first, second);

    IsamFile dialog;
    initFileName(dialog, buildFileName(first, "DIA"));
    bool dialogExisted = true;
    // This call put the dialog file in place (its rename did).
    bool dialogCreated = false;
    bool guardHeld = false;
    FileblockPtr opened = nullptr;

    // Undoes, from the deepest step reached, what the open did: the
    // descriptor (NetState, data and index files), the guard byte, the
    // dialog file, a dialog file that this call created. A shared dialog
    // file stays: from its rename on, another workstation may have opened
    // it and hold its locks there, and a new file under the name would
    // give the two of them separate locks on one base. An empty dialog
    // left behind is set up by the next open.
    auto fail = [&] {
        int16_t keep = e.isamError;
        if (opened) {
            if (opened->dialogFile.handle != platform::invalidHandle) dialog.handle = opened->dialogFile.handle;
            opened->dialogFile.handle = platform::invalidHandle;
            freeNetState(*opened);
            discardFileblock(e, opened);
        }
        if (guardHeld) unlockGuard(e, dialog.handle);
        if (dialog.handle != platform::invalidHandle) e.files.close(dialog.handle);
        if (dialogCreated && !shared) e.files.remove(dialog.name);
        if (shared && keep == code::undefinedError) keep = code::lockPreventsOpen;
        setError(e, keep);
        return isamExitStep(e, sentinelFileblock());
    };

    if (!openFile(e, dialog, shared, readOnly)) {
        if (e.isamError != code::fileNotFound) return isamExitStep(e, sentinelFileblock());
        clearStatus(e);
        dialogExisted = false;
        if (createDialog) {
            if (readOnly) {
                setError(e, code::noDialogReadOnly);
                return isamExitStep(e, sentinelFileblock());
            }
            // A new dialog file holds the one byte at offset 0. It is made
            // under a name of its own (first part + "DI$") and renamed into
            // place, so that a crash between the create and the write never
            // leaves an empty dialog file: every later open would take that
            // for a journal, and a read-only one refuse it (10440). A crash
            // leaves at most the stray temporary, which the next creation
            // overwrites. It takes the owner and mode of the data file, so
            // that every node that may open the base may open its dialog.
            const uint8_t zero = 0;
            IsamFile fresh;
            initFileName(fresh, buildFileName(first, "DI$"));
            //
            // Two workstations that open the base for the first time at
            // once both find no dialog file and both make one; the rename
            // of one of them finds the other's in place (or its temporary
            // gone, renamed by the other). That one then opens the dialog
            // file that is there, as if it had found it at first: it must
            // never remove or replace a dialog file that another may
            // already hold.
            if (!createFileBeside(e, fresh, buildFileName(first, "DAT"))) return fail();
            const bool made = writeRaw(e, fresh, &zero, 1) && closeFile(e, fresh);
            const bool renamed = made && renameFile(e, fresh, dialog.name);
            if (!renamed) {
                const int16_t failure = e.isamError;
                if (fresh.handle != platform::invalidHandle) e.files.close(fresh.handle);
                e.files.remove(fresh.name);
                clearStatus(e);
                if (!made || !openFile(e, dialog, shared, readOnly)) return setError(e, failure), fail();
                dialogExisted = true;
            } else {
                dialogCreated = true;
                if (!openFile(e, dialog, shared, readOnly)) return fail();
            }
        }
    }
    if (lockWhileOpening) {
        if (!lockGuard(e, dialog.handle)) return setError(e, code::lockPreventsOpen), fail();
        guardHeld = true;
    }

    if (!openCore(e, opened, first, second, shared, readOnly)) {
        opened = nullptr;
        return fail();
    }

    DialogState state = createDialog ? DialogState::empty : DialogState::valid;
    if (dialogExisted) {
        uint32_t size = 0;
        if (!fileSizeOf(e, dialog, size)) return fail();
        state = DialogState::journal;
        if (size == 1) {
            state = DialogState::empty;
        } else if (size == dialogSize(opened->keyCount, e.maxWorkstations)) {
            uint8_t head[3];
            if (!readAt(e, dialog, 0, 3, head)) return fail();
            if (getU16(head + 1) == dialogMarker) state = DialogState::valid;
        }
        if (readOnly && state != DialogState::valid) return setError(e, code::noDialogReadOnly), fail();
    }
    opened->readOnly = readOnly;
    opened->saveMode = saveMode;
    opened->dialogFile = dialog;
    opened->journalEnd = 1;
    if (net && !(opened->netState = newNetState(e, *opened, noLocking))) return fail();

    // A journal left by a program that stopped in the middle of an
    // operation: the old images go back before the files are used. Under
    // the network the slot area must be free: no other workstation may
    // hold a view of the half-changed files.
    if (state == DialogState::journal) {
        if (lockWhileOpening && !slotAreaFree(e, opened)) return setError(e, code::undefinedError), fail();
        if (!replayJournal(e, opened)) return fail();
        state = DialogState::empty;
    }
    if (net && state == DialogState::empty && !publishEverything(e, opened)) return fail();
    if (saveMode && flushesLocally(e, *opened) && !flushDialogFile(e, opened, false)) return fail();
    if (guardHeld) {
        if (!unlockGuard(e, opened->dialogFile.handle)) return setError(e, code::openUnlockFailed), fail();
        guardHeld = false;
    }

    if (!createDialog && dialogExisted) {
        // The Fileblock keeps no dialog file; a left-over one goes.
        closeFile(e, opened->dialogFile);
        clearStatus(e);
        opened->dialogFile.handle = platform::invalidHandle;
        if (!readOnly) {
            deleteFile(e, dialog);
            clearStatus(e);
        }
    }
    opened->signature = fileblockSignature;
    fb = opened;
    isamExitStep(e, sentinelFileblock());
}

namespace {

// closeFileblock writes the Fileblock back itself.
bool writtenBackAtClose(const Engine& e, const Fileblock& fb) {
    return (!fb.netState || e.localMode) && !fb.saveMode && !fb.readOnly;
}

}  // namespace

void releaseFileblockPages(Engine& e, FileblockPtr fb) {
    isamEntryCheck(e, fb, 0);
    if (e.isamOk) {
        if (writtenBackAtClose(e, *fb) && fb->keyCount > 0) flushFileblock(e, fb, true);
        else invalidatePages(e, fb);
    }
    isamExitStep(e, fb);
}

void closeFileblock(Engine& e, FileblockPtr& fb) {
    isamEntryCheck(e, fb, 0);
    if (e.isamOk && !inOpenList(e, fb)) setError(e, code::fileblockNotOpen);
    if (!e.isamOk) return isamExitStep(e, sentinelFileblock());
    // Under the network the locks go first; the unlock writes the changes
    // back and announces them.
    if (fb->netState && !releaseLocksAtClose(e, fb)) return isamExitStep(e, sentinelFileblock());
    if (writtenBackAtClose(e, *fb)) {
        if (fb->keyCount > 0 && !flushFileblock(e, fb, true)) return isamExitStep(e, sentinelFileblock());
        // A Fileblock with a lost change stays marked (Fileblock::lostChange).
        if (!writeHeader(e, fb, 0, fb->lostChange ? 1 : 0)) return isamExitStep(e, sentinelFileblock());
    }
    const bool closeDialog = fb->netState ? !fb->netState->noLocking : fb->saveMode;
    const bool lostChange = fb->lostChange;
    freeNetState(*fb);
    bool closedAll = true;
    if (closeDialog) closedAll = closeIfOpen(e, fb->dialogFile) && closedAll;
    invalidatePages(e, fb);
    if (fb->keyCount > 0) closedAll = closeIfOpen(e, fb->indexFile) && closedAll;
    closedAll = closeIfOpen(e, fb->dataFile) && closedAll;
    // Files that refused to close are given up all the same.
    fb->indexFile.handle = fb->dataFile.handle = fb->dialogFile.handle = platform::invalidHandle;
    freeDescriptor(e, fb);
    fb = nullptr;
    if (closedAll) clearStatus(e);
    else setError(e, code::notCorrectlyClosed);
    // The Fileblock is closed, but left marked for a rebuild: the caller
    // learns it as 10010, the code every later open gives.
    if (lostChange) setError(e, code::fileDefect);
    isamExitStep(e, sentinelFileblock());
}

void createFileblock(Engine& e, std::string_view name, int32_t recordLength, std::span<const KeyDefinition> keys) {
    isamEntryCheck(e, sentinelFileblock(), 0);
    if (!e.isamOk) return isamExitStep(e, sentinelFileblock());
    auto done = [&] { isamExitStep(e, sentinelFileblock()); };
    if (recordLength < 22) return setError(e, code::badRecordLength), done();
    if (keys.size() > static_cast<size_t>(maxKeys)) return setError(e, code::badKeyCount), done();
    for (const KeyDefinition& k : keys)
        if (k.keyLength < 1 || k.keyLength > maxKeyLength) return setError(e, code::keyLengthTooLong), done();

    std::string first, second;
    splitNames(name.substr(0, std::min<size_t>(name.size(), maxOpenNameLength)), first, second);

    // Record 0: the data header in its first 21 bytes, zeros after it.
    uint8_t* record0 = engineNewArray<uint8_t>(e, static_cast<size_t>(recordLength));
    if (!record0) return setError(e, code::insufficientMemory), done();
    encodeDataHeader({-1, 0, 0, recordLength, static_cast<int8_t>(keys.size()), 0}, record0);
    IsamFile data;
    initFileName(data, buildFileName(first, "DAT"));
    bool ok = createFile(e, data);
    if (ok) {
        ok = writeAt(e, data, 0, static_cast<uint32_t>(recordLength), record0);
        const int16_t keep = e.isamError;
        if (!closeFile(e, data) && ok) ok = false;
        else if (!ok) setError(e, keep);
    }
    delete[] record0;
    if (!ok) return done();

    if (!keys.empty()) {
        uint32_t recordBytes = 0;
        for (const KeyDefinition& k : keys) recordBytes += 6 + pageSize * (k.keyLength + 9);
        uint8_t* record = engineNewArray<uint8_t>(e, recordBytes);
        if (!record) return setError(e, code::insufficientMemory), done();
        uint32_t offset = 0;
        for (const KeyDefinition& k : keys) {
            uint8_t* h = record + offset;
            const int32_t pageLength = 6 + pageSize * (k.keyLength + 9);
            encodeIndexHeader({-1, 0, 0, pageLength, 0, k.duplicatesAllowed, 0}, h);
            offset += static_cast<uint32_t>(pageLength);
        }
        IsamFile index;
        initFileName(index, buildFileName(second, "IX"));
        ok = createFile(e, index);
        if (ok) {
            ok = writeAt(e, index, 0, recordBytes, record);
            const int16_t keep = e.isamError;
            if (!closeFile(e, index) && ok) ok = false;
            else if (!ok) setError(e, keep);
        }
        delete[] record;
        if (!ok) return done();
    }

    IsamFile dialog;
    initFileName(dialog, buildFileName(first, "DIA"));
    if (!deleteFile(e, dialog) && e.isamError == code::fileNotFound) clearStatus(e);
    done();
}

}  // namespace vellox::isam
