// The engine object: every piece of state of the B-tree ISAM engine.
//
// The engine keeps Fileblocks: a data file of fixed-length records, an index
// file holding one B-tree per key and, in network or save mode, a dialog
// file. One Engine object is one workstation: its status words, its open
// list, its ring of page buffers, its network kind and its variable-record
// work buffer. Two Engine objects over the same file system act as two
// workstations sharing the files.
//
// Every public operation is a free function taking the Engine first (the
// engine's interface is procedural); each sets isamOk and isamError and
// never throws. The public areas have one header each:
//   Status.h       start-up, shut-down, status words, entry check, classes
//   Files.h        the file layer over the DOS-style platform services
//   Fileblocks.h   open, close, create, headers
//   Records.h      fixed-length records and free lists
//   Pages.h        index pages and the page-buffer pool
//   ReadCache.h    the read cache of data and index file blocks below it
//   Keys.h         key order, search and traversal
//   Insert.h       key insertion
//   Delete.h       key deletion
//   Locking.h      network locking and the workstation dialog
//   VarRecords.h   variable-length records over chains of sections
//   ErrorTexts.h   the message text of every code
//   Journal.h      the undo journal of save mode
//   Check.h        the read-only consistency checker and the JSON dump
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace vellox::isam {

// Engine limits.
constexpr int pageSize = 62;          // items per index page (PageSize)
constexpr int minPageItems = 31;      // every page but the root holds at least this many
constexpr int maxKeys = 10;           // keys (indexes) per Fileblock
constexpr int maxKeyLength = 30;      // characters of a key
constexpr int maxDepth = 8;           // B-tree levels: the search path has 8 steps
constexpr int minPageBuffers = 8;
constexpr int maxFileNameLength = 64;   // per file; longer names are cut
constexpr int maxOpenNameLength = 192;  // names given to openFileblock
constexpr uint32_t fileblockSignature = 0x11195851;

struct Fileblock;

// One file of a Fileblock. The name is kept in a fixed array so that a
// descriptor never allocates behind the engine's allocation check.
struct IsamFile {
    platform::FileHandle handle = platform::invalidHandle;
    char name[maxFileNameLength + 1] = {};
    // The read cache (ReadCache.h). cacheOwner: the Fileblock whose data or
    // index file this is; null for every other file, which the cache never
    // holds. cacheId: the id of its blocks there (a new one drops them).
    // The block that holds the file's end when it is shorter than a block,
    // and the read-ahead: where the last read from the file ended, in
    // blocks, and how many blocks it took.
    Fileblock* cacheOwner = nullptr;
    uint64_t cacheId = 0;
    uint32_t tailBlock = UINT32_MAX;
    uint32_t readAheadEnd = 0;
    uint32_t readAheadBlocks = 1;
};

struct PathStep {
    int32_t page = 0;
    uint8_t itemIndex = 0;  // 1..itemCount, or 0 = before item 1 (only while descending)
};

// Entry 0 describes the data file (only the first six fields and the flags
// of the free list are used), entry k key k.
struct SubfileDescriptor {
    int32_t entryCount = 0;
    int32_t firstFree = -1;
    int32_t freeCount = 0;
    int32_t allocatedCount = 0;
    int32_t slotLength = 0;  // recordLength for entry 0, pageLength for a key
    int32_t rootPage = 0;
    bool duplicatesAllowed = false;
    bool headerDirty = false;
    bool headerChanged = false;
    bool lastTakenFromFreeList = false;
    bool sequentialAllowed = true;
    bool positioned = false;
    uint8_t keyLength = 0;
    int32_t slotOffset = 0;
    PathStep path[maxDepth + 1];  // steps 1..depth; [0] unused
    uint8_t depth = 0;
    // The free list was walked once (bounded by freeCount) and found to end
    // in -1 after exactly freeCount slots, all within 1..allocatedCount.
    // Cleared whenever the header is read from the file.
    bool freeListVerified = false;
};

struct NetState;   // network mode (Locking.h)
struct ReadCache;  // ReadCache.h

struct Fileblock {
    uint32_t signature = 0;
    IsamFile dataFile;
    IsamFile indexFile;   // not opened when keyCount is 0
    IsamFile dialogFile;  // handle -1 when not kept open
    int8_t keyCount = 0;
    int32_t indexRecordLength = 0;
    int32_t indexRecordCount = 0;
    SubfileDescriptor* subfiles = nullptr;  // keyCount + 1 entries
    bool modified = false;
    bool readOnly = false;
    bool saveMode = false;
    NetState* netState = nullptr;
    // Save mode: the offset at which the next journal record is appended
    // (the dialog file's length while an operation journals; 1 between
    // operations). Journal.h.
    uint32_t journalEnd = 1;
    // A changing call (addKey, deleteKey, addRec, putRec, deleteRec and the
    // variable-record calls built on them) met a failed file transfer after
    // the Fileblock was marked modified: the change may be half made in the
    // page buffers and the files (a key gone from a leaf, its page neither
    // in the tree nor on the free list). From then on the write-back at
    // unlock and close keeps openForUpdate 1, so that the BBS and the next
    // run refuse the Fileblock until it is rebuilt, rather than finding a
    // header that vouches for files it does not describe; closeFileblock
    // then reports 10010. Never cleared. Not in save mode, whose journal
    // undoes a failed operation.
    bool lostChange = false;
};
using FileblockPtr = Fileblock*;

// The sentinel that openFileblock passes to the entry check and the exit
// step, and closeFileblock to the exit step: no Fileblock checks. It is only
// ever compared, never dereferenced.
inline FileblockPtr sentinelFileblock() {
    return reinterpret_cast<FileblockPtr>(~static_cast<uintptr_t>(0));
}

// One entry of an index page in memory. key[0] is the length byte; only the
// first key[0] characters are significant.
struct PageItem {
    int32_t recordNumber = 0;
    int32_t childPage = 0;  // subtree of the keys after this entry; 0 = none
    uint8_t key[maxKeyLength + 1] = {};
};

// An index page in memory: one fixed form for every key length, items
// indexed 1..itemCount as the algorithms count them (items[0] is unused).
// The disk form and its conversion are described in Pages.cpp.
struct IndexPage {
    uint16_t itemCount = 0;
    int32_t leftmostChild = 0;  // subtree of the keys before item 1; 0 in a leaf
    PageItem items[pageSize + 1];
};

struct PageBufferNode {
    PageBufferNode* prev = nullptr;  // toward less recently used; head's prev = most recently used
    PageBufferNode* next = nullptr;  // toward more recently used
    Fileblock* owner = nullptr;      // null = buffer free
    int32_t pageNumber = 0;
    IndexPage* page = nullptr;
    uint16_t keyNumber = 0;
    bool dirty = false;
    bool journalled = false;
};

// The pages (of the one key an operation changes) whose old image the undo
// journal already holds in the current addKey or deleteKey, and whether the
// key's header image is in it; emptied at the start of each. Save mode only
// (Journal.h). A sound tree of at most 8 levels changes far fewer pages in
// one operation than the list holds.
struct JournalledList {
    static constexpr int capacity = 64;
    int count = 0;
    int32_t pages[capacity] = {};
    bool header = false;
    // The first header image of the operation, appended again after every
    // later one (Journal.h, journalAllocation).
    uint8_t headerRecord[34] = {};
};

struct OpenListNode {
    OpenListNode* next = nullptr;
    Fileblock* fileblock = nullptr;
};

// Counters for the benchmark and for tests: transfers of index pages.
struct EngineStats {
    uint64_t pageReads = 0;
    uint64_t pageWrites = 0;
    // The longest time this workstation held a Fileblock's write lock, on
    // the engine's clock: other workstations wait that long for theirs.
    uint32_t longestWriteLockMs = 0;
};

struct Engine {
    Engine(platform::FileSystem& files, platform::Clock& clock);
    // At the end of the engine's life: when initialised, every open Fileblock
    // is closed (written back as at close, result ignored), then everything
    // the engine holds is freed.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    platform::FileSystem& files;
    platform::Clock& clock;

    // Status words.
    bool isamOk = true;
    int16_t isamError = 0;
    // Set when the platform reports 152 (drive not ready), the role the
    // critical-error handler plays under DOS; checkCriticalError turns it
    // into 10110.
    bool driveNotReadyFlag = false;
    bool undefinedErrorFlag = false;  // the network layer's handler (10140)
    bool engineInitialised = false;
    // File operations of the engine that failed or transferred too little,
    // counted over the engine's life; and the Fileblock of the changing
    // call under way with the count at its entry (Fileblock::lostChange).
    uint64_t transferFailures = 0;
    Fileblock* changingFileblock = nullptr;
    uint64_t transferFailuresAtChange = 0;

    uint8_t netType = 0;
    bool localMode = true;
    uint16_t workstationNumber = 0;
    uint16_t maxWorkstations = 0;

    OpenListNode* openFileblocks = nullptr;  // in order of opening

    PageBufferNode* ringHead = nullptr;  // least recently used buffer
    int pageBufferCount = 0;

    bool useCommitFunction = true;
    bool sequentialAccessDefault = true;

    // Variable-record work buffer (VarRecords.h).
    uint8_t* workBuffer = nullptr;
    uint16_t workBufferSize = 0;

    // The heap the engine measures its page buffers against: initIsam takes
    // as many buffers as fit into heapBytes while keeping the requested
    // amount free (the real process heap of this host cannot be measured
    // that way).
    uint32_t heapBytes = 655360;
    // Test hook: the number of further allocations the engine may make;
    // -1 = unlimited. An allocation past the budget fails as a heap shortage.
    int64_t allocationBudget = -1;

    JournalledList journalled;

    // The read cache below the page buffers (ReadCache.h): allocated at its
    // first use, freed by exitIsam. useReadCache false sends every read to
    // the file system.
    ReadCache* readCache = nullptr;
    bool readCacheUnavailable = false;  // its memory could not be had
    bool useReadCache = true;
    uint64_t nextReadCacheId = 0;

    EngineStats stats;
    // The check that reported the most recent corruption (Status.h), or null.
    const char* lastCorruption = nullptr;
};

// Allocation through the engine's heap check: nullptr on shortage (budget
// spent or the system refusing), never an exception.
template <typename T>
T* engineNew(Engine& e) {
    if (e.allocationBudget == 0) return nullptr;
    if (e.allocationBudget > 0) --e.allocationBudget;
    return new (std::nothrow) T();
}
template <typename T>
T* engineNewArray(Engine& e, size_t count) {
    if (e.allocationBudget == 0) return nullptr;
    if (e.allocationBudget > 0) --e.allocationBudget;
    return new (std::nothrow) T[count]();
}

}  // namespace vellox::isam
