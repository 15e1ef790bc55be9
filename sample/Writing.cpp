/*
 * Builds a BBS installation on disk. Message and user bases go through the ISAM engine, while the
 * remaining files are written directly as fixed-length records or plain bytes. The calls need an
 * order: begin sets the home directory and starts the engine, the message and user bases are
 * written while it runs, and finish stops it before writing the rest. A step that fails throws
 * Failure, leaving whatever was already written in place.
 */
#include "sample/Writing.h"

#include <algorithm>
#include <array>
#include <vector>

#include "bbs/Text.h"
#include "isam/Delete.h"
#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "platform/TypedFiles.h"
#include "msgbase/MessageBase.h"

namespace vellox::sample::writing {

namespace {

using bbs::DayNumber;
using msgbase::MessageHeader;

constexpr uint32_t messageRecordLength = 512;
constexpr uint32_t userRecordLength = 128;

// The engine reports through isamOk and isamError, so the calls that create, open, change or close
// a fileblock are each followed by this check. It turns a bad status into a Failure that names the
// step.
void check(isam::Engine& e, const std::string& what) {
    if (!e.isamOk) throw Failure(what + ": " + std::to_string(e.isamError) + " " + isam::engineErrorText(e.isamError));
}

// The text follows the encoded header directly, with no separator, so textLength is what tells a
// reader where it ends.
std::vector<uint8_t> messageRecord(const Message& m) {
    MessageHeader h;
    h.number = m.number;
    h.from = m.from;
    h.to = m.to;
    h.subject = m.subject;
    h.date = m.date;
    h.time = m.time;
    h.flags = m.flags;
    h.replyTo = m.replyTo;
    // The length field has 16 bits, so a text may hold at most 65535 bytes.
    h.textLength = static_cast<uint16_t>(m.text.size());
    h.attachment = m.attachment;
    h.networkTag = m.networkTag;
    const auto head = h.encode();
    std::vector<uint8_t> record(head.size() + m.text.size());
    std::copy(head.begin(), head.end(), record.begin());
    std::copy(m.text.begin(), m.text.end(), record.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return record;
}

// Fields sit at fixed offsets, and bytes without a field, such as the first four, stay zero. The
// spacing leaves 26 bytes for each counted text: the name takes 4 to 29 and the city 34 to 59.
std::array<uint8_t, userRecordLength> userRecord(const User& u) {
    std::array<uint8_t, userRecordLength> r{};
    putCounted(r.data() + 4, 25, u.name);
    putI32(r.data() + 30, u.id);
    putCounted(r.data() + 34, 25, u.city);
    putU16(r.data() + 60, u.security);
    putU16(r.data() + 62, u.lastCall);
    putU32(r.data() + 64, u.calls);
    return r;
}

// The id as a key: big-endian with bit 31 inverted, so that keyToLong gives
// it back and negative ids sort first.
std::string longKey(int32_t id) {
    // Flipping the sign bit makes byte order match signed order: -1 becomes 7FFFFFFF and 1 becomes
    // 80000001, so -1 sorts first.
    const uint32_t v = static_cast<uint32_t>(id) ^ 0x80000000u;
    std::string k(4, '\0');
    for (int i = 0; i < 4; ++i) k[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return k;
}

// Makes the directory and every missing one above it.
bool makeDirectories(platform::FileSystem& fs, const std::string& path) {
    // The index runs one past the last character so that the final component is handled without a
    // closing backslash. For C:\BBS\MSGS the parts tried are C:\BBS and then C:\BBS\MSGS.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '\\') continue;
        const std::string part = path.substr(0, i);
        // A leading backslash gives an empty part, and a bare drive such as C: is not a directory
        // that can be made.
        if (part.empty() || part.back() == ':') continue;
        platform::FileAttributes a;
        if (fs.attributes(part, a) == 0) {
            // A plain file with the name of a wanted directory ends the attempt.
            if (!a.directory) return false;
            continue;
        }
        if (fs.makeDirectory(part) != 0) return false;
    }
    return true;
}

// Each pointer must lead to at least size bytes, since the file takes that many from it.
void writeRecords(platform::FileSystem& fs, const std::string& path, uint32_t size,
                  const std::vector<const uint8_t*>& records) {
    platform::RecordFile file(fs, size);
    bool ok = file.create(path) == 0;
    // After the first failure ok stays false and no further record is written.
    for (const uint8_t* r : records) ok = ok && file.write(r) == 0;
    // The close call stands left of the && so that it runs even when an earlier step failed.
    ok = file.close() == 0 && ok;
    if (!ok) throw Failure("cannot write " + path);
}

void writeBytes(platform::FileSystem& fs, const std::string& path, const std::string& bytes) {
    platform::FileHandle h = platform::invalidHandle;
    if (fs.create(path, h) != 0) throw Failure("cannot create " + path);
    uint32_t written = 0;
    const uint16_t rc = fs.write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), written);
    // Close comes first in the condition, so the handle is released whatever the write returned. A
    // write that reports success but stored fewer bytes, as on a full disk, also counts as failed.
    if (fs.close(h) != 0 || rc != 0 || written != bytes.size()) throw Failure("cannot write " + path);
}

// Writes one conference's message base.
BaseCounts writeMessageBase(isam::Engine& e, const std::string& name, const Conference& c, bool subjectThreads) {
    // The position in this list is the key number, 1 to 6, and the flag tells whether duplicates
    // are allowed. Key 4 has 21 bytes in its subject form and 4 otherwise, so buildKeys must be
    // given the same subjectThreads value.
    const std::vector<isam::KeyDefinition> keys = {
        {2, false}, {21, true}, {21, true}, {subjectThreads ? 21 : 4, true}, {21, true}, {2, false},
    };
    isam::createFileblock(e, name, messageRecordLength, keys);
    check(e, "create " + name);
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, name);
    check(e, "open " + name);
    const std::vector<uint8_t> empty(messageRecordLength, 0);
    int32_t counterRecord = 0;
    // Reserves the counter record before any message takes a record. Its contents follow at the
    // end, when the counts are known.
    isam::addRec(e, fb, counterRecord, empty);
    check(e, name + ": counter record");

