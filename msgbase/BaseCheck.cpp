/*
 * Checks message bases and the user base for damage and gathers the findings as lines of text. A
 * message base first gets a structural check of its files; then Walk reads it through the engine,
 * marking in use_ what each record is and collecting in expected_ the index entries its messages
 * should have. The later steps of the walk compare the unmarked records, the counter record and
 * indexes 2 to 6 with those two tables, so their order matters. On a network, damage seen without
 * a lock is looked at again under the base's read lock, since a node in the middle of a write
 * looks the same.
 */
#include "msgbase/BaseCheck.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "bbs/Paths.h"
#include "bbs/Retry.h"
#include "bbs/RunServices.h"
#include "isam/Check.h"
#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "platform/FileSystem.h"

namespace vellox::msgbase {

namespace {

constexpr int32_t counterRecord = 1;
constexpr int messageKeyCount = 6;
constexpr int32_t messageRecordLength = 512;

using Entry = std::pair<std::string, int32_t>;  // key, record number

// What a record of the data file is, as far as the walk has found out.
struct RecordUse {
    // The walk starts with every record unknown, marks the counter record and the free list, and
    // lets claimSections turn unknown records into head or continuation. What is still unknown
    // afterwards has no sound owner.
    enum Kind : uint8_t { unknown, free, counter, head, continuation };
    Kind kind = unknown;
    uint16_t number = 0;  // the message of a head or a continuation
};

// Lines of one kind into a list, at most shownFindingsPerKind of them; the
// rest are counted in one closing line.
class CappedLines {
public:
    // Keeps a reference to the list, which must outlive this object. Lines beyond the cap are only
    // counted, and the count is lost unless finish is called after the last add.
    explicit CappedLines(std::vector<std::string>& out) : out_(out) {}
    void add(std::string line) {
        if (shown_ < shownFindingsPerKind) {
            out_.push_back(std::move(line));
            ++shown_;
        } else {
            ++hidden_;
        }
    }
    // "N more " + what, when lines were left out.
    void finish(std::string_view what) {
        if (hidden_ > 0) out_.push_back(std::to_string(hidden_) + " more " + std::string(what));
    }

private:
    std::vector<std::string>& out_;
    std::size_t shown_ = 0;
    std::size_t hidden_ = 0;
};

std::string engineFailure(int16_t code) {
    return "Error " + std::to_string(code) + ": " + isam::engineErrorText(code);
}

std::string keyName(int k) { return "key " + std::to_string(k); }

std::string messageAt(uint16_t number, int32_t record) {
    return "message " + std::to_string(number) + " (record " + std::to_string(record) + ")";
}

class Walk {
public:
    // visit and attempt are kept as references, so both must outlive the Walk. Either may be
    // empty.
    Walk(isam::Engine& e, isam::FileblockPtr fb, bool subjectThreads, const MessageVisitor& visit,
         const EngineAttempt& attempt)
        : e_(e), fb_(fb), subjectThreads_(subjectThreads), visit_(visit), attempt_(attempt) {}

