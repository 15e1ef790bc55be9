// A WildCat! 3.x installation held in memory, and its writing into a BBS
// home directory: the files a sysop's installation has, as Vellox reads them.
//
// What is written in HOME (all numbers little-endian, texts CP437):
//   MAKEWILD.DAT  version, users in HOME\USERS\, NODEINFO.DAT in HOME\,
//                 attachments in HOME\FILES\, network type, flags (bit 22:
//                 automatic node selection)
//   CONFDESC.DAT  one record per conference, in the order held, each with
//                 HOME\MSGS\ as its message path
//   NODEINFO.DAT  record 0: the message counter and the messages-added word
//   AUTONODE.DAT  250 bytes of 1: every node in the pool, none taken
//   VELLOX.CFG    the header record, then one settings record per
//                 CONFDESC.DAT record
//   VELLOX.LST    the block list, each line ended by CR LF (only when the
//                 installation has one)
//   FILES\        the attached files
//   USERS\        the user databases ALLUSERS and TCNETUSR (below)
//   MSGS\MSGnnn   the message base of every conference that has one
//
// Message bases, made with the engine and filled as the BBS fills them:
// record length 512; six keys
//     key 1  2 bytes   no duplicates  wordKey(number)
//     key 2  21 bytes  duplicates     packName(from, 19) + wordKey(number)
//     key 3  21 bytes  duplicates     packName(to, 19) + wordKey(number)
//     key 4  21 or 4   duplicates     subject form or reply form
//     key 5  21 bytes  duplicates     waiting mail only
//     key 6  2 bytes   no duplicates  marked-deleted messages only
// (isamtool create MSG001 512 2 21d 21d 21d 21d 2). Keys 1 and 6 hold the
// message number itself, which identifies a message: a second entry for one
// number must be refused. Keys 2 to 5 are names or threads, which many
// messages share; the number that follows makes each entry unique, and
// allowing duplicates keeps an index usable even if two messages ever carry
// one number. Key 4 takes the subject form when the version text has subject
// threads (bbs::versionSupported), the reply form otherwise, also for a
// version the program does not support. Record 1 is the counter record (low,
// high, active = entries of key 1 minus entries of key 6; high is the highest
// number ever given out, so it can lie above the highest message left).
// Every message is a variable-length record: addRec of an empty head, then
// putVariableRec of the 247-byte header and the text; then its keys, built
// with buildKeys from the fields as stored (texts cut to their capacities).
// A message the BBS deleted ("gone") is written like the others and removed
// with its keys six messages later, so that its number is a gap and later
// messages reuse its records. Texts end their lines with CR.
//
// User databases (their layouts belong to the BBS; these are the choices of
// this sample, and only key 1 matters to Vellox):
//   ALLUSERS  record length 128; one key of 19 bytes, no duplicates:
//             packName(lastNameFirst(name), 19)
//   TCNETUSR  record length 128; one key of 23 bytes, no duplicates:
//             packName(name, 19) + the id as 4 bytes big-endian with bit 31
//             inverted (what keyToLong reads back). Network users' names
//             begin with "*"; entries without "*" lie outside the users'
//             range.
//   User record, both bases:
//     off  width  field
//       0  4      engine link, 0 in a live record
//       4  1+25   name as keyed (TCNETUSR: with the "*")
//      30  4      id (TCNETUSR; ALLUSERS: the user number)
//      34  1+25   city or home system
//      60  2      security level
//      62  2      date of the last call (day number)
//      64  4      calls
//      68..127    zero
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "setup/ConfigFile.h"

