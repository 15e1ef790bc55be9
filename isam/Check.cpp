/*
 * Loads the files of a Fileblock into memory and inspects them there, either reporting structural
 * faults as text, listing what an index holds, or dumping headers, free lists and pages as JSON.
 * The data header comes first where it is used, because its keyCount says how many index headers
 * to read. Those headers give the slot length that locates each page. The checker then walks the
 * tree of a key and its free list and compares the two with the header's counts. The dump has its
 * own, more lenient walk, which shows damaged structures instead of reporting them.
 */
#include "isam/Check.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "isam/Engine.h"
#include "isam/Fileblocks.h"
#include "isam/Files.h"
#include "isam/Keys.h"
#include "platform/Coding.h"

namespace vellox::isam {

namespace {

// A whole file in memory; every read is checked against its end.
struct Image {
    // May hold fewer bytes than the file system reported, since load trims it to what was actually
    // read.
    std::vector<uint8_t> bytes;
    // A negative offset fails too, so a position computed from a damaged link can be passed in as
    // it is. The last byte counts: with 100 bytes, has(96, 4) holds and has(97, 4) does not.
    bool has(int64_t offset, int64_t length) const {
        return offset >= 0 && length >= 0 && offset + length <= static_cast<int64_t>(bytes.size());
    }
    // Does not test the range itself; call has(offset, 4) first.
    int32_t i32(int64_t offset) const { return getI32(bytes.data() + offset); }
};

// 0 on success, else the platform's code (2 when absent).
uint16_t load(platform::FileSystem& fs, const std::string& path, Image& image) {
    platform::FileHandle h = platform::invalidHandle;
    uint16_t rc = fs.open(path, platform::Access::readOnly, platform::Share::denyNone, h);
    if (rc) return rc;
    uint32_t size = 0;
    rc = fs.size(h, size);
    if (!rc) rc = fs.seek(h, 0);
    if (!rc) {
        // The buffer gets its full size up front so that each piece can be read straight into
        // place behind the previous one.
        image.bytes.resize(size);
        uint32_t done = 0;
        while (!rc && done < size) {
            uint32_t got = 0;
            rc = fs.read(h, image.bytes.data() + done, std::min(size - done, transferPiece), got);
            // A read that succeeds with no bytes means the file ended before its reported size.
            // Without this break the loop would never finish.
            if (!rc && got == 0) break;
            done += got;
        }
        // Drops the unread tail, so that has() refuses it instead of handing out zero bytes as
        // file content.
        image.bytes.resize(done);
    }
    // Reached after a failed size, seek or read as well, so an opened handle is always closed. The
    // earlier error code is what the caller gets.
    fs.close(h);
    return rc;
}

// Data and dialog file share the first part of the Fileblock name; the index file is built from
// the second part and may be called something else.
struct Names {
    std::string data, index, dialog;
};

Names namesOf(std::string_view name) {
    std::string first, second;
    splitNames(name, first, second);
    return {buildFileName(first, "DAT"), buildFileName(second, "IX"), buildFileName(first, "DIA")};
}

// The decoder gets a bare pointer, so the caller must already know that dataHeaderBytes are
// present.
DataHeader readDataHeader(const Image& dat) { return decodeDataHeader(dat.bytes.data()); }

struct KeyHeader {
    // Where this key's part begins within every index slot: the sum of the pageLengths of the keys
    // before it.
    int64_t slotOffset;
    int32_t firstFree, freeCount, allocatedCount, pageLength, rootPage;
    uint8_t duplicates;
    int32_t entryCount;
    int keyLength;  // 0 when pageLength gives none
};

// Reads the key headers; false (with a problem) when one cannot be read.
bool readKeyHeaders(const Image& ix, int keyCount, std::vector<KeyHeader>& keys, int64_t& recordLength,
                    std::vector<std::string>* problems) {
    // Slot 0 of the index file holds the key headers, each taking up as many bytes as a page of
    // its key. A header can therefore be found only through the pageLengths before it, and one bad
    // header ends the reading.
    int64_t offset = 0;
    for (int k = 1; k <= keyCount; ++k) {
        if (!ix.has(offset, indexHeaderBytes)) {
            if (problems) problems->push_back("key " + std::to_string(k) + ": index header beyond the end of the index file");
            return false;
        }
        const IndexHeader d = decodeIndexHeader(ix.bytes.data() + offset);
        KeyHeader h{offset, d.firstFree, d.freeCount, d.allocatedCount, d.pageLength, d.rootPage, d.duplicatesAllowed,
                    d.entryCount, 0};
        // A page is 6 bytes plus 62 items of key length + 9 bytes each. For example, pageLength
        // 1184 gives (1184 - 6) / 62 = 19, so the key length is 10. A remainder, or a result
        // outside the limits, leaves keyLength at 0.
        if (h.pageLength >= 6 && (h.pageLength - 6) % 62 == 0) {
            int kl = (h.pageLength - 6) / 62 - 9;
            if (kl >= 1 && kl <= maxKeyLength) h.keyLength = kl;
        }
        if (h.keyLength == 0) {
            if (problems)
                problems->push_back("key " + std::to_string(k) + ": pageLength " + std::to_string(h.pageLength) +
                                    " gives no key length of 1 to 30");
            return false;
        }
        keys.push_back(h);
        offset += h.pageLength;
    }
    // One index slot holds one page of each key side by side, so the slot length is the sum of all
    // pageLengths. With pages of 1184 and 688 bytes it is 1872, and page 3 of the second key
    // starts at 1184 + 3 * 1872 = 6800.
    recordLength = offset;
    return true;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// A free list in list order, as the dump shows it.
std::vector<int32_t> followList(const Image& img, int32_t first, int64_t slotOffset, int64_t slotLength,
                                int64_t limit) {
    std::vector<int32_t> out;
    std::set<int32_t> seen;
    int32_t n = first;
    // Three things end the list: the end mark -1, a slot already shown, and the limit, which
    // bounds the output for a list that wanders through a large file.
    while (n != -1 && !seen.count(n) && static_cast<int64_t>(out.size()) <= limit) {
        const int64_t at = slotOffset + static_cast<int64_t>(n) * slotLength;
        // Added before it is tested, so a link that leads nowhere still appears as the last number
        // of the dumped list.
        out.push_back(n);
        if (n < 1 || !img.has(at, 4)) break;
        seen.insert(n);
        n = img.i32(at);
    }
    return out;
}

// Walks a free list for the checker; returns its slots.
std::vector<int32_t> checkList(const Image& img, int32_t first, int32_t count, int32_t allocated, int64_t slotOffset,
                               int64_t slotLength, const std::string& what, std::vector<std::string>& problems) {
    // On a fault the slots gathered so far are returned, and the count comparison at the end is
    // skipped because a broken list would fail it anyway.
    std::vector<int32_t> slots;
    std::set<int32_t> seen;
    int32_t n = first;
    while (n != -1) {
        // Slot 0 holds the header and can never be free, so valid links start at 1.
        if (n < 1 || n > allocated) {
            problems.push_back(what + ": free list link " + std::to_string(n) + " outside 1.." +
                               std::to_string(allocated));
            return slots;
        }
        // Also guarantees that the loop ends, since no slot number within the range can be
        // accepted twice.
        if (!seen.insert(n).second) {
            problems.push_back(what + ": free list loops at " + std::to_string(n));
            return slots;
        }
        const int64_t at = slotOffset + static_cast<int64_t>(n) * slotLength;
        if (!img.has(at, 4)) {
            problems.push_back(what + ": free slot " + std::to_string(n) + " beyond the end of the file");
            return slots;
        }
        slots.push_back(n);
        // The first four bytes of a free slot hold the number of the next free slot, and -1 ends
        // the list.
        n = img.i32(at);
    }
    if (static_cast<int64_t>(slots.size()) != count)
        problems.push_back(what + ": free list holds " + std::to_string(slots.size()) + " slots, freeCount " +
                           std::to_string(count));
    return slots;
}

struct PageView {
    int32_t number;
    uint16_t itemCount;
    int32_t leftmost;
    const uint8_t* items;  // first item in the image
};

// What the entries of an index may name: records 1..allocatedCount of the
// data file that are not on its free list.
struct DataRecords {
    int32_t allocatedCount = 0;
    std::set<int32_t> free;
};

// Checks one key's tree and free list. The counters and page set build up during run(), so an
// object is good for a single run. It keeps references to the image, header and problem list,
// which must outlive it and stay in place.
class KeyChecker {
public:
    // records: null when the entries' record numbers are not checked.
    // entries: when not null, gets every entry in index order.
    KeyChecker(const Image& ix, const KeyHeader& h, int64_t recordLength, int k, const DataRecords* records,
               std::vector<std::string>& problems, std::vector<std::pair<std::string, int32_t>>* entries = nullptr)
        : ix_(ix), h_(h), recordLength_(recordLength), where_("key " + std::to_string(k)), records_(records),
          problems_(problems), listed_(entries) {}

    // Whether the walk reached every page of the tree: none lay outside the
    // key's pages or the file, deeper than 8 levels or was met twice, and
    // every item count fit a page.
    bool walkedWhole() const { return whole_; }

    void run() {
        if (h_.allocatedCount < 0 || h_.freeCount < 0 || h_.entryCount < 0)
            problem("negative count in the index header");
        // The engine reads whole pages: every allocated page's slot lies in
        // the file.
        const int64_t need = (static_cast<int64_t>(h_.allocatedCount) + 1) * recordLength_;
        if (need > static_cast<int64_t>(ix_.bytes.size()))
            problem("allocatedCount " + std::to_string(h_.allocatedCount) + " needs " + std::to_string(need) +
                    " bytes, the index file holds " + std::to_string(ix_.bytes.size()));
        // A rootPage of 0 means an empty tree. The walk is skipped, yet the entry count, free list
        // and page totals below are still compared.
        if (h_.rootPage != 0) {
            if (h_.rootPage < 0 || h_.rootPage > h_.allocatedCount) {
                problem("rootPage " + std::to_string(h_.rootPage) + " outside 1.." + std::to_string(h_.allocatedCount));
                whole_ = false;
            } else {
                walk(h_.rootPage, 1, true);
            }
        }
        // Bad record numbers are summed up in one line each for outside and free records, so a
        // damaged file does not flood the list. The counters can rise only when records_ is set,
        // which is why it may be dereferenced here.
        if (outside_)
            problem(std::to_string(outside_) + " entries name records outside 1.." +
                    std::to_string(records_->allocatedCount) + " of the data file, the first " +
                    std::to_string(firstOutside_));
        if (freed_)
            problem(std::to_string(freed_) + " entries name free records of the data file, the first " +
                    std::to_string(firstFreed_));
        // entries_ is what the walk met, so a subtree that had to be skipped usually shows up here
        // as a second problem.
        if (h_.entryCount != entries_)
            problem("entryCount " + std::to_string(h_.entryCount) + ", " + std::to_string(entries_) + " entries found");
        std::vector<int32_t> free = checkList(ix_, h_.firstFree, h_.freeCount, h_.allocatedCount, h_.slotOffset,
                                              recordLength_, where_, problems_);
        // The overlap test is needed besides the totals below. With 3 allocated pages, tree {1, 2}
        // and free list {2}, the sum is 3 and matches, although page 2 is used twice and page 3 is
        // lost.
        for (int32_t n : free)
            if (tree_.count(n)) problem("page " + std::to_string(n) + " is in the tree and in the free list");
        std::set<int32_t> freeSet(free.begin(), free.end());
        if (static_cast<int64_t>(tree_.size() + freeSet.size()) != h_.allocatedCount)
            problem(std::to_string(tree_.size()) + " tree pages and " + std::to_string(freeSet.size()) +
                    " free pages, allocatedCount " + std::to_string(h_.allocatedCount));
    }

private:
    void problem(const std::string& text) { problems_.push_back(where_ + ": " + text); }

    // Visits a page and its subtrees in key order. The page itself is validated first; a fault
    // that makes its items unreadable ends this branch and clears whole_, while lesser faults are
    // reported and the walk goes on.
    void walk(int32_t number, int depth, bool root) {
        const std::string at = "page " + std::to_string(number);
        // Together with the test for repeated pages, this bounds the recursion on a damaged tree.
        if (depth > maxDepth) {
            problem(at + " lies deeper than 8 levels");
            whole_ = false;
            return;
        }
        // The page is recorded before its bytes are looked at, so one beyond the end of the file
        // still counts as a tree page in the totals.
        if (!tree_.insert(number).second) {
            problem(at + " is reached more than once");
            whole_ = false;
            return;
        }
        const int64_t offset = h_.slotOffset + static_cast<int64_t>(number) * recordLength_;
        if (!ix_.has(offset, 6)) {
            problem(at + " lies beyond the end of the index file");
            whole_ = false;
            return;
        }
        const uint8_t* p = ix_.bytes.data() + offset;
        // A page starts with a 2-byte item count and the 4-byte number of its leftmost child. Each
        // item then has a record number at 0, a child page at 4, the key's length byte at 8 and
        // the key from 9 on.
        const uint16_t count = getU16(p);
        const int32_t leftmost = getI32(p + 2);
        const int width = h_.keyLength + 9;
        if (count > pageSize) {
            problem(at + ": itemCount " + std::to_string(count) + " above 62");
            whole_ = false;
            return;
        }
        if (!ix_.has(offset, 6 + static_cast<int64_t>(count) * width)) {
            problem(at + ": items beyond the end of the index file");
            whole_ = false;
            return;
        }
        // The root may hold as little as one item; any other page must be at least half full. Too
        // few items are reported, but the page is still walked.
        if (root ? count < 1 : count < minPageItems)
            problem(at + ": " + std::to_string(count) + " items, at least " + (root ? "1" : "31") + " required");
        // The leftmost child decides the kind of page: in a leaf all children must be 0, in an
        // inner page none may be.
        const bool leaf = leftmost == 0;
        for (int i = 0; i < count; ++i) {
            const uint8_t* it = p + 6 + i * width;
            const int32_t child = getI32(it + 4);
            if ((child == 0) != leaf) problem(at + ": item " + std::to_string(i + 1) + " mixes leaf and inner children");
            if (it[8] > h_.keyLength)
                problem(at + ": item " + std::to_string(i + 1) + " key length " + std::to_string(it[8]) +
                        " above " + std::to_string(h_.keyLength));
        }
        if (leaf) {
            // The first leaf reached sets the depth that all later leaves must share. Depth starts
            // at 1, so 0 can stand for no leaf seen yet.
            if (leafDepth_ == 0) leafDepth_ = depth;
            else if (leafDepth_ != depth)
                problem(at + ": leaf at depth " + std::to_string(depth) + ", others at " + std::to_string(leafDepth_));
        }
        // In-order walk: the leftmost subtree comes before the first item, and each item's own
        // child subtree follows that item. The order test in entry() and the listed entries both
        // depend on this sequence.
        descend(leftmost, depth, at);
        for (int i = 0; i < count; ++i) {
            const uint8_t* it = p + 6 + i * width;
            uint8_t key[maxKeyLength + 1];
            // An overlong stored length was reported above; it is cut here so that the copy stays
            // within the key's own bytes and the local buffer. The result is a length byte
            // followed by the key.
            key[0] = std::min<uint8_t>(it[8], static_cast<uint8_t>(h_.keyLength));
            std::copy(it + 9, it + 9 + key[0], key + 1);
            entry(key, getI32(it));
            descend(getI32(it + 4), depth, at);
        }
    }

    void descend(int32_t child, int depth, const std::string& at) {
        // 0 means no child, the normal case in a leaf. In an inner page the mixture has already
        // been reported.
        if (child == 0) return;
        if (child < 0 || child > h_.allocatedCount) {
            problem(at + ": child page " + std::to_string(child) + " outside 1.." + std::to_string(h_.allocatedCount));
            whole_ = false;
            return;
        }
        walk(child, depth + 1, false);
    }

    // Receives the entries one by one in index order, across page boundaries, so each is compared
    // with its predecessor even when that lies on another page.
    void entry(const uint8_t* key, int32_t rec) {
        ++entries_;
        if (listed_) listed_->emplace_back(bytesToKey(key), rec);
        if (!records_) {
        } else if (rec < 1 || rec > records_->allocatedCount) {
            // The post-increment counts every case but keeps the record number of the first one.
            if (!outside_++) firstOutside_ = rec;
        } else if (records_->free.count(rec)) {
            if (!freed_++) firstFreed_ = rec;
        }
        if (havePrevious_) {
            // Entries must rise strictly, so an equal result is a fault as well. The record
            // numbers and the duplicates flag take part in the comparison.
            int c = compareKeys(previous_, key, previousRec_, rec, h_.duplicates != 0);
            // Reported once per key, because one misplaced entry can upset the comparisons that
            // follow it.
            if (c >= 0 && !orderReported_) {
                problem("entries out of order: " + hex(previous_ + 1, previous_[0]) + "/" + std::to_string(previousRec_) +
                        " before " + hex(key + 1, key[0]) + "/" + std::to_string(rec));
                orderReported_ = true;
            }
        }
        // Copied because key lives in the caller's loop; the + 1 takes the length byte along.
        std::copy(key, key + key[0] + 1, previous_);
        previousRec_ = rec;
        havePrevious_ = true;
    }

    const Image& ix_;
    const KeyHeader& h_;
    int64_t recordLength_;
    std::string where_;
    const DataRecords* records_;
    std::vector<std::string>& problems_;
    int64_t outside_ = 0, freed_ = 0;
    int32_t firstOutside_ = 0, firstFreed_ = 0;
    std::set<int32_t> tree_;
    int leafDepth_ = 0;
    int64_t entries_ = 0;
    uint8_t previous_[maxKeyLength + 1] = {};
    int32_t previousRec_ = 0;
    bool havePrevious_ = false;
    bool orderReported_ = false;
    std::vector<std::pair<std::string, int32_t>>* listed_;
    // Stays true for an empty tree. Wrong counts or entries out of order do not clear it, as they
    // hide no page.
    bool whole_ = true;
};

void checkDialog(platform::FileSystem& fs, const Names& names, int keyCount, std::vector<std::string>& problems) {
    Image dia;
    if (load(fs, names.dialog, dia) != 0) return;  // absent
    const size_t size = dia.bytes.size();
    // Two forms pass without a problem: a file of exactly one byte, and one with the marker at
    // offset 1 whose size fits this keyCount for some m from 0 to 250. Anything else that can be
    // read, an empty file included, is reported.
    if (size == 1) return;
    // The size is tested first because the marker occupies bytes 1 and 2.
    if (size >= 3 && getU16(dia.bytes.data() + 1) == dialogMarker)
        for (int m = 0; m <= 250; ++m)
            if (size == dialogSize(keyCount, m)) return;
    problems.push_back("dialog file holds an undo journal (" + std::to_string(size) + " bytes)");
}

}  // namespace

// Returns an empty list when nothing was found. Most faults are collected and the check continues;
// it stops early where the next step would lack its basis, such as an unreadable header or an
// unusable keyCount.
std::vector<std::string> checkFileblock(platform::FileSystem& fs, std::string_view name, References references) {
    std::vector<std::string> problems;
    const Names names = namesOf(name);
    Image dat;
    if (uint16_t rc = load(fs, names.data, dat)) {
        problems.push_back("cannot read " + names.data + " (DOS error " + std::to_string(rc) + ")");
        return problems;
    }
    if (!dat.has(0, dataHeaderBytes)) {
        problems.push_back("data file shorter than its 21-byte header");
        return problems;
    }
    const DataHeader d = readDataHeader(dat);
    if (d.recordLength < 22) problems.push_back("data: recordLength " + std::to_string(d.recordLength) + " below 22");
    if (d.keyCount < 0 || d.keyCount > maxKeys)
        problems.push_back("data: keyCount " + std::to_string(d.keyCount) + " outside 0..10");
    if (d.openForUpdate != 0) problems.push_back("data: openForUpdate is set (the Fileblock was not closed)");
    if (d.allocatedCount < 0 || d.freeCount < 0) problems.push_back("data: negative count in the header");
    DataRecords records{d.allocatedCount, {}};
    // Slot positions are multiples of recordLength, so with a length that is too small the size
    // test and free list are skipped and records.free stays empty.
    if (d.recordLength >= 22) {
        const int64_t need = (static_cast<int64_t>(d.allocatedCount) + 1) * d.recordLength;
        if (need > static_cast<int64_t>(dat.bytes.size()))
            problems.push_back("data: allocatedCount " + std::to_string(d.allocatedCount) + " needs " +
                               std::to_string(need) + " bytes, the file holds " + std::to_string(dat.bytes.size()));
        const std::vector<int32_t> free =
            checkList(dat, d.firstFree, d.freeCount, d.allocatedCount, 0, d.recordLength, "data", problems);
        // If the list broke off, this holds just the slots before the break, and index entries
        // naming later free records go unnoticed.
        records.free.insert(free.begin(), free.end());
    }
    // Comes before the return below so that a Fileblock without keys has its dialog file checked
    // too, while its index file is never opened.
    if (d.keyCount >= 0 && d.keyCount <= maxKeys) checkDialog(fs, names, d.keyCount, problems);
    if (d.keyCount <= 0 || d.keyCount > maxKeys) return problems;

    Image ix;
    if (uint16_t rc = load(fs, names.index, ix)) {
        problems.push_back("cannot read " + names.index + " (DOS error " + std::to_string(rc) + ")");
        return problems;
    }
    std::vector<KeyHeader> keys;
    int64_t recordLength = 0;
    if (!readKeyHeaders(ix, d.keyCount, keys, recordLength, &problems)) return problems;
    // Each key is checked on its own, so faults in one do not keep the others from being checked.
    // Unless references are live, the null pointer turns off the comparison of entries with the
    // data file's records.
    for (size_t i = 0; i < keys.size(); ++i)
        KeyChecker(ix, keys[i], recordLength, static_cast<int>(i) + 1, references == References::live ? &records : nullptr,
                   problems)
            .run();
    return problems;
}

// Yields the key lengths in key order, or nothing when keyCount is out of range or the index file
// or one of its headers cannot be read.
std::optional<std::vector<int>> indexKeyLengths(platform::FileSystem& fs, std::string_view name, int keyCount) {
    Image ix;
    std::vector<KeyHeader> keys;
    int64_t recordLength = 0;
    if (keyCount < 1 || keyCount > maxKeys || load(fs, namesOf(name).index, ix) != 0 ||
        !readKeyHeaders(ix, keyCount, keys, recordLength, nullptr))
        return std::nullopt;
    std::vector<int> lengths;
    for (const KeyHeader& h : keys) lengths.push_back(h.keyLength);
    return lengths;
}

std::optional<std::vector<std::pair<std::string, int32_t>>> indexEntries(platform::FileSystem& fs, std::string_view name,
                                                                         int keyCount, int key) {
    Image ix;
    std::vector<KeyHeader> keys;
    int64_t recordLength = 0;
    // Keys count from 1. All headers are read even though one key is wanted, since the slot length
    // is the sum over all of them.
    if (key < 1 || key > keyCount || keyCount > maxKeys || load(fs, namesOf(name).index, ix) != 0 ||
        !readKeyHeaders(ix, keyCount, keys, recordLength, nullptr))
        return std::nullopt;
    std::vector<std::string> problems;
    std::vector<std::pair<std::string, int32_t>> entries;
    KeyChecker checker(ix, keys[static_cast<std::size_t>(key - 1)], recordLength, key, nullptr, problems, &entries);
    checker.run();
    // The collected problems are dropped: a wrong entryCount or entries out of order still give a
    // result, but a tree that could not be walked completely gives none, as entries might be
    // missing.
    if (!checker.walkedWhole()) return std::nullopt;
    return entries;
}

namespace {

// Appends JSON text without escaping anything, so it suits fixed names, numbers and hex digits.
// The caller balances the brackets and passes first = true for the first member of an object to
// suppress the comma.
class JsonOut {
public:
    void raw(const std::string& s) { out += s; }
    void field(const char* name, int64_t v, bool first = false) {
        if (!first) out += ", ";
        out += '"';
        out += name;
        out += "\": ";
        out += std::to_string(v);
    }
    // Writes just the name and colon; the caller must append the value next.
    void name(const char* n, bool first = false) {
        if (!first) out += ", ";
        out += '"';
        out += n;
        out += "\": ";
    }
    void list(const std::vector<int32_t>& v) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            out += std::to_string(v[i]);
        }
        out += ']';
    }
    std::string out;
};

struct DumpPage {
    int32_t leftmost;
    // Record number, child page and key in hex, in the order the dump prints them.
    std::vector<std::tuple<int32_t, int32_t, std::string>> items;
};

void walkForDump(const Image& ix, const KeyHeader& h, int64_t recordLength, int32_t number, int depth,
                 std::map<int32_t, DumpPage>& pages, std::vector<std::pair<std::string, int32_t>>& entries) {
    // Page 0 means no child. A page already stored is not entered again, which ends loops without
    // a message.
    if (number == 0 || pages.count(number) || depth > maxDepth) return;
    const int64_t offset = h.slotOffset + static_cast<int64_t>(number) * recordLength;
    if (!ix.has(offset, 6)) return;
    const uint8_t* p = ix.bytes.data() + offset;
    DumpPage page{getI32(p + 2), {}};
    // An item count above the page size is cut rather than refused, so a damaged page still shows
    // what can be read of it.
    const int count = std::min<int>(getU16(p), pageSize);
    const int width = h.keyLength + 9;
    for (int i = 0; i < count; ++i) {
        const int64_t at = offset + 6 + static_cast<int64_t>(i) * width;
        if (!ix.has(at, width)) break;
        const uint8_t* it = ix.bytes.data() + at;
        page.items.emplace_back(getI32(it), getI32(it + 4), hex(it + 9, std::min<int>(it[8], h.keyLength)));
    }
    // Stored before the descent, so that a child pointing back to this page finds it and stops.
    pages[number] = page;
    walkForDump(ix, h, recordLength, page.leftmost, depth + 1, pages, entries);
    for (auto& [rec, child, key] : page.items) {
        entries.emplace_back(key, rec);
        walkForDump(ix, h, recordLength, child, depth + 1, pages, entries);
    }
}

}  // namespace

