// The standard sample installation: generated content with planted cases for
// every purge, for the demo, the end-to-end tests and the benchmarks. The
// same options always give byte-identical files.
//
// Its conferences (CONFDESC.DAT):
//   0 Main Board         local messages; most planted cases
//   1 Local Chatter      over its message limit (60), numbers with gaps left
//                        by deleted messages, free records in the data file
//   2 (empty name)       an unused slot without a database
//   3 File Announcements named, but without a database
//   4 FidoNet Sysops     echo mail: AREA kludges, tear, origin and SEEN-BY
//                        lines, route copies
//   5 Network Mail       network users and UTI messages
//   6 Programming        the largest; one author with more than 2000
//                        messages; a long text
//   7 Petites Annonces   French, accented letters, replies
// Programming holds Options::messages messages, at most 60000 since message
// numbers are words: beyond that the rest goes into further conferences
// "Programming 2", "Programming 3", ... of up to 60000 messages each,
// numbered from 8 on. Each of them is made the same way: a few hundred
// messages of local users among those of one author, "NEWS GATEWAY". The
// gateway's recent messages (not old), counted by an ordinal r from 1, fall
// into the duplicate scan's batches of 2000 (r 1 to 2000, 2001 to 4000, ...);
// copies are planted by r: 40 of 10 and 2050 of 2030 (duplicate), 2010 of
// 1990 (batch-split).
//
// Bulk content for the benchmarks, in the gateway's messages of every
// Programming conference (Options::bulkOld, Options::bulkDuplicates; both 0
// by default, which leaves every file and the manifest as without them):
//   - the first bulkOld percent of the gateway's messages in number order
//     are old, dated 100 to 400 days before TODAY with the conference's
//     other old messages;
//   - bulkDuplicates percent of its recent messages (r counts them too) are
//     exact copies of the gateway's recent message just before, spread
//     evenly from a phase the seed draws: a "duplicate" fact, NOTE "bulk
//     copy". A copy is never the first of a batch, so that it shares its
//     original's batch; never follows another bulk copy, so that it copies
//     one message only; and neither it nor its original is at one of the
//     planted ordinals. Near 50 percent these rules leave a little less.
//
// VELLOX.CFG: format 4; every log level Complete; marked, old and blocked
// messages deleted, duplicates marked only (the product's own default: a
// sysop can look at them before the next run purges them);
// minimumMessagesKept 10; per conference switches 1 for named conferences
// and 0 for the unused slot, 60 days to keep, nothing checked yet.
// VELLOX.LST: four blocked names (one in lower case, one longer than 25
// characters, one without messages) and a blank line.
// FILES\: the attached files of messages that carry one; a few are missing
// on purpose.
//
// Manifest: a text file, lines ended by CR LF, fields separated by a TAB.
// Lines starting with "#" are comments. Records:
//   installation HOME VERSION NET SEED TODAY(M/D/YYYY) TODAY(day number)
//   conference   NUMBER DATABASE MESSAGES LOW HIGH ACTIVE MARKED MAXMESSAGES NAME
//                (DATABASE "-" when the conference has none; MESSAGES and
//                MARKED are the entries of keys 1 and 6)
//   author       CONF NAME COUNT FIRST LAST BATCHEND
//                an author with many messages in CONF: COUNT messages
//                numbered FIRST to LAST; BATCHEND is the number of the
//                author's 2000th recent message, the end of its first
//                batch (0 when fewer)
//   message      CONF NUMBER KIND OTHER NOTE
//                one planted fact; OTHER is a related message number (0 when
//                none); a message can have several facts
// Kinds and what the sample's own VELLOX.CFG (lastNumberChecked 0, 60 days,
// neither ignore option) makes of them:
//   duplicate                 same author, addressee, date, time and subject
//                             (up to case) as OTHER, the text a copy by the
//                             duplicate comparison: NUMBER is a duplicate of
//                             OTHER (NOTE: how the copy differs)
//   duplicate-ignore-date     the same, but the date or the time differs: a
//                             duplicate only with ignoreDate
//   duplicate-ignore-subject  the same, but the subject differs: a duplicate
//                             only with ignoreSubject
//   other-addressee           a copy of OTHER to someone else: never compared
//   near-miss                 same author, addressee, date, time, subject as
//                             OTHER, but the text is not a copy (NOTE: why)
//   batch-split               a copy of OTHER that falls into the author's
//                             next batch of 2000: the scan never compares them
//   no-delete                 a copy of OTHER with the No-Delete flag: not a
//                             candidate, kept
//   mail-room                 from "WILDCAT! MAIL ROOM": never a candidate
//   mail-room-copy            from the mail room and identical to OTHER: both
//                             kept
//   old                       dated 60 days or more before TODAY, on or
//                             before the cutoff (NOTE: its age in days)
//   old-no-delete             as old, with the No-Delete flag: kept
//   marked                    already marked deleted (listed in key 6)
//   blocked                   the author is on VELLOX.LST (NOTE: which line)
//   waiting                   waiting mail (listed in key 5)
//   attachment                carries an attachment; NOTE: the file name and
//                             "present" or "missing" (in HOME\FILES)
//   long-name                 author longer than 25 characters; key 2 holds
//                             the top bits of the 26th character
//   long-text                 textLength of 12002 or more: passed over
//   origin                    NOTE: the origin class a Complete log shows
//                             (local, deleted-author, mail-room, quorin,
//                             network-user, tnet, uti, fts)
// The kinds old, old-no-delete, marked, waiting, mail-room, blocked,
// attachment, long-name and long-text are listed for every message they hold
// for; the relations and origins for the messages planted for them. The
// messages of a relation are recent and neither blocked nor marked (nor
// No-Delete but where the kind says so), and lie outside Local Chatter, whose
// lowest numbers go to the message-limit purge, so that each of them meets
// one purge only. Old messages are at least 90 days old and recent ones at
// most 45, so that a run some days after TODAY finds the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/Calendar.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "sample/Installation.h"

