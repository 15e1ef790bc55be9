// Network locking and the workstation dialog.
//
// Network mode (NetWare and MS-Net lock layers, Fileblock write and read
// locks over the dialog file, the changed-key slots, temporary read locks and
// record locks) is not available yet: startNetwork accepts only network kind
// 0 (none), so initIsam refuses every other kind with 10310 and no Fileblock
// ever carries a NetState. The queries and the lock operations below already
// have their final contracts; without a NetState the lock operations do
// nothing and succeed, as they do for a Fileblock opened without network.
#pragma once

#include "isam/Engine.h"

namespace vellox::isam {

// Installs the network layer of netType; false when the kind is not
// available (every kind but 0 for now). Kind 0 sets workstationNumber and
// maxWorkstations to 0.
bool startNetwork(Engine& e, uint8_t netType);
bool stopNetwork(Engine& e);

// True when fb is in the engine's list of open Fileblocks (false for null);
// answers from the list alone, also when the entry check rejects fb.
bool isFileblockOpen(Engine& e, FileblockPtr fb);
bool isNetFileblock(Engine& e, FileblockPtr fb);
bool isFileblockLocked(Engine& e, FileblockPtr fb);
bool isFileblockReadLocked(Engine& e, FileblockPtr fb);
// Internal: the Fileblock's NetState holds the write lock (no frame).
bool holdsWriteLock(const Fileblock& fb);
void lockFileblock(Engine& e, FileblockPtr fb);
void readLockFileblock(Engine& e, FileblockPtr fb);
void unlockFileblock(Engine& e, FileblockPtr fb);

}  // namespace vellox::isam