namespace vellox::sample {

// One message as the BBS stores it. Texts are CP437; the header's encoder
// cuts names to 47, the subject to 72 and the attachment to 30 characters.
struct Message {
    uint16_t number = 0;
    std::string from, to, subject;
    bbs::DayNumber date = 0;
    int32_t time = 0;  // seconds since midnight
    uint16_t flags = 0;  // msgbase::messageFlags
    uint16_t replyTo = 0;
    std::string text;        // lines ended by CR
    std::string attachment;  // a file name in HOME\FILES\; empty: none
    std::array<uint8_t, 8> networkTag{};
    // Deleted by the BBS before the installation's moment: written, then
    // removed with its keys, so that its number is a gap and its records
    // are free.
    bool gone = false;
};

struct Conference {
    uint16_t number = 0;
    std::string name;          // empty: an unused slot
    uint16_t maxMessages = 0;  // the BBS's message limit; 0: none
    bool hasDatabase = true;   // whether MSGS\MSGnnn is written
    setup::ConferenceSettings settings;  // its record in VELLOX.CFG
    // In number order. A deque, so that references to earlier messages stay
    // valid while later ones are added.
    std::deque<Message> messages;
};

// A file in HOME\FILES\.
struct AttachedFile {
    std::string name;
    std::string content;
};

// An entry of ALLUSERS or TCNETUSR (record layout above).
struct User {
    std::string name;  // as keyed: TCNETUSR's network users with "*" in front
    int32_t id = 0;    // ALLUSERS: the user number; TCNETUSR: the network id
    std::string city;  // city, or the home system of a network user
    uint16_t security = 0;
    bbs::DayNumber lastCall = 0;
    uint32_t calls = 0;
};

struct Installation {
    // MAKEWILD.DAT; the directories follow from the home.
    std::string version = "3.50";
    uint8_t netType = 0;
    bool autonode = false;

    bbs::DayNumber today = 0;  // the installation's moment
    std::vector<Conference> conferences;  // CONFDESC.DAT's records in order
    std::vector<AttachedFile> files;
    std::vector<User> localUsers;    // ALLUSERS, in the order added
    std::vector<User> networkUsers;  // TCNETUSR, in the order added
    setup::ConfigHeader config;      // VELLOX.CFG's record 0
    // VELLOX.LST's lines; none: no block list is written.
    std::optional<std::vector<std::string>> blockList;
    bbs::NodeInfoRecord nodeInfo;  // NODEINFO.DAT's record 0
};

// A conference as the sample sets one up, without messages: Vellox's
// settings for a conference that has no record yet (every switch on for a
// named conference, off for an unused slot, nothing checked yet) with 60
// days to keep.
Conference newConference(uint16_t number, std::string name, uint16_t maxMessages = 0, bool hasDatabase = true);

// A short message numbered `number` from `from` to ALL, dated `date`:
// subject "Subject N", written at 8:00 plus N minutes (within the day), text
// "Text of message N." and a CR. No two such messages are copies.
Message newMessage(uint16_t number, std::string from, bbs::DayNumber date, uint16_t flags = 0);

// The sample's installation without conferences, as of `today`: version
// 3.50, network type 0, no automatic node selection; the sample's local and
// network users (their last calls within the 30 days before today); the
// sample's VELLOX.CFG header (every log level Complete, marked, old and
// blocked messages deleted, duplicates marked only, minimumMessagesKept 10)
// and block list; a zero NODEINFO record. A starting point to which a caller
// adds conferences and messages.
Installation newInstallation(bbs::DayNumber today);

// Sets the NODEINFO record from the conferences with a database, as the BBS
// would have left it: the counter is the sum of their highest numbers ever
// given out, the messages-added word the messages (not gone) dated today.
void countNodeInfo(Installation& installation);

// The counts of one message base as written: entries of key 1 and key 6,
// and the counter record's low, high and active words.
struct BaseCounts {
    uint32_t entries = 0, marked = 0;
    uint16_t low = 0, high = 0, active = 0;
};
BaseCounts countsOf(const Conference& conference);

// One step of a writing, for a caller that shows progress. Every file the
// writing makes is reported once it is complete.
struct Written {
    enum class Kind {
        messageBase,   // path: the base's name without extension (C:\WC\MSGS\MSG001)
        userBases,     // path: the user directory (C:\WC\USERS\), both bases written
        attachedFile,  // path: the file in the attachment directory
        file,          // path: one of the home's own files (MAKEWILD.DAT ...) or the manifest
    };
    Kind kind;
    std::string path;
    uint32_t messages = 0;  // messageBase: the entries of key 1
};
using Progress = std::function<void(const Written&)>;

// The longest full path of a home: MAKEWILD.DAT's directory fields hold 67
// characters, and the home's own subdirectories go after it.
constexpr size_t maxHomeLength = 40;

// Writes the installation into the DOS directory home (C:\WC, made with
// every missing directory above it) through fs; the engine's clock is
// `clock`. Returns the empty text when everything was written, otherwise
// what failed. Nothing at all is written when home already holds
// MAKEWILD.DAT (an installation is never overwritten) or when its full path
// is longer than maxHomeLength. The counter records are checked against the
// indexes as the engine keeps them.
std::string writeInstallation(platform::FileSystem& fs, platform::Clock& clock, std::string_view home,
                              const Installation& installation, const Progress& progress = {});

}  // namespace vellox::sample
