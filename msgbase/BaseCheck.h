// The read-only health check of the BBS's bases: the message base of a
// conference and the two user bases, looked at beside running BBS nodes.
//
// Nothing is written: the files are read raw by the structural check
// (isam/Check.h), and the engine opens them read-only, shared, without save
// mode; such an open writes neither the data header nor the dialog file.
//
// A message base is sound when
//  - its files keep every rule of the structural check;
//  - key 1 names, for every message, the record that holds it: a live record
//    (engine link 0) of 247 + textLength bytes whose number is the key's,
//    whose chain of sections lies in the data file and shares no section
//    with another message or with the data file's free list;
//  - every index holds exactly the entries buildKeys gives for the messages
//    of key 1 (keys 5 and 6 only where hasKey5 and hasKey6), each once, and
//    counts exactly the entries it holds;
//  - the counter record (record 1) is live, activeMessages is the entries of
//    key 1 less those of key 6, lowMessageNumber the lowest number in key 1
//    (any number in an empty base, which keeps the one it had when its last
//    message went: refreshConferenceCounters leaves it) and
//    highMessageNumber at least the highest.
// The engine's part is only made when the files are structurally sound: on
// damaged files it would report the damage again, less precisely. A message
// whose attached file (a plain name, isPlainAttachmentName) is not in the
// attachment directory gives a warning: WCREPAIR does not mend attachments.
//
// Every line names its base ("MSG006: ", "ALLUSERS: ") so that it stands on
// its own in a log.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "isam/Engine.h"
#include "msgbase/MessageBase.h"

namespace vellox::bbs {
class RunServices;
}

namespace vellox::msgbase {

// At most this many lines are given for one kind of finding in one index or
// walk; the rest is counted in one more line.
constexpr std::size_t shownFindingsPerKind = 10;

// Runs one engine call (or a short sequence) until it stops failing for a
// lock; the engine's status is the last try's.
using EngineAttempt = std::function<void(const std::function<void()>&)>;

// Called for every sound message of key 1, in key order: its record, its
// fixed part and its text.
using MessageVisitor =
    std::function<void(int32_t record, const MessageHeader& header, std::span<const uint8_t> text)>;

// What the engine's walk of an open message base found (lines without the
// base's label).
struct MessageBaseWalk {
    std::vector<std::string> problems;
    // Number and name of every attached file the sound messages name.
    std::vector<std::pair<uint16_t, std::string>> attachments;
    ConferenceHeader counter;  // record 1 as read
    uint32_t messages = 0;     // entries of key 1
    uint32_t waiting = 0;      // messages that belong in key 5
    uint32_t marked = 0;       // messages that belong in key 6
};

// The engine's part of the check on an open message base (see the top of
// this file). attempt wraps every reading call; without one each call is
// made once. subjectThreads: the key-4 form of the installation's version.
MessageBaseWalk walkMessageBase(isam::Engine& e, isam::FileblockPtr fb, bool subjectThreads,
                                const MessageVisitor& visit = {}, const EngineAttempt& attempt = {});

// What the check of one base found.
struct BaseFindings {
    std::vector<std::string> problems;  // faults for WCREPAIR
    std::vector<std::string> warnings;  // worth a look, no repair needed
    std::vector<std::string> notes;     // what could not be looked at, and why
    // The base is not there at all: what is missing, with its host path
    // (no check could be made; WCREPAIR cannot help either).
    std::vector<std::string> missing;
    uint32_t count = 0;                 // messages (entries of key 1) or users
    bool readThroughEngine = false;     // the engine's part was made

    bool sound() const { return problems.empty() && missing.empty(); }
};

// The whole check of the message base `database` (messagePath + "MSGnnn",
// without extension) with run's engine, which must be started: the
// structural check, then the engine's walk, then the attachments in
// run.bbs.attachmentDir. The base is opened read-only with locking, in
// network mode when the BBS runs on a network; an open refused for a
// missing or unrepaired dialog file (10440, 10430) gives a note that a run
// must set the dialog up. On a networked base a structural check or a walk
// that finds problems is made once more under the base's read lock, so that
// a change a node was writing in the middle of it (a message posted, its
// pages and headers written one after the other) is not taken for damage.
BaseFindings checkMessageBase(bbs::RunServices& run, std::string_view database);

// The check of a user base (run.bbs.userDir + "ALLUSERS" or "TCNETUSR"): the
// structural check and, when sound, the entries of key 1 as the count of
// users, read through an open without locking as the run opens it. A base
// whose data file is missing is reported missing: the origin report of a
// run at the Complete level needs both bases.
BaseFindings checkUserBase(bbs::RunServices& run, std::string_view name);

// The base's label: the last component of its name ("MSG006").
std::string baseLabel(std::string_view name);

}  // namespace vellox::msgbase
