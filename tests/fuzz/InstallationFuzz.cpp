// The installation's small files from the input: the first byte chooses the
// file (its value modulo 4: CONFDESC.DAT, MAKEWILD.DAT, NODEINFO.DAT,
// AUTONODE.DAT), the rest is the file.
//
// Properties:
//  - CONFDESC.DAT: every whole 600-byte record decodes and encodes back to
//    its bytes; a number up to 999 names MSGnnn, a higher one nothing;
//  - MAKEWILD.DAT and NODEINFO.DAT: record 0 (short files padded with
//    zeros) decodes and encodes back to its bytes (MAKEWILD.DAT: when every
//    length byte fits its field; else to bytes that decode the same), and a
//    changed field changes only its own bytes;
//  - AUTONODE.DAT: selecting takes the lowest node in the pool not taken
//    (or ends the run when there is none) and changes only its byte; giving
//    it back leaves only the pool bit of that byte; a check refuses exactly
//    the nodes in the pool. Bytes after the 250 of the table never change.
#include <algorithm>

#include "bbs/Installation.h"
#include "bbs/NodeIdentity.h"
#include "bbs/RunServices.h"
#include "msgbase/MessageBase.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzRun.h"

using namespace vellox;

namespace {

void confDesc(std::span<const uint8_t> bytes) {
    for (size_t at = 0; at + msgbase::ConferenceDescription::size <= bytes.size();
         at += msgbase::ConferenceDescription::size) {
        const auto record = bytes.subspan(at, msgbase::ConferenceDescription::size);
        const auto c = msgbase::ConferenceDescription::decode(record);
        FUZZ_REQUIRE(c.has_value());
        const auto out = c->encode();
        FUZZ_REQUIRE(std::equal(out.begin(), out.end(), record.begin()));
        FUZZ_REQUIRE(c->messagePath.size() <= msgbase::ConferenceDescription::messagePathCapacity);
        const auto name = msgbase::conferenceFileName(c->number);
        FUZZ_REQUIRE(name.has_value() == (c->number <= 999));
        if (name) FUZZ_REQUIRE(name->size() == 6 && name->rfind("MSG", 0) == 0);
    }
    FUZZ_REQUIRE(!msgbase::ConferenceDescription::decode(bytes.first(std::min<size_t>(bytes.size(), 599))));
}

template <size_t N>
std::array<uint8_t, N> padded(std::span<const uint8_t> bytes) {
    std::array<uint8_t, N> r{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), r.begin());
    return r;
}

constexpr uint8_t directoryCapacity = 67;

void makewild(std::span<const uint8_t> bytes) {
    const auto record = padded<bbs::makewildRecordSize>(bytes);
    const bbs::MakewildRecord m = bbs::MakewildRecord::decode(record);
    auto out = record;
    m.encode(out);
    // A length byte beyond its field's capacity is written back cut to it.
    const bool lengthsFit = record[bbs::makewild::versionOffset] <= bbs::makewild::versionCapacity &&
                            record[bbs::makewild::userDirOffset] <= directoryCapacity &&
                            record[bbs::makewild::nodeInfoDirOffset] <= directoryCapacity &&
                            record[bbs::makewild::attachmentDirOffset] <= directoryCapacity;
    if (lengthsFit) FUZZ_REQUIRE(out == record);
    const bbs::MakewildRecord reread = bbs::MakewildRecord::decode(out);
    FUZZ_REQUIRE(reread.version == m.version && reread.userDir == m.userDir && reread.nodeInfoDir == m.nodeInfoDir &&
                 reread.attachmentDir == m.attachmentDir);
    bbs::MakewildRecord changed = m;
    changed.netType = static_cast<uint8_t>(m.netType + 1);
    changed.flags = m.flags ^ bbs::autoNodeFlag;
    out = record;
    changed.encode(out);
    for (size_t i = 0; i < out.size(); ++i)
        if (lengthsFit && i != bbs::makewild::netTypeOffset && (i < bbs::makewild::flagsOffset || i >= bbs::makewild::flagsOffset + 4))
            FUZZ_REQUIRE(out[i] == record[i]);
    const bbs::MakewildRecord again = bbs::MakewildRecord::decode(out);
    FUZZ_REQUIRE(again.netType == changed.netType && again.flags == changed.flags && again.version == m.version &&
                 again.userDir == m.userDir && again.attachmentDir == m.attachmentDir);
}

