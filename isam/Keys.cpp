/*
 * Looks up keys in an index and steps through them in ascending order. The public functions run
 * between isamEntryCheck and isamExitStep, which is also called when the check fails, and work on
 * a counted copy of the key. A lookup goes down the tree page by page and leaves its path in the
 * index's descriptor; stepping forward continues from that path, so the position outlives the
 * call. A lookup that misses still leaves a usable position, just before the place where the key
 * would be. Absence is first shown as isamOk false with isamError 0, which the callers turn into
 * their own code or a step to a neighbour.
 */
#include "isam/Keys.h"

#include <algorithm>
#include <cstring>

#include "isam/Pages.h"
#include "isam/Status.h"

namespace vellox::isam {

// Byte 0 receives the length and the characters follow, so the buffer needs maxKeyLength + 1
// bytes. A longer key is cut, and bytes after the characters are not set.
void keyToBytes(const std::string& key, uint8_t* counted) {
    const size_t n = std::min<size_t>(key.size(), maxKeyLength);
    counted[0] = static_cast<uint8_t>(n);
    std::memcpy(counted + 1, key.data(), n);
}

std::string bytesToKey(const uint8_t* counted) {
    std::string key;
    assignKey(key, counted);
    return key;
}

void assignKey(std::string& key, const uint8_t* counted) {
    key.assign(reinterpret_cast<const char*>(counted + 1), std::min<size_t>(counted[0], maxKeyLength));
}

// Binary search over items 1 to itemCount. On a miss, high is the index of the last item smaller
// than the key, or 0 when there is none; found is set only on a hit. With items 10, 20, 30, a
// search for 25 ends with high 2.
bool searchPage(const IndexPage& p, const uint8_t* key, int32_t ref, bool useRefs, int& high, int& found) {
    int low = 1;
    high = p.itemCount;
    int m = 0, c = 0;
    if (p.itemCount == 0) return false;
    do {
        m = (low + high) / 2;
        c = compareKeys(key, p.items[m].key, ref, p.items[m].recordNumber, useRefs);
        if (c <= 0) high = m - 1;
        if (c >= 0) low = m + 1;
    } while (high >= low);
    // An equal item moves both bounds past m, so they end 2 apart; a miss ends with them 1 apart.
    if (low - high > 1) {
        found = m;
        return true;
    }
    return false;
}

// Finds a key and records the page and item index of each level in sd.path. With duplicates the
// record number passed in is part of the comparison; on a hit it is replaced by the stored one. A
// failed page read or a tree that is too deep leaves the index unpositioned.
bool locate(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, const uint8_t* key) {
    SubfileDescriptor& sd = fb->subfiles[k];
    sd.positioned = false;
    sd.depth = 0;
    int32_t page = sd.rootPage;
    bool found = false;
    while (page != 0 && !found) {
        // This check keeps the path within its maxDepth steps, even when damaged child links form
        // a loop.
        if (sd.depth == maxDepth) return reportCorruption(e, code::fileDefect, "tree deeper than 8 levels");
        ++sd.depth;
        sd.path[sd.depth].page = page;
        PageBufferNode* node = fetchPage(e, fb, page, static_cast<uint16_t>(k));
        if (!node) return false;
        const IndexPage& p = *node->page;
        int high = 0, m = 0;
        if (searchPage(p, key, recordNumber, sd.duplicatesAllowed, high, m)) {
            found = true;
            recordNumber = p.items[m].recordNumber;
            high = m;
        } else {
            // Keys between item high and the item after it are under item high's child; keys below
            // item 1 are under leftmostChild.
            page = high == 0 ? p.leftmostChild : p.items[high].childPage;
        }
        sd.path[sd.depth].itemIndex = static_cast<uint8_t>(high);
    }
    // Index 0 means that the page has no smaller item, so such levels are dropped. The path then
    // ends at the largest smaller entry, or has depth 0 when the key precedes every entry.
    if (!found)
        while (sd.depth > 0 && sd.path[sd.depth].itemIndex == 0) --sd.depth;
    sd.positioned = true;
    e.isamOk = found;
    return found;
}

// Depth 0 with positioned true stands before the first entry, so the next forward step returns the
// first key.
void clearPosition(Engine&, FileblockPtr fb, int k) {
    fb->subfiles[k].depth = 0;
    fb->subfiles[k].positioned = true;
}

namespace {

// nextKey without the frame; key is counted (31 bytes).
void stepNext(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, uint8_t* key) {
    SubfileDescriptor& sd = fb->subfiles[k];
    const uint16_t kn = static_cast<uint16_t>(k);
    // Without a valid position, the caller's key and record number are looked up again. Hit or
    // miss, the path then precedes the wanted successor, so a miss is cleared as no error.
    if (!sd.positioned) {
        if (!sd.sequentialAllowed) return setError(e, code::sequentialNotAllowed);
        locate(e, fb, k, recordNumber, key);
        if (e.isamError != 0) return;
        clearStatus(e);
    }
    // The flag stays false until the step is complete, so that a failed page read makes the next
    // call look its place up again.
    sd.positioned = false;
    int32_t next = 0;
    PageBufferNode* node = nullptr;
    if (sd.depth == 0) {
        next = sd.rootPage;
    } else {
        node = fetchPage(e, fb, sd.path[sd.depth].page, kn);
        if (!node) return;
        const int i = sd.path[sd.depth].itemIndex;
        if (i > node->page->itemCount) {
            reportCorruption(e, code::fileDefect, "search path beyond its page");
            return;
        }
        // The successor is the smallest entry under the current item's child, if it has one. The
        // loop below follows leftmost children down to it, entering each page at index 0.
        next = i == 0 ? node->page->leftmostChild : node->page->items[i].childPage;
    }
    while (next != 0) {
        if (sd.depth == maxDepth) {
            reportCorruption(e, code::fileDefect, "tree deeper than 8 levels");
            return;
        }
        ++sd.depth;
        sd.path[sd.depth] = PathStep{next, 0};
        node = fetchPage(e, fb, next, kn);
        if (!node) return;
        next = node->page->leftmostChild;
    }
    if (sd.depth > 0) {
        // A page with no items left sends the search up to its parent, whose next item is the
        // successor. From the last item of a leaf under root item 1, the step goes to root item 2.
        while (sd.depth > 1 && sd.path[sd.depth].itemIndex >= node->page->itemCount) {
            --sd.depth;
            node = fetchPage(e, fb, sd.path[sd.depth].page, kn);
            if (!node) return;
        }
        PathStep& step = sd.path[sd.depth];
        if (step.itemIndex < node->page->itemCount) {
            ++step.itemIndex;
            const PageItem& it = node->page->items[step.itemIndex];
            recordNumber = it.recordNumber;
            copyKey(it.key, key);
        } else {
            // After the last entry the position returns to the start, so a further step gives the
            // first key again.
            sd.depth = 0;
        }
    }
    sd.positioned = true;
    if (sd.depth > 0) {
        e.isamOk = true;
    } else {
        setError(e, code::noLargerKey);
    }
}

// True for a plain miss or a code from 10200 to 10299, which callers replace with their own. Other
// errors keep their code.
bool absentOrSearchResult(const Engine& e) {
    return !e.isamOk && (e.isamError == 0 || (e.isamError >= 10200 && e.isamError <= 10299));
}

// searchKey without the frame.
void searchAtOrAfter(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, uint8_t* key) {
    // With duplicates, record number 0 sorts before a key's entries with positive numbers, so the
    // step below reaches the lowest of them.
    recordNumber = 0;
    locate(e, fb, k, recordNumber, key);
    if (!e.isamOk && e.isamError == 0) {
        clearStatus(e);
        stepNext(e, fb, k, recordNumber, key);
    }
    if (absentOrSearchResult(e)) setError(e, code::noKeyOrLarger);
}

uint16_t keyFlags(int k) { return static_cast<uint16_t>((k & 0xFF) | entryReads | entryKeyChecked); }

}  // namespace

int32_t usedKeys(Engine& e, FileblockPtr fb, int k) {
    isamEntryCheck(e, fb, keyFlags(k));
    int32_t count = e.isamOk ? fb->subfiles[k].entryCount : 0;
    isamExitStep(e, fb);
    return count;
}

void findKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, const std::string& key) {
    isamEntryCheck(e, fb, keyFlags(k));
    if (e.isamOk) {
        uint8_t kb[maxKeyLength + 1];
        keyToBytes(key, kb);
        int32_t r = 0;
        locate(e, fb, k, r, kb);
        recordNumber = r;
        // With duplicates, the search for record number 0 normally misses even when the key
        // exists. The next entry is therefore read into a scratch copy and compared by key alone.
        if (!e.isamOk && e.isamError == 0 && fb->subfiles[k].duplicatesAllowed) {
            clearStatus(e);
            uint8_t scratch[maxKeyLength + 1];
            copyKey(kb, scratch);
            stepNext(e, fb, k, r, scratch);
            if (e.isamOk && compareKeys(scratch, kb, 0, 0, false) == 0) recordNumber = r;
            else if (e.isamOk) e.isamOk = false;
        }
        if (absentOrSearchResult(e)) setError(e, code::noMatchingKey);
    }
    isamExitStep(e, fb);
}

void searchKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key) {
    isamEntryCheck(e, fb, keyFlags(k));
    if (e.isamOk) {
        uint8_t kb[maxKeyLength + 1];
        keyToBytes(key, kb);
        int32_t r = recordNumber;
        searchAtOrAfter(e, fb, k, r, kb);
        // After a failed search the record number is 0, while the key keeps the caller's value.
        recordNumber = r;
        if (e.isamOk) assignKey(key, kb);
    }
    isamExitStep(e, fb);
}

void searchNextKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key) {
    isamEntryCheck(e, fb, keyFlags(k));
    if (e.isamOk) {
        uint8_t kb[maxKeyLength + 1];
        keyToBytes(key, kb);
        const int keyLength = fb->subfiles[k].keyLength;
        bool larger = true;
        // Builds the smallest key above the given one. A short key gains a zero byte, which relies
        // on a key sorting before its own extensions. A full one is raised like a number with
        // carry: at length 2, 41 FF becomes 42 00. If all its bytes are FF, no larger key exists.
        if (kb[0] < keyLength) {
            kb[++kb[0]] = 0;
        } else {
            int i = keyLength;
            for (;;) {
                ++kb[i];
                if (kb[i] != 0) break;
                if (i == 1) {
                    larger = false;
                    break;
                }
                --i;
            }
        }
        if (!larger) {
            clearPosition(e, fb, k);
            setError(e, code::noLargerKeyNext);
        } else {
            // The caller's key takes the raised value even when the search then fails;
            // recordNumber changes only on success.
            assignKey(key, kb);
            int32_t r = recordNumber;
            searchAtOrAfter(e, fb, k, r, kb);
            if (e.isamOk) {
                recordNumber = r;
                assignKey(key, kb);
            }
            if (absentOrSearchResult(e)) setError(e, code::noLargerKeyNext);
        }
    }
    isamExitStep(e, fb);
}

