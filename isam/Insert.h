// Key insertion.
//
// Each index is a B-tree of order 31: every page but the root holds 31 to
// 62 items, the root 1 to 62. Insertion descends from the root, inserts into
// the leaf and, on overflow, first tries to move items into ONE neighbouring
// page through the parent (the right sibling when there is one, else the
// left), and splits the page at its median item 32 only when that sibling is
// full; a split of the root makes the tree one level higher. The exact
// choices (sibling, number of items moved, page numbers taken) are a file
// format: other programs applying the same operations leave the same pages.
#pragma once

#include <cstdint>
#include <string>

#include "isam/Engine.h"

namespace vellox::isam {

// Enters (key, recordNumber) into index k. The key is cut to 30 characters;
// longer than the index's key length: 10125, nothing changed. An existing
// entry (the same key without duplicates; the same key and record number
// with duplicates): 10230. A file error in the middle leaves the pages
// already changed in the buffers (no undo outside save mode).
void addKey(Engine& e, FileblockPtr fb, int k, int32_t recordNumber, const std::string& key);

}  // namespace vellox::isam