    // Call it once per Walk, because the result is moved out. It gives up early where later steps
    // would have nothing firm to stand on: a wrong key count or record length, an unreadable free
    // list or an index that cannot be listed in full. The caller then gets the problems found so
    // far.
    MessageBaseWalk run() {
        if (fb_->keyCount != messageKeyCount) {
            problem("the base has " + std::to_string(fb_->keyCount) + " keys; a message base has 6");
            return std::move(out_);
        }
        // Indexed by key number, 1 to 6; element 0 is unused. The engine's own counts are taken
        // here and compared with the entries really found at the end of the walk.
        std::array<int32_t, messageKeyCount + 1> counted{};
        for (int k = 1; k <= messageKeyCount; ++k) {
            call([&] { counted[static_cast<std::size_t>(k)] = isam::usedKeys(e_, fb_, k); });
            if (!e_.isamOk) {
                problem(keyName(k) + " cannot be read: " + engineFailure(e_.isamError));
                return std::move(out_);
            }
        }
        recordLength_ = fb_->subfiles[0].slotLength;
        if (recordLength_ != messageRecordLength) {
            problem("its records are " + std::to_string(recordLength_) + " bytes long; a message base has 512");
            return std::move(out_);
        }
        allocated_ = fb_->subfiles[0].allocatedCount;
        // One element more than there are records, so that a record number is its own index.
        // Element 0 stands for the header record.
        use_.assign(static_cast<std::size_t>(allocated_) + 1, RecordUse{});
        if (allocated_ >= counterRecord) use_[counterRecord].kind = RecordUse::counter;
        section_.assign(static_cast<std::size_t>(recordLength_), 0);
        // Free records have to be marked before any message is looked at, or a chain running into
        // the free list would be taken for a sound one.
        if (!followFreeList()) return std::move(out_);

        std::array<std::vector<Entry>, messageKeyCount + 1> lists;
        for (int k = 1; k <= messageKeyCount; ++k) {
            if (!listIndex(k, lists[static_cast<std::size_t>(k)])) return std::move(out_);
        }
        const std::vector<Entry>& keyOne = lists[1];
        out_.messages = static_cast<uint32_t>(keyOne.size());
        // Fills use_ and expected_, on which checkEverySection, whatRecordIs and compareIndex
        // depend.
        checkMessages(keyOne);
        checkEverySection(keyOne);
        checkCounter(keyOne, lists[messageKeyCount]);
        for (int k = 1; k <= messageKeyCount; ++k) {
            const auto listed = static_cast<int32_t>(lists[static_cast<std::size_t>(k)].size());
            if (counted[static_cast<std::size_t>(k)] != listed) {
                problem(keyName(k) + " counts " + std::to_string(counted[static_cast<std::size_t>(k)]) +
                        " entries but holds " + std::to_string(listed));
            }
            // Key 1 is the list the messages were found by, so comparing it with expected_ would
            // say nothing new; its faulty entries are reported by checkMessages.
            if (k >= 2) compareIndex(k, lists[static_cast<std::size_t>(k)]);
        }
        return std::move(out_);
    }

private:
    void problem(std::string line) { out_.problems.push_back(std::move(line)); }

    // With an attempt function f may run more than once, so each lambda handed in has to set up
    // its inputs again. Without one f runs a single time. Either way the outcome is read from the
    // engine's status.
    void call(const std::function<void()>& f) {
        if (attempt_) {
            attempt_(f);
        } else {
            f();
        }
    }

    // Record 0, the header, counts as outside, as do negative numbers. useOf does no check of its
    // own, so a number read from a file must pass here first.
    bool inFile(int32_t record) const { return record >= 1 && record <= allocated_; }
    RecordUse& useOf(int32_t record) { return use_[static_cast<std::size_t>(record)]; }

    // Overwrites section_, the one buffer the walk shares, so a caller takes what it needs before
    // the next read.
    bool readSection(int32_t record) {
        call([&] { isam::getRec(e_, fb_, record, section_); });
        return e_.isamOk;
    }

    // Marks the records of the data file's free list.
    bool followFreeList() {
        const isam::SubfileDescriptor& data = fb_->subfiles[0];
        int32_t n = data.firstFree;
        // freeCount bounds the walk, so a list that loops still ends. With freeCount 3 the list 7,
        // 4, 9, -1 takes three steps and leaves n at -1; a list leading back to 7 leaves n at 7
        // and is reported below.
        for (int32_t steps = 0; n != -1 && steps < data.freeCount; ++steps) {
            if (!inFile(n)) break;
            useOf(n).kind = RecordUse::free;
            if (!readSection(n)) {
                problem("free record " + std::to_string(n) + " cannot be read: " + engineFailure(e_.isamError));
                return false;
            }
            // The first 4 bytes of a free slot name the next free one.
            n = getI32(section_.data());
        }
        if (n != -1) {
            problem("the data file's free list cannot be followed to its end");
            return false;
        }
        return true;
    }

