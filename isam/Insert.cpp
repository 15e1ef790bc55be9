/*
 * Adds a key with its record number to a subfile's B-tree. addKey checks the call and the key
 * length, and insertEntry runs the operation: insertBelow descends to the place of the new entry,
 * and on the way back placeItem puts the pending item into each page that still needs one. A full
 * page first shares items with a sibling through redistribute and is split only if that fails; a
 * split sends its median one level up, at the end into a new root. InsertContext carries the
 * pending item and the outcome between the levels. In save mode the old state is journalled before
 * the changed pages and header are written.
 */
#include "isam/Insert.h"

#include "isam/Fileblocks.h"
#include "isam/Journal.h"
#include "isam/Keys.h"
#include "isam/Pages.h"
#include "isam/Status.h"

namespace vellox::isam {

namespace {

// Insertion state for one call.
struct InsertContext {
    Engine& e;
    FileblockPtr fb;
    uint16_t k;
    // Byte 0 holds the length, as the check in addKey shows.
    uint8_t key[maxKeyLength + 1];
    int32_t recordNumber;
    bool duplicates;
    PageItem pending;  // the item still to be placed one level up
    // True while pending still has to go into the level above; placeItem clears it once the item
    // has found room, and a split leaves it true.
    bool grow = false;
    // Becomes false only when searchPage finds the entry already there.
    bool inserted = true;
};

// A page's items with `pending` placed after item `position`: out[1..count+1].
int withPending(const IndexPage& p, int position, const PageItem& pending, PageItem* out) {
    int n = 0;
    for (int i = 1; i <= position; ++i) out[++n] = p.items[i];
    out[++n] = pending;
    for (int i = position + 1; i <= p.itemCount; ++i) out[++n] = p.items[i];
    return n;
}

// Moves items between the full page C and its one chosen sibling through
// the parent. moved is false when there is no sibling (the root) or the
// sibling is full; false is returned only on a file error.
bool redistribute(InsertContext& c, PageBufferNode* cNode, int32_t cPage, int position, int indexInParent,
                  int32_t parentPage, bool& moved) {
    moved = false;
    // insertEntry passes -1 for the root, which has no sibling, so the caller goes on to split it.
    if (indexInParent < 0) return true;
    PageBufferNode* pNode = fetchPage(c.e, c.fb, parentPage, c.k);
    if (!pNode) return false;
    IndexPage& P = *pNode->page;
    const bool right = indexInParent < P.itemCount;
    if (!right && indexInParent < 1) return reportCorruption(c.e, code::fileDefect, "inner page without items");
    // Item s of the parent separates the two pages. The right sibling is preferred; the left one
    // is used only when the page hangs from the parent's last item.
    const int s = right ? indexInParent + 1 : indexInParent;
    const int32_t sPage = right ? P.items[indexInParent + 1].childPage
                                : (indexInParent == 1 ? P.leftmostChild : P.items[indexInParent - 1].childPage);
    PageBufferNode* sNode = fetchPage(c.e, c.fb, sPage, c.k);
    if (!sNode) return false;
    IndexPage& S = *sNode->page;
    IndexPage& C = *cNode->page;
    // Checked before anything is journalled or changed, so the caller can still split the page.
    if (S.itemCount >= pageSize) return true;
    if (!journalPageOnce(c.e, pNode) || !journalPageOnce(c.e, sNode)) return false;

    PageItem seq[2 * pageSize + 3];  // T <= 62 + 64 items, from 1
    const int n = S.itemCount;
    // The sibling's n items, the separator, and the 62 items of the full page plus the pending
    // one.
    const int T = n + 64;
    int t = 0;
    PageItem separator = P.items[s];
    if (right) {
        t = withPending(C, position, c.pending, seq);
        separator.childPage = S.leftmostChild;
        seq[++t] = separator;
        for (int i = 1; i <= n; ++i) seq[++t] = S.items[i];
    } else {
        for (int i = 1; i <= n; ++i) seq[++t] = S.items[i];
        separator.childPage = C.leftmostChild;
        seq[++t] = separator;
        t += withPending(C, position, c.pending, seq + t);
    }
    // With n = 40, T is 104: the full page ends with 52 items and the sibling with 51, whichever
    // side it is on. The largest case, n = 61, gives T = 125 and 62 items in each, so neither page
    // overflows.
    const int L = right ? T / 2 : (T + 1) / 2 - 1;
    IndexPage& leftPage = right ? C : S;
    IndexPage& rightPage = right ? S : C;
    const int32_t rightNumber = right ? sPage : cPage;
    for (int i = 1; i <= L; ++i) leftPage.items[i] = seq[i];
    leftPage.itemCount = static_cast<uint16_t>(L);
    PageItem newSeparator = seq[L + 1];
    rightPage.leftmostChild = newSeparator.childPage;
    for (int i = L + 2; i <= T; ++i) rightPage.items[i - L - 1] = seq[i];
    rightPage.itemCount = static_cast<uint16_t>(T - L - 1);
    newSeparator.childPage = rightNumber;
    P.items[s] = newSeparator;
    markDirty(sNode);
    markDirty(pNode);
    moved = true;
    return true;
}

// Puts c.pending directly after item `position` (0 to 62) of the page.
bool placeItem(InsertContext& c, int32_t page, int position, int indexInParent, int32_t parentPage) {
    // Fetched again by number instead of taking over insertBelow's pointer, since the deeper calls
    // have used the buffer pool in between and buffers can be replaced. The page is journalled
    // before its first change.
    PageBufferNode* node = fetchPage(c.e, c.fb, page, c.k);
    if (!node || !journalPageOnce(c.e, node)) return false;
    IndexPage& p = *node->page;
    if (p.itemCount < pageSize) {
        // Runs from the top down so that no item is overwritten before it has moved: with 5 items
        // and position 2, items 5, 4 and 3 move to 6, 5 and 4, and pending goes to 3.
        for (int i = p.itemCount; i > position; --i) p.items[i + 1] = p.items[i];
        p.items[position + 1] = c.pending;
        ++p.itemCount;
        c.grow = false;
    } else {
        bool moved = false;
        if (!redistribute(c, node, page, position, indexInParent, parentPage, moved)) return false;
        if (moved) {
            c.grow = false;
        } else {
            int32_t rNumber = 0;
            uint8_t before[headerImageBytes];
            // Taken before newPage, so that the journal gets the header as it was before the
            // allocation.
            if (c.fb->saveMode) buildHeaderImage(*c.fb, c.k, before);
            PageBufferNode* rNode = newPage(c.e, c.fb, c.k, rNumber);
            if (!rNode || !journalAllocation(c.e, c.fb, c.k, before)) return false;
            PageItem all[pageSize + 2];
            withPending(p, position, c.pending, all);
            IndexPage& R = *rNode->page;
            // Of the 63 items, 1 to 31 stay, 32 becomes the median and 33 to 63 go to the new
            // page. The median's old child becomes the new page's leftmostChild, and the median
            // itself then points to the new page. grow is still true, so the caller places it one
            // level up.
            for (int i = 1; i <= minPageItems; ++i) p.items[i] = all[i];
            PageItem median = all[minPageItems + 1];
            for (int i = 1; i <= minPageItems; ++i) R.items[i] = all[minPageItems + 1 + i];
            p.itemCount = minPageItems;
            R.itemCount = minPageItems;
            R.leftmostChild = median.childPage;
            median.childPage = rNumber;
            c.pending = median;
            markDirty(rNode);
        }
    }
    markDirty(node);
    return true;
}

bool insertBelow(InsertContext& c, int32_t page, int indexInParent, int32_t parentPage, int depth) {
    // Child 0 means the search has passed a leaf: the entry is new and becomes the pending item,
    // without a child.
    if (page == 0) {
        c.grow = true;
        c.pending.recordNumber = c.recordNumber;
        c.pending.childPage = 0;
        copyKey(c.key, c.pending.key);
        return true;
    }
    // Stops the recursion on a damaged file whose child links form a loop.
    if (depth > maxDepth) return reportCorruption(c.e, code::fileDefect, "tree deeper than 8 levels");
    PageBufferNode* node = fetchPage(c.e, c.fb, page, c.k);
    if (!node) return false;
    int high = 0, m = 0;
    // A match ends the call before any page has changed, because items are placed only while the
    // recursion returns.
    if (searchPage(*node->page, c.key, c.recordNumber, c.duplicates, high, m)) {
        c.grow = false;
        c.inserted = false;
        return true;
    }
    const int32_t child = high == 0 ? node->page->leftmostChild : node->page->items[high].childPage;
    if (!insertBelow(c, child, high, page, depth + 1)) return false;
    if (c.grow) return placeItem(c, page, high, indexInParent, parentPage);
    return true;
}

bool insertEntry(Engine& e, FileblockPtr fb, int k, int32_t recordNumber, const uint8_t* key) {
    if (!markModified(e, fb)) return false;
    SubfileDescriptor& sd = fb->subfiles[k];
    uint8_t image[headerImageBytes];
    // Taken before insertBelow, which can change the header by allocating pages; journalHeaderOnce
    // gets this image further down.
    if (fb->saveMode) buildHeaderImage(*fb, k, image);
    InsertContext c{e, fb, static_cast<uint16_t>(k), {}, recordNumber, sd.duplicatesAllowed, {}};
    copyKey(key, c.key);
    sd.positioned = false;
    if (!insertBelow(c, sd.rootPage, -1, 0, 1)) return false;
    // The root was split, or the tree was empty. In an empty tree oldRoot is 0, so the new root is
    // a leaf with one item and no children.
    if (c.grow) {
        const int32_t oldRoot = sd.rootPage;
        int32_t rootNumber = 0;
        uint8_t before[headerImageBytes];
        if (fb->saveMode) buildHeaderImage(*fb, k, before);
        PageBufferNode* node = newPage(e, fb, c.k, rootNumber);
        if (!node || !journalAllocation(e, fb, k, before)) return false;
        node->page->itemCount = 1;
        node->page->leftmostChild = oldRoot;
        node->page->items[1] = c.pending;
        markDirty(node);
        sd.rootPage = rootNumber;
        sd.headerDirty = true;
    }
    if (fb->saveMode) {
        // The journal is complete: on the disk before the pages and the
        // header, which are all written now.
        if (!journalHeaderOnce(e, fb, k, image, -2)) return false;
        if (flushesLocally(e, *fb)) {
            if (!flushDialogFile(e, fb, false)) return false;
            clearJournalled(e);
        }
    }
    // Counted only after the journal step above, and before flushFileblock, so that the header
    // written there has the new count.
    if (c.inserted) {
        ++sd.entryCount;
        sd.headerDirty = true;
    }
    if (fb->saveMode) {
        if (!flushFileblock(e, fb, false)) return false;
        if (flushesLocally(e, *fb) && !flushIndexFile(e, fb)) return false;
    }
    // A duplicate leaves isamOk false with no error code set here; addKey turns that into
    // duplicateKey.
    e.isamOk = c.inserted;
    return c.inserted;
}

}  // namespace

void addKey(Engine& e, FileblockPtr fb, int k, int32_t recordNumber, const std::string& key) {
    isamEntryCheck(e, fb, static_cast<uint16_t>((k & 0xFF) | entryWrites | entryKeyChecked));
    if (e.isamOk) {
        uint8_t kb[maxKeyLength + 1];
        keyToBytes(key, kb);
        if (kb[0] > fb->subfiles[k].keyLength) {
            setError(e, code::keyTooLong);
        } else {
            startJournalledOperation(e);
            insertEntry(e, fb, k, recordNumber, kb);
            if (fb->saveMode) {
                endSaveModeOperation(e, fb, code::saveModeAddKey);
                clearJournalled(e);
            }
            // Comes after endSaveModeOperation and fills in the code only where none is set, so an
            // earlier error is kept.
            if (!e.isamOk && e.isamError == 0) e.isamError = code::duplicateKey;
        }
    }
    // Runs on every path, also when the entry check has failed or the key is too long.
    isamExitStep(e, fb);
}

}  // namespace vellox::isam
