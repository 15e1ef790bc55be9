// The checker and the dump on Fileblocks built byte by byte.
#include <gtest/gtest.h>

#include "isam/Check.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::FileblockImage;
using test::KeyImage;
using test::PageImage;

// A sound Fileblock: two keys with different page counts (key 1 a two-level
// tree of 6 pages plus 2 free pages, key 2 a single root), free records in
// the data file, and stale bytes everywhere beyond the packed items.
FileblockImage soundImage() {
    FileblockImage img(32, {KeyImage{4, true}, KeyImage{2, false}});
    std::vector<std::pair<std::string, int32_t>> entries;
    // 159 entries fill five leaves of 31 and leave four separators for the root. i / 2 gives each
    // key twice with rising record numbers, which key 1 allows; only the last, from i = 158,
    // stands alone. The record numbers run past the 6 data slots set below, which checkFileblock
    // accepts when called without its third argument.
    for (int i = 0; i < 31 * 5 + 4; ++i) entries.emplace_back(test::numberedKey(i / 2), i + 1);
    test::buildTree(img, 1, entries, 31);
    // The free list runs 8, 7, end (-1). Its 2 pages and the 6 tree pages must add up to
    // allocatedCount 8, or the checker reports the difference.
    img.pageLink(1, 8, 7);
    img.pageLink(1, 7, -1);
    img.key(1).firstFree = 8;
    img.key(1).freeCount = 2;
    img.key(1).allocatedCount = 8;
    img.page(2, 1, PageImage{0, {{1, 0, "AA"}, {2, 0, "AB"}, {3, 0, "B"}}});
    img.key(2).rootPage = 1;
    img.key(2).allocatedCount = 1;
    img.key(2).entryCount = 3;
    // First free slot 4, 2 slots free, 6 allocated, 2 keys, not open for update. The links below
    // make the list 4, 2, end.
    img.dataHeader(4, 2, 6, 2, 0);
    img.dataLink(4, 2);
    img.dataLink(2, -1);
    return img;
}