    // Every entry of index k in order; false (with a problem) when the walk
    // ends other than at the end of the index. Each entry must come after
    // the one before it in the index's order (key, then record number when
    // duplicates are allowed): a damaged tree whose links lead back to pages
    // already walked would otherwise hand out the same entries forever.
    // std::string orders bytes as unsigned and a prefix first, as keys do.
    bool listIndex(int k, std::vector<Entry>& list) {
        const bool byRecord = fb_->subfiles[k].duplicatesAllowed;
        int32_t record = 0;
        std::string key;
        // An empty key with record 0 sorts before any entry, so the search lands on the first one.
        // Both are set inside the lambda because a failed attempt may have changed them.
        call([&] {
            record = 0;
            key.clear();
            isam::searchKey(e_, fb_, k, record, key);
        });
        while (e_.isamOk) {
            if (!list.empty()) {
                const Entry& last = list.back();
                // With duplicates allowed, ("A", 5) followed by ("A", 7) still rises through the
                // record number. Without them the second "A" counts as a step that does not rise.
                const bool after = byRecord ? std::tie(last.first, last.second) < std::tie(key, record)
                                            : last.first < key;
                if (!after) {
                    problem(keyName(k) + " cannot be read to its end: its entries stop rising after " +
                            std::to_string(list.size()));
                    return false;
                }
            }
            list.emplace_back(key, record);
            // Starts from the last listed entry on every attempt, so a repeated call neither skips
            // an entry nor lists one twice.
            call([&] {
                record = list.back().second;
                key = list.back().first;
                isam::nextKey(e_, fb_, k, record, key);
            });
        }
        // An empty index ends in the search with 10210, any other in nextKey with 10250. Another
        // code means the walk broke off and the list is incomplete.
        const int16_t end = list.empty() ? isam::code::noKeyOrLarger : isam::code::noLargerKey;
        if (e_.isamError == end) return true;
        problem(keyName(k) + " cannot be read to its end: " + engineFailure(e_.isamError));
        return false;
    }

    // Follows the chain of sections of the message in `head` and marks its
    // records; false when a section is not the message's alone.
    bool claimSections(int32_t head, uint16_t number) {
        // With records of 512 bytes this is 65520 / 505 + 2 = 131. The longest record needs 130
        // sections: a head of 506 bytes and 129 continuations of up to 505. A loop is caught
        // sooner, since its second visit meets a record already marked.
        const int32_t limit = static_cast<int32_t>(isam::maxVariableRecord) / (recordLength_ - 7) + 2;
        int32_t n = head;
        for (int32_t count = 0; n != 0; ++count) {
            if (count == limit || !inFile(n)) {
                problem(messageAt(number, head) + ": its chain of sections leaves the data file");
                return false;
            }
            RecordUse& use = useOf(n);
            switch (use.kind) {
                case RecordUse::free:
                    problem(messageAt(number, head) + ": its record " + std::to_string(n) + " is free");
                    return false;
                case RecordUse::counter:
                    problem(messageAt(number, head) + ": its chain runs into the counter record");
                    return false;
                case RecordUse::head:
                case RecordUse::continuation:
                    problem(messageAt(number, head) + ": its record " + std::to_string(n) +
                            " belongs to message " + std::to_string(use.number));
                    return false;
                case RecordUse::unknown:
                    break;
            }
            // Marked before the read and not taken back on failure, so the sections reached so far
            // count as this message's. checkEverySection then does not report them again as
            // unclaimed, and another message running into them is noticed.
            use.kind = n == head ? RecordUse::head : RecordUse::continuation;
            use.number = number;
            if (!readSection(n)) {
                problem(messageAt(number, head) + " cannot be read: " + engineFailure(e_.isamError));
                return false;
            }
            // The last 4 bytes of a section, at offset 508, name the next one; 0 ends the chain.
            n = getI32(section_.data() + recordLength_ - 4);
        }
        return true;
    }

