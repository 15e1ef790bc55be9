// Writing a whole index file at once from its entries: the fast way to
// rebuild every B-tree of a Fileblock when the index file can no longer be
// trusted, instead of inserting entry by entry.
//
// Each key's entries, sorted in index order, are packed into pages level by
// level: the leaves take the entries in order with one entry left between
// two neighbours, the entries left between pages go up to the next level,
// and so on until one page, the root, holds what is left. Every level's
// pages are filled evenly and as full as the format allows: every page but
// the root holds 31 to 62 items, the root 1 to 62, every leaf lies at the
// same depth. Pages are numbered from 1 in the order built (the leaves
// first, the root last), and each key's free-page list is empty. The result
// is a tree in the exact on-disk form the engine reads and isamtool check
// accepts (IndexHeader in Fileblocks.cpp, pages in Pages.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "isam/Engine.h"
#include "isam/Fileblocks.h"

namespace vellox::isam {

// One entry of an index: its key (counted: key[0] is the length) and the
// record number it refers to.
struct IndexEntry {
    int32_t record = 0;
    uint8_t key[maxKeyLength + 1] = {};
};

struct IndexContents {
    KeyDefinition definition;
    std::vector<IndexEntry> entries;  // in any order; sorted by writeIndexFile
};

// Sorts the entries in index order: by key, then (with duplicates allowed)
// by record number.
void sortEntries(std::vector<IndexEntry>& entries, bool duplicatesAllowed);

// Writes the index file (open for writing) anew from the keys' entries:
// index record 0 with every key's IndexHeader (the rest of each slot zero),
// then the pages, the unused rest of every slot zero, and ends the file
// after the last index record, unless it holds at least keptLength bytes:
// it is then not made shorter than keptLength. (A workstation that has the
// Fileblock open never lowers its count of index records, so a file that
// shrank under it would end before pages it takes for its own; what lies
// beyond the new tree's pages is never read before it is written.) The
// entries are sorted first, and each key's are given up (keys[k].entries
// left empty) once its tree holds them. Fails before writing anything, the
// entries kept, with 10230 when two entries of an index without duplicates
// carry one key, or with 10125 when a key is longer than its index's key
// length; otherwise with the file layer's codes.
bool writeIndexFile(Engine& e, IsamFile& file, std::span<IndexContents> keys, uint32_t keptLength = 0);

}  // namespace vellox::isam