    // An entry is 0 until its message is written, so remove may only be called for messages
    // already added.
    std::vector<int32_t> records(c.messages.size(), 0);
    // The keys of the fields as stored (texts cut to their capacities).
    auto keysOf = [&](const Message& m) {
        return msgbase::buildKeys(*MessageHeader::decode(messageRecord(m)), subjectThreads);
    };
    auto forEachKey = [&](const Message& m, auto f) {
        const msgbase::MessageKeys k = keysOf(m);
        // Keys 5 and 6 exist only for some messages. Adding and removing both go through this
        // loop, so a message loses exactly the keys it was given.
        for (int key = 1; key <= 6; ++key) {
            if ((key == 5 && !k.hasKey5) || (key == 6 && !k.hasKey6)) continue;
            f(key, k.key(key));
        }
    };
    // Takes out the index entries first and the record after them, so that no key is left pointing
    // at a freed record. The keys are computed again from the message, which must therefore be
    // unchanged since it was added.
    auto remove = [&](size_t i) {
        const Message& m = c.messages[i];
        forEachKey(m, [&](int key, const std::string& bytes) {
            isam::deleteKey(e, fb, key, records[i], bytes);
            check(e, name + ": key " + std::to_string(key) + " of gone message " + std::to_string(m.number));
        });
        isam::deleteVariableRec(e, fb, records[i]);
        check(e, name + ": gone message " + std::to_string(m.number));
    };
    // A message the BBS deleted goes a few messages after it was written,
    // so that later messages reuse its records.
    constexpr size_t removalDelay = 6;
    for (size_t i = 0; i < c.messages.size(); ++i) {
        const Message& m = c.messages[i];
        int32_t head = 0;
        // The head record is allocated first because its number is what the keys refer to.
        // putVariableRec then stores the whole message starting there, and the keys are added
        // last.
        isam::addRec(e, fb, head, empty);
        check(e, name + ": message " + std::to_string(m.number));
        const std::vector<uint8_t> bytes = messageRecord(m);
        isam::putVariableRec(e, fb, head, bytes);
        check(e, name + ": message " + std::to_string(m.number));
        records[i] = head;
        forEachKey(m, [&](int key, const std::string& k) {
            isam::addKey(e, fb, key, head, k);
            check(e, name + ": key " + std::to_string(key) + " of message " + std::to_string(m.number));
        });
        // With a delay of 6, message 0 is removed after message 6 is written, and message 7 is the
        // first that can take its space.
        if (i >= removalDelay && c.messages[i - removalDelay].gone) remove(i - removalDelay);
    }
    // Removes the gone messages the loop above did not reach. Of 10 messages it handled 0 to 3,
    // leaving 4 to 9 for here. The size test keeps the unsigned subtraction from wrapping when
    // there are fewer than 6.
    for (size_t i = c.messages.size() >= removalDelay ? c.messages.size() - removalDelay : 0; i < c.messages.size(); ++i)
        if (c.messages[i].gone) remove(i);

