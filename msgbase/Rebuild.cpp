#include "msgbase/Rebuild.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>

#include "bbs/Retry.h"
#include "bbs/RunServices.h"
#include "isam/Check.h"
#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/Files.h"
#include "isam/IndexBuild.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "msgbase/BaseCheck.h"
#include "msgbase/MessageBase.h"
#include "platform/Coding.h"

namespace vellox::msgbase {

namespace {

constexpr int32_t r = 512;  // the record (section) length of a message base
constexpr int keyCount = 6;
constexpr int32_t counterRecord = 1;
constexpr int32_t firstMessageRecord = 2;
// Records are read and copied in pieces of this size.
constexpr uint32_t readPieceBytes = 1 << 20;
// A write that transfers fewer bytes than asked without an error: a full
// disk, reported as the run reports a short write.
constexpr int diskFull = 101;

std::string engineText(int16_t code) { return "Error " + std::to_string(code) + ": " + isam::engineErrorText(code); }

std::string twoDigits(unsigned n) { return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10); }

std::string sevenDigits(int32_t n) {
    std::string s = std::to_string(n);
    return s.size() >= 7 ? s : std::string(7 - s.size(), '0') + s;
}

// What a section of the data file is, as far as the rebuild has found out.
enum class Use : uint8_t { none, free, kept };

struct Head {
    int32_t record = 0;
    uint16_t number = 0;
    uint16_t textLength = 0;
    bool leftOut = false;
};

// The files of the base, opened through the engine's file layer, which
// reports failures in the engine's status.
struct BaseFiles {
    isam::IsamFile data, index, dialog;
    bool indexExisted = true, dialogExisted = true;
};

class Rebuild {
public:
    Rebuild(bbs::RunServices& run, std::string_view database, const platform::DosDate& date,
            const platform::DosTime& time)
        : run_(run), e_(run.engine), fs_(run.platform.files), database_(database), date_(date), time_(time) {}

    RebuildResult run() {
        std::string first, second;
        isam::splitNames(database_, first, second);
        label_ = baseLabel(first);
        isam::initFileName(files_.data, isam::buildFileName(first, "DAT"));
        isam::initFileName(files_.index, isam::buildFileName(second, "IX"));
        isam::initFileName(files_.dialog, isam::buildFileName(first, "DIA"));
        dialogTemporary_ = isam::buildFileName(first, "DI$");
        network_ = run_.bbs.bbsNetType != 0 && e_.netType != 0;

        isam::clearStatus(e_);
        if (!isam::openFile(e_, files_.data, network_, false)) {
            failedInEngine("its data file cannot be opened");
            return std::move(out_);
        }
        // The header is read again under the lock: a node may have changed
        // the base since.
        if (readHeader() && openOthers() && lock()) {
            out_.notes.clear();
            if (readHeader() && layoutKept() && backUp() && scan() && decide() && saveLeftOut()) write();
            unlock();
        }
        closeAll();
        return std::move(out_);
    }

private:
    // The chain of a kept message as followed: its last good section, the
    // bytes it holds, why it broke (empty when it did not), and the start
    // of a chain it was linked to again.
    struct Chain {
        Head* head;
        int32_t last;
        uint32_t held;
        std::string reason;
        int32_t relinked;
    };

    // ---- outcomes

    // Before the first change the outcome stays notChanged; after it the
    // base is left flagged.
    bool failed(int code, const std::string& text) {
        out_.failure = code;
        out_.text = label_ + ": " + text;
        if (changed_) out_.outcome = RebuildResult::Outcome::failed;
        return false;
    }
    bool failedInEngine(const std::string& what) {
        const int16_t code = e_.isamError;
        return failed(code, what + ": " + engineText(code));
    }

    // ---- 1: the header, the other files, the lock

    bool readHeader() {
        uint32_t size = 0;
        if (!isam::fileSizeOf(e_, files_.data, size)) return failedInEngine("cannot be read");
        uint8_t h[isam::dataHeaderBytes] = {};
        if (size < isam::dataHeaderBytes) {
            out_.outcome = RebuildResult::Outcome::refused;
            out_.text = label_ + ": the data file is shorter than its header; left alone";
            return false;
        }
        if (!isam::readAt(e_, files_.data, 0, isam::dataHeaderBytes, h))
            return failedInEngine("its data file cannot be read");
        const isam::DataHeader header = isam::decodeDataHeader(h);
        firstFree_ = header.firstFree;
        freeCount_ = header.freeCount;
        const int32_t allocated = header.allocatedCount;
        const int32_t recordLength = header.recordLength;
        const int8_t keys = header.keyCount;
        if (recordLength != r || keys != keyCount) {
            out_.outcome = RebuildResult::Outcome::refused;
            out_.text = label_ + ": not a message base (its header gives " + std::to_string(recordLength) +
                        "-byte records and " + std::to_string(keys) + " keys; one has 512 and 6); left alone";
            return false;
        }
        // Whole records that the file holds after record 0.
        const int32_t inFile = static_cast<int32_t>(size / r) - 1;
        allocated_ = std::max(0, allocated);
        if (allocated_ > inFile) {
            out_.notes.push_back("the header counts " + std::to_string(allocated) + " records; the file holds " +
                                 std::to_string(std::max(0, inFile)) + ", which are taken");
            allocated_ = std::max(0, inFile);
        } else if (allocated_ < inFile) {
            out_.notes.push_back("the file holds " + std::to_string(inFile) + " records beyond record 0; the header " +
                                 "counts " + std::to_string(allocated) + "; all are looked at");
            allocated_ = inFile;
        }
        return true;
    }

