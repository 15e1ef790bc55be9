// The generated content of the standard sample: the conferences' posting
// plans, the facts planted and derived, the users and the sample's own
// settings. Used by the library's own files only.
//
// All of it comes from one random sequence, drawn in a fixed order: the
// conferences in number order, then the users. The in-memory sample and the
// streaming writer draw in that same order, which is what makes their files
// identical.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "sample/Installation.h"
#include "sample/StandardSample.h"
#include "sample/Texts.h"

namespace vellox::sample::content {

constexpr uint16_t daysToKeep = 60;
// Message numbers are words; a conference takes at most this many.
constexpr uint32_t conferenceCapacity = 60000;

// The gateway's bulk old messages and bulk copies in every Programming
// conference, in percent (Options::bulkOld, Options::bulkDuplicates); more
// than maxBulkShare counts as maxBulkShare.
struct BulkShares {
    uint32_t duplicates = 0;
    uint32_t old = 0;
};
constexpr uint32_t maxBulkShare = 50;

// The conference slots of CONFDESC.DAT for a Programming size of
// `messages`, without their messages yet.
std::vector<Conference> conferenceSlots(uint32_t messages);

// The options' MAKEWILD fields, the sample's VELLOX.CFG header and block
// list; no conferences, no users, a zero NODEINFO record.
Installation settings(const std::string& version, uint8_t net, bool autonode, bbs::DayNumber today);

class Generator {
public:
    // messages: what Options::messages gives the Programming conferences.
    Generator(uint32_t seed, bbs::DayNumber today, uint32_t messages, BulkShares shares = {});

    // Posts the messages of one slot of conferenceSlots (they must come in
    // number order), plants its facts and authors in sample and adds its
    // attached files to sample.installation.files; then derives the facts
    // that follow from each message alone.
    void fill(Sample& sample, Conference& conference);

    // The local and network users, with the two network entries outside
    // the users' range.
    void addUsers(Installation& installation);

private:
    Rng rng_;
    bbs::DayNumber today_;
    uint32_t bulkLeft_;
    BulkShares shares_;
};

}  // namespace vellox::sample::content
