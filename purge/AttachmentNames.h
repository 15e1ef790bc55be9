// Which attached files the messages that stay still name.
//
// The conferences of an installation share one attachment directory, so a
// message of one conference can name the file of a message of another, and
// copies of one message name the same file. A file is erased only when no
// message that stays, in any conference, names it; letter case does not
// count, as DOS names go. A message stays unless this run deletes it:
// marked messages stay until they are purged.
//
// The names are counted once per run, the first time a removal needs to
// know, by reading the data file of every message base: record n of a base
// lies at offset n x recordLength, the recordLength in record 0 (the data
// file header, isam/Fileblocks.h), record 1 is the counter record, and a
// record whose first four bytes are 0 is the head section of a live message
// (msgbase/MessageBase.h). A free record carries the next free record's
// number there (-1 for the last), a continuation section the byte 1. From
// then on every message the run queues for deletion takes its name off the
// count, and a deletion that fails puts it back.
//
// BBS nodes keep posting while the run works, and a message they post (a
// copy, a forward) can name a file that only messages the run deletes named
// when the names were counted. So the count keeps each base's
// highMessageNumber (its counter record's), which every post raises, and
// before a flush that may erase files the run looks whether any base's has
// changed: then the names are counted again, and the messages still queued
// take theirs off the new count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellox::platform {
class FileSystem;
}

namespace vellox::purge {

class AttachmentNames {
public:
    bool counted() const { return counted_; }

    // Counts the names in the data files (full DOS paths; a file that is
    // not there is a conference without a base). The I/O code of the first
    // file that could not be read, 0 when all could: then every name counts
    // as used, and no file is erased this run.
    uint16_t count(platform::FileSystem& files, const std::vector<std::string>& dataFiles);

    // A message naming `name` left (queued for deletion), or came back (its
    // deletion failed). Nothing happens before the names are counted.
    void leave(std::string_view name);
    void comeBack(std::string_view name);

    // A message that stays names it.
    bool named(std::string_view name) const;

    // Whether a message may have been posted to a base since the names were
    // counted: a base's highMessageNumber is no longer the one counted (or
    // the base came or went). False before the names are counted.
    bool postedSince(platform::FileSystem& files);
    // Counts the names again from the same data files, as count() does
    // (the caller then takes off the names of the messages still queued);
    // the I/O code as count() gives it.
    uint16_t recount(platform::FileSystem& files);

private:
    // A data file as it was counted: absent, or its record length and the
    // highMessageNumber of its counter record.
    struct Base {
        std::string path;
        bool present = false;
        uint32_t recordLength = 0;
        uint16_t highMessageNumber = 0;
    };
    uint16_t countFile(platform::FileSystem& files, Base& base);

    bool counted_ = false;
    std::vector<std::string> dataFiles_;
    std::vector<Base> bases_;
    bool unknown_ = false;  // a base could not be read: every name is in use
    std::unordered_map<std::string, uint32_t> names_;  // upper case -> messages naming it
};

}  // namespace vellox::purge