    bool openOthers() {
        if (!isam::openFile(e_, files_.index, network_, false)) {
            if (e_.isamError != isam::code::fileNotFound) return failedInEngine("its index file cannot be opened");
            isam::clearStatus(e_);
            files_.indexExisted = false;
        }
        if (!isam::openFile(e_, files_.dialog, network_, false)) {
            if (e_.isamError != isam::code::fileNotFound) return failedInEngine("its dialog file cannot be opened");
            isam::clearStatus(e_);
            files_.dialogExisted = false;
            // On a network the lock lives in the dialog file: one is made,
            // as an open by the BBS would make it (one byte, written under a
            // name of its own and renamed into place), with the owner and
            // mode of the data file, as a new index file has them, so that
            // every node that may open the base may open them.
            if (network_ && !makeDialog()) return false;
        }
        return true;
    }

    bool makeDialog() {
        isam::IsamFile fresh;
        isam::initFileName(fresh, dialogTemporary_);
        const uint8_t zero = 0;
        if (!isam::createFileBeside(e_, fresh, files_.data.name) || !isam::writeRaw(e_, fresh, &zero, 1) ||
            !isam::closeFile(e_, fresh) ||
            !isam::renameFile(e_, fresh, files_.dialog.name)) {
            const int16_t code = e_.isamError;
            if (fresh.handle != platform::invalidHandle) fs_.close(fresh.handle);
            fs_.remove(fresh.name);
            isam::setError(e_, code);
            return failedInEngine("its dialog file cannot be made");
        }
        if (!isam::openFile(e_, files_.dialog, true, false)) return failedInEngine("its dialog file cannot be opened");
        madeDialog_ = true;
        return true;
    }

    bool lock() {
        if (!network_) return true;
        bbs::retryEngineCall(run_, bbs::writeLockRetry, [&] {
            isam::clearStatus(e_);
            isam::lockUnopenedFileblock(e_, files_.dialog, keyCount);
        });
        if (!e_.isamOk) return failedInEngine("its write lock cannot be had");
        locked_ = true;
        return true;
    }

    void unlock() {
        if (!locked_) return;
        isam::clearStatus(e_);
        if (!isam::unlockUnopenedFileblock(e_, files_.dialog, keyCount) && out_.failure == 0)
            failedInEngine("its write lock cannot be released");
        locked_ = false;
    }

    void closeAll() {
        for (isam::IsamFile* f : {&files_.data, &files_.index, &files_.dialog}) {
            if (f->handle != platform::invalidHandle) fs_.close(f->handle);
            f->handle = platform::invalidHandle;
        }
    }

    // The six keys as the BBS creates them; key 4 in the form of the BBS's
    // version.
    std::array<isam::KeyDefinition, keyCount> definitions() const {
        const bool threads = run_.bbs.subjectThreads;
        return {{{2, false}, {21, true}, {21, true}, {threads ? 21 : 4, true}, {21, true}, {2, false}}};
    }

    // A node that has the base open keeps the layout of its index from its
    // open (each key's page length, and so where every page lies), and a
    // publication does not change it: were the rebuild to change the
    // layout, the node would read and write pages where they no longer are.
    // On a network the rebuild therefore keeps to the layout of an index
    // file whose headers can be read, or changes nothing. (Headers that
    // cannot be read no node can open now; one that opened before the
    // damage cannot be told from here.)
    bool layoutKept() {
        if (!network_ || !files_.indexExisted) return true;
        const std::optional<std::vector<int>> lengths = isam::indexKeyLengths(fs_, database_, keyCount);
        if (!lengths) return true;
        const auto wanted = definitions();
        for (int k = 0; k < keyCount; ++k) {
            const int now = (*lengths)[static_cast<std::size_t>(k)], then = wanted[static_cast<std::size_t>(k)].keyLength;
            if (now == then) continue;
            const std::string index = baseLabel(files_.index.name);
            return failed(0, "its index file gives key " + std::to_string(k + 1) + " " + std::to_string(now) +
                                 "-byte keys, and the BBS's version (MAKEWILD.DAT) " + std::to_string(then) +
                                 "-byte ones; a node that has the base open could not follow that change, so nothing "
                                 "was changed: stop every node, move " + index + " aside and run vellox REPAIR again");
        }
        return true;
    }