    const BaseCounts counts = countsOf(c);
    // The counters must agree with the indexes as the engine keeps them.
    const int32_t key1 = isam::usedKeys(e, fb, 1), key6 = isam::usedKeys(e, fb, 6);
    // This comparison must follow the last removal, because until then gone messages still have
    // entries in key 1.
    if (key1 != static_cast<int32_t>(counts.entries) || key6 != static_cast<int32_t>(counts.marked))
        throw Failure(name + ": the indexes hold " + std::to_string(key1) + " and " + std::to_string(key6) +
                      " entries, not " + std::to_string(counts.entries) + " and " + std::to_string(counts.marked));
    msgbase::ConferenceHeader header;
    header.lowMessageNumber = counts.low;
    header.highMessageNumber = counts.high;
    header.activeMessages = counts.active;
    const auto counter = header.encode();
    // Overwrites the reserved record with the real counters, once they have matched the indexes.
    isam::putRec(e, fb, counterRecord, counter);
    check(e, name + ": counter record");
    isam::closeFileblock(e, fb);
    check(e, "close " + name);
    return counts;
}

// A user base: one key, no duplicates; the entries in the order given.
void writeUserBase(isam::Engine& e, const std::string& name, int keyLength, const std::vector<User>& users,
                   std::string (*keyOf)(const User&)) {
    // The keys that keyOf returns have to fit keyLength, so the two arguments must be changed
    // together.
    const std::vector<isam::KeyDefinition> keys = {{keyLength, false}};
    isam::createFileblock(e, name, userRecordLength, keys);
    check(e, "create " + name);
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, name);
    check(e, "open " + name);
    for (const User& u : users) {
        int32_t rec = 0;
        isam::addRec(e, fb, rec, userRecord(u));
        check(e, name + ": user record");
        isam::addKey(e, fb, 1, rec, keyOf(u));
        check(e, name + ": user key");
    }
    isam::closeFileblock(e, fb);
    check(e, "close " + name);
}

}  // namespace

std::string fullHome(platform::FileSystem& fs, std::string_view home) {
    std::string h(home);
    while (h.size() > 3 && h.back() == '\\') h.pop_back();
    return fs.fullPath(h);
}

std::string homeTooLong(const std::string& fullHome) {
    return fullHome + " is too long for the BBS's directory fields";
}

bool subjectThreads(const std::string& version) {
    bool threads = false;
    // An unsupported version gets the plain form of key 4, whatever the call left in threads.
    if (!bbs::versionSupported(version, threads)) threads = false;
    return threads;
}

void NodeCount::add(const Conference& conference, DayNumber today) {
    // This adds the conference's highest message number, not the number of messages it holds.
    numbered += countsOf(conference).high;
    for (const Message& m : conference.messages) addedToday += !m.gone && m.date == today;
}

bbs::NodeInfoRecord NodeCount::record() const {
    bbs::NodeInfoRecord r;
    // The sums are kept in 64 bits and narrowed only here, to the 32 and 16 bits of the record's
    // fields.
    r.messageCounter = static_cast<int32_t>(numbered);
    r.messagesAdded = static_cast<uint16_t>(addedToday);
    return r;
}

// dir_ stays empty until begin sets it, so messagePath gives a usable path only after that.
Writer::Writer(platform::FileSystem& fs, platform::Clock& clock, const Progress& progress)
    : fs_(fs), engine_(fs, clock), progress_(progress) {}

void Writer::begin(const std::string& fullHome) {
    // The path must not be empty, because back() needs a last character. A drive root already ends
    // in a backslash and gets no second one.
    dir_ = fullHome.back() == '\\' ? fullHome : fullHome + "\\";
    if (platform::isPlainFile(fs_, dir_ + "MAKEWILD.DAT"))
        throw Failure(dir_ + "MAKEWILD.DAT exists; an installation is never overwritten");
    // The empty entry stands for the home itself.
    for (const char* sub : {"", "USERS", "FILES", "MSGS"}) {
        if (!makeDirectories(fs_, dir_ + sub)) throw Failure("cannot make the directory " + dir_ + sub);
    }
    // initIsam returns 0 on failure, in which case the second call is skipped. The buffer for
    // variable records is prepared with the record length that the message bases are created with.
    if (isam::initIsam(engine_, 0, 2000, 0) == 0 || !isam::prepareVariableRecords(engine_, messageRecordLength))
        throw Failure("engine start failed: " + std::to_string(engine_.isamError));
}

BaseCounts Writer::messageBase(const Conference& conference, bool subjectThreads) {
    // The file name is dereferenced unchecked, so the conference number must be one that has a
    // database.
    const std::string name = messagePath() + *msgbase::conferenceFileName(conference.number);
    const BaseCounts counts = writeMessageBase(engine_, name, conference, subjectThreads);
    // Progress is reported after the base is closed, and an empty callback is allowed.
    if (progress_) progress_({Written::Kind::messageBase, name, counts.entries});
    return counts;
}