void nextKey(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key) {
    isamEntryCheck(e, fb, keyFlags(k));
    if (e.isamOk) {
        uint8_t kb[maxKeyLength + 1];
        keyToBytes(key, kb);
        // The local copies keep the caller's key and record number unchanged when the step fails.
        int32_t r = recordNumber;
        stepNext(e, fb, k, r, kb);
        if (e.isamOk) {
            recordNumber = r;
            assignKey(key, kb);
        }
    }
    isamExitStep(e, fb);
}

// Finds an exact entry or, by the sign of direction, its neighbour. With duplicates (A,3) and
// (A,7), a search for (A,5) gives (A,7) for a positive direction, (A,3) for a negative one and an
// error for 0.
void findKeyRef(Engine& e, FileblockPtr fb, int k, int32_t& recordNumber, std::string& key, int16_t direction) {
    isamEntryCheck(e, fb, keyFlags(k));
    if (e.isamOk) {
        uint8_t kb[maxKeyLength + 1];
        keyToBytes(key, kb);
        int32_t r = recordNumber;
        const bool found = locate(e, fb, k, r, kb);
        if (!found && e.isamError == 0) {
            clearStatus(e);
            SubfileDescriptor& sd = fb->subfiles[k];
            if (direction > 0) {
                stepNext(e, fb, k, r, kb);
            } else if (direction < 0) {
                // After a miss the path already ends at the largest smaller entry, so it is read
                // without moving. Depth 0 means that there is none.
                if (sd.depth > 0) {
                    PageBufferNode* node = fetchPage(e, fb, sd.path[sd.depth].page, static_cast<uint16_t>(k));
                    if (node) {
                        const PageItem& it = node->page->items[sd.path[sd.depth].itemIndex];
                        r = it.recordNumber;
                        copyKey(it.key, kb);
                    }
                } else {
                    setError(e, code::noSmallerKey);
                }
            } else {
                setError(e, code::noMatchingKeyAndRef);
            }
        }
        if (e.isamOk) {
            recordNumber = r;
            assignKey(key, kb);
        }
    }
    isamExitStep(e, fb);
}

}  // namespace vellox::isam