    // ---- 3: the backup

    // A new folder beside the base; false when none can be made.
    bool makeBackupFolder() {
        const std::string& dat = files_.data.name;
        const std::size_t cut = dat.find_last_of("\\:");
        const std::string dir = cut == std::string::npos ? std::string() : dat.substr(0, cut + 1);
        const std::string name = "REPAIR-" + std::to_string(date_.year) + twoDigits(date_.month) +
                                 twoDigits(date_.day) + "-" + twoDigits(time_.hour) + twoDigits(time_.minute) +
                                 twoDigits(time_.second) + "-" + label_;
        for (int n = 1; n <= 99; ++n) {
            const std::string folder = dir + name + (n == 1 ? "" : "-" + std::to_string(n));
            platform::FileAttributes a;
            if (fs_.attributes(folder, a) == platform::dos::ok) continue;
            const uint16_t rc = fs_.makeDirectory(folder);
            if (rc != platform::dos::ok) return failed(rc, "the backup folder " + folder + " cannot be made (DOS error " +
                                                           std::to_string(rc) + "); nothing was changed");
            out_.backupFolder = folder + "\\";
            return true;
        }
        return failed(platform::dos::accessDenied, "no backup folder " + dir + name + " can be made; nothing was changed");
    }

    // Writes bytes as a new file; the DOS code of a failure (101 when the
    // disk takes fewer bytes), 0 when the file is whole and committed.
    uint16_t writeWhole(const std::string& path, platform::FileHandle from, uint32_t size,
                        const std::vector<uint8_t>* bytes) {
        platform::FileHandle to = platform::invalidHandle;
        uint16_t rc = fs_.create(path, to);
        if (rc != 0) return rc;
        std::vector<uint8_t> piece;
        uint32_t done = 0;
        while (rc == 0 && done < size) {
            const uint32_t want = std::min(size - done, readPieceBytes);
            const uint8_t* data = nullptr;
            if (bytes) {
                data = bytes->data() + done;
            } else {
                piece.resize(want);
                uint32_t got = 0;
                rc = fs_.readAt(from, done, piece.data(), want, got);
                if (rc == 0 && got != want) rc = platform::dos::accessDenied;
                data = piece.data();
            }
            uint32_t written = 0;
            if (rc == 0) rc = fs_.write(to, data, want, written);
            if (rc == 0 && written != want) rc = diskFull;
            done += want;
        }
        if (rc == 0) rc = fs_.commit(to);
        uint32_t length = 0;
        if (rc == 0) rc = fs_.size(to, length);
        if (rc == 0 && length != size) rc = diskFull;
        const uint16_t closed = fs_.close(to);
        return rc != 0 ? rc : closed;
    }

    std::string backupName(const isam::IsamFile& f) const { return out_.backupFolder + baseLabel(f.name); }

    void removeBackup() {
        for (const std::string& path : written_) fs_.remove(path);
        written_.clear();
        // The folder itself stays only when it cannot be removed; the
        // platform has no call for that, so an empty folder is left.
    }

    bool backUp() {
        if (!makeBackupFolder()) return false;
        for (isam::IsamFile* f : {&files_.data, &files_.index, &files_.dialog}) {
            if (f->handle == platform::invalidHandle || (f == &files_.dialog && madeDialog_)) continue;
            uint32_t size = 0;
            uint16_t rc = fs_.size(f->handle, size);
            const std::string to = backupName(*f);
            if (rc == 0) {
                written_.push_back(to);
                rc = writeWhole(to, f->handle, size, nullptr);
            }
            if (rc != 0) {
                removeBackup();
                return failed(rc, "the backup of " + std::string(f->name) + " in " + out_.backupFolder +
                                      " could not be made whole (" +
                                      (rc == diskFull ? std::string("the disk is full") : "DOS error " + std::to_string(rc)) +
                                      "); nothing was changed");
            }
        }
        return true;
    }

    // ---- the scan

