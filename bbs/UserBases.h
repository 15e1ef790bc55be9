// The BBS's user databases: ALLUSERS, the local users, and TCNETUSR, the
// users known through the BBS network. Both are Fileblocks in the user
// directory of MAKEWILD.DAT (userDir + "ALLUSERS", userDir + "TCNETUSR"),
// opened read-only without locking, in network mode when the BBS runs on a
// network. Key 1 of ALLUSERS is packName(lastNameFirst(name), 19); key 1 of
// TCNETUSR is packName(name, 19) followed by the user's network id in the
// four bytes that keyToLong reads.
#pragma once

namespace vellox::bbs {

class RunServices;

// Open into run.localUserBase / run.networkUserBase. A lock is waited out
// for up to 1000 tries (200 to 399 ms apart), any other failure is tried 3
// times; then the run ends through fatalError with the engine's code and
// "ALLUSERS: BTree Isam Error" (or "TCNETUSR: ...").
void openLocalUserBase(RunServices& run);
void openNetworkUserBase(RunServices& run);
// Opens whichever of the two is not open yet, TCNETUSR first. The origin
// report opens them at its first message and keeps them open for the rest
// of the run: in network mode every search still takes the call's
// temporary read lock, whose view brings in what a node changed since.
void openUserBases(RunServices& run);
// Gives back the page buffers that the open bases hold, as closing them
// would (TCNETUSR first), so that the pages of the message base in hand
// are written back in the order they were when each report opened and
// closed the bases.
void releaseUserBasePages(RunServices& run);
// Closes whichever of the two is open.
void closeUserBases(RunServices& run);

}  // namespace vellox::bbs