    // Takes the messages in the order of key 1 and drops an entry at its first problem. A dropped
    // message adds nothing to expected_, so the entries that other indexes hold for it are
    // reported by compareIndex as well.
    void checkMessages(const std::vector<Entry>& keyOne) {
        std::vector<uint8_t> bytes(isam::maxVariableRecord);
        MessageHeader h;
        for (const auto& [key, record] : keyOne) {
            const uint16_t number = isam::keyToWord(key);
            const std::string entry = "key 1 names record " + std::to_string(record) + " for message " +
                                      std::to_string(number);
            if (!inFile(record)) {
                problem(entry + ", outside the data file");
                continue;
            }
            // The record's mark is looked at before its content: a free record may still hold the
            // bytes of a deleted message, which could decode without complaint.
            const RecordUse use = useOf(record);
            if (use.kind == RecordUse::free) {
                problem(entry + ", a free record");
                continue;
            }
            if (use.kind == RecordUse::counter) {
                problem(entry + ", the counter record");
                continue;
            }
            if (use.kind != RecordUse::unknown) {
                problem(entry + ", which belongs to message " + std::to_string(use.number));
                continue;
            }
            uint16_t length = 0;
            // A structured binding is captured by copy: a lambda may not
            // name one by reference in C++20.
            call([&, record = record] {
                length = 0;
                isam::getVariableRec(e_, fb_, record, bytes, length);
            });
            if (!e_.isamOk) {
                problem(messageAt(number, record) + " cannot be read: " + engineFailure(e_.isamError));
                continue;
            }
            const std::span<const uint8_t> stored(bytes.data(), length);
            if (!MessageHeader::decodeInto(stored, h)) {
                problem(entry + ", which holds " + std::to_string(length) + " bytes, too few for a message");
                continue;
            }
            // A message in use has an engine link of 0; with any other value the record is not
            // taken for a message, whatever the remaining fields say.
            if (h.engineLink != 0) {
                problem(entry + ", which holds no message");
                continue;
            }
            if (h.number != number) {
                problem(entry + ", which holds message " + std::to_string(h.number));
                continue;
            }
            // Comes after the header checks, so that a record which is not this message claims no
            // sections. getVariableRec has already followed the chain, but it cannot tell whether
            // another message or the free list holds a part of it.
            if (!claimSections(record, number)) continue;
            // A wrong text length is reported, yet the message still counts: its sections are
            // claimed and its header is good enough to build the keys from.
            if (length != MessageHeader::size + h.textLength) {
                problem(messageAt(number, record) + " holds " + std::to_string(length - MessageHeader::size) +
                        " text bytes but claims " + std::to_string(h.textLength));
            }
            const MessageKeys keys = buildKeys(h, subjectThreads_);
            for (int k = 1; k <= messageKeyCount; ++k) {
                // Keys 5 and 6 exist only for some messages. Expecting them from the rest would
                // report sound indexes as incomplete.
                if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
                expected_[static_cast<std::size_t>(k)].emplace(keys.key(k), record);
            }
            out_.waiting += keys.hasKey5;
            out_.marked += keys.hasKey6;
            if (!h.attachment.empty()) out_.attachments.emplace_back(number, h.attachment);
            // The span points into bytes, and h is reused as well, so a visitor has to copy what
            // it wants to keep beyond the call.
            if (visit_) visit_(record, h, stored.subspan(MessageHeader::size));
        }
    }