    bool scan() {
        const std::size_t n = static_cast<std::size_t>(allocated_) + 1;
        link_.assign(n, 0);
        next_.assign(n, 0);
        used_.assign(n, 0);
        continuation_.assign(n, 0);
        owner_.assign(n, 0);
        use_.assign(n, Use::none);
        headIndex_.assign(n, -1);
        const uint32_t perPiece = readPieceBytes / r;
        std::vector<uint8_t> piece;
        MessageHeader h;
        for (int32_t first = 1; first <= allocated_; first += static_cast<int32_t>(perPiece)) {
            const int32_t count = std::min<int32_t>(static_cast<int32_t>(perPiece), allocated_ - first + 1);
            piece.resize(static_cast<std::size_t>(count) * r);
            if (!isam::readAt(e_, files_.data, static_cast<int64_t>(first) * r, static_cast<uint32_t>(piece.size()),
                              piece.data()))
                return failedInEngine("its data file cannot be read");
            for (int32_t i = 0; i < count; ++i) {
                const int32_t rec = first + i;
                const uint8_t* s = piece.data() + static_cast<std::size_t>(i) * r;
                const std::size_t at = static_cast<std::size_t>(rec);
                link_[at] = getI32(s);
                next_[at] = isam::sectionNext(s, r);
                used_[at] = isam::sectionUsed(s, r);
                continuation_[at] = s[0] == isam::continuationMarker && used_[at] <= isam::continuationCapacity(r);
                if (rec == counterRecord) {
                    counter_.assign(s, s + r);
                    continue;
                }
                const std::optional<uint16_t> number = headNumber(std::span<const uint8_t>(s, r));
                if (!number) continue;
                MessageHeader::decodeInto(std::span<const uint8_t>(s, MessageHeader::size), h);
                headIndex_[at] = static_cast<int32_t>(heads_.size());
                const bool numbered = *number != 0;
                heads_.push_back({rec, *number, h.textLength, !numbered});
                if (numbered) {
                    addEntries(rec, h);
                } else {
                    ++out_.leftOut;
                    out_.messages.push_back({0, rec, true, false, "it has no message number (0), which no key can name"});
                }
            }
        }
        followFreeList();
        return true;
    }

    void addEntries(int32_t rec, const MessageHeader& h) {
        const MessageKeys keys = buildKeys(h, run_.bbs.subjectThreads);
        for (int k = 1; k <= keyCount; ++k) {
            if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
            isam::IndexEntry entry;
            entry.record = rec;
            isam::keyToBytes(keys.key(k), entry.key);
            index_[static_cast<std::size_t>(k - 1)].entries.push_back(entry);
        }
    }

    // The header's free list, taken only when it is sound.
    void followFreeList() {
        std::vector<int32_t> list;
        int32_t n = firstFree_;
        bool sound = true;
        std::vector<bool> seen(static_cast<std::size_t>(allocated_) + 1, false);
        while (n != -1) {
            if (n < firstMessageRecord || n > allocated_ || seen[static_cast<std::size_t>(n)] ||
                static_cast<int32_t>(list.size()) >= freeCount_) {
                sound = false;
                break;
            }
            seen[static_cast<std::size_t>(n)] = true;
            list.push_back(n);
            n = link_[static_cast<std::size_t>(n)];
        }
        if (sound && static_cast<int32_t>(list.size()) != freeCount_) sound = false;
        // What was free, as far as the list could be followed: those
        // sections are not counted as freed again.
        wasFree_ = std::move(seen);
        freeListSound_ = sound;
        if (!sound) {
            out_.notes.push_back("the free list cannot be followed (first " + std::to_string(firstFree_) + ", " +
                                 std::to_string(freeCount_) + " long); it is made anew");
            return;
        }
        for (int32_t f : list) use_[static_cast<std::size_t>(f)] = Use::free;
    }

    // ---- the decisions

    // Number to record, as the old key 1 holds them; empty when its tree
    // cannot be read whole (isam/Check.h).
    std::optional<std::map<uint16_t, int32_t>> oldKeyOne() {
        if (!files_.indexExisted) return std::nullopt;
        const auto entries = isam::indexEntries(fs_, database_, keyCount, 1);
        if (!entries) return std::nullopt;
        std::map<uint16_t, int32_t> out;
        for (const auto& [key, record] : *entries) {
            if (key.size() >= 2) out[isam::keyToWord(key)] = record;
        }
        return out;
    }

