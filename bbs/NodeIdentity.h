// The node this run works as, and the start of the engine.
//
// On a networked BBS every process that touches the shared bases runs as a
// numbered node, and the node number doubles as the engine's workstation
// number, under which it takes its locks and keeps its slot in each dialog
// file. The number comes from WCNODEID, or is taken from the BBS's automatic
// node table AUTONODE.DAT; without a network the run is node 1.
//
// AUTONODE.DAT (in the BBS home): one record of 250 bytes; byte k belongs to
// node k + 1:
//   bit 0 (1)   the node belongs to the automatic pool
//   bit 1 (2)   the node is taken by an automatic selection just now
//   bits 2..7   not used; cleared when a node is given back
// A missing, empty or short file reads as a new table: every node in the
// pool, none taken. The file is written (created when missing) only when a
// node is taken or given back.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellox::bbs {

class RunServices;

// The highest node a network installation has: AUTONODE.DAT and the dialog
// files have room for 250.
constexpr uint16_t highestNode = 250;

// Sets run.nodeNumber (from WCNODEID or AUTONODE.DAT on a networked BBS),
// starts the engine with the BBS's network kind and prepares the
// variable-record work buffer of 512 bytes. Every failure ends the run
// through fatalError.
void identifyNode(RunServices& run);

enum class AutoNodeMode { select, check, release };

// select: takes the lowest free node of the pool (run.nodeTaken is set);
// check: refuses a run.nodeNumber that lies in the pool; release: gives
// run.nodeNumber back. Ends the run through fatalError when no node is
// free, on a conflict, and on a file error.
void useAutoNode(RunServices& run, AutoNodeMode mode);

// Gives back the node taken at start, if one was.
void releaseNode(RunServices& run);

// WCNODEID as a node number: a decimal whole number after optional leading
// spaces; any other text, or none, is 0.
uint32_t nodeNumberOf(std::optional<std::string_view> value);

}  // namespace vellox::bbs
