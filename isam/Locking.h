// Network locking and the workstation dialog.
//
// Several workstations (BBS nodes and maintenance programs) open the same
// Fileblocks over a shared file system. Each keeps index pages and headers
// in its own buffers, so a change made by one must make the others drop
// what they buffered. The discipline, which the BBS's own programs follow on
// the same files:
//  - a network layer of three kinds (0 none, 1 NetWare, 2 MS-Net) with
//    exclusive, non-waiting byte-range lock and unlock;
//  - Fileblock write locks and read locks, made of byte-range locks on the
//    dialog file;
//  - the workstation dialog: in the dialog file every workstation has a
//    slot in which the others record which keys they changed, so that its
//    next view refreshes exactly those;
//  - the temporary read lock that the engine takes around each reading call
//    when the caller holds no lock;
//  - the record-lock list, released when a Fileblock is closed.
// The dialog file's layout and the lock regions are described in
// Locking.cpp; other workstations rely on them and on the order of the lock
// steps.
//
// On this host:
//  - MS-Net locks are the platform's byte-range locks (FileSystem::
//    lockRegion: exclusive, never waiting, held per open file and honoured
//    by other processes). Under DOS a lock conflict during a read or write
//    raised a critical error, which the MS-Net layer's handler turned into
//    10140; the host's locks are advisory and refuse no read or write, so
//    there is no handler and nothing for it to catch. A lock request that
//    another workstation holds is refused at once, which is the lock
//    failure the algorithms expect; waiting is left to their own attempts.
//  - NetWare needs the NetWare shell's connection number, which a Linux
//    host cannot give: its start fails, and initIsam reports 10310.
//  - A workstation's slot is fixed when a Fileblock is opened for network
//    use: an open with a workstation number outside 1..maxWorkstations,
//    whose slot would lie outside the slot area, fails with 10310, so the
//    dialog is never read or written outside its slots. A later change of
//    workstationNumber does not move the slot of an open Fileblock.
#pragma once

#include <cstdint>

#include "isam/Engine.h"