    bool decide() {
        // Two heads of one number: one is kept. The heads by number, and
        // within one number in record order (heads_ is in record order).
        std::vector<uint32_t> byNumber;
        for (std::size_t i = 0; i < heads_.size(); ++i) {
            if (heads_[i].number != 0) byNumber.push_back(static_cast<uint32_t>(i));
        }
        std::stable_sort(byNumber.begin(), byNumber.end(),
                         [&](uint32_t a, uint32_t b) { return heads_[a].number < heads_[b].number; });
        std::optional<std::map<uint16_t, int32_t>> named;
        bool namedRead = false;
        for (std::size_t from = 0, to = 0; from < byNumber.size(); from = to) {
            const uint16_t number = heads_[byNumber[from]].number;
            for (to = from + 1; to < byNumber.size() && heads_[byNumber[to]].number == number;) ++to;
            if (to - from < 2) continue;
            const std::span<const uint32_t> list(byNumber.data() + from, to - from);
            if (!namedRead) {
                named = oldKeyOne();
                namedRead = true;
            }
            std::size_t keep = list.front();  // the lowest record
            if (named) {
                const auto it = named->find(number);
                for (std::size_t i : list) {
                    if (it != named->end() && heads_[i].record == it->second) keep = i;
                }
            }
            for (std::size_t i : list) {
                if (i == keep) continue;
                heads_[i].leftOut = true;
                ++out_.leftOut;
                out_.messages.push_back({number, heads_[i].record, true, false,
                                         "a second message " + std::to_string(number) + " beside record " +
                                             std::to_string(heads_[keep].record)});
            }
        }
        // Kept messages take their sections first.
        for (Head& h : heads_) {
            if (h.leftOut) continue;
            use_[static_cast<std::size_t>(h.record)] = Use::kept;
            owner_[static_cast<std::size_t>(h.record)] = h.record;
        }
        for (Head& h : heads_) {
            if (!h.leftOut) followChain(h);
        }
        relinkWholeTexts();
        for (const Chain& c : chains_) finishChain(c);
        for (Head& h : heads_) {
            if (h.leftOut) followLeftOut(h);
        }
        std::sort(out_.messages.begin(), out_.messages.end(),
                  [](const RebuiltMessage& a, const RebuiltMessage& b) { return a.record < b.record; });
        return true;
    }

    // Why the chain cannot go on to section n from the sections it holds;
    // empty when n is the next section of it.
    std::string whyNot(int32_t n, int32_t head, uint32_t held) const {
        const std::string at = std::to_string(n);
        if (n < firstMessageRecord || n > allocated_) return "its chain leaves the data file at a link to record " + at;
        const std::size_t i = static_cast<std::size_t>(n);
        if (use_[i] == Use::free) return "its chain runs into free record " + at;
        if (owner_[i] == head) return "its chain runs back into its own record " + at;
        if (use_[i] == Use::kept) {
            const int32_t other = owner_[i];
            return "its chain runs into record " + at + " of message " +
                   std::to_string(heads_[static_cast<std::size_t>(headIndex_[static_cast<std::size_t>(other)])].number);
        }
        if (headIndex_[i] >= 0) return "its chain runs into record " + at + ", which starts a message";
        if (!continuation_[i]) return "its chain runs into record " + at + ", which is no part of a message";
        if (held + used_[i] > isam::maxVariableRecord) return "its chain runs past the longest record at record " + at;
        return {};
    }

    // Claims the sections of a kept message's chain, up to where it breaks.
    // Only a chain that broke or holds other than its text length is kept
    // for what follows: the others need nothing more.
    void followChain(Head& h) {
        Chain c{&h, h.record, used_[static_cast<std::size_t>(h.record)], {}, 0};
        claimFrom(c, next_[static_cast<std::size_t>(h.record)]);
        if (!c.reason.empty() || c.held != MessageHeader::size + h.textLength) chains_.push_back(std::move(c));
    }

    void claimFrom(Chain& c, int32_t first) {
        for (int32_t n = first; n != 0; n = next_[static_cast<std::size_t>(n)]) {
            c.reason = whyNot(n, c.head->record, c.held);
            if (!c.reason.empty()) break;
            const std::size_t i = static_cast<std::size_t>(n);
            use_[i] = Use::kept;
            owner_[i] = c.head->record;
            c.held += used_[i];
            c.last = n;
        }
    }

    // A message whose head's first link broke, while a chain of sections
    // that no message holds carries exactly the rest of its text: a program
    // that rewrote the message (putVariableRec writes the new chain, frees
    // the old one, then rewrites the head) stopped before the head. When
    // exactly one such chain has that length, the head is linked to it
    // again, so that the text stays whole.
    void relinkWholeTexts() {
        std::vector<Chain*> broken;
        for (Chain& c : chains_) {
            const uint32_t whole = static_cast<uint32_t>(MessageHeader::size) + c.head->textLength;
            if (!c.reason.empty() && c.last == c.head->record && c.held < whole) broken.push_back(&c);
        }
        if (broken.empty()) return;
        // Chains that no message holds, by the bytes they carry: a start is a
        // continuation that is neither held nor reached from another such one.
        std::vector<bool> reached(next_.size(), false);
        for (int32_t n = firstMessageRecord; n <= allocated_; ++n) {
            const std::size_t i = static_cast<std::size_t>(n);
            if (isLoose(n) && next_[i] >= firstMessageRecord && next_[i] <= allocated_)
                reached[static_cast<std::size_t>(next_[i])] = true;
        }
        // A chain of more sections than a record can have is no rest of a
        // text: no walk goes further than that, so that none loops and many
        // starts that run into one long tail do not each walk all of it.
        const int32_t mostSections = static_cast<int32_t>(isam::maxVariableRecord) / isam::continuationCapacity(r) + 1;
        std::map<uint32_t, std::vector<int32_t>> startsByBytes;
        for (int32_t n = firstMessageRecord; n <= allocated_; ++n) {
            if (!isLoose(n) || reached[static_cast<std::size_t>(n)]) continue;
            uint32_t bytes = 0;
            int32_t steps = 0;
            int32_t m = n;
            for (; m != 0 && steps <= mostSections; m = next_[static_cast<std::size_t>(m)], ++steps) {
                if (m < firstMessageRecord || m > allocated_ || !isLoose(m)) break;
                bytes += used_[static_cast<std::size_t>(m)];
            }
            if (m == 0) startsByBytes[bytes].push_back(n);
        }
        for (Chain* c : broken) {
            const uint32_t rest = static_cast<uint32_t>(MessageHeader::size) + c->head->textLength - c->held;
            const auto it = startsByBytes.find(rest);
            if (it == startsByBytes.end() || it->second.size() != 1) continue;
            const int32_t start = it->second.front();
            if (!isLoose(start)) continue;  // taken by another message meanwhile
            c->relinked = start;
            c->reason.clear();
            claimFrom(*c, start);
        }
    }