    // Every record after the counter record is free or on the chain of
    // exactly one message that key 1 names: a record that is neither is a
    // second message of one number, a message that no entry names, or a
    // section that no chain reaches.
    void checkEverySection(const std::vector<Entry>& keyOne) {
        // Key 1 is ordered by message number, while the binary search below needs record numbers
        // in order, hence a sorted copy. It is built only once an unclaimed record turns up, which
        // a sound base does not have.
        std::vector<int32_t> named;  // the records key 1 names, sorted; made when needed
        CappedLines lines(out_.problems);
        for (int32_t n = counterRecord + 1; n <= allocated_; ++n) {
            if (useOf(n).kind != RecordUse::unknown) continue;
            if (named.empty()) {
                for (const Entry& entry : keyOne) named.push_back(entry.second);
                std::sort(named.begin(), named.end());
            }
            // A record that key 1 names but that failed its check is
            // reported with its entry already.
            if (std::binary_search(named.begin(), named.end(), n)) continue;
            if (!readSection(n)) {
                problem("record " + std::to_string(n) + " cannot be read: " + engineFailure(e_.isamError));
                return;
            }
            lines.add(whatUnclaimedIs(n, keyOne));
        }
        lines.finish("records are neither free nor a part of a message of key 1");
    }

    // The record in section_, which no chain of a message of key 1 holds.
    std::string whatUnclaimedIs(int32_t n, const std::vector<Entry>& keyOne) {
        const std::string record = "record " + std::to_string(n);
        // No number means that the section does not look like the head of a message, for instance
        // a continuation that no chain reaches.
        const std::optional<uint16_t> number = headNumber(section_);
        if (!number) return record + " is neither free nor a part of a message of key 1";
        if (*number == 0) return record + " holds a message without a number (0), which no key can name";
        const std::string key = isam::wordKey(*number);
        // A binary search works here because listIndex accepts only rising entries and wordKey
        // builds the same kind of key that the index holds. If message 12 is found in record 40
        // and key 1 names record 25 for it, record 40 is the second message 12.
        const auto at = std::lower_bound(keyOne.begin(), keyOne.end(), key,
                                         [](const Entry& entry, const std::string& k) { return entry.first < k; });
        if (at != keyOne.end() && at->first == key) {
            return record + " holds a second message " + std::to_string(*number) + "; key 1 names record " +
                   std::to_string(at->second);
        }
        return record + " holds message " + std::to_string(*number) + ", which key 1 does not name";
    }

    void checkCounter(const std::vector<Entry>& keyOne, const std::vector<Entry>& keySix) {
        if (allocated_ < counterRecord || !readSection(counterRecord)) {
            problem("the counter record (record 1) cannot be read" +
                    (e_.isamOk ? std::string() : ": " + engineFailure(e_.isamError)));
            return;
        }
        // Stored in the result before the checks, so the caller gets the counters as they stand in
        // the file even when they are wrong.
        out_.counter = *ConferenceHeader::decode(section_);
        const ConferenceHeader& c = out_.counter;
        if (c.engineLink != 0) {
            problem("the counter record (record 1) is not live: its engine link is " + std::to_string(c.engineLink));
            return;
        }
        // Messages with an entry in key 6 do not count as active: 120 entries in key 1 and 5 in
        // key 6 leave 115. Signed 64-bit arithmetic keeps the result meaningful when a damaged key
        // 6 holds more entries than key 1.
        const auto active = static_cast<int64_t>(keyOne.size()) - static_cast<int64_t>(keySix.size());
        if (c.activeMessages != active) {
            problem("the counter record says " + std::to_string(c.activeMessages) + " active messages; key 1 holds " +
                    std::to_string(keyOne.size()) + ", key 6 " + std::to_string(keySix.size()) + ", which leaves " +
                    std::to_string(active));
        }
        // An emptied base keeps the lowest number it had: the refresh of the
        // counters has nothing to set it to.
        const uint16_t lowest = keyOne.empty() ? c.lowMessageNumber : isam::keyToWord(keyOne.front().first);
        if (c.lowMessageNumber != lowest) {
            problem("the counter record's lowest message number is " + std::to_string(c.lowMessageNumber) +
                    "; the lowest in key 1 is " + std::to_string(lowest));
        }
        // Only a counter below the highest message is a problem. With 290 as the last number in
        // key 1 a counter of 300 passes and one of 280 is reported; an empty base accepts any
        // value.
        const uint16_t highest = keyOne.empty() ? 0 : isam::keyToWord(keyOne.back().first);
        if (c.highMessageNumber < highest) {
            problem("the counter record's highest message number " + std::to_string(c.highMessageNumber) +
                    " lies below message " + std::to_string(highest) + " of key 1");
        }
    }

