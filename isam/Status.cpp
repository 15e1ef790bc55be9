/*
 * Starts and stops the engine and keeps the status pair isamOk and isamError through which
 * operations report. An operation on a Fileblock is framed by isamEntryCheck, which clears the
 * status and refuses bad calls, and isamExitStep, which rewrites some codes and gives back a
 * temporary read lock. Between the two, changingFileblock and a snapshot of transferFailures show
 * whether a file transfer failed inside a change. Open Fileblocks are closed by exitIsam, or by
 * the destructor when the engine is still initialised at that point.
 */
#include "isam/Status.h"

#include "isam/Fileblocks.h"
#include "isam/Locking.h"
#include "isam/Pages.h"
#include "isam/ReadCache.h"

namespace vellox::isam {

Engine::Engine(platform::FileSystem& f, platform::Clock& c) : files(f), clock(c) {}

Engine::~Engine() {
    // The end-of-program handler: close what is open, ignoring the result.
    if (engineInitialised) closeAllFileblocks(*this);
    // Whatever could not be closed is still released, without writing.
    while (openFileblocks) discardFileblock(*this, openFileblocks->fileblock);
    freePageBuffers(*this);
    freeReadCache(*this);
    delete[] workBuffer;
    workBuffer = nullptr;
    workBufferSize = 0;
}

void clearStatus(Engine& e) {
    e.isamOk = true;
    e.isamError = 0;
    e.driveNotReadyFlag = false;
    e.undefinedErrorFlag = false;
}

void setError(Engine& e, int16_t c) {
    e.isamOk = false;
    e.isamError = c;
}

bool reportCorruption(Engine& e, int16_t c, const char* where) {
    e.lastCorruption = where;
    setError(e, c);
    return false;
}

// Consumes the flags it reports, so one condition stops one caller. When both are up the drive
// condition wins and the other is dropped with it.
bool checkCriticalError(Engine& e) {
    if (e.driveNotReadyFlag) {
        e.driveNotReadyFlag = false;
        e.undefinedErrorFlag = false;
        setError(e, code::driveNotReady);
        return true;
    }
    if (e.undefinedErrorFlag) {
        e.undefinedErrorFlag = false;
        setError(e, code::undefinedError);
        return true;
    }
    return false;
}

bool inOpenList(const Engine& e, FileblockPtr fb) {
    for (OpenListNode* n = e.openFileblocks; n; n = n->next)
        if (n->fileblock == fb) return true;
    return false;
}

void isamEntryCheck(Engine& e, FileblockPtr fb, uint16_t flags) {
    clearStatus(e);
    if (!e.engineInitialised) return setError(e, code::notInitialised);
    if (fb == sentinelFileblock()) return;
    // A pointer that is not an open Fileblock is never dereferenced.
    if (!inOpenList(e, fb) || fb->signature != fileblockSignature) return setError(e, code::invalidFileblock);
    if ((flags & entryWrites) && fb->netState && !holdsWriteLock(*fb)) return setError(e, code::mustBeLocked);
    if (flags & entryWrites) {
        // isamExitStep compares this count with the current one: 4 here and 5 there means a
        // transfer failed inside this change.
        e.changingFileblock = fb;
        e.transferFailuresAtChange = e.transferFailures;
    }
    if (flags & entryKeyChecked) {
        int key = flags & 0xFF;
        if (key == 0 || key > fb->keyCount) return setError(e, code::invalidKeyNumber);
    }
    if (fb->netState) {
        fb->netState->tempReadLock = false;
        if (flags & entryReads) takeTemporaryReadLock(e, fb);
    }
}

void markLostChange(FileblockPtr fb) {
    if (fb->modified && !fb->saveMode) fb->lostChange = true;
}

void isamExitStep(Engine& e, FileblockPtr fb) {
    if (!e.engineInitialised || fb == sentinelFileblock()) return;
    if (!inOpenList(e, fb)) return;
    if (e.changingFileblock == fb) {
        // A transfer failed inside a change.
        if (e.transferFailures != e.transferFailuresAtChange) markLostChange(fb);
        e.changingFileblock = nullptr;
    }
    // Turning 10140 into 10397 moves the result from error class 4 (fatal) to class 2 (retry). A
    // read-only Fileblock gets this even without network state.
    if (e.isamError == code::undefinedError && fb->readOnly) e.isamError = code::lockPreventsDoing;
    if (!fb->netState) return;
    if (e.isamError == code::undefinedError) e.isamError = code::lockPreventsDoing;
    // The release reports through the same status words, so the operation's own result is set
    // aside and put back. If the release fails, its code stands instead.
    const int16_t result = e.isamError;
    const bool ok = e.isamOk;
    if (!releaseTemporaryReadLock(e, fb)) return;
    e.isamOk = ok;
    e.isamError = result;
}

int16_t errorClassOf(int16_t c) {
    if (c == 0) return 0;
    // Examples: 10230 gives 1, 10355 gives 2, 10003 gives 3, and a code that no test names, such
    // as 10140, gives 4.
    if (c == 9900 || c == 9903 || (c >= 10200 && c <= 10299) || c == 10410) return 1;
    switch (c) {
        case 10110:
        case 10305:
        case 10330:
        case 10332:
        case 10335:
        case 10355:
        case 10397:
        case 10399:
            return 2;
        default:
            break;
    }
    if (c >= 10001 && c <= 10009) return 3;
    return 4;
}

int16_t isamErrorClass(const Engine& e) { return errorClassOf(e.isamError); }

int32_t initIsam(Engine& e, uint8_t netType, uint32_t bufferRequest, uint16_t /*reserved*/, int32_t bufferCount) {
    if (e.engineInitialised) {
        setError(e, code::alreadyInitialised);
        return 0;
    }
    e.openFileblocks = nullptr;
    clearStatus(e);
    // There is no DOS version below 3.30 on this host: the commit function
    // is always there.
    e.useCommitFunction = true;
    if (!startNetwork(e, netType)) {
        setError(e, code::networkInitError);
        return 0;
    }
    e.localMode = (netType == 0);
    e.netType = netType;
    int32_t count = allocatePageBuffers(e, bufferRequest, bufferCount);
    if (count < minPageBuffers) {
        // The network was started first, so it is undone as well. engineInitialised is still false
        // here, which lets a later initIsam try again.
        freePageBuffers(e);
        stopNetwork(e);
        setError(e, code::insufficientMemory);
        return 0;
    }
    e.engineInitialised = true;
    return count;
}

void exitIsam(Engine& e) {
    clearStatus(e);
    if (!e.engineInitialised) return setError(e, code::notInitialised);
    closeAllFileblocks(e);
    // After a failed close the page buffers and the network stay up, because Fileblocks may still
    // be open and need them.
    if (!e.isamOk) return;
    e.engineInitialised = false;
    freePageBuffers(e);
    freeReadCache(e);
    if (!stopNetwork(e)) setError(e, code::networkExitError);
}

void closeAllFileblocks(Engine& e) {
    int16_t first = 0;
    OpenListNode* node = e.openFileblocks;
    while (node) {
        // Read before the close, which can take the node off the list.
        OpenListNode* next = node->next;
        FileblockPtr fb = node->fileblock;
        closeFileblock(e, fb);
        // A failure does not end the loop: the remaining Fileblocks are still closed, and the
        // first code met is the one reported.
        if (first == 0 && e.isamError != 0) first = e.isamError;
        clearStatus(e);
        node = next;
    }
    e.isamError = first;
    e.isamOk = (first == 0);
}

}  // namespace vellox::isam
