#include "isam/Locking.h"

#include "isam/Status.h"

namespace vellox::isam {

bool startNetwork(Engine& e, uint8_t netType) {
    if (netType != 0) return false;  // NetWare and MS-Net come with network mode
    e.workstationNumber = 0;
    e.maxWorkstations = 0;
    return true;
}

bool stopNetwork(Engine&) { return true; }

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

}  // namespace

// A NetState is never allocated until network mode exists, so these answer
// false for every open Fileblock.
struct NetState {
    bool locked = false;
    bool readLocked = false;
};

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

void lockFileblock(Engine& e, FileblockPtr fb) {
    isamEntryCheck(e, fb, 0);
    // Without a NetState nothing happens.
    isamExitStep(e, fb);
}
void readLockFileblock(Engine& e, FileblockPtr fb) {
    isamEntryCheck(e, fb, 0);
    isamExitStep(e, fb);
}
void unlockFileblock(Engine& e, FileblockPtr fb) {
    isamEntryCheck(e, fb, 0);
    isamExitStep(e, fb);
}

}  // namespace vellox::isam
