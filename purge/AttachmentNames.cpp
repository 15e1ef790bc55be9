#include "purge/AttachmentNames.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <set>

#include "bbs/Text.h"
#include "isam/Fileblocks.h"
#include "msgbase/MessageBase.h"
#include "platform/Coding.h"
#include "platform/FileSystem.h"

namespace vellox::purge {

namespace {

constexpr uint32_t firstMessageRecord = 2;   // 0 the header, 1 the counter record
// Records read in one transfer.
constexpr uint32_t recordsPerRead = 128;

}  // namespace

uint16_t AttachmentNames::count(platform::FileSystem& files, const std::vector<std::string>& dataFiles) {
    counted_ = true;
    names_.clear();
    dataFiles_ = dataFiles;
    bases_.clear();
    // A base listed twice (two conferences on one file) is counted once.
    std::set<std::string> seen;
    uint16_t failure = 0;
    for (const std::string& path : dataFiles) {
        if (!seen.insert(files.fullPath(path)).second) continue;
        bases_.push_back(Base{path});
        const uint16_t code = countFile(files, bases_.back());
        if (code != 0 && failure == 0) failure = code;
    }
    unknown_ = failure != 0;
    return failure;
}

uint16_t AttachmentNames::recount(platform::FileSystem& files) {
    const std::vector<std::string> dataFiles = dataFiles_;
    return count(files, dataFiles);
}

namespace {

// The highMessageNumber of the counter record (record 1) of an open data
// file whose records are `length` bytes long; 0 when it holds none.
uint16_t readHighMessageNumber(platform::FileSystem& files, platform::FileHandle h, uint32_t length, uint16_t& high) {
    std::array<uint8_t, msgbase::ConferenceHeader::size> bytes{};
    uint32_t got = 0;
    const uint16_t code = files.readAt(h, length, bytes.data(), static_cast<uint32_t>(bytes.size()), got);
    const std::optional<msgbase::ConferenceHeader> counter =
        msgbase::ConferenceHeader::decode(std::span<const uint8_t>(bytes).first(got));
    high = counter ? counter->highMessageNumber : 0;
    return code;
}

}  // namespace

uint16_t AttachmentNames::countFile(platform::FileSystem& files, Base& base) {
    const std::string& path = base.path;
    platform::FileHandle h = platform::invalidHandle;
    if (const uint16_t code = files.open(path, platform::Access::readOnly, platform::Share::denyNone, h); code != 0) {
        return code == platform::dos::fileNotFound || code == platform::dos::pathNotFound ? 0 : code;
    }
    base.present = true;
    uint32_t size = 0;
    uint8_t header[isam::dataHeaderBytes] = {};
    uint32_t got = 0;
    uint16_t code = files.size(h, size);
    if (code == 0) code = files.readAt(h, 0, header, sizeof header, got);
    const int32_t recordLength = got == sizeof header ? isam::decodeDataHeader(header).recordLength : 0;
    // A file too short for its header, or with a record too short for a
    // message head, holds no message that names a file.
    if (code != 0 || recordLength < static_cast<int32_t>(msgbase::MessageHeader::size)) {
        files.close(h);
        return code;
    }
    const auto length = static_cast<uint32_t>(recordLength);
    base.recordLength = length;
    code = readHighMessageNumber(files, h, length, base.highMessageNumber);
    std::vector<uint8_t> block(static_cast<std::size_t>(length) * recordsPerRead);
    for (uint64_t record = firstMessageRecord; (record + 1) * length <= size && code == 0;) {
        const uint32_t records = static_cast<uint32_t>(std::min<uint64_t>(recordsPerRead, size / length - record));
        code = files.readAt(h, static_cast<uint32_t>(record * length), block.data(), records * length, got);
        if (code != 0) break;
        for (uint32_t k = 0; k < records && (k + 1) * length <= got; ++k) {
            const uint8_t* r = block.data() + static_cast<std::size_t>(k) * length;
            if (getU32(r) != 0) continue;  // free, or a continuation section
            // The name alone, read in place: the record is at least a head long.
            const std::string_view attachment =
                msgbase::FixedPartView(std::span<const uint8_t, msgbase::MessageHeader::size>(r, msgbase::MessageHeader::size))
                    .attachment();
            if (attachment.empty()) continue;
            ++names_[bbs::upperCase(attachment)];
        }
        if (got < records * length) break;  // the file ended meanwhile
        record += records;
    }
    files.close(h);
    return code;
}

bool AttachmentNames::postedSince(platform::FileSystem& files) {
    if (!counted_) return false;
    for (const Base& base : bases_) {
        platform::FileHandle h = platform::invalidHandle;
        const uint16_t opened = files.open(base.path, platform::Access::readOnly, platform::Share::denyNone, h);
        if (opened != 0) {
            if (base.present) return true;
            continue;
        }
        uint16_t high = 0;
        const uint16_t code = base.present && base.recordLength != 0
                                  ? readHighMessageNumber(files, h, base.recordLength, high)
                                  : platform::dos::ok;
        files.close(h);
        if (!base.present || code != 0 || high != base.highMessageNumber) return true;
    }
    return false;
}

void AttachmentNames::leave(std::string_view name) {
    if (!counted_ || name.empty()) return;
    auto it = names_.find(bbs::upperCase(name));
    if (it != names_.end() && it->second > 0) --it->second;
}

void AttachmentNames::comeBack(std::string_view name) {
    if (!counted_ || name.empty()) return;
    ++names_[bbs::upperCase(name)];
}

bool AttachmentNames::named(std::string_view name) const {
    if (unknown_) return true;
    auto it = names_.find(bbs::upperCase(name));
    return it != names_.end() && it->second > 0;
}

}  // namespace vellox::purge