    // A continuation that no message holds and that is not free.
    bool isLoose(int32_t n) const {
        const std::size_t i = static_cast<std::size_t>(n);
        return use_[i] == Use::none && continuation_[i] && headIndex_[i] < 0;
    }

    void finishChain(const Chain& c) {
        const Head& h = *c.head;
        const int32_t last = c.last;
        std::string reason = c.reason;
        const uint32_t text = c.held - static_cast<uint32_t>(MessageHeader::size);
        if (c.relinked != 0) {
            relinks_.emplace_back(h.record, c.relinked);
            reason = "its head was linked again to the rest of its text in record " + std::to_string(c.relinked);
        } else if (!reason.empty()) {
            cuts_.push_back(last);
            reason += "; the chain now ends at record " + std::to_string(last);
        }
        if (text != h.textLength) {
            reason += (reason.empty() ? "" : "; ") + std::string("its text length ") + std::to_string(h.textLength) +
                      " is now the " + std::to_string(text) + " bytes it holds";
            lengths_.emplace_back(h.record, static_cast<uint16_t>(text));
        }
        if (reason.empty()) return;
        if (c.relinked == 0 || text != h.textLength) ++out_.chainsCut;
        out_.messages.push_back({h.number, h.record, false, c.relinked != 0, reason});
    }

    // A message left out: the sections of its chain that no kept message
    // holds, for its record in the backup folder.
    void followLeftOut(Head& h) {
        std::vector<int32_t>& chain = leftOutChains_[h.record];
        chain.push_back(h.record);
        uint32_t held = used_[static_cast<std::size_t>(h.record)];
        for (int32_t n = next_[static_cast<std::size_t>(h.record)]; n != 0; n = next_[static_cast<std::size_t>(n)]) {
            if (!whyNot(n, h.record, held).empty()) break;
            if (std::find(chain.begin(), chain.end(), n) != chain.end()) break;
            chain.push_back(n);
            held += used_[static_cast<std::size_t>(n)];
        }
    }

    bool saveLeftOut() {
        std::vector<uint8_t> section(static_cast<std::size_t>(r));
        for (const auto& [record, chain] : leftOutChains_) {
            std::vector<uint8_t> bytes;
            for (int32_t n : chain) {
                if (!isam::readAt(e_, files_.data, static_cast<int64_t>(n) * r, r, section.data()))
                    return failedInEngine("its data file cannot be read");
                const std::size_t from = n == record ? 0 : 1;
                const std::size_t used = std::min<std::size_t>(used_[static_cast<std::size_t>(n)],
                                                               n == record ? isam::headCapacity(r) : isam::continuationCapacity(r));
                bytes.insert(bytes.end(), section.begin() + static_cast<std::ptrdiff_t>(from),
                             section.begin() + static_cast<std::ptrdiff_t>(from + used));
            }
            const std::string path = out_.backupFolder + "R" + sevenDigits(record) + ".MSG";
            written_.push_back(path);
            const uint16_t rc = writeWhole(path, platform::invalidHandle, static_cast<uint32_t>(bytes.size()), &bytes);
            if (rc != 0) {
                removeBackup();
                const uint16_t number = headOf(record).number;
                return failed(rc, "the record of " +
                                      (number != 0 ? "message " + std::to_string(number) : "record " + std::to_string(record)) +
                                      " could not be saved in " + out_.backupFolder + " (" +
                                      (rc == diskFull ? std::string("the disk is full") : "DOS error " + std::to_string(rc)) +
                                      "); nothing was changed");
            }
            // The messages are in record order, one line each (decide).
            const auto m = std::lower_bound(out_.messages.begin(), out_.messages.end(), record,
                                            [](const RebuiltMessage& a, int32_t n) { return a.record < n; });
            if (m != out_.messages.end() && m->record == record && m->leftOut) m->reason += "; its record is in " + path;
        }
        return true;
    }

