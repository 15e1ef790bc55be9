// The node this run works as, and the start of the engine.
//
// On a BBS without a network the run is node 1. The node number doubles as
// the engine's workstation number, under which a networked engine takes its
// locks and keeps its slot in each dialog file.
#pragma once

namespace vellox::bbs {

class RunServices;

// Sets run.nodeNumber, starts the engine with the BBS's network kind (eight
// page buffers, 2000 bytes of heap kept free) and prepares the
// variable-record work buffer of 512 bytes. A failure ends the run through
// fatalError with the engine's code and text.
//
// Node selection on a networked BBS (WCNODEID and AUTONODE.DAT) comes with
// the network layer; until then the engine refuses every network kind with
// 10310 ("Network initialization error"), which ends the run here.
void identifyNode(RunServices& run);

}  // namespace vellox::bbs
