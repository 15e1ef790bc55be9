// The rebuild of one message base from its data file, in place.
//
// Everything the six keys and the counter record hold is in the data file:
// each message's head section holds every field its keys are built from.
// The rebuild reads the data file once, section by section, decides which
// sections form which message, mends what keeps a message from being read
// whole, and writes the index file anew from the kept messages.
//
// Order, so that a stop at any point (a kill, a power cut) leaves the base
// flagged until a second rebuild finishes the job, and a failure before the
// first change changes nothing:
//  1. the data file's header must give 512-byte records and 6 keys, or the
//     base is refused untouched;
//  2. on a networked BBS the base's write lock is taken (its dialog file is
//     made first when it has none) and held to the end; there a rebuild
//     that would change the layout of an index file whose headers can be
//     read (a key's length: key 4 in the other form) changes nothing, as a
//     node that has the base open keeps the layout it opened;
//  3. .DAT, .IX and .DIA (those there are) are copied whole into a backup
//     folder beside them, "REPAIR-YYYYMMDD-HHMMSS-MSGnnn", committed and
//     compared by size; the record of every message left out goes there too
//     ("Rnnnnnnn.MSG", the record number in seven digits). A copy that
//     cannot be made whole (a full disk) is removed again and nothing of
//     the base changes;
//  4. openForUpdate 1 is written into the data header and committed;
//  5. the data file's records are mended: a cut chain's last section gets
//     next 0, a head its new textLength, every section that no kept message
//     holds goes on the free list (only its first four bytes change), and
//     the counter record is corrected;
//  6. the index file is written anew (isam/IndexBuild.h), over the existing
//     file (a missing one is made with its data file's owner and mode), and
//     committed; a dialog file holding an undo journal is emptied
//     (it would otherwise put old pages back at the next open), and on a
//     networked BBS the dialog is published announcing every key, so that
//     every node drops what it buffered of the base;
//  7. the data header (free list, allocatedCount, openForUpdate 0) is
//     written last and committed; then the lock goes.
// The files are written through their existing handles and never replaced,
// so a program that has them open keeps valid handles.
//
// Sections, with R = 512:
//  - the free list is taken only when it is sound (links within
//    2..allocatedCount, no cycle, freeCount long, ending in -1); otherwise
//    every section that no kept message holds forms a new one, in
//    ascending order;
//  - a section is a head when it is not free, not record 0 or 1, and
//    decodes as the start of a message (headNumber, MessageBase.h); a
//    message longer than the run's 12,001 text bytes is still a message;
//  - each head's chain is followed; a link outside 2..allocatedCount, into a
//    free section, a head, a section another chain holds or its own chain,
//    into a section that is no continuation (first byte not 1, or a used
//    length above 505), or past 65,520 bytes ends the chain at the last
//    good section. A chain whose text differs from textLength gets
//    textLength set to the text it holds (lowered after a cut); either way
//    the message is reported as cut. A head whose first link breaks while
//    exactly one chain that no message holds carries the rest of its text
//    (a rewrite of the message stopped before its head was written) is
//    linked to that chain again instead;
//  - two heads of one number: the one the old key 1 names is kept when key
//    1 can be read and names one of them, else the one of the lower record;
//    the other is left out: its record is written to the backup folder and
//    its sections are freed. A head numbered 0 (its number lost: no key can
//    name it) is left out in the same way, reported by its record. Kept
//    messages' chains are followed before those left out, so that one left
//    out never takes a section from one kept.
// allocatedCount is the header's, or the count the file's size gives when
// the file ends before it; records the file holds beyond the header's count
// (appended by a program that stopped before it wrote the header back) are
// taken in.
//
// Keys: key 1 2 bytes, key 2, 3 and 5 21 bytes, key 4 21 bytes in the
// subject form and 4 in the reply form, key 6 2 bytes; keys 1 and 6 without
// duplicates, the others with, as the BBS creates them. Each holds exactly
// buildKeys' entries of the kept messages. The counter record: activeMessages
// = key 1 less key 6, lowMessageNumber key 1's lowest (kept when the base is
// empty), highMessageNumber the larger of its stored value and key 1's
// highest: it is never lowered, because the BBS numbers new messages from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace vellox::bbs {
class RunServices;
}

namespace vellox::msgbase {

// A message that the rebuild cut or left out.
struct RebuiltMessage {
    uint16_t number = 0;  // 0 for a message whose number was lost
    int32_t record = 0;
    bool leftOut = false;   // else cut, or linked again
    bool relinked = false;  // its head was linked to the rest of its text again
    std::string reason;    // "its chain runs into free record 57; ..."
};

struct RebuildResult {
    enum class Outcome {
        rebuilt,       // the base was rebuilt
        refused,       // not a message base: nothing changed
        notChanged,    // a failure before the first change: nothing changed
        failed,        // a failure after the first change: the base stays flagged
    };
    Outcome outcome = Outcome::notChanged;
    // For refused, notChanged and failed: what happened, one line.
    std::string text;
    // The code of a failure: an engine code (10000 and up) for the base's
    // files, a DOS code (101 for a full disk) for the backup; 0 when none.
    int failure = 0;
    std::string backupFolder;  // DOS path, with its trailing '\'
    std::vector<std::string> notes;
    uint32_t indexed = 0;        // messages in the new key 1
    uint32_t sectionsFreed = 0;  // sections put on the free list that were not on it
    uint32_t chainsCut = 0;
    uint32_t leftOut = 0;
    std::vector<RebuiltMessage> messages;  // cut and left out, by record
};

// Rebuilds the message base `database` (messagePath + "MSGnnn") with run's
// engine, which must be started; in network mode when the BBS runs on a
// network. `now` names the backup folder.
RebuildResult rebuildMessageBase(bbs::RunServices& run, std::string_view database, const platform::DosDate& date,
                                 const platform::DosTime& time);

}  // namespace vellox::msgbase