    // Describes the record that a surplus index entry points to. It relies on the marks left by
    // checkMessages, and checks the range itself because the number comes straight from an index.
    std::string whatRecordIs(int32_t record) {
        if (!inFile(record)) return "record " + std::to_string(record) + ", outside the data file";
        const RecordUse& use = useOf(record);
        switch (use.kind) {
            case RecordUse::free:
                return "record " + std::to_string(record) + ", a free record";
            case RecordUse::counter:
                return "record 1, the counter record";
            case RecordUse::head:
                return messageAt(use.number, record) + ", not one of its keys";
            case RecordUse::continuation:
                return "record " + std::to_string(record) + ", a part of message " + std::to_string(use.number);
            case RecordUse::unknown:
                break;
        }
        return "record " + std::to_string(record) + ", which holds no message of key 1";
    }

    // Compares in both directions: entries of the index that no accepted message asks for, then
    // entries that such a message needs but the index lacks. An entry with the right record under
    // a wrong key therefore shows up twice, once as surplus and once as missing.
    void compareIndex(int k, const std::vector<Entry>& list) {
        const std::set<Entry>& wanted = expected_[static_cast<std::size_t>(k)];
        std::set<Entry> actual;
        CappedLines extra(out_.problems);
        for (const Entry& a : list) {
            if (!actual.insert(a).second) {
                extra.add(keyName(k) + " holds an entry for record " + std::to_string(a.second) + " twice");
            } else if (wanted.count(a) == 0) {
                extra.add(keyName(k) + " holds an entry for " + whatRecordIs(a.second));
            }
        }
        extra.finish("entries of " + keyName(k) + " belong to no message");
        CappedLines missing(out_.problems);
        for (const Entry& w : wanted) {
            if (actual.count(w) == 0) {
                // The message number can be taken from use_ because an entry enters expected_ only
                // after claimSections has marked its record as a head.
                missing.add(keyName(k) + " lacks the entry of " + messageAt(useOf(w.second).number, w.second));
            }
        }
        missing.finish("entries are missing from " + keyName(k));
    }

    isam::Engine& e_;
    isam::FileblockPtr fb_;
    bool subjectThreads_;
    const MessageVisitor& visit_;
    const EngineAttempt& attempt_;
    MessageBaseWalk out_;
    int32_t recordLength_ = 0;
    int32_t allocated_ = 0;
    std::vector<RecordUse> use_;
    std::vector<uint8_t> section_;
    // Per key number, the entries that the accepted messages should have, built from their headers
    // and not from the index.
    std::array<std::set<Entry>, messageKeyCount + 1> expected_;
};

void addLabelled(std::vector<std::string>& to, const std::string& label, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) to.push_back(label + line);
}

bool dataFilePresent(platform::FileSystem& files, std::string_view name) {
    return platform::isPlainFile(files, std::string(name) + ".DAT");
}

// The structural check of the Fileblock name; its problems, and under them
// the host path of the base's files, go to found. True when there are any.
bool structurallyUnsound(bbs::RunServices& run, BaseFindings& found, const std::string& label,
                         const std::string& name) {
    // The test below looks at the whole list, so found.problems must be empty on entry; earlier
    // lines would make a sound base look damaged.
    addLabelled(found.problems, label, isam::checkFileblock(run.platform.files, name));
    if (found.problems.empty()) return false;
    if (const std::string host = bbs::fileblockHostNote(run.platform.files, name); !host.empty())
        found.problems.push_back(label + host);
    return true;
}

}  // namespace

