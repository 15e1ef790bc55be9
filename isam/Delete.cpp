/*
 * Removes one entry from a key's B-tree and keeps its pages filled. deleteKey checks the call and
 * sets up the journalled operation; deleteEntry saves the header, starts the descent at the root
 * and flushes afterwards. deleteBelow searches downwards, and an entry found in an inner page is
 * replaced by one from a leaf, so that a leaf is what shrinks. As the recursion returns, the
 * shared underflow flag tells each parent whether the child it came from needs items from a
 * sibling or a merge, which can carry the shortage up to the root. Pages are journalled before
 * they are changed.
 */
#include "isam/Delete.h"

#include "isam/Fileblocks.h"
#include "isam/Journal.h"
#include "isam/Keys.h"
#include "isam/Pages.h"
#include "isam/Status.h"

namespace vellox::isam {

namespace {

// Shared by the whole recursion. underflow speaks of the page one level down and is renewed at
// each repair; entryRemoved turns false when the search runs out below a leaf.
struct DeleteContext {
    Engine& e;
    FileblockPtr fb;
    uint16_t k;
    uint8_t key[maxKeyLength + 1];
    int32_t recordNumber;
    bool duplicates;
    bool underflow = false;  // the page just handled holds 30 items or fewer
    bool entryRemoved = true;
};

// Rounds down where the division of C++ rounds towards zero: -1 gives -1 and -3 gives -2.
int floorDiv2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Page a (child s of parentPage; s = 0: the leftmostChild) fell below 31
// items: borrow from, or merge with, its right sibling, or its left one when
// a is the rightmost child. The counts of a and of the sibling are taken as
// they are, so that a page that already held too few items on the file is
// repaired as far as it goes rather than read past its items.
bool repairUnderflow(DeleteContext& d, int32_t parentPage, int32_t a, int s) {
    PageBufferNode* cNode = fetchPage(d.e, d.fb, parentPage, d.k);
    if (!cNode) return false;
    PageBufferNode* aNode = fetchPage(d.e, d.fb, a, d.k);
    if (!aNode) return false;
    IndexPage& c = *cNode->page;
    IndexPage& A = *aNode->page;
    const int mc = c.itemCount;
    const int na = A.itemCount;
    // Moves s on to the item that separates a from its right sibling; that item's childPage is the
    // sibling.
    if (s < mc) {
        ++s;
        const int32_t b = c.items[s].childPage;
        PageBufferNode* bNode = fetchPage(d.e, d.fb, b, d.k);
        // All three pages are fetched and journalled before the first item moves, so a failure
        // here leaves them unchanged.
        if (!bNode || !journalPageOnce(d.e, cNode) || !journalPageOnce(d.e, aNode) || !journalPageOnce(d.e, bNode))
            return false;
        IndexPage& B = *bNode->page;
        const int nb = B.itemCount;
        // The number of items a gains so that both pages end about equal; 0 or less means the
        // sibling has none to spare. With 30 and 40 items k is 5: the separator and four items of
        // B move to A, the fifth goes up as the new separator, and both pages hold 35.
        const int k = floorDiv2(nb - 30);
        A.items[na + 1] = c.items[s];
        // The separator comes down between the two pages, so the subtree before B's first item
        // becomes the one after it.
        A.items[na + 1].childPage = B.leftmostChild;
        if (k > 0) {
            for (int i = 1; i <= k - 1; ++i) A.items[na + 1 + i] = B.items[i];
            c.items[s] = B.items[k];
            c.items[s].childPage = b;
            // The item going up must point to B, so the subtree it had becomes B's leftmost one.
            B.leftmostChild = B.items[k].childPage;
            for (int i = k + 1; i <= nb; ++i) B.items[i - k] = B.items[i];
            B.itemCount = static_cast<uint16_t>(nb - k);
            A.itemCount = static_cast<uint16_t>(na + k);
            d.underflow = false;
            markDirty(bNode);
        } else {
            // With no item to spare B holds at most 31, and a page with 30 gives 30 + 1 + 31 = 62,
            // exactly a full page.
            if (na + 1 + nb > pageSize) return reportCorruption(d.e, code::fileDefect, "merged page above 62 items");
            for (int i = 1; i <= nb; ++i) A.items[na + 1 + i] = B.items[i];
            // Closing the gap over the separator also drops the parent's only link to B, which is
            // then released. The parent has lost an item and may now be short itself.
            for (int i = s + 1; i <= mc; ++i) c.items[i - 1] = c.items[i];
            A.itemCount = static_cast<uint16_t>(na + 1 + nb);
            c.itemCount = static_cast<uint16_t>(mc - 1);
            if (!releasePage(d.e, bNode)) return false;
            d.underflow = c.itemCount <= 30;
        }
        markDirty(aNode);
    } else {
        if (s < 1) return reportCorruption(d.e, code::fileDefect, "inner page without items");
        const int32_t b = s == 1 ? c.leftmostChild : c.items[s - 1].childPage;
        PageBufferNode* bNode = fetchPage(d.e, d.fb, b, d.k);
        if (!bNode || !journalPageOnce(d.e, cNode) || !journalPageOnce(d.e, aNode) || !journalPageOnce(d.e, bNode))
            return false;
        IndexPage& B = *bNode->page;
        const int nb = B.itemCount;
        int mb = nb + 1;
        // The same split as on the other side, written with mb = nb + 1: 40 items give (41 - 31) /
        // 2 = 5.
        const int k = floorDiv2(mb - 31);
        if (k > 0) {
            // Runs from the end down, since the items move to higher places and would otherwise
            // overwrite each other.
            for (int i = na; i >= 1; --i) A.items[i + k] = A.items[i];
            A.items[k] = c.items[s];
            A.items[k].childPage = A.leftmostChild;
            mb -= k;
            for (int i = 1; i <= k - 1; ++i) A.items[i] = B.items[mb + i];
            A.leftmostChild = B.items[mb].childPage;
            c.items[s] = B.items[mb];
            c.items[s].childPage = a;
            B.itemCount = static_cast<uint16_t>(mb - 1);
            A.itemCount = static_cast<uint16_t>(na + k);
            d.underflow = false;
            markDirty(aNode);
        } else {
            if (nb + 1 + na > pageSize) return reportCorruption(d.e, code::fileDefect, "merged page above 62 items");
            // Here the left sibling takes everything and a is released. Its separator is the last
            // item of the parent, so lowering the count removes it without a shift.
            B.items[nb + 1] = c.items[s];
            B.items[nb + 1].childPage = A.leftmostChild;
            for (int i = 1; i <= na; ++i) B.items[nb + 1 + i] = A.items[i];
            B.itemCount = static_cast<uint16_t>(nb + 1 + na);
            c.itemCount = static_cast<uint16_t>(mc - 1);
            if (!releasePage(d.e, aNode)) return false;
            d.underflow = c.itemCount <= 30;
        }
        markDirty(bNode);
    }
    markDirty(cNode);
    return true;
}

// Replaces item m of targetPage by the rightmost leaf item of the subtree
// at page.
bool removePredecessor(DeleteContext& d, int32_t page, int32_t targetPage, int m, int depth) {
    if (depth > maxDepth) return reportCorruption(d.e, code::fileDefect, "tree deeper than 8 levels");
    PageBufferNode* node = fetchPage(d.e, d.fb, page, d.k);
    if (!node) return false;
    const int count = node->page->itemCount;
    if (count == 0) return reportCorruption(d.e, code::fileDefect, "inner page without items");
    // The child of the last item leads to the greatest entries of the subtree; 0 means this page
    // is the leaf that holds them.
    const int32_t q = node->page->items[count].childPage;
    if (q != 0) {
        if (!removePredecessor(d, q, targetPage, m, depth + 1)) return false;
        // q is the child of the last item, so passing count makes the repair use the left sibling.
        if (d.underflow) return repairUnderflow(d, page, q, count);
        return true;
    }
    PageBufferNode* target = fetchPage(d.e, d.fb, targetPage, d.k);
    if (!target || !journalPageOnce(d.e, target) || !journalPageOnce(d.e, node)) return false;
    IndexPage& leaf = *node->page;
    // The moved item takes over the child link of the one it replaces; with its own link of 0 the
    // subtree below the target would be lost.
    leaf.items[count].childPage = target->page->items[m].childPage;
    target->page->items[m] = leaf.items[count];
    leaf.itemCount = static_cast<uint16_t>(count - 1);
    d.underflow = leaf.itemCount <= 30;
    markDirty(node);
    markDirty(target);
    return true;
}

bool deleteBelow(DeleteContext& d, int32_t page, int depth) {
    // The search went past a leaf: the entry does not exist. That counts as a successful walk, and
    // with underflow false no page on the way back is touched.
    if (page == 0) {
        d.entryRemoved = false;
        d.underflow = false;
        return true;
    }
    if (depth > maxDepth) return reportCorruption(d.e, code::fileDefect, "tree deeper than 8 levels");
    PageBufferNode* node = fetchPage(d.e, d.fb, page, d.k);
    if (!node) return false;
    IndexPage& p = *node->page;
    int high = 0, m = 0;
    const bool found = searchPage(p, d.key, d.recordNumber, d.duplicates, high, m);
    const int32_t child = high == 0 ? p.leftmostChild : p.items[high].childPage;
    if (found) {
        if (child == 0) {
            if (!journalPageOnce(d.e, node)) return false;
            for (int i = m + 1; i <= p.itemCount; ++i) p.items[i - 1] = p.items[i];
            --p.itemCount;
            d.underflow = p.itemCount <= 30;
            markDirty(node);
            return true;
        }
        if (!removePredecessor(d, child, page, m, depth + 1)) return false;
    } else if (!deleteBelow(d, child, depth + 1)) {
        return false;
    }
    // high names the child that was entered, 0 being the leftmost, which is the position
    // repairUnderflow expects for s.
    if (d.underflow) return repairUnderflow(d, page, child, high);
    return true;
}

bool deleteEntry(Engine& e, FileblockPtr fb, int k, int32_t recordNumber, const uint8_t* key) {
    if (!markModified(e, fb)) return false;
    SubfileDescriptor& sd = fb->subfiles[k];
    // The header image is taken before rootPage or entryCount can change, so the journal holds the
    // old values.
    if (fb->saveMode) {
        uint8_t image[headerImageBytes];
        buildHeaderImage(*fb, k, image);
        if (!journalHeaderOnce(e, fb, k, image, -2)) return false;
    }
    DeleteContext d{e, fb, static_cast<uint16_t>(k), {}, recordNumber, sd.duplicatesAllowed};
    copyKey(key, d.key);
    // Items are about to move between pages, so the key's current position is given up, even if
    // the entry turns out not to exist.
    sd.positioned = false;
    if (!deleteBelow(d, sd.rootPage, 1)) return false;
    if (d.underflow) {
        PageBufferNode* root = fetchPage(e, fb, sd.rootPage, static_cast<uint16_t>(k));
        if (!root) return false;
        // The root may hold fewer than 31 items and is replaced only when empty. After its last
        // two children merged, its leftmostChild is the merged page and the tree loses a level; an
        // emptied leaf has 0 there, which makes the tree empty.
        if (root->page->itemCount == 0) {
            if (!journalPageOnce(e, root)) return false;
            sd.rootPage = root->page->leftmostChild;
            sd.headerDirty = true;
            if (!releasePage(e, root)) return false;
        }
    }
    // The dialog file is flushed before flushFileblock below, so the undo data is written ahead of
    // the changes it can undo.
    if (fb->saveMode && flushesLocally(e, *fb)) {
        if (!flushDialogFile(e, fb, false)) return false;
        clearJournalled(e);
    }
    if (d.entryRemoved) {
        --sd.entryCount;
        sd.headerDirty = true;
    }
    if (fb->saveMode) {
        if (!flushFileblock(e, fb, false)) return false;
        if (flushesLocally(e, *fb) && !flushIndexFile(e, fb)) return false;
    }
    // False without an error code means the entry was not found; deleteKey turns that into its own
    // code.
    e.isamOk = d.entryRemoved;
    return d.entryRemoved;
}

}  // namespace

void deleteKey(Engine& e, FileblockPtr fb, int k, int32_t recordNumber, const std::string& key) {
    isamEntryCheck(e, fb, static_cast<uint16_t>((k & 0xFF) | entryWrites | entryKeyChecked));
    if (e.isamOk) {
        uint8_t kb[maxKeyLength + 1];
        keyToBytes(key, kb);
        startJournalledOperation(e);
        deleteEntry(e, fb, k, recordNumber, kb);
        if (fb->saveMode) {
            endSaveModeOperation(e, fb, code::saveModeDeleteKey);
            clearJournalled(e);
        }
        // An error already set is kept; only a plain miss gets the not-found code.
        if (!e.isamOk && e.isamError == 0) e.isamError = code::keyToDeleteNotFound;
    }
    isamExitStep(e, fb);
}

}  // namespace vellox::isam