struct Checker : ::testing::Test {
    platform::MemoryFileSystem fs;
    std::vector<std::string> check(FileblockImage& img) {
        img.install(fs, "C:\\FB");
        return checkFileblock(fs, "C:\\FB");
    }
    // True when one problem contains the text.
    static bool has(const std::vector<std::string>& problems, const std::string& text) {
        for (const std::string& p : problems)
            if (p.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(Checker, SoundFileblockHasNoProblem) {
    FileblockImage img = soundImage();
    EXPECT_EQ(check(img), std::vector<std::string>{});
    // A dialog file of a single zero byte is no journal and must not be reported.
    fs.writeFile("C:\\FB.DIA", std::string(1, '\0'));
    EXPECT_EQ(checkFileblock(fs, "C:\\FB"), std::vector<std::string>{});
}

TEST_F(Checker, EachDamageIsReported) {
    // what is a piece of the expected problem text. damage is a plain function pointer, so the
    // lambdas cannot capture anything and work only on the image they are given.
    struct Case {
        const char* what;
        void (*damage)(FileblockImage&);
    };
    // The byte offsets follow the file layout. In the case that mixes leaf and inner, 6 bytes of
    // header, four items of 13 (4 + 4 + 1 + key length 4) and a 4-byte record number lead to the
    // child of the fifth item on leaf page 3, which becomes 5.
    const Case cases[] = {
        {"openForUpdate is set", [](FileblockImage& i) { i.dat()[20] = 1; }},
        {"recordLength", [](FileblockImage& i) { putI32(i.dat().data() + 12, 20); }},
        {"data: free list loops", [](FileblockImage& i) { i.dataLink(2, 4); }},
        {"data: free list holds 2 slots, freeCount 3", [](FileblockImage& i) { putI32(i.dat().data() + 4, 3); }},
        {"data: free list link 9", [](FileblockImage& i) { i.dataLink(2, 9); }},
        {"allocatedCount 9 needs", [](FileblockImage& i) { putI32(i.dat().data() + 8, 9); }},
        {"key 1: entryCount 160", [](FileblockImage& i) { i.key(1).entryCount = 160; }},
        {"key 2: entries out of order", [](FileblockImage& i) { i.page(2, 1, PageImage{0, {{1, 0, "AB"}, {2, 0, "AA"}, {3, 0, "B"}}}); }},
        {"key 2: entries out of order", [](FileblockImage& i) { i.page(2, 1, PageImage{0, {{1, 0, "AA"}, {2, 0, "AA"}, {3, 0, "B"}}}); }},
        {"items, at least 31 required", [](FileblockImage& i) { i.page(1, 2, PageImage{0, {{1, 0, "0000"}}}); }},
        {"itemCount 63 above 62", [](FileblockImage& i) { PageImage p{0, {}}; p.itemCountOverride = 63; i.page(2, 1, p); }},
        {"key length 3 above 2", [](FileblockImage& i) { i.ix()[i.pageOffset(2, 1) + 6 + 8] = 3; }},
        {"mixes leaf and inner", [](FileblockImage& i) { putI32(i.ix().data() + i.pageOffset(1, 3) + 6 + 13 * 4 + 4, 5); }},
        {"is reached more than once", [](FileblockImage& i) { putI32(i.ix().data() + i.pageOffset(1, 1) + 6 + 4, 2); }},
        {"is in the tree and in the free list", [](FileblockImage& i) { i.pageLink(1, 7, 3); i.key(1).freeCount = 3; }},
        {"tree pages and", [](FileblockImage& i) { i.key(1).allocatedCount = 9; }},
        {"key 1: free list link 12 outside", [](FileblockImage& i) { i.pageLink(1, 7, 12); }},
        {"key 1: free list loops at 8", [](FileblockImage& i) { i.pageLink(1, 7, 8); }},
        {"rootPage 9 outside", [](FileblockImage& i) { i.key(2).rootPage = 9; }},
        {"pageLength 2425", [](FileblockImage& i) { i.key(2).pageLength = 2425; }},
        {"lies beyond the end of the index file", [](FileblockImage& i) { i.key(2).allocatedCount = 12; i.key(2).rootPage = 12; }},
    };
    for (const Case& c : cases) {
        // A new image for each case, so that one damage cannot hide or cause the problem expected
        // of the next.
        FileblockImage img = soundImage();
        c.damage(img);
        std::vector<std::string> problems = check(img);
        // One damage can break several rules, so the text is looked for in all problems, not just
        // the first.
        EXPECT_TRUE(has(problems, c.what)) << c.what << "\n got: " << (problems.empty() ? "(none)" : problems[0]);
    }
}

TEST_F(Checker, LeavesAtDifferentDepthsAreReported) {
    FileblockImage img(32, {KeyImage{2, false}});
    // Root with one inner child and one leaf child.
    img.page(1, 1, PageImage{2, {{1, 3, "M"}}});
    img.key(1).rootPage = 1;
    // Page 3 is a leaf directly below the root, at depth 2, while leaves 4 and 5 hang below page 2
    // at depth 3. Going left to right, depth 3 is met first and page 3 is the one that differs.
    img.page(1, 3, PageImage{0, {{9, 0, "Z"}}});
    img.page(1, 2, PageImage{4, {{8, 5, "C"}}});
    img.page(1, 4, PageImage{0, {{7, 0, "B"}}});
    img.page(1, 5, PageImage{0, {{6, 0, "D"}}});
    img.key(1).allocatedCount = 5;
    img.key(1).entryCount = 6;
    std::vector<std::string> problems = check(img);
    EXPECT_TRUE(has(problems, "leaf at depth 2, others at 3")) << (problems.empty() ? "" : problems[0]);
}

TEST_F(Checker, JournalInTheDialogFileIsReported) {
    FileblockImage img = soundImage();
    img.install(fs, "C:\\FB");
    // The explicit length 3 is needed because the text begins with a zero byte, where a C string
    // would end.
    fs.writeFile("C:\\FB.DIA", std::string("\0\xE8\x03", 3));
    EXPECT_TRUE(has(checkFileblock(fs, "C:\\FB"), "undo journal"));
    // A network dialog of 250 workstations is valid: 3 + 1 * 251 bytes.
    std::string dialog(254, '\0');
    dialog[1] = '\xD0';
    dialog[2] = '\x07';
    // Only the dialog file is replaced; the sound data and index files are still in place.
    fs.writeFile("C:\\FB.DIA", dialog);
    EXPECT_EQ(checkFileblock(fs, "C:\\FB"), std::vector<std::string>{});
}

TEST_F(Checker, DumpShowsOnlySignificantBytes) {
    FileblockImage img(32, {KeyImage{3, true}});
    img.page(1, 2, PageImage{0, {{5, 0, "AB"}, {9, 0, "AB"}}});
    // 6 bytes of header and 9 of record number, child and length lead to the first item's key, 2
    // more to its third byte. The length byte says 2, so the Z must not show in the dump.
    img.ix()[img.pageOffset(1, 2) + 6 + 9 + 2] = 'Z';  // stale third key byte
    img.key(1).rootPage = 2;
    img.key(1).allocatedCount = 2;
    img.key(1).entryCount = 2;
    // Page 1 is free, so it is expected in freeList and not under pages.
    img.key(1).firstFree = 1;
    img.key(1).freeCount = 1;
    img.pageLink(1, 1, -1);
    img.dataHeader(3, 1, 3, 1, 0);
    img.dataLink(3, -1);
    img.install(fs, "C:\\FB");
    std::string json;
    ASSERT_TRUE(dumpFileblock(fs, "C:\\FB", json));
    // 4142 is AB in hex, and pageLength 750 is 6 + 62 * 12, an item with key length 3 taking 12
    // bytes. The equal keys come in order of record number, 5 before 9.
    EXPECT_EQ(json,
              "{\"data\": {\"firstFree\": 3, \"freeCount\": 1, \"allocatedCount\": 3, \"recordLength\": 32, "
              "\"keyCount\": 1, \"openForUpdate\": 0, \"freeList\": [3]}, \"keys\": [{\"key\": 1, \"keyLength\": 3, "
              "\"duplicatesAllowed\": true, \"firstFree\": 1, \"freeCount\": 1, \"allocatedCount\": 2, "
              "\"pageLength\": 750, \"rootPage\": 2, \"entryCount\": 2, \"freeList\": [1], \"pages\": [{\"page\": 2, "
              "\"leftmostChild\": 0, \"items\": [[5, 0, \"4142\"], [9, 0, \"4142\"]]}], \"entries\": [[\"4142\", 5], "
              "[\"4142\", 9]]}]}");
    EXPECT_FALSE(dumpFileblock(fs, "C:\\NONE", json));
}

}  // namespace
}  // namespace vellox::isam
