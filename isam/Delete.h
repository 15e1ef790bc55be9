// Key deletion.
//
// deleteKey removes one (key, recordNumber) entry. An entry in an inner page
// is replaced by its in-order predecessor (the rightmost item of the leaf
// under its left subtree); a page left with 30 items borrows
// floor((surplus + 1) / 2) items from a neighbour through the parent (the
// right sibling when there is one, else the left) or, when that neighbour
// holds exactly 31, is merged with it; merges can propagate to the root, and
// a root left empty is replaced by its only child. Freed pages go to the
// key's free-page list; the index file never shrinks.
#pragma once

#include <cstdint>
#include <string>

#include "isam/Engine.h"

namespace vellox::isam {

// Removes (key, recordNumber) from index k; without duplicates the entry
// with that key is removed whatever record number is given. The key is cut
// to 30 characters. Not found: 10220, no page changed (openForUpdate has
// been set all the same). A file error in the middle leaves the pages
// already changed in the buffers.
void deleteKey(Engine& e, FileblockPtr fb, int k, int32_t recordNumber, const std::string& key);

}  // namespace vellox::isam