void Writer::userBases(const Installation& installation) {
    const std::string userDir = dir_ + "USERS\\";
    writeUserBase(engine_, userDir + "ALLUSERS", 19, installation.localUsers,
                  [](const User& u) { return isam::packName(bbs::lastNameFirst(u.name), 19); });
    // The 23 bytes are 19 of packed name and 4 of id, so network users who share a name still get
    // different keys, ordered by id.
    writeUserBase(engine_, userDir + "TCNETUSR", 23, installation.networkUsers,
                  [](const User& u) { return isam::packName(u.name, 19) + longKey(u.id); });
    if (progress_) progress_({Written::Kind::userBases, userDir, 0});
}

void Writer::finish(const Installation& installation) {
    // The variable record buffer is given back while the engine still runs. No message or user
    // base can be written after this point.
    isam::releaseVariableRecords(engine_);
    isam::exitIsam(engine_);
    if (!engine_.isamOk) throw Failure("engine stop failed: " + std::to_string(engine_.isamError));

    for (const AttachedFile& a : installation.files) {
        const std::string path = dir_ + "FILES\\" + a.name;
        writeBytes(fs_, path, a.content);
        if (progress_) progress_({Written::Kind::attachedFile, path, 0});
    }

    std::array<uint8_t, bbs::makewildRecordSize> makewild{};
    bbs::MakewildRecord m;
    m.version = installation.version;
    m.userDir = dir_ + "USERS\\";
    m.nodeInfoDir = dir_;
    m.attachmentDir = dir_ + "FILES\\";
    m.netType = installation.netType;
    m.flags = installation.autonode ? bbs::autoNodeFlag : 0;
    m.encode(makewild);

    std::vector<std::array<uint8_t, msgbase::ConferenceDescription::size>> descriptions;
    // Slot 0 takes the general configuration and each conference adds one record after it, in
    // order. Three conferences give four records in VELLOX.CFG and three in CONFDESC.DAT.
    std::vector<setup::ConfigRecord> settings(1);
    installation.config.encode(settings.back());
    for (const Conference& c : installation.conferences) {
        msgbase::ConferenceDescription d;
        d.name = c.name;
        d.messagePath = messagePath();
        d.number = c.number;
        d.maxMessages = c.maxMessages;
        descriptions.push_back(d.encode());
        settings.emplace_back();
        c.settings.encode(settings.back());
    }

    std::array<uint8_t, bbs::nodeInfoRecordSize> nodeInfo{};
    installation.nodeInfo.encode(nodeInfo);
    std::array<uint8_t, 250> autoNode;
    autoNode.fill(1);

    // The pointers are collected only now that both vectors are complete, since growing a vector
    // can move its elements and leave earlier pointers dangling.
    std::vector<const uint8_t*> descriptionRecords, settingRecords;
    for (const auto& d : descriptions) descriptionRecords.push_back(d.data());
    for (const auto& s : settings) settingRecords.push_back(s.data());
    const struct {
        const char* name;
        uint32_t size;
        std::vector<const uint8_t*> records;
    } files[] = {
        {"MAKEWILD.DAT", bbs::makewildRecordSize, {makewild.data()}},
        {"CONFDESC.DAT", msgbase::ConferenceDescription::size, descriptionRecords},
        {"NODEINFO.DAT", bbs::nodeInfoRecordSize, {nodeInfo.data()}},
        {"AUTONODE.DAT", 250, {autoNode.data()}},
        {"VELLOX.CFG", setup::configRecordSize, settingRecords},
    };
    // MAKEWILD.DAT is written first, so if a later file fails, begin will refuse this home on
    // another attempt.
    for (const auto& f : files) {
        writeRecords(fs_, dir_ + f.name, f.size, f.records);
        if (progress_) progress_({Written::Kind::file, dir_ + f.name, 0});
    }
    // Without a block list no file is made, while a list with no lines gives an empty file. Every
    // line, the last included, ends in CR LF.
    if (installation.blockList) {
        std::string blockList;
        for (const std::string& line : *installation.blockList) blockList += line + "\r\n";
        file(dir_ + "VELLOX.LST", blockList);
    }
}

// The path is used as given, without dir_ in front, and its directory must already exist.
void Writer::file(const std::string& path, const std::string& bytes) {
    writeBytes(fs_, path, bytes);
    if (progress_) progress_({Written::Kind::file, path, 0});
}

}  // namespace vellox::sample::writing