// On failure json receives a plain message instead of JSON, so callers must look at the result
// before parsing it.
bool dumpFileblock(platform::FileSystem& fs, std::string_view name, std::string& json) {
    const Names names = namesOf(name);
    Image dat;
    if (uint16_t rc = load(fs, names.data, dat)) {
        json = "cannot read " + names.data + " (DOS error " + std::to_string(rc) + ")";
        return false;
    }
    if (!dat.has(0, dataHeaderBytes)) {
        json = "data file shorter than its 21-byte header";
        return false;
    }
    const DataHeader d = readDataHeader(dat);
    JsonOut j;
    j.raw("{\"data\": {");
    j.field("firstFree", d.firstFree, true);
    j.field("freeCount", d.freeCount);
    j.field("allocatedCount", d.allocatedCount);
    j.field("recordLength", d.recordLength);
    j.field("keyCount", d.keyCount);
    j.field("openForUpdate", d.openForUpdate);
    j.name("freeList");
    std::vector<int32_t> dataFree;
    // A length of 0 would put every slot at offset 0, so the free list is then shown as empty.
    if (d.recordLength > 0)
        dataFree = followList(dat, d.firstFree, 0, d.recordLength,
                              std::max<int64_t>(d.allocatedCount, d.freeCount) + 1);
    j.list(dataFree);
    j.raw("}, \"keys\": [");
    if (d.keyCount > 0) {
        Image ix;
        // The result is not needed: if the file cannot be opened, ix stays empty, the first header
        // lies beyond its end, and the dump succeeds with an empty keys array.
        load(fs, names.index, ix);
        std::vector<KeyHeader> keys;
        int64_t recordLength = 0;
        readKeyHeaders(ix, std::min<int>(d.keyCount, maxKeys), keys, recordLength, nullptr);
        for (size_t i = 0; i < keys.size(); ++i) {
            const KeyHeader& h = keys[i];
            if (i) j.raw(", ");
            j.raw("{");
            j.field("key", static_cast<int64_t>(i) + 1, true);
            j.field("keyLength", h.keyLength);
            j.name("duplicatesAllowed");
            j.raw(h.duplicates ? "true" : "false");
            j.field("firstFree", h.firstFree);
            j.field("freeCount", h.freeCount);
            j.field("allocatedCount", h.allocatedCount);
            j.field("pageLength", h.pageLength);
            j.field("rootPage", h.rootPage);
            j.field("entryCount", h.entryCount);
            j.name("freeList");
            j.list(followList(ix, h.firstFree, h.slotOffset, recordLength,
                              std::max<int64_t>(h.allocatedCount, h.freeCount) + 1));
            std::map<int32_t, DumpPage> pages;
            std::vector<std::pair<std::string, int32_t>> entries;
            walkForDump(ix, h, recordLength, h.rootPage, 1, pages, entries);
            j.name("pages");
            j.raw("[");
            bool firstPage = true;
            // The map yields pages by ascending number, whereas the entries array further down
            // keeps index order.
            for (auto& [number, page] : pages) {
                if (!firstPage) j.raw(", ");
                firstPage = false;
                j.raw("{");
                j.field("page", number, true);
                j.field("leftmostChild", page.leftmost);
                j.name("items");
                j.raw("[");
                for (size_t t = 0; t < page.items.size(); ++t) {
                    auto& [rec, child, key] = page.items[t];
                    if (t) j.raw(", ");
                    j.raw("[");
                    j.raw(std::to_string(rec));
                    j.raw(", ");
                    j.raw(std::to_string(child));
                    j.raw(", \"");
                    j.raw(key);
                    j.raw("\"]");
                }
                j.raw("]}");
            }
            j.raw("]");
            j.name("entries");
            j.raw("[");
            for (size_t t = 0; t < entries.size(); ++t) {
                if (t) j.raw(", ");
                j.raw("[\"");
                j.raw(entries[t].first);
                j.raw("\", ");
                j.raw(std::to_string(entries[t].second));
                j.raw("]");
            }
            j.raw("]}");
        }
    }
    j.raw("]}");
    json = std::move(j.out);
    return true;
}

}  // namespace vellox::isam