// The part after the last backslash, slash or colon: "C:\MSG\GENERAL" gives "GENERAL" and "D:MAIN"
// gives "MAIN". A name without any of them is returned whole.
std::string baseLabel(std::string_view name) {
    const std::size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// fb must be open already and stays open; locking is left to the caller, who decides whether the
// walk sees a base at rest.
MessageBaseWalk walkMessageBase(isam::Engine& e, isam::FileblockPtr fb, bool subjectThreads,
                                const MessageVisitor& visit, const EngineAttempt& attempt) {
    return Walk(e, fb, subjectThreads, visit, attempt).run();
}

BaseFindings checkMessageBase(bbs::RunServices& run, std::string_view database) {
    BaseFindings found;
    const std::string name(database);
    const std::string label = baseLabel(name) + ": ";
    const bool networked = run.bbs.bbsNetType != 0;
    // The structural check reads the files as they stand. On a network a
    // node may be in the middle of writing a change (its records, pages and
    // headers one after the other), which looks like damage: what it finds
    // is then looked at again under the base's read lock, while no node
    // writes, and only that counts.
    const bool unsoundAtFirst = structurallyUnsound(run, found, label, name);
    if (unsoundAtFirst && !networked) return found;
    auto dialogNotSetUp = [&] {
        const std::string host = run.platform.files.hostPathOf(name + ".DIA");
        found.notes.push_back(label + "a run of vellox must first set up its dialog file " + baseLabel(name) + ".DIA" +
                              (host.empty() ? "" : " (" + host + ")"));
        return found;
    };
    // Without a dialog file a networked base cannot be opened read-only; the
    // open is not tried (and tried again) for nothing.
    if (networked && !platform::isPlainFile(run.platform.files, name + ".DIA"))
        return unsoundAtFirst ? found : dialogNotSetUp();

    isam::Engine& e = run.engine;
    isam::FileblockPtr fb = nullptr;
    bbs::retryEngineCall(run, bbs::databaseOpenRetry, [&] {
        isam::openFileblock(e, fb, name, /*readOnly=*/true, /*noLocking=*/false, /*saveMode=*/false, networked);
    });
    // Without an open base there is no lock to look again under, so the first findings stand.
    if (!e.isamOk && unsoundAtFirst) return found;
    bool readLocked = false;
    if (unsoundAtFirst) {
        if (isam::isNetFileblock(e, fb))
            bbs::retryEngineCall(run, bbs::writeLockRetry, [&] { isam::readLockFileblock(e, fb); });
        readLocked = e.isamOk && isam::isFileblockReadLocked(e, fb);
        BaseFindings again;
        // The second structural check runs only with the lock held. If the lock was not obtained,
        // the first findings are returned; if it was and there is still damage, the new findings
        // replace them. A fresh BaseFindings keeps the two sets apart.
        if (!readLocked || structurallyUnsound(run, again, label, name)) {
            if (readLocked) {
                isam::unlockFileblock(e, fb);
                found = std::move(again);
            }
            isam::closeFileblock(e, fb);
            return found;
        }
        // Sound under the lock: the first findings came from a change in progress and are dropped.
        // The lock is kept for the walk below.
        found = std::move(again);
    }
    if (!e.isamOk) {
        const int16_t code = e.isamError;
        // Both codes are refusals of a read-only open and say nothing about damage, so they give a
        // note and not a problem.
        if (code == isam::code::noDialogReadOnly || code == isam::code::noRepairReadOnly) return dialogNotSetUp();
        found.problems.push_back(label + "cannot be opened: " + engineFailure(code));
        if (const std::string host = bbs::fileblockHostNote(run.platform.files, name); !host.empty())
            found.problems.push_back(label + host);
        return found;
    }
    const EngineAttempt attempt = [&run](const std::function<void()>& f) {
        bbs::retryEngineCall(run, bbs::scanReadRetry, f);
    };
    MessageBaseWalk walk = walkMessageBase(e, fb, run.bbs.subjectThreads, {}, attempt);
    if (readLocked) {
        // A walk made without the lock may have read records and indexes from different moments.
        // If it found problems it is repeated under one read lock, and the second result replaces
        // the first entirely. When the lock cannot be had, the first result is kept.
        isam::unlockFileblock(e, fb);
    } else if (!walk.problems.empty() && isam::isNetFileblock(e, fb)) {
        bbs::retryEngineCall(run, bbs::writeLockRetry, [&] { isam::readLockFileblock(e, fb); });
        if (e.isamOk) {
            walk = walkMessageBase(e, fb, run.bbs.subjectThreads, {}, attempt);
            isam::unlockFileblock(e, fb);
        }
    }
    isam::closeFileblock(e, fb);
    if (!e.isamOk) found.notes.push_back(label + "was not closed cleanly: " + engineFailure(e.isamError));

    found.readThroughEngine = true;
    found.count = walk.messages;
    addLabelled(found.problems, label, walk.problems);
    CappedLines missing(found.warnings);
    for (const auto& [number, attachment] : walk.attachments) {
        if (!isPlainAttachmentName(attachment)) continue;
        // The folder and the name are joined as they are, so attachmentDir has to end in a
        // separator.
        if (platform::isPlainFile(run.platform.files, run.bbs.attachmentDir + attachment)) continue;
        missing.add(label + "message " + std::to_string(number) + ": no file " + shownAttachmentName(attachment) +
                    " in " + run.bbs.attachmentDir);
    }
    missing.finish("attached files are missing from " + run.bbs.attachmentDir);
    if (!found.warnings.empty()) {
        if (const std::string host = run.platform.files.hostPathOf(run.bbs.attachmentDir); !host.empty())
            found.notes.push_back(label + "the attachment folder " + run.bbs.attachmentDir + " is " + host);
    }
    return found;
}

// Lighter than the check of a message base: the structure is checked and the entries of key 1 are
// counted, but no record is read through the engine. An absent data file goes to the missing list,
// apart from the problems, and ends the check before anything is opened.
BaseFindings checkUserBase(bbs::RunServices& run, std::string_view nameIn) {
    BaseFindings found;
    const std::string name(nameIn);
    const std::string label = baseLabel(name) + ": ";
    if (!dataFilePresent(run.platform.files, name)) {
        found.missing.push_back(label + "there is no " + name + ".DAT");
        if (const std::string host = bbs::hostPathNote(run.platform.files, name + ".DAT"); !host.empty())
            found.missing.push_back(label + host);
        if (const std::string note = run.platform.files.unmappedDriveNote(name + ".DAT"); !note.empty())
            found.missing.push_back(label + note);
        return found;
    }
    if (structurallyUnsound(run, found, label, name)) return found;

    isam::Engine& e = run.engine;
    isam::FileblockPtr fb = nullptr;
    bbs::retryEngineCall(run, bbs::userBaseOpenRetry, [&] {
        isam::openFileblock(e, fb, name, /*readOnly=*/true, /*noLocking=*/true, /*saveMode=*/false,
                            run.bbs.bbsNetType != 0);
    });
    if (!e.isamOk) {
        found.problems.push_back(label + "cannot be opened: " + engineFailure(e.isamError));
        if (const std::string host = bbs::fileblockHostNote(run.platform.files, name); !host.empty())
            found.problems.push_back(label + host);
        return found;
    }
    found.count = static_cast<uint32_t>(isam::usedKeys(e, fb, 1));
    // The status is read before closeFileblock, which sets it anew.
    found.readThroughEngine = e.isamOk;
    if (!e.isamOk) found.problems.push_back(label + "key 1 cannot be read: " + engineFailure(e.isamError));
    isam::closeFileblock(e, fb);
    return found;
}

}  // namespace vellox::msgbase
