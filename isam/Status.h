// Engine start-up and shut-down, the status words and the frame shared by
// every public operation.
//
// Status convention: every public operation sets isamOk and isamError
// together; after a failure isamOk is false and isamError holds the code.
// Internally one further state exists: isamOk false with isamError 0 means
// "searched key not present, no error"; public operations turn it into a
// code of the 10200 range before they return.
//
// Codes by number: 99xx DOS file errors, 100xx engine and file-structure
// errors, 101xx open conditions, 102xx key-search results, 103xx network,
// 104xx further limits. ErrorTexts.h gives their texts.
#pragma once

#include <cstdint>

#include "isam/Engine.h"

namespace vellox::isam {

namespace code {
constexpr int16_t invalidPathName = 9900;
constexpr int16_t tooManyOpenFiles = 9901;
constexpr int16_t fileNotFound = 9903;
constexpr int16_t invalidHandle = 9904;
constexpr int16_t invalidAccessCode = 9908;
constexpr int16_t insufficientMemory = 10000;
constexpr int16_t saveModeAddRec = 10001;
constexpr int16_t saveModeDeleteRec = 10002;
constexpr int16_t saveModeAddKey = 10003;
constexpr int16_t saveModeDeleteKey = 10004;
constexpr int16_t fileDefect = 10010;
constexpr int16_t badRecordLength = 10020;
constexpr int16_t noMemoryForSubfiles = 10030;
constexpr int16_t badKeyCount = 10050;
constexpr int16_t keyLengthTooLong = 10055;
constexpr int16_t tooManyKeys = 10060;
constexpr int16_t readError = 10070;
constexpr int16_t writeError = 10075;
constexpr int16_t fileblockNotOpen = 10080;
constexpr int16_t noMemoryForFileblock = 10100;
constexpr int16_t driveNotReady = 10110;
constexpr int16_t pageSizeIncompatible = 10120;
constexpr int16_t maxKeyLenTooSmall = 10121;
constexpr int16_t keyTooLong = 10125;
constexpr int16_t putRecordZero = 10130;
constexpr int16_t deleteRecordZero = 10135;
constexpr int16_t undefinedError = 10140;
constexpr int16_t tooFewHandlesForFlush = 10150;
constexpr int16_t notCorrectlyClosed = 10160;
constexpr int16_t invalidKeyNumber = 10164;
constexpr int16_t freeListCorrupt = 10170;
constexpr int16_t repairFailed = 10180;
constexpr int16_t noMatchingKey = 10200;
constexpr int16_t noKeyOrLarger = 10210;
constexpr int16_t keyToDeleteNotFound = 10220;
constexpr int16_t duplicateKey = 10230;
constexpr int16_t noLargerKeyNext = 10240;
constexpr int16_t noLargerKey = 10250;
constexpr int16_t sequentialNotAllowed = 10255;
constexpr int16_t noSmallerKey = 10260;
constexpr int16_t noMatchingKeyAndRef = 10270;
constexpr int16_t networkInitError = 10310;
constexpr int16_t networkExitError = 10315;
constexpr int16_t closeLockNotRemovable = 10322;
constexpr int16_t closeRecordLockNotRemovable = 10323;
constexpr int16_t lockFailed = 10330;
constexpr int16_t readLockFailed = 10332;
constexpr int16_t unlockFailed = 10340;
constexpr int16_t tempUnlockFailed = 10341;
constexpr int16_t openUnlockFailed = 10342;
constexpr int16_t recordUnlockFailed = 10345;
constexpr int16_t lockPreventsOpen = 10355;
constexpr int16_t noMemoryForNetState = 10356;
constexpr int16_t lockPreventsDoing = 10397;
constexpr int16_t mustBeLocked = 10398;
constexpr int16_t lockPreventsOperation = 10399;
constexpr int16_t noWorkBuffer = 10411;
constexpr int16_t sectionTooLong = 10412;
constexpr int16_t noRepairReadOnly = 10430;
constexpr int16_t noDialogReadOnly = 10440;
constexpr int16_t invalidFileblock = 10445;
constexpr int16_t alreadyInitialised = 10450;
constexpr int16_t notInitialised = 10455;
}  // namespace code

// Entry-check flags: bits 0-7 a key number, and:
constexpr uint16_t entryWrites = 0x100;       // needs the write lock in network mode
constexpr uint16_t entryReads = 0x200;        // takes a temporary read lock in network mode
constexpr uint16_t entryKeyChecked = 0x400;   // the key number must be valid

// The page buffers that initIsam takes are measured against
// Engine::heapBytes, each costing pageBufferCost (Pages.h) bytes of it:
//  - bufferRequest below minimumBuffersRequest: as many buffers as fit while
//    keeping bufferRequest bytes free (bufferCount plays no part);
//  - bufferRequest from minimumBuffersRequest on: exactly bufferCount
//    buffers (8 unless given) while keeping (bufferRequest -
//    minimumBuffersRequest) bytes free; when the heap holds fewer, as many
//    as fit.
// Fewer than 8 buffers fail with 10000 in either form, so does a bufferCount
// below 8. 0x400007D0 asks for 8 buffers keeping 2000 bytes free; for 256:
//
//   initIsam(e, netType, minimumBuffersRequest + 2000, 0, 256)
//
// The default heap of 640 KB holds about 250 buffers, so a pool of 256 also
// needs a larger Engine::heapBytes. The pool's size changes when pages are
// read and written back, not the rules by which that happens, and no byte of
// the files that the format gives a meaning (only the unused rest of index
// page slots, Pages.cpp).
constexpr uint32_t minimumBuffersRequest = 0x40000000;

// Starts the engine: network layer for netType (0 none, 2 MS-Net, which
// needs workstationNumber 1..250 set before; 1 NetWare and every other kind
// are refused with 10310, Locking.h), then the page buffers as above. Returns the number of buffers, 0 on failure. A
// second call while initialised fails with 10450.
int32_t initIsam(Engine& e, uint8_t netType, uint32_t bufferRequest, uint16_t reserved = 0,
                 int32_t bufferCount = minPageBuffers);
// Closes every open Fileblock (stopping with the first failure's code, the
// engine then staying initialised), frees the page buffers, stops the network.
void exitIsam(Engine& e);
// 0 success; 1 not found; 2 transient (retry); 3 save-mode I/O; 4 fatal.
int16_t isamErrorClass(const Engine& e);
int16_t errorClassOf(int16_t code);

void clearStatus(Engine& e);
// Sets isamOk false with the code.
void setError(Engine& e, int16_t code);
// After a platform call: a drive-not-ready condition gives 10110, a
// network-layer condition 10140 (true: the caller stops with that code).
bool checkCriticalError(Engine& e);
void isamEntryCheck(Engine& e, FileblockPtr fb, uint16_t flags);
// Fileblock::lostChange: set for a modified Fileblock outside save mode,
// whose journal undoes a failed operation instead. isamExitStep sets it
// after a changing call in which a transfer failed; putVariableRec and
// deleteVariableRec, built of several changing calls, set it where a
// failure between those leaves a chain half changed.
void markLostChange(FileblockPtr fb);
void isamExitStep(Engine& e, FileblockPtr fb);
void closeAllFileblocks(Engine& e);

// True when fb is a node of the open list. Compares pointers only; never
// looks at *fb.
bool inOpenList(const Engine& e, FileblockPtr fb);

// The one place where every detected corruption of a Fileblock's files is
// reported. code is 10010 (a defect that a rebuild corrects), 10070 (a read
// that would pass the end of a file), 10170 (a free list that loops or
// leaves its file) or 10180 (an undo journal that is not sound); where names the check, for a debugger's breakpoint and
// for the record kept in Engine::lastCorruption. Sets the error and returns
// false, so that checks read `if (bad) return reportCorruption(...)`.
bool reportCorruption(Engine& e, int16_t code, const char* where);

}  // namespace vellox::isam