    const Head& headOf(int32_t record) const {
        return heads_[static_cast<std::size_t>(headIndex_[static_cast<std::size_t>(record)])];
    }

    // ---- the writes

    bool writeByte(int64_t offset, uint8_t value) { return isam::writeAt(e_, files_.data, offset, 1, &value); }

    bool commit(isam::IsamFile& f) {
        bool flushed = false;
        return isam::flushFile(e_, f, network_, flushed);
    }

    void write() {
        // 4: the guard. Once its byte is written the base counts as changed,
        // whether or not the commit after it succeeds.
        if (!writeByte(isam::openForUpdateOffset, 1)) return void(failedInEngine("its data file cannot be written"));
        changed_ = true;
        if (!commit(files_.data)) return void(failedInEngine("its data file cannot be written"));
        if (!mendRecords()) return;
        if (!writeIndex()) return;
        if (!mendDialog()) return;
        // 7: the data header, last.
        uint8_t h[isam::dataHeaderBytes] = {};
        isam::encodeDataHeader({newFirstFree_, newFreeCount_, allocated_, r, keyCount, 0}, h);
        if (!commit(files_.data) || !isam::writeAt(e_, files_.data, 0, isam::dataHeaderBytes, h) || !commit(files_.data))
            return void(failedInEngine("its data file cannot be written"));
        out_.outcome = RebuildResult::Outcome::rebuilt;
    }

    bool mendRecords() {
        uint8_t four[4];
        for (int32_t last : cuts_) {
            putI32(four, 0);
            if (!isam::writeAt(e_, files_.data, static_cast<int64_t>(last) * r + isam::sectionNextOffset(r), 4, four))
                return failedInEngine("its data file cannot be written");
        }
        for (const auto& [head, start] : relinks_) {
            putI32(four, start);
            if (!isam::writeAt(e_, files_.data, static_cast<int64_t>(head) * r + isam::sectionNextOffset(r), 4, four))
                return failedInEngine("its data file cannot be written");
        }
        for (const auto& [record, length] : lengths_) {
            uint8_t two[2];
            putU16(two, length);
            if (!isam::writeAt(e_, files_.data, static_cast<int64_t>(record) * r + MessageHeader::textLengthOffset, 2, two))
                return failedInEngine("its data file cannot be written");
        }
        if (!mendFreeList()) return false;
        return mendCounter();
    }

    // Every section that no kept message holds goes on the free list: in
    // front of the sound list, or as a new list in ascending order.
    bool mendFreeList() {
        std::vector<int32_t> freed;
        for (int32_t n = firstMessageRecord; n <= allocated_; ++n) {
            const Use u = use_[static_cast<std::size_t>(n)];
            if (u == Use::kept || (u == Use::free && freeListSound_)) continue;
            freed.push_back(n);
            if (!wasFree_[static_cast<std::size_t>(n)]) ++out_.sectionsFreed;
        }
        int32_t head = freeListSound_ ? firstFree_ : -1;
        newFreeCount_ = freeListSound_ ? freeCount_ : 0;
        uint8_t four[4];
        // Linked from the last to the first, so that the list ascends.
        for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
            const std::size_t i = static_cast<std::size_t>(*it);
            if (link_[i] != head) {
                putI32(four, head);
                if (!isam::writeAt(e_, files_.data, static_cast<int64_t>(*it) * r, 4, four))
                    return failedInEngine("its data file cannot be written");
                link_[i] = head;
            }
            head = *it;
            ++newFreeCount_;
        }
        newFirstFree_ = head;
        return true;
    }

    bool mendCounter() {
        uint16_t lowest = 0, highest = 0;
        uint32_t kept = 0, marked = 0;
        for (const Head& h : heads_) {
            if (h.leftOut) continue;
            ++kept;
            if (kept == 1 || h.number < lowest) lowest = h.number;
            highest = std::max(highest, h.number);
        }
        marked = static_cast<uint32_t>(index_[keyCount - 1].entries.size());
        for (const isam::IndexEntry& entry : index_[keyCount - 1].entries) {
            if (headOf(entry.record).leftOut) --marked;
        }
        out_.indexed = kept;
        const bool present = allocated_ >= counterRecord;
        ConferenceHeader c = present ? *ConferenceHeader::decode(counter_) : ConferenceHeader{};
        ConferenceHeader mended = c;
        mended.engineLink = 0;
        mended.activeMessages = static_cast<uint16_t>(kept - marked);
        if (kept > 0) mended.lowMessageNumber = lowest;
        mended.highMessageNumber = std::max(c.highMessageNumber, highest);
        if (present && mended.encode() == c.encode()) return true;
        if (!present) {
            allocated_ = counterRecord;
            out_.notes.push_back("the data file has no counter record; one is written");
        }
        const auto bytes = mended.encode();
        if (!isam::writeAt(e_, files_.data, static_cast<int64_t>(counterRecord) * r, r, bytes.data()))
            return failedInEngine("its counter record cannot be written");
        return true;
    }

