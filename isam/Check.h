// The read-only consistency checker and the JSON dump of a Fileblock.
//
// Both read the files straight from the file system, opened read-only with
// deny-none sharing (running BBS nodes keep their access), and never write.
// They do not go through openFileblock, so that a damaged or still-open
// Fileblock (openForUpdate set, a left-over journal) can be examined too,
// and every problem is found rather than the first. name is a base name as
// openFileblock takes it ("MSG001", "C:\DATA\A;D:\IDX\B").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace vellox::isam {

// Every violated invariant of the files, one line each; empty when sound.
//  Data file: header readable; recordLength at least 22; keyCount 0..10;
//    openForUpdate 0; allocatedCount records fit the file's size; the
//    free-record list stays within 1..allocatedCount, has no cycle and is
//    freeCount long.
//  Dialog file: absent, 1 byte, or a valid workstation dialog (no journal).
//  Each key: pageLength 6 + 62 * (keyLength + 9) with keyLength 1..30;
//    counts not negative; every page within 1..allocatedCount and the file;
//    the tree read in order ascends strictly by (key, recordNumber) with
//    duplicates and by key without; every page but the root holds 31 to 62
//    items, the root 1 to 62; key length bytes within keyLength; a page's
//    children all 0 (leaf) or all non-zero; every leaf at the same depth of
//    at most 8; every page reached exactly once; the free-page list within
//    1..allocatedCount, without cycle, freeCount long and disjoint from the
//    tree; tree pages plus free pages = allocatedCount; entryCount = the
//    entries found.
//  With References::live also: every entry names a record within
//    1..allocatedCount of the data file that is not on its free list. The
//    engine itself keeps keys and records apart (an index may name any
//    number), so this holds only for files whose every entry belongs to a
//    stored record, as in the BBS's message and user bases.
enum class References { unchecked, live };
std::vector<std::string> checkFileblock(platform::FileSystem& files, std::string_view name,
                                        References references = References::unchecked);

// The key length of each of the keyCount keys of the index file, as its
// headers give them; empty when the file or a header cannot be read or a
// pageLength gives no key length of 1 to 30.
std::optional<std::vector<int>> indexKeyLengths(platform::FileSystem& files, std::string_view name, int keyCount);
// The entries (key, recordNumber) of index `key` of keyCount, in the order
// its tree holds them, read as the checker reads them; empty when the index
// file or a header cannot be read or the walk cannot reach every page of
// the tree (a page outside the key's pages or the file, met twice, deeper
// than 8 levels, or holding more than 62 items). Order and counts are not
// required: a tree that names its entries wrongly ordered or miscounted is
// still read.
std::optional<std::vector<std::pair<std::string, int32_t>>> indexEntries(platform::FileSystem& files,
                                                                         std::string_view name, int keyCount, int key);

// The Fileblock as one JSON object (one line, no trailing newline):
// {"data": {"firstFree", "freeCount", "allocatedCount", "recordLength",
//   "keyCount", "openForUpdate", "freeList": [records in list order]},
//  "keys": [{"key": k, "keyLength", "duplicatesAllowed" (true/false),
//   "firstFree", "freeCount", "allocatedCount", "pageLength", "rootPage",
//   "entryCount", "freeList": [pages in list order],
//   "pages": [{"page": n, "leftmostChild": c,
//              "items": [[recordNumber, childPage, "hex of key bytes"], ...]},
//             ... every page reachable from the root, ascending page number],
//   "entries": [["hex key", recordNumber], ... in index order]}, ...]}
// Keys appear in this order; separators are ", " and ": "; hex is lower
// case; only significant bytes appear (key bytes beyond a key's length and
// slot bytes beyond a page's items are left out). A free list stops at its
// end, at a repeated number or after a number outside the file; the walk of
// a tree stops at depth 8 and at pages met before. Returns false (with a
// message in json) when the data file cannot be read.
bool dumpFileblock(platform::FileSystem& files, std::string_view name, std::string& json);

}  // namespace vellox::isam