namespace vellox::isam {

constexpr uint16_t msNetMaxWorkstations = 250;
constexpr int slotAreaAttempts = 21;   // lock attempts for the slot area
constexpr uint32_t slotAreaWait = 30;  // ms between them

// The records this workstation has locked: four per node, the first node
// embedded in the NetState, further ones on the heap.
struct RecordLockNode {
    int32_t records[4] = {};
    uint8_t count = 0;
    RecordLockNode* next = nullptr;
};

// Per Fileblock opened for network use.
struct NetState {
    bool locked = false;        // this workstation holds the write lock
    bool readLocked = false;    // this workstation holds a read lock
    bool tempReadLock = false;  // a read lock taken by the entry check for this call only
    bool noLocking = false;     // opened with noLocking: every lock operation is a no-op
    bool refreshAll = false;    // applying changes failed: the next view treats every key as changed
    bool publishAll = false;    // the next publication announces every key as changed
    uint32_t slotAreaLength = 0;  // slotSize * (maxWorkstations + 1)
    uint16_t slotSize = 0;        // (keyCount + 1) / 8 + 1
    uint32_t ownSlotOffset = 0;   // 3 + workstationNumber * slotSize, fixed at open
    uint32_t lockedAt = 0;        // when the write lock was taken (ms since midnight)
    RecordLockNode firstRecordLock;
};

// A set of the numbers 0 to 255, element n in byte n / 8 at bit n % 8.
// Element k (0..keyCount) means entry k changed (0 the data file's header,
// k >= 1 index k's header and pages); element keyCount + 1 means that
// changes are pending. A slot holds the first slotSize bytes.
struct ChangedKeySet {
    uint8_t bytes[32] = {};
    void add(int n) { bytes[n / 8] = static_cast<uint8_t>(bytes[n / 8] | (1u << (n % 8))); }
    bool has(int n) const { return (bytes[n / 8] >> (n % 8)) & 1; }
};

// Installs the network layer of netType: 0 sets workstationNumber and
// maxWorkstations to 0; 2 (MS-Net) needs workstationNumber already 1..250
// and sets maxWorkstations to 250; 1 (NetWare) and every other kind fail.
bool startNetwork(Engine& e, uint8_t netType);
bool stopNetwork(Engine& e);
// The network layer's lock and unlock: always true without a network.
bool lockRegion(Engine& e, platform::FileHandle handle, uint32_t offset, uint32_t length);
bool unlockRegion(Engine& e, platform::FileHandle handle, uint32_t offset, uint32_t length);

// True when fb is in the engine's list of open Fileblocks (false for null);
// answers from the list alone, also when the entry check rejects fb.
bool isFileblockOpen(Engine& e, FileblockPtr fb);
// False without a NetState.
bool isNetFileblock(Engine& e, FileblockPtr fb);
bool isFileblockLocked(Engine& e, FileblockPtr fb);
bool isFileblockReadLocked(Engine& e, FileblockPtr fb);
// The write lock: 10330 when another workstation holds the guard byte or,
// after 21 attempts 30 ms apart, the slot area (nothing then held). Taken
// while read-locked it is an upgrade. Nothing happens without a NetState,
// with noLocking or when held already (locks are not counted).
void lockFileblock(Engine& e, FileblockPtr fb);
// A read lock (10332 when refused); taken while write-locked it publishes
// the changes and downgrades.
void readLockFileblock(Engine& e, FileblockPtr fb);
// Releases the write lock (publishing the changes first; a failure to
// publish keeps the lock, to be tried again) or the read lock.
void unlockFileblock(Engine& e, FileblockPtr fb);

// Internal hooks of the entry check, the exit step, open and close.
bool holdsWriteLock(const Fileblock& fb);
// The temporary read lock of a reading call (10399 when refused).
bool takeTemporaryReadLock(Engine& e, FileblockPtr fb);
// Releases it (10341 when refused).
bool releaseTemporaryReadLock(Engine& e, FileblockPtr fb);
// The NetState of a Fileblock being opened (10356 without memory, 10310
// for a workstation number outside 1..maxWorkstations).
NetState* newNetState(Engine& e, const Fileblock& fb, bool noLocking);
void freeNetState(Fileblock& fb);
bool lockGuard(Engine& e, platform::FileHandle dialog);
bool unlockGuard(Engine& e, platform::FileHandle dialog);
// Locks the slot area with its attempts and unlocks it at once: true when
// no other workstation holds a view.
bool slotAreaFree(Engine& e, FileblockPtr fb);
// Writes the marker and every slot announcing every key (the own slot
// zero).
bool publishEverything(Engine& e, FileblockPtr fb);
// The write lock of a Fileblock that is rebuilt from its data file without
// being opened (its header may be flagged, its index gone): the guard and
// the slot area of its dialog file, which the caller has opened shared, in
// the order and with the attempts of lockFileblock (10330 when refused,
// nothing then held). Other workstations wait for it as for any writer.
// keyCount gives the slot area's length. Without a network both always
// succeed.
bool lockUnopenedFileblock(Engine& e, IsamFile& dialog, int keyCount);
bool unlockUnopenedFileblock(Engine& e, IsamFile& dialog, int keyCount);
// After such a rebuild, under that lock: the dialog made valid (the marker)
// with every other workstation's slot announcing every key, so that each
// drops whatever it buffered of the Fileblock at its next view, this
// workstation's own slot zero, and the file ended at the dialog's size (a
// left-over undo journal goes with it).
bool publishRebuiltFileblock(Engine& e, IsamFile& dialog, int keyCount);

// Close: every record lock released (10323), then the write or read lock
// (10322).
bool releaseLocksAtClose(Engine& e, FileblockPtr fb);

}  // namespace vellox::isam