namespace vellox::sample {

struct Options {
    uint32_t seed = 1;  // chooses the generated texts, times and counts
    // MAKEWILD.DAT's version text; any text is written, so that unsupported
    // versions can be tried (key 4 then takes the reply form).
    std::string version = "3.50";
    uint8_t net = 0;  // MAKEWILD.DAT's network type
    bool autonode = false;
    // The reference date of the message dates; none: the clock's date.
    std::optional<bbs::DayNumber> today;
    uint32_t messages = 2500;  // of Programming and its sequels, 1 to 5000000
    // Percent of the gateway's recent messages that are bulk copies, and of
    // its messages that are bulk old ones, 0 to 50 (more counts as 50).
    uint32_t bulkDuplicates = 0;
    uint32_t bulkOld = 0;
};

// A planted fact: a manifest "message" record.
struct Fact {
    uint16_t conference;
    uint16_t number;
    std::string kind;
    uint16_t other;
    std::string note;
};

// A manifest "author" record.
struct Author {
    uint16_t conference;
    std::string name;
    uint32_t count = 0;
    uint16_t first = 0, last = 0, batchEnd = 0;
};

struct Sample {
    Installation installation;
    std::vector<Fact> facts;  // in the order planted
    std::vector<Author> authors;
};

// The standard sample in memory, NODEINFO counted. Every message is held at
// once, so this is meant for modest message counts; writing it gives the
// same files as writeSample with the same options and date. Options::today
// must be set.
Sample standardSample(const Options& options);

// The manifest of a sample in memory written into home (its full DOS path,
// as the manifest names it).
std::string manifestText(std::string_view home, const Options& options, const Sample& sample);

struct SampleResult {
    std::string error;        // empty: everything was written
    bool usableHome = true;   // false: the home's full path is too long (nothing written)
    std::string home;         // the home's full DOS path, no trailing backslash
    bbs::DayNumber today = 0;  // the reference date used
    size_t conferenceSlots = 0;
    std::string manifest;     // the manifest text (also when none was written)
};

// Writes the standard sample into home as writeInstallation does, for any
// message count up to 5000000: the conferences are generated, written and
// let go one at a time. When manifestPath (a DOS path) is given, the
// manifest is written there after everything else.
SampleResult writeSample(platform::FileSystem& fs, platform::Clock& clock, std::string_view home,
                         const Options& options, std::string_view manifestPath = {},
                         const Progress& progress = {});

// A day number as M/D/YYYY, as the manifest writes dates.
std::string dateText(bbs::DayNumber day);

}  // namespace vellox::sample
