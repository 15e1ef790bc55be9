// The undo journal of save mode: journals built byte by byte and replayed at
// open, and save-mode operations undone after a failed write.
#include <functional>

#include <gtest/gtest.h>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Journal.h"
#include "isam/Records.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/isam/FileblockImages.h"

namespace vellox::isam {
namespace {

using test::buildTree;
using test::EngineFixture;
using test::FileblockImage;
using test::ItemImage;
using test::KeyImage;
using test::numberedKey;
using test::PageImage;

using Bytes = std::vector<uint8_t>;

// Journal records in the format of Journal.cpp, written independently.
Bytes pageRecord(int key, int32_t pageNumber, const PageImage& p, int keyLength, int countOverride = -1) {
    Bytes r(6);
    putU16(r.data(), static_cast<uint16_t>(countOverride >= 0 ? countOverride : p.items.size()));
    putU16(r.data() + 2, static_cast<uint16_t>(key));
    putU16(r.data() + 4, static_cast<uint16_t>(static_cast<uint32_t>(p.leftmostChild) >> 16));
    for (const ItemImage& it : p.items) {
        Bytes item(static_cast<size_t>(keyLength) + 9, 0);
        putI32(item.data(), it.recordNumber);
        putI32(item.data() + 4, it.childPage);
        item[8] = static_cast<uint8_t>(it.key.size());
        std::copy(it.key.begin(), it.key.end(), item.begin() + 9);
        r.insert(r.end(), item.begin(), item.end());
    }
    Bytes tail(8);
    putI32(tail.data(), pageNumber);
    putI32(tail.data() + 4, p.leftmostChild);
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

// The page image of page n of key k exactly as the image's index file holds
// it (bytes of a key beyond its length included).
Bytes pageRecordOf(FileblockImage& img, int k, int32_t n, int keyLength) {
    const uint8_t* page = img.ix().data() + img.pageOffset(k, n);
    const size_t packed = 6 + getU16(page) * static_cast<size_t>(keyLength + 9);
    Bytes r(page, page + packed);
    putU16(r.data() + 2, static_cast<uint16_t>(k));
    Bytes tail(8);
    putI32(tail.data(), n);
    putI32(tail.data() + 4, getI32(page + 2));
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

Bytes headerRecord(int key, const Bytes& header26, int32_t freeLink) {
    Bytes r(4);
    putU16(r.data(), 1000);
    putU16(r.data() + 2, static_cast<uint16_t>(key));
    r.insert(r.end(), header26.begin(), header26.end());
    Bytes link(4);
    putI32(link.data(), freeLink);
    r.insert(r.end(), link.begin(), link.end());
    return r;
}

Bytes journalOf(std::initializer_list<Bytes> records) {
    Bytes j{0};
    for (const Bytes& r : records) j.insert(j.end(), r.begin(), r.end());
    return j;
}

PageImage pageOf(std::initializer_list<const char*> keys, int32_t firstRecord = 1) {
    PageImage p;
    for (const char* k : keys) p.items.push_back({firstRecord++, 0, k});
    return p;
}

struct Journal : EngineFixture {
    FileblockPtr fb = nullptr;

    // One key of length 10; page 1 the root, holding `root`.
    FileblockImage fileblock(const PageImage& root) {
        FileblockImage img(64, {KeyImage{}});
        img.page(1, 1, root);
        img.key(1).rootPage = 1;
        img.key(1).allocatedCount = 1;
        img.key(1).entryCount = static_cast<int32_t>(root.items.size());
        img.writeIndexHeaders();
        return img;
    }
    Bytes header26(FileblockImage& img) {
        Bytes ix = img.ix();
        return Bytes(ix.begin(), ix.begin() + 26);
    }
    void openSaveMode() { openFileblock(engine, fb, "C:\\FB", false, false, true, false); }
};

// The files as they were before the operation, with the page and the
// header changed afterwards: the replay gives back exactly the old bytes.
TEST_F(Journal, PageAndHeaderImagesRestoreTheBytesBeforeTheOperation) {
    FileblockImage before = fileblock(pageOf({"ALPHA", "BRAVO", "CHARLIE"}));
    const Bytes journal = journalOf({pageRecordOf(before, 1, 1, 10), headerRecord(1, header26(before), -2)});
    FileblockImage after = fileblock(pageOf({"ALPHA", "BRAVO", "DELTA"}, 7));
    after.key(1).entryCount = 4;
    after.key(1).allocatedCount = 2;
    after.install(fs, "C:\\FB");
    fs.writeFile("C:\\FB.DIA", journal);
    openSaveMode();
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    EXPECT_EQ(*fs.readFile("C:\\FB.IX"), before.ix());
    EXPECT_EQ(*fs.readFile("C:\\FB.DAT"), before.dat());
    EXPECT_EQ(fs.readFile("C:\\FB.DIA")->size(), 1u);
    EXPECT_EQ(fb->subfiles[1].entryCount, 3);
    closeFileblock(engine, fb);
    EXPECT_TRUE(engine.isamOk);
}

// A program without save mode meets the journal too: it is replayed, the
// open goes on and the dialog file goes, as every local open removes it.
TEST_F(Journal, ALocalOpenReplaysAJournalLeftBehind) {
    fileblock(pageOf({"ZULU"})).install(fs, "C:\\FB");
    fs.writeFile("C:\\FB.DIA", journalOf({pageRecord(1, 1, pageOf({"ALPHA", "BRAVO"}), 10)}));
    openFileblock(engine, fb, "C:\\FB");
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    EXPECT_FALSE(fs.exists("C:\\FB.DIA"));
    closeFileblock(engine, fb);
    const Bytes ix = *fs.readFile("C:\\FB.IX");
    EXPECT_EQ(test::keysOf(test::readPage(ix, 0, 6 + 62 * 19, 10, 1)), (std::vector<std::string>{"ALPHA", "BRAVO"}));
}

// The program stopped while appending: the complete records are replayed,
// the cut one is ignored. A file of 0 bytes holds no record at all.
TEST_F(Journal, AJournalEndingInsideARecordIsReplayedUpToItsLastCompleteRecord) {
    FileblockImage before = fileblock(pageOf({"ALPHA", "BRAVO"}));
    Bytes journal = journalOf({pageRecordOf(before, 1, 1, 10)});
    const Bytes cut = headerRecord(1, Bytes(26, 0x55), -2);
    for (size_t keep : {size_t{1}, size_t{3}, cut.size() - 1}) {
        FileblockImage after = fileblock(pageOf({"ALPHA", "XRAY"}));
        after.install(fs, "C:\\FB");
        Bytes j = journal;
        j.insert(j.end(), cut.begin(), cut.begin() + static_cast<long>(keep));
        fs.writeFile("C:\\FB.DIA", j);
        openSaveMode();
        ASSERT_TRUE(engine.isamOk) << keep << ": " << engine.isamError;
        EXPECT_EQ(*fs.readFile("C:\\FB.IX"), before.ix()) << keep;
        EXPECT_EQ(fs.readFile("C:\\FB.DIA")->size(), 1u);
        closeFileblock(engine, fb);
    }
    fs.writeFile("C:\\FB.DIA", std::string());
    openSaveMode();
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    EXPECT_EQ(*fs.readFile("C:\\FB.DIA"), Bytes{0});
    closeFileblock(engine, fb);
}

// Every record is checked before anything is written: a damaged one after a
// sound page image fails the replay with 10180 and leaves every file as it
// was, the sound image unwritten.
TEST_F(Journal, ADamagedRecordWritesNothing) {
    const PageImage sound = pageOf({"ALPHA", "BRAVO"});
    FileblockImage before = fileblock(sound);
    Bytes header = header26(before);
    Bytes otherSlotLength = header;
    putI32(otherSlotLength.data() + 12, 6 + 62 * 20);
    Bytes allocatedAbove = header;
    putI32(allocatedAbove.data() + 8, 2);
    Bytes freeBeyond = header;
    putI32(freeBeyond.data(), 2);
    struct Case {
        const char* what;
        Bytes record;
    };
    const Case cases[] = {
        {"record kind 500", [] { Bytes r(40, 0); putU16(r.data(), 500); return r; }()},
        {"count 0", pageRecord(1, 1, sound, 10, 0)},
        {"count 63", pageRecord(1, 1, sound, 10, 63)},
        {"page of key 0", pageRecord(0, 1, sound, 10)},
        {"page of key 2", pageRecord(2, 1, sound, 10)},
        {"page number 0", pageRecord(1, 0, sound, 10)},
        {"page number above allocatedCount", pageRecord(1, 2, sound, 10)},
        {"page with a child beyond its key's pages", [&] { PageImage p = sound; p.leftmostChild = 5;
                                                           for (auto& it : p.items) it.childPage = 5;
                                                           return pageRecord(1, 1, p, 10); }()},
        {"header of key 2", headerRecord(2, header, -2)},
        {"header of another slot length", headerRecord(1, otherSlotLength, -2)},
        {"header allocatedCount above the key's", headerRecord(1, allocatedAbove, -2)},
        {"header firstFree beyond its allocatedCount", headerRecord(1, freeBeyond, -2)},
        {"freeLink without a free slot", headerRecord(1, header, 1)},
    };
    for (const Case& c : cases) {
        FileblockImage after = fileblock(pageOf({"XRAY"}));
        after.install(fs, "C:\\FB");
        const Bytes journal = journalOf({pageRecord(1, 1, sound, 10), c.record});
        fs.writeFile("C:\\FB.DIA", journal);
        const Bytes ix = after.ix(), dat = after.dat();
        openSaveMode();
        EXPECT_EQ(engine.isamError, code::repairFailed) << c.what;
        EXPECT_EQ(fb, nullptr);
        EXPECT_EQ(*fs.readFile("C:\\FB.IX"), ix) << c.what;
        EXPECT_EQ(*fs.readFile("C:\\FB.DAT"), dat) << c.what;
        EXPECT_EQ(*fs.readFile("C:\\FB.DIA"), journal) << c.what;
        EXPECT_EQ(fs.openHandleCount(), 0u);
    }
}

// A header image with a free link puts the link back into the slot that its
// firstFree names: the slot that the operation took from the free list.
TEST_F(Journal, AHeaderImageGivesTheTakenSlotItsLinkBack) {
    FileblockImage before(64, {});
    before.dataHeader(3, 2, 4, 0, 0);
    before.dataLink(3, 1);
    before.dataLink(1, -1);
    Bytes header(26, 0);
    std::copy(before.dat().begin(), before.dat().begin() + 21, header.begin());
    FileblockImage after(64, {});
    after.dataHeader(1, 1, 4, 0, 0);
    after.record(3, Bytes(64, 0x33));
    after.dataLink(1, -1);
    after.install(fs, "C:\\FB");
    fs.writeFile("C:\\FB.DIA", journalOf({headerRecord(0, header, 1)}));
    openSaveMode();
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    const Bytes dat = *fs.readFile("C:\\FB.DAT");
    EXPECT_EQ(getI32(dat.data()), 3);
    EXPECT_EQ(getI32(dat.data() + 4), 2);
    EXPECT_EQ(getI32(dat.data() + 3 * 64), 1);
    closeFileblock(engine, fb);
}

TEST_F(Journal, ReadOnlyCannotReplay) {
    fileblock(pageOf({"ALPHA"})).install(fs, "C:\\FB");
    const Bytes journal = journalOf({pageRecord(1, 1, pageOf({"BRAVO"}), 10)});
    fs.writeFile("C:\\FB.DIA", journal);
    openFileblock(engine, fb, "C:\\FB", true);
    EXPECT_EQ(engine.isamError, code::noDialogReadOnly);
    EXPECT_EQ(*fs.readFile("C:\\FB.DIA"), journal);
}

// Save-mode operations whose files fail at each write in turn: every
// failure is undone from the journal (the Fileblock as before, in every
// byte the format gives a meaning, and sound) and reported with the
// operation's save-mode code; the journal is empty afterwards.
struct SaveModeFailure : ::testing::Test {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;

    void expectUndone(const std::function<FileblockImage()>& files, const char* faultFile,
                      const std::function<void(Engine&, FileblockPtr)>& operation, int16_t undone) {
        int failures = 0;
        for (uint32_t skip = 0;; ++skip) {
            files().install(fs, "C:\\FB");
            fs.remove("C:\\FB.DIA");
            std::string before;
            ASSERT_TRUE(dumpFileblock(fs, "C:\\FB", before));
            platform::FaultInjectionFileSystem faulty(fs);
            Engine e(faulty, clock);
            ASSERT_EQ(initIsam(e, 0, minimumBuffersRequest, 0), 8);
            FileblockPtr fb = nullptr;
            openFileblock(e, fb, "C:\\FB", false, false, true, false);
            ASSERT_TRUE(e.isamOk) << e.isamError;
            faulty.addFault({platform::FsOp::write, faultFile, skip, 1, platform::dos::driveNotReady});
            operation(e, fb);
            const bool failed = faulty.failures(platform::FsOp::write) > 0;
            if (failed) {
                EXPECT_EQ(e.isamError, undone) << "write " << skip + 1;
                EXPECT_EQ(isamErrorClass(e), 3);
                ++failures;
            } else {
                EXPECT_TRUE(e.isamOk) << e.isamError;
            }
            EXPECT_EQ(fs.readFile("C:\\FB.DIA")->size(), 1u);
            closeFileblock(e, fb);
            EXPECT_TRUE(e.isamOk);
            EXPECT_EQ(checkFileblock(fs, "C:\\FB"), std::vector<std::string>{}) << "write " << skip + 1;
            if (!failed) break;
            std::string after;
            ASSERT_TRUE(dumpFileblock(fs, "C:\\FB", after));
            EXPECT_EQ(after, before) << "write " << skip + 1;
        }
        EXPECT_GE(failures, 2);
    }
};

// Records: one from the free list (its link is overwritten by the record)
// and one appended; a deletion.
TEST_F(SaveModeFailure, RecordOperations) {
    auto files = [] {
        FileblockImage img(64, {});
        img.dataHeader(2, 1, 3, 0, 0);
        img.dataLink(2, -1);
        return img;
    };
    auto add = [](Engine& e, FileblockPtr fb) {
        int32_t n = 0;
        addRec(e, fb, n, Bytes(64, 0x41));
    };
    expectUndone(files, "FB.DAT", add, code::saveModeAddRec);
    FileblockImage noFree(64, {});
    noFree.dataHeader(-1, 0, 3, 0, 0);
    expectUndone([&] { return noFree; }, "FB.DAT", add, code::saveModeAddRec);
    expectUndone(files, "FB.DAT", [](Engine& e, FileblockPtr fb) { deleteRec(e, fb, 3); }, code::saveModeDeleteRec);
}

std::vector<std::pair<std::string, int32_t>> entries(int count, int step = 1) {
    std::vector<std::pair<std::string, int32_t>> v;
    for (int i = 0; i < count; ++i) v.push_back({numberedKey(i * step + 10, 4), i + 1});
    return v;
}

// Insertions: into a leaf; a split of a full root; and, below a full root of
// full leaves, a split of a leaf and of the root that both take their pages
// from the free list before the new root is appended.
TEST_F(SaveModeFailure, KeyInsertions) {
    auto tree = [](int count, size_t leaf, int freePages) {
        return [=] {
            FileblockImage img(64, {KeyImage{4}});
            const int pages = buildTree(img, 1, entries(count, 2), leaf);
            KeyImage& k = img.key(1);
            for (int i = 1; i <= freePages; ++i) img.pageLink(1, pages + i, i < freePages ? pages + i + 1 : -1);
            k.allocatedCount = pages + freePages;
            k.firstFree = freePages ? pages + 1 : -1;
            k.freeCount = freePages;
            img.writeIndexHeaders();
            return img;
        };
    };
    auto add = [](const std::string& key) {
        return [key](Engine& e, FileblockPtr fb) { addKey(e, fb, 1, 9999, key); };
    };
    expectUndone(tree(40, 62, 0), "FB.IX", add("0011"), code::saveModeAddKey);
    expectUndone(tree(62, 62, 0), "FB.IX", add("0011"), code::saveModeAddKey);
    expectUndone(tree(63 * 62 + 62, 62, 2), "FB.IX", add("9999"), code::saveModeAddKey);
}

// Deletions: from a leaf; with a merge that frees a page; of the last
// entries of a two-level tree, which collapses the root.
TEST_F(SaveModeFailure, KeyDeletions) {
    auto tree = [](int count, size_t leaf) {
        return [=] {
            FileblockImage img(64, {KeyImage{4}});
            buildTree(img, 1, entries(count), leaf);
            img.writeIndexHeaders();
            return img;
        };
    };
    auto remove = [](int i) {
        return [i](Engine& e, FileblockPtr fb) { deleteKey(e, fb, 1, i - 9, numberedKey(i, 4)); };
    };
    expectUndone(tree(40, 62), "FB.IX", remove(12), code::saveModeDeleteKey);
    expectUndone(tree(31 * 3 + 2, 31), "FB.IX", remove(12), code::saveModeDeleteKey);
    expectUndone(tree(63, 31), "FB.IX", remove(12), code::saveModeDeleteKey);
}

TEST_F(Journal, SaveModeCreatesAOneByteDialogAndKeepsIt) {
    fileblock(pageOf({"ALPHA"})).install(fs, "C:\\FB");
    openSaveMode();
    ASSERT_TRUE(engine.isamOk) << engine.isamError;
    EXPECT_EQ(*fs.readFile("C:\\FB.DIA"), Bytes{0});
    addKey(engine, fb, 1, 2, "BRAVO");
    EXPECT_TRUE(engine.isamOk) << engine.isamError;
    EXPECT_EQ(fs.readFile("C:\\FB.DIA")->size(), 1u);
    closeFileblock(engine, fb);
    EXPECT_TRUE(fs.exists("C:\\FB.DIA"));
    EXPECT_EQ(checkFileblock(fs, "C:\\FB"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vellox::isam