    bool writeIndex() {
        const auto wanted = definitions();
        for (int k = 0; k < keyCount; ++k) {
            isam::IndexContents& contents = index_[static_cast<std::size_t>(k)];
            contents.definition = wanted[static_cast<std::size_t>(k)];
            std::erase_if(contents.entries, [&](const isam::IndexEntry& entry) { return headOf(entry.record).leftOut; });
        }
        uint32_t length = 0;
        if (files_.index.handle == platform::invalidHandle) {
            if (!isam::createFileBeside(e_, files_.index, files_.data.name))
                return failedInEngine("its index file cannot be made");
        } else if (network_ && !isam::fileSizeOf(e_, files_.index, length)) {
            return failedInEngine("its index file cannot be read");
        }
        // Under the network a node may have the base open: the file keeps
        // its length (isam/IndexBuild.h).
        if (!isam::writeIndexFile(e_, files_.index, index_, length) || !commit(files_.index))
            return failedInEngine("its index file cannot be written");
        return true;
    }

    // 6: a journal emptied, a network dialog published.
    bool mendDialog() {
        if (files_.dialog.handle == platform::invalidHandle) return true;
        if (network_) {
            if (!isam::publishRebuiltFileblock(e_, files_.dialog, keyCount) || !commit(files_.dialog))
                return failedInEngine("its dialog file cannot be written");
            return true;
        }
        uint32_t size = 0;
        if (!isam::fileSizeOf(e_, files_.dialog, size)) return failedInEngine("its dialog file cannot be read");
        if (size == 1 || isValidDialog(size)) return true;
        if (!isam::writeAt(e_, files_.dialog, 1, 0, nullptr) || !commit(files_.dialog))
            return failedInEngine("its dialog file cannot be written");
        out_.notes.push_back("its dialog file held an undo journal, which is emptied");
        return true;
    }

    bool isValidDialog(uint32_t size) {
        uint8_t head[3];
        if (size < 3 || !isam::readAt(e_, files_.dialog, 0, 3, head)) return isam::clearStatus(e_), false;
        if (getU16(head + 1) != isam::dialogMarker) return false;
        for (int m = 0; m <= isam::msNetMaxWorkstations; ++m) {
            if (size == isam::dialogSize(keyCount, m)) return true;
        }
        return false;
    }

    bbs::RunServices& run_;
    isam::Engine& e_;
    platform::FileSystem& fs_;
    std::string database_;
    platform::DosDate date_;
    platform::DosTime time_;
    std::string label_;
    std::string dialogTemporary_;
    bool network_ = false;
    BaseFiles files_;
    bool madeDialog_ = false;
    bool locked_ = false;
    bool changed_ = false;
    std::vector<std::string> written_;  // backup files, removed again when the backup fails

    int32_t firstFree_ = -1, freeCount_ = 0, allocated_ = 0;
    int32_t newFirstFree_ = -1, newFreeCount_ = 0;
    bool freeListSound_ = false;
    // Per section, by record number.
    std::vector<int32_t> link_;          // the first four bytes: a free section's link
    std::vector<int32_t> next_;          // the next section of a chain
    std::vector<uint16_t> used_;         // the used length
    std::vector<uint8_t> continuation_;  // shaped as a continuation
    std::vector<int32_t> owner_;         // the head of the kept message that holds it
    std::vector<Use> use_;
    std::vector<int32_t> headIndex_;     // into heads_, -1 for no head
    std::vector<bool> wasFree_;
    std::vector<uint8_t> counter_;       // record 1 as read

    std::vector<Head> heads_;  // by record
    std::array<isam::IndexContents, keyCount> index_;
    std::vector<Chain> chains_;                              // of the kept messages that broke, by record
    std::vector<int32_t> cuts_;                              // sections whose next becomes 0
    std::vector<std::pair<int32_t, int32_t>> relinks_;       // heads linked again, to the chain's start
    std::vector<std::pair<int32_t, uint16_t>> lengths_;      // heads with a new textLength
    std::map<int32_t, std::vector<int32_t>> leftOutChains_;  // by head record

    RebuildResult out_;
};

}  // namespace

RebuildResult rebuildMessageBase(bbs::RunServices& run, std::string_view database, const platform::DosDate& date,
                                 const platform::DosTime& time) {
    return Rebuild(run, database, date, time).run();
}

}  // namespace vellox::msgbase