void nodeInfo(std::span<const uint8_t> bytes) {
    const auto record = padded<bbs::nodeInfoRecordSize>(bytes);
    const bbs::NodeInfoRecord n = bbs::NodeInfoRecord::decode(record);
    auto out = record;
    n.encode(out);
    FUZZ_REQUIRE(out == record);
    bbs::NodeInfoRecord changed{static_cast<int32_t>(static_cast<uint32_t>(n.messageCounter) ^ 0x5A5A5A5Au),
                                 static_cast<uint16_t>(n.messagesAdded + 3)};
    out = record;
    changed.encode(out);
    for (size_t i = 0; i < out.size(); ++i)
        if (i < bbs::nodeinfo::messageCounterOffset || i >= bbs::nodeinfo::messagesAddedOffset + 2 ||
            (i >= bbs::nodeinfo::messageCounterOffset + 4 && i < bbs::nodeinfo::messagesAddedOffset))
            FUZZ_REQUIRE(out[i] == record[i]);
    const bbs::NodeInfoRecord again = bbs::NodeInfoRecord::decode(out);
    FUZZ_REQUIRE(again.messageCounter == changed.messageCounter && again.messagesAdded == changed.messagesAdded);
}

struct Run : fuzz::FuzzRun<bbs::RunServices> {
    using FuzzRun::FuzzRun;
};

constexpr uint8_t inPool = 1, taken = 2;
const std::string autoNodeName = "C:\\WC\\AUTONODE.DAT";

// The table as the run reads it: a file shorter than one record is a new
// table (every node in the pool, none taken).
std::array<uint8_t, bbs::highestNode> tableOf(std::span<const uint8_t> file) {
    std::array<uint8_t, bbs::highestNode> t;
    t.fill(inPool);
    if (file.size() >= t.size()) std::copy_n(file.begin(), t.size(), t.begin());
    return t;
}

void autoNode(std::span<const uint8_t> bytes, uint8_t checkedNode) {
    fuzz::MemoryMachine m;
    m.put(autoNodeName, bytes);
    Run run(m.services);
    run.bbs.bbsHome = "C:\\WC";
    const auto before = tableOf(bytes);
    size_t lowest = 0;
    while (lowest < before.size() && !((before[lowest] & inPool) && !(before[lowest] & taken))) ++lowest;
    std::optional<fuzz::Ended> ended;
    try {
        bbs::useAutoNode(run, bbs::AutoNodeMode::select);
    } catch (const fuzz::Ended& e) {
        ended = e;
    }
    auto file = *m.files.readFile(autoNodeName);
    if (lowest == before.size()) {
        FUZZ_REQUIRE(ended && ended->code == 255);
        FUZZ_REQUIRE(std::equal(file.begin(), file.end(), bytes.begin(), bytes.end()));
        return;
    }
    FUZZ_REQUIRE(!ended && run.nodeTaken && run.nodeNumber == lowest + 1);
    FUZZ_REQUIRE(file.size() == std::max<size_t>(bytes.size(), before.size()));
    auto expected = before;
    expected[lowest] |= taken;
    FUZZ_REQUIRE(std::equal(expected.begin(), expected.end(), file.begin()));
    if (bytes.size() > before.size())
        FUZZ_REQUIRE(std::equal(file.begin() + before.size(), file.end(), bytes.begin() + before.size()));

    bbs::releaseNode(run);
    FUZZ_REQUIRE(!run.nodeTaken);
    file = *m.files.readFile(autoNodeName);
    expected[lowest] = before[lowest] & inPool;
    FUZZ_REQUIRE(std::equal(expected.begin(), expected.end(), file.begin()));

    run.nodeNumber = static_cast<uint16_t>(checkedNode % bbs::highestNode + 1);
    ended.reset();
    try {
        bbs::useAutoNode(run, bbs::AutoNodeMode::check);
    } catch (const fuzz::Ended& e) {
        ended = e;
    }
    FUZZ_REQUIRE(ended.has_value() == ((expected[run.nodeNumber - 1] & inPool) != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: confDesc(bytes); break;
        case 1: makewild(bytes); break;
        case 2: nodeInfo(bytes); break;
        case 3: autoNode(bytes, data[size - 1]); break;
    }
    return 0;
}
