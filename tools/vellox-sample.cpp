// vellox-sample: builds a complete WildCat! 3.x installation to try Vellox on,
// for the demo, the end-to-end tests and the benchmarks.
//
//   vellox-sample [--seed N] [--version TEXT] [--net N] [--autonode]
//                 [--today M/D/YYYY] [--messages N] [--manifest FILE] HOME
//
// HOME is the DOS path of the BBS home directory to create (C:\WC); it is
// mapped to the host through VELLOX_DRIVES, as Vellox maps it. An existing
// installation is never touched: when HOME already holds MAKEWILD.DAT the
// tool stops without writing anything.
//
// Options:
//   --seed N          chooses the generated texts, times and counts (default
//                     1); the same seed and the same --today always give
//                     byte-identical files
//   --version TEXT    BBS version in MAKEWILD.DAT (default 3.50: subject
//                     threads, key 4 in its subject form; 3.0: reply form).
//                     Any text is written, so that unsupported versions can
//                     be tried; key 4 then takes the reply form
//   --net N           network type in MAKEWILD.DAT (default 0)
//   --autonode        sets the automatic node selection flag of MAKEWILD.DAT
//   --today M/D/YYYY  the reference date of the message dates (default: the
//                     system date); years 1980 to 2078
//   --messages N      messages of the largest conference, Programming
//                     (default 2500, 1 to 5000000). A conference holds at
//                     most 60000 of them, since message numbers are words:
//                     beyond that the rest goes into further conferences
//                     "Programming 2", "Programming 3", ... of up to 60000
//                     messages each, numbered from 8 on
//   --manifest FILE   also writes the list of planted content (format below)
//                     to FILE, a DOS path or a host path under a mapped drive
//
// What is written in HOME (all numbers little-endian, texts CP437):
//   MAKEWILD.DAT  version, users in HOME\USERS\, NODEINFO.DAT in HOME\,
//                 attachments in HOME\FILES\, network type, flags
//   CONFDESC.DAT  conferences 0 to 7 (and the further Programming ones):
//                   0 Main Board         local messages; most planted cases
//                   1 Local Chatter      over its message limit (60), numbers
//                                        with gaps left by deleted messages,
//                                        free records in the data file
//                   2 (empty name)       an unused slot without a database
//                   3 File Announcements named, but without a database
//                   4 FidoNet Sysops     echo mail: AREA kludges, tear, origin
//                                        and SEEN-BY lines, route copies
//                   5 Network Mail       network users and UTI messages
//                   6 Programming        the largest; one author with more
//                                        than 2000 messages; a long text
//                   7 Petites Annonces   French, accented letters, replies
//   NODEINFO.DAT  record 0: the message counter (messages ever numbered) and
//                 the messages-added word (messages dated today)
//   AUTONODE.DAT  250 bytes of 1: every node in the pool, none taken
//   VELLOX.CFG    format 4; every log level Complete; marked, old and blocked
//                 messages deleted, duplicates marked only (the product's
//                 own default: a sysop can look at them before the next run
//                 purges them); minimumMessagesKept 10; one record per
//                 CONFDESC.DAT record: switches 1 for named conferences and 0
//                 for the unused slot, 60 days to keep, nothing checked yet
//   VELLOX.LST    four blocked names (one in lower case, one longer than 25
//                 characters, one without messages) and a blank line
//   FILES\        the attached files of messages that carry one; a few are
//                 missing on purpose
//   USERS\        the user databases ALLUSERS and TCNETUSR (below)
//   MSGS\MSGnnn   the message bases (below)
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
// one number. Record 1 is the counter record (low, high, active = entries
// of key 1 minus entries of key 6; high is the highest number ever given
// out, so it can lie above the highest message left). Every message is a
// variable-length record: addRec of an empty head, then putVariableRec of
// the 247-byte header and the text; then its keys, built with buildKeys from
// the fields as stored. Texts end their lines with CR.
//
// User databases (their layouts belong to the BBS; these are the choices of
// this sample, and only key 1 matters to Vellox):
//   ALLUSERS  record length 128; one key of 19 bytes, no duplicates:
//             packName(lastNameFirst(name), 19)
//   TCNETUSR  record length 128; one key of 23 bytes, no duplicates:
//             packName(name, 19) + the id as 4 bytes big-endian with bit 31
//             inverted (what keyToLong reads back). Network users' names
//             begin with "*"; two entries without "*" (one sorting before
//             them, one after) mark where the users' range ends.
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
//
// Manifest (--manifest): a text file, lines ended by CR LF, fields separated
// by a TAB. Lines starting with "#" are comments. Records:
//   installation HOME VERSION NET SEED TODAY(M/D/YYYY) TODAY(day number)
//   conference   NUMBER DATABASE MESSAGES LOW HIGH ACTIVE MARKED MAXMESSAGES NAME
//                (DATABASE "-" when the conference has none; MESSAGES and
//                MARKED are the entries of keys 1 and 6)
//   author       CONF NAME COUNT FIRST LAST BATCHEND
//                an author with many messages in CONF: COUNT messages
//                numbered FIRST to LAST; BATCHEND is the number of the
//                author's 2000th message (0 when fewer)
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
//
// Exit codes: 0 written, 1 a file could not be written, 2 wrong usage.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "bbs/Text.h"
#include "isam/ErrorTexts.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "platform/Cp437.h"
#include "platform/DriveMap.h"
#include "platform/PosixFileSystem.h"
#include "platform/SeededRandom.h"
#include "platform/SystemClock.h"
#include "platform/TypedFiles.h"
#include "purge/MessageBase.h"
#include "setup/ConfigFile.h"

namespace {

using namespace vellox;
using bbs::DayNumber;
using purge::MessageHeader;
namespace flag = purge::messageFlags;

constexpr uint32_t messageRecordLength = 512;
constexpr uint32_t userRecordLength = 128;
constexpr uint16_t daysToKeep = 60;
constexpr uint32_t conferenceCapacity = 60000;
constexpr uint32_t defaultMessages = 2500;
constexpr uint32_t maxMessagesOption = 5000000;
constexpr uint16_t batchSize = 2000;
constexpr const char* mailRoom = "WILDCAT! MAIL ROOM";

int usage() {
    std::cerr << "usage: vellox-sample [--seed N] [--version TEXT] [--net N] [--autonode]\n"
                 "                     [--today M/D/YYYY] [--messages N] [--manifest FILE] HOME\n"
                 "  HOME  DOS path of the BBS home directory to create, e.g. C:\\WC\n"
                 "        (drives are mapped to host directories by VELLOX_DRIVES)\n"
                 "  --seed N          generated content (default 1)\n"
                 "  --version TEXT    BBS version (default 3.50; 3.0 for reply threads)\n"
                 "  --net N           network type (default 0)\n"
                 "  --autonode        automatic node selection through AUTONODE.DAT\n"
                 "  --today M/D/YYYY  reference date of the message dates (default today)\n"
                 "  --messages N      messages of the largest conference (default 2500;\n"
                 "                    more than 60000 go into further conferences)\n"
                 "  --manifest FILE   list of planted content (format: see the source)\n";
    return 2;
}

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= max;
}

bool parseDate(const std::string& text, platform::DosDate& date) {
    const size_t a = text.find('/');
    const size_t b = a == std::string::npos ? a : text.find('/', a + 1);
    if (b == std::string::npos) return false;
    unsigned long m = 0, d = 0, y = 0;
    if (!parseNumber(text.substr(0, a), 12, m) || !parseNumber(text.substr(a + 1, b - a - 1), 31, d) ||
        !parseNumber(text.substr(b + 1), 2078, y))
        return false;
    if (m < 1 || d < 1 || y < 1980) return false;
    static const int monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > static_cast<unsigned long>(monthDays[m - 1])) return false;
    if (m == 2 && d == 29 && y % 4 != 0) return false;
    date.year = static_cast<uint16_t>(y);
    date.month = static_cast<uint16_t>(m);
    date.day = static_cast<uint16_t>(d);
    return true;
}

std::string dateText(DayNumber day) {
    uint16_t y = 0, m = 0, d = day;
    bbs::dateOfDayNumber(y, m, d);
    return std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(1900 + y);
}

// The texts of this file are written in UTF-8 for legibility; the BBS keeps
// CP437. Only characters the code page has are used.
std::string cp437(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0) cp = c & 0x07, n = 4;
        else if (c >= 0xE0) cp = c & 0x0F, n = 3;
        else if (c >= 0xC0) cp = c & 0x1F, n = 2;
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        const int b = cp < 0x80 ? static_cast<int>(cp) : platform::unicodeToCp437(cp);
        if (b < 0) {
            // Only this file's own tables come here.
            std::cerr << "vellox-sample: no CP437 glyph for U+" << std::hex << static_cast<uint32_t>(cp) << "\n";
            std::abort();
        }
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// ---------------------------------------------------------------- random

class Rng {
public:
    explicit Rng(uint32_t seed) : random_(seed) {}
    uint32_t below(uint32_t n) { return random_.random(n); }
    int range(int low, int high) { return low + static_cast<int>(below(static_cast<uint32_t>(high - low + 1))); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(static_cast<uint32_t>(items.size()))];
    }

private:
    platform::SeededRandom random_;
};

// ---------------------------------------------------------------- people

struct Person {
    const char* name;  // as the BBS stores it (UTF-8 here)
    const char* first;
    const char* city;
};

// Local users, in ALLUSERS.
const Person localUsers[] = {
    {"JOHN SMITH", "John", "Springfield"},         {"MARY JOHNSON", "Mary", "Riverside"},
    {"DAVID LEE", "Dave", "Fairview"},             {"SUSAN CLARK", "Sue", "Madison"},
    {"ROBERT BROWN", "Bob", "Georgetown"},         {"LINDA MARTINEZ", "Linda", "Salem"},
    {"JAMES WILSON", "Jim", "Clinton"},            {"PATRICIA TAYLOR", "Pat", "Franklin"},
    {"MICHAEL ANDERSON", "Mike", "Greenville"},    {"FRANCOIS LEFEVRE", "François", "Québec"},
    {"MARIE DUBOIS", "Marie", "Montréal"},         {"JEAN-PIERRE ROUSSEAU", "Jean-Pierre", "Trois-Rivières"},
    {"HANS MUELLER", "Hans", "Bremen"},            {"SYSOP", "Sysop", "Springfield"},
    {"NEWS GATEWAY", "Gateway", "Springfield"},    {"SPAMMER JOE", "Joe", "Nowhere"},
    {"CHARLES FREDERICK WORTHINGTON III", "Charles", "Oxford"},
};
// Authors of old messages who are no longer users.
const Person formerUsers[] = {{"KEVIN GONE", "Kevin", "Elsewhere"}, {"OLD TIMER", "Walt", "Dayton"}};

// Network users, in TCNETUSR with a "*" before the name.
struct NetUser {
    const char* name;
    const char* first;
    int32_t id;
    const char* system;
};
const NetUser netUsers[] = {
    {"TOM NETWORK", "Tom", 1001, "The Hub BBS"},
    {"ALICE REMOTE", "Alice", 1002, "Far Point"},
    {"CARLOS NODE", "Carlos", 1003, "Node Nine"},
};
constexpr int32_t unknownNetUserId = 4242;

// Echo mail authors from elsewhere (not users of this board).
const Person echoAuthors[] = {
    {"Björn Svensson", "Björn", "2:201/330"},   {"Jürgen Müller", "Jürgen", "2:2426/1200"},
    {"Pete Walker", "Pete", "1:123/456"},       {"Ann Ramirez", "Ann", "1:3603/140"},
    {"Ken Nakamura", "Ken", "3:633/267"},
};

// ---------------------------------------------------------------- texts

struct Topic {
    std::vector<const char*> subjects;
    std::vector<const char*> sentences;
    // Greetings to all, the word before a name, sign-off words.
    std::vector<const char*> toAll = {"Hi all,", "Hello everybody,", "Greetings,"};
    std::vector<const char*> toOne = {"Hi ", "Hello ", "Dear "};
    std::vector<const char*> signoffs = {"Later,", "Thanks,", "Regards,", "Take care,"};
};

const Topic chat = {
    {"Weekend plans", "New caller here", "Favorite BBS doors", "Pizza night", "The weather", "Movie review",
     "Lost cat", "Board meeting", "Old computers", "Summer picnic", "Radio club", "Book swap"},
    {"I finally got around to calling the board again after a long break.",
     "Does anyone know a good place to get a keyboard repaired around here?",
     "The picnic last weekend was great fun, thanks to everyone who came.",
     "We should set up another get-together before the end of the month.",
     "My daughter has started calling boards too, so be nice to her.",
     "The new door game is addictive, I played it until two in the morning.",
     "I saw that movie on Friday and the ending was a real surprise.",
     "It has been raining for four days straight and the basement is wet.",
     "Our cat got out again and we found her two streets over.",
     "I still have my first computer in the closet and it still boots.",
     "Somebody left a box of old magazines at the library, free to take.",
     "The radio club meets on Tuesday nights at the fire hall.",
     "I will bring the projector if somebody brings the screen.",
     "Please remember to log off properly so the next caller can get in.",
     "The sysop says the second line should be working by next week.",
     "I have a stack of paperbacks to trade if anyone is interested.",
     "Last time we ordered pizza there was not nearly enough for everybody.",
     "My brother-in-law swears by his new monitor, but it looks blurry to me.",
     "If you need a ride to the meeting, leave me a message here.",
     "The chess tournament is still open, I am waiting for your move."}};

const Topic hardware = {
    {"Modem settings", "14.4 modem trouble", "Hard drive noises", "Memory upgrade", "Printer driver",
     "Serial port IRQ", "VGA card for sale?", "Power supply", "Disk compression", "Mouse problems"},
    {"My modem keeps dropping carrier after about ten minutes online.",
     "Try adding S7=60 to the init string and turn off error correction.",
     "The hard drive makes a clicking noise every time it spins up.",
     "I added four more megabytes of memory and Windows is much faster now.",
     "Check that COM2 and COM4 are not both set to the same interrupt.",
     "The printer prints garbage unless I reset it before every job.",
     "I would back up that drive tonight before it fails for good.",
     "You need a 16550 UART if you want reliable transfers at that speed.",
     "The power supply fan stopped and the case was hot to the touch.",
     "Disk compression saved me a lot of space but backups take forever.",
     "The mouse driver has to be loaded before the menu program starts.",
     "I set the jumpers on the card to IRQ 5 and it works now.",
     "Make sure the cable is a proper null modem cable, not a straight one.",
     "The BIOS did not see the second drive until I changed the cable select.",
     "Running the diagnostics from the floppy showed no errors at all.",
     "My old 2400 baud modem is still faster than the new one on this line."}};

const Topic programming = {
    {"Pointer question", "Turbo Pascal units", "Assembly help", "Sorting algorithm", "Memory models",
     "Linked lists", "File locking", "Compiler bug?", "Interrupt handlers", "Recursion", "String routines",
     "Binary trees", "Overlay manager", "Graphics modes"},
    {"A far pointer holds a segment and an offset, which is why it takes four bytes.",
     "Put the shared routines into a unit and the compile time drops a lot.",
     "Remember to save the registers you change in the interrupt handler.",
     "A shell sort is simple to write and fast enough for a few thousand items.",
     "In the large model every data pointer is far, so the code gets bigger.",
     "Keep a pointer to the tail if you append to the list all the time.",
     "Lock only the region you change and keep the lock as short as you can.",
     "I think it is not a compiler bug but an uninitialised variable.",
     "Chain to the old handler at the end unless you handled the key yourself.",
     "Each recursive call uses stack space, so watch the stack size setting.",
     "Counted strings store the length in the first byte, so they max out at 255.",
     "A B-tree keeps every leaf at the same depth, which makes lookups predictable.",
     "The overlay manager loads code from disk, so keep the hot loops resident.",
     "Mode 13h gives you 320 by 200 with 256 colours and one byte per pixel.",
     "Test the routine with an empty input first, that is where it usually breaks.",
     "Write the file header last so that a crash leaves the old one intact.",
     "Use a local copy of the record and write it back only when it changed.",
     "My program works in the IDE but crashes when I run it from DOS.",
     "The debugger showed that the loop ran one time too many.",
     "Try turning on range checking, it catches these errors at once."}};

const Topic sysop = {
    {"Echo rules", "Nodelist update", "Mailer setup", "Net meeting", "Zone gate", "Crash mail",
     "Tossing problems", "Dupes in the echo", "New hub", "Moderator notice"},
    {"Please keep the messages in this echo on the topic of running a board.",
     "The new nodelist is out, do not forget to compile it tonight.",
     "My mailer answers fine but the tosser chokes on the packets.",
     "The net meeting is at the usual place on the second Saturday.",
     "Mail for the other zones goes through the gate twice a week.",
     "We are seeing a lot of duplicates since the new link was added.",
     "Check the dupe ring settings of your tosser before you rescan.",
     "The hub will be down on Sunday morning for a hardware upgrade.",
     "Routing everything through the hub saves a lot of long distance calls.",
     "Anyone running the new version of the tosser yet?"}};

const Topic relay = {
    {"Relay conference", "QWK packets", "Offline readers", "Network news", "Gateway test"},
    {"The relay conference picked up three new boards this month.",
     "My offline reader lost the last packet, can somebody resend it?",
     "Packets from the hub are arriving every night now without problems.",
     "This is a test of the new gateway, please ignore it.",
     "Our network now reaches boards in four states.",
     "The reply packet was too large, so I split it into two."}};

const Topic french = {
    {"A vendre: imprimante", "Cherche modem", "Échange de disquettes", "Vélo à vendre", "Réunion du club",
     "Logiciel français", "Cours d'informatique", "Déménagement"},
    {"Je vends une imprimante à aiguilles en très bon état, avec le câble.",
     "Le prix est négociable, appelez-moi après dix-huit heures.",
     "Je cherche un modem externe de préférence, même usagé.",
     "La réunion du club aura lieu à la bibliothèque mercredi prochain.",
     "Nous déménageons à la fin du mois, tout doit partir.",
     "Le vélo est bleu, presque neuf, idéal pour l'été.",
     "Les cours d'informatique commencent en février, inscrivez-vous tôt.",
     "J'ai trouvé un logiciel de traitement de texte entièrement en français.",
     "Merci à tous ceux qui m'ont aidé à réparer mon ordinateur.",
     "Écrivez-moi ici si vous êtes intéressés, à bientôt."},
    {"Bonjour à tous,", "Salut tout le monde,"},
    {"Bonjour ", "Cher "},
    {"Amitiés,", "Cordialement,", "A bientôt,", "Merci,"}};

// Joins words into lines of at most `width` columns, each ended by CR.
std::string wrap(const std::string& paragraph, size_t width = 72) {
    std::string out, line;
    size_t start = 0;
    while (start < paragraph.size()) {
        size_t end = paragraph.find(' ', start);
        if (end == std::string::npos) end = paragraph.size();
        const std::string word = paragraph.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + '\r';
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) out += line + '\r';
    return out;
}

// The sentences of one topic in an order of their own for one text, so
// that a text does not say the same thing twice.
class Deck {
public:
    Deck(Rng& rng, const Topic& topic) : topic_(topic) {
        for (size_t i = 0; i < topic.sentences.size(); ++i) order_.push_back(i);
        for (size_t i = order_.size(); i > 1; --i) std::swap(order_[i - 1], order_[rng.below(static_cast<uint32_t>(i))]);
    }
    std::string sentences(int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            if (!s.empty()) s += ' ';
            s += cp437(topic_.sentences[order_[next_++ % order_.size()]]);
        }
        return s;
    }

private:
    const Topic& topic_;
    std::vector<size_t> order_;
    size_t next_ = 0;
};

enum class Ending {
    signature,    // "Later," CR first name CR: the text ends in a letter
    sentence,     // the last paragraph ends the text (in a full stop)
    blankLine,    // an empty line after the last paragraph
};

struct TextPlan {
    const Topic* topic = &chat;
    std::string toFirst;     // empty: to all
    std::string fromFirst;
    int paragraphs = 2;
    Ending ending = Ending::signature;
    std::string quoteInitials;  // a reply quotes a line of the message answered
    std::string quoted;
};

std::string composeText(Rng& rng, const TextPlan& plan) {
    const Topic& topic = *plan.topic;
    std::string text;
    if (plan.toFirst.empty()) text += cp437(rng.pick(topic.toAll));
    else text += cp437(rng.pick(topic.toOne)) + plan.toFirst + ",";
    text += "\r\r";
    if (!plan.quoted.empty()) {
        const std::string q = wrap(plan.quoted, 64);
        for (size_t p = 0; p < q.size();) {
            const size_t e = q.find('\r', p);
            text += " " + plan.quoteInitials + "> " + q.substr(p, e - p) + "\r";
            p = e + 1;
        }
        text += "\r";
    }
    Deck deck(rng, topic);
    for (int i = 0; i < plan.paragraphs; ++i) {
        if (i > 0) text += "\r";
        text += wrap(deck.sentences(rng.range(2, 3)));
    }
    switch (plan.ending) {
        case Ending::signature:
            text += "\r" + cp437(rng.pick(topic.signoffs)) + "\r" + plan.fromFirst + "\r";
            break;
        case Ending::sentence:
            break;
        case Ending::blankLine:
            text += "\r";
            break;
    }
    return text;
}

// The first sentence of a text's body, for a reply to quote.
std::string firstSentence(const std::string& text) {
    size_t start = text.find("\r\r");
    start = start == std::string::npos ? 0 : start + 2;
    while (start < text.size() && text[start] == ' ') {
        // Skip quoted lines of a reply.
        const size_t e = text.find('\r', start);
        if (e == std::string::npos) return "";
        start = e + 1;
        while (start < text.size() && text[start] == '\r') ++start;
    }
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = std::min(text.size(), start + 60);
    std::string s = text.substr(start, end + 1 - start);
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

// Copies that only the significant characters of the duplicate comparison
// hold together.
std::string withOtherPunctuation(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',') out += " ,";
        else if (c == '.' && i + 1 < text.size() && text[i + 1] == ' ') out += "!! ";
        else if (c == ' ' && i > 0 && text[i - 1] != '\r' && i % 7 == 0) out += "  ";
        else if (c == '?') out += "?!";
        else out += c;
        if (c == '.' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    return out;
}

std::string rewrapped(const std::string& text, size_t width) {
    // Paragraphs are separated by empty lines; each is joined and wrapped
    // again. The greeting and signature lines are paragraphs of their own.
    std::string out, paragraph;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\r', p);
        if (e == std::string::npos) e = text.size();
        const std::string line = text.substr(p, e - p);
        p = e + 1;
        if (line.empty()) {
            out += wrap(paragraph, width) + "\r";
            paragraph.clear();
        } else {
            if (!paragraph.empty()) paragraph += ' ';
            paragraph += line;
        }
    }
    out += wrap(paragraph, width);
    return out;
}

// The text with its last paragraph (after the last empty line) changed by f.
template <typename F>
std::string changeLastParagraph(const std::string& text, F f) {
    const size_t cut = text.rfind("\r\r", text.size() - 2);
    std::string out = text;
    for (size_t i = cut == std::string::npos ? 0 : cut + 2; i < out.size(); ++i) out[i] = f(out[i]);
    return out;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The kludge line that echo mail carries at the start of its text: the byte
// 0, then "AREA:" and the echo's tag.
std::string areaKludge(const char* tag) { return std::string(1, '\0') + "AREA:" + tag + "\r"; }

std::string echoTail(const char* tearline, const std::string& origin, const char* address,
                     const std::string& seenBy, const std::string& path) {
    std::string t = std::string("--- ") + tearline + "\r * Origin: " + origin + " (" + address + ")\r";
    t += "SEEN-BY: " + seenBy + "\r";
    t += std::string(1, '\0') + "PATH: " + path + "\r";
    return t;
}

// ---------------------------------------------------------------- model

struct Message {
    uint16_t number = 0;
    std::string from, to, subject;
    DayNumber date = 0;
    int32_t time = 0;
    uint16_t flags = 0;
    uint16_t replyTo = 0;
    std::string text;
    std::string attachment;
    std::array<uint8_t, 8> networkTag{};
    // Deleted by the BBS before the sample's moment: written, then removed
    // with its keys, so that its number is a gap and its records are free.
    bool gone = false;
};

struct Fact {
    uint16_t conference;
    uint16_t number;
    std::string kind;
    uint16_t other;
    std::string note;
};

struct Author {
    uint16_t conference;
    std::string name;
    uint32_t count = 0;
    uint16_t first = 0, last = 0, batchEnd = 0;
};

struct Attachment {
    std::string name;
    std::string content;
};

struct Conference {
    std::string name;
    uint16_t number = 0;
    uint16_t maxMessages = 0;
    bool hasDatabase = true;
    // In number order. A deque, so that references to earlier messages stay
    // valid while later ones are posted.
    std::deque<Message> messages;
};

struct Installation {
    std::vector<Conference> conferences;
    std::vector<Fact> facts;
    std::vector<Author> authors;
    std::vector<Attachment> attachments;
    std::set<std::string> presentFiles;
};

// Posts messages into one conference in number order, with a clock that
// only moves forward, so that no two messages share a date and time unless
// one is planted as a copy of the other.
class Poster {
public:
    Poster(Installation& inst, Conference& c, Rng& rng, DayNumber today)
        : inst_(inst), c_(c), rng_(rng), today_(today) {}

    // The next count messages are dated from `fromDaysAgo` to `toDaysAgo`
    // days before today, evenly; messages posted beyond count keep the last
    // day. Times within a day rise from the morning on.
    void period(int fromDaysAgo, int toDaysAgo, uint32_t count) {
        first_ = static_cast<DayNumber>(today_ - fromDaysAgo);
        span_ = static_cast<uint32_t>(fromDaysAgo - toDaysAgo);
        count_ = std::max<uint32_t>(count, 1);
        posted_ = 0;
        const uint32_t perDay = count_ / std::max<uint32_t>(span_, 1) + 1;
        meanStep_ = std::max<uint32_t>(1, (86399 - dayStart) / (perDay + 1));
    }
    void skipNumbers(uint16_t n) { next_ = static_cast<uint16_t>(next_ + n); }

    Message& post(const std::string& from, const std::string& to, const std::string& subject, std::string text) {
        advance();
        Message m;
        m.number = next_++;
        m.from = from;
        m.to = to;
        m.subject = subject;
        m.date = day_;
        m.time = second_;
        m.text = std::move(text);
        c_.messages.push_back(std::move(m));
        return c_.messages.back();
    }
    // A later message with the same date and time as `original`.
    Message& copy(const Message& original, std::string text) {
        Message m = original;
        m.number = next_++;
        m.text = std::move(text);
        c_.messages.push_back(std::move(m));
        return c_.messages.back();
    }

    void fact(const Message& m, const std::string& kind, uint16_t other = 0, const std::string& note = "") {
        inst_.facts.push_back({c_.number, m.number, kind, other, note});
    }
    void attach(Message& m, const std::string& file, bool present) {
        m.attachment = file;
        if (!present) return;
        std::string content = "Attached to message " + std::to_string(m.number) + " of " + c_.name + ".\r\n";
        for (int i = 0; i < 40; ++i) content += static_cast<char>(rng_.range(32, 126));
        content += "\r\n";
        inst_.attachments.push_back({file, content});
        inst_.presentFiles.insert(file);
    }

private:
    static constexpr int32_t dayStart = 8 * 3600;

    void advance() {
        const DayNumber planned =
            static_cast<DayNumber>(first_ + std::min<uint64_t>(posted_, count_ - 1) * span_ / count_);
        ++posted_;
        if (planned > day_ || started_ == false) {
            day_ = std::max(planned, day_);
            second_ = dayStart + static_cast<int32_t>(rng_.below(3600));
            started_ = true;
            return;
        }
        second_ += 1 + static_cast<int32_t>(rng_.below(2 * meanStep_));
        if (second_ > 86399 && day_ < today_) {
            ++day_;
            second_ = dayStart + static_cast<int32_t>(rng_.below(3600));
        }
        // Past the end of today (only for a conference far fuller than its
        // period) the time stays at its last second.
        second_ = std::min<int32_t>(second_, 86399);
    }

    Installation& inst_;
    Conference& c_;
    Rng& rng_;
    DayNumber today_;
    DayNumber first_ = 0;
    uint32_t span_ = 0, count_ = 1, posted_ = 0, meanStep_ = 600;
    DayNumber day_ = 0;
    int32_t second_ = 0;
    bool started_ = false;
    uint16_t next_ = 1;
};

std::string nameOf(const Person& p) { return cp437(p.name); }
std::string firstOf(const Person& p) { return cp437(p.first); }

const Person& userNamed(const char* name) {
    for (const Person& p : localUsers)
        if (std::string(p.name) == name) return p;
    for (const Person& p : formerUsers)
        if (std::string(p.name) == name) return p;
    std::abort();  // a name of this file's own tables
}

std::string initialsOf(const std::string& name) {
    std::string s;
    bool start = true;
    for (char c : name) {
        if (start && c != ' ') s += upper(c);
        start = c == ' ';
    }
    return s.substr(0, 2);
}

// ---------------------------------------------------------------- conferences

// A few ordinary messages among users of the board, some answering others.
void chatter(Poster& p, Rng& rng, const Topic& topic, int count) {
    std::vector<const Person*> people;
    for (const Person& u : localUsers) {
        const std::string n = u.name;
        if (n != "SPAMMER JOE" && n != "NEWS GATEWAY" && n.size() <= 25) people.push_back(&u);
    }
    std::vector<std::pair<uint16_t, std::pair<std::string, std::string>>> answerable;  // number, (subject, text)
    for (int i = 0; i < count; ++i) {
        const Person& from = *rng.pick(people);
        const bool toAll = rng.chance(45);
        const Person* to = toAll ? nullptr : rng.pick(people);
        if (to == &from) to = nullptr;
        TextPlan plan;
        plan.topic = &topic;
        plan.fromFirst = firstOf(from);
        plan.toFirst = to ? firstOf(*to) : "";
        plan.paragraphs = rng.range(1, 3);
        plan.ending = rng.chance(60) ? Ending::signature : Ending::sentence;
        std::string subject = cp437(rng.pick(topic.subjects));
        uint16_t replyTo = 0;
        if (!answerable.empty() && rng.chance(35)) {
            const auto& a = answerable[rng.below(static_cast<uint32_t>(answerable.size()))];
            replyTo = a.first;
            subject = a.second.first.rfind("Re: ", 0) == 0 ? a.second.first : "Re: " + a.second.first;
            plan.quoted = firstSentence(a.second.second);
            plan.quoteInitials = initialsOf(nameOf(from));
        }
        Message& m = p.post(nameOf(from), to ? nameOf(*to) : "ALL", subject, composeText(rng, plan));
        m.replyTo = replyTo;
        if (to && rng.chance(30)) m.flags |= flag::mailWaiting | (rng.chance(50) ? flag::received : 0);
        answerable.push_back({m.number, {m.subject, m.text}});
    }
}

TextPlan plantPlan(const Topic& topic, const std::string& fromFirst, const std::string& toFirst, Ending ending) {
    TextPlan s;
    s.topic = &topic;
    s.fromFirst = fromFirst;
    s.toFirst = toFirst;
    s.paragraphs = 3;
    s.ending = ending;
    return s;
}

void mainBoard(Installation& inst, Conference& c, Rng& rng, DayNumber today) {
    Poster p(inst, c, rng, today);
    const std::string john = "JOHN SMITH", mary = "MARY JOHNSON", dave = "DAVID LEE", sue = "SUSAN CLARK",
                      bob = "ROBERT BROWN", linda = "LINDA MARTINEZ", jim = "JAMES WILSON", pat = "PATRICIA TAYLOR";

    // Old messages at the lowest numbers.
    p.period(700, 95, 15);
    for (int i = 0; i < 14; ++i) {
        const Person& from = i == 4 ? formerUsers[0] : (i == 9 ? formerUsers[1] : localUsers[rng.below(9)]);
        TextPlan plan = plantPlan(rng.chance(50) ? chat : hardware, firstOf(from), "", Ending::signature);
        plan.paragraphs = rng.range(1, 2);
        Message& m = p.post(nameOf(from), "ALL", cp437(rng.pick(chat.subjects)), composeText(rng, plan));
        if (i == 2 || i == 11) m.flags |= flag::noDelete;
        if (i == 4 || i == 9) p.fact(m, "origin", 0, "deleted-author");
        if (i == 6) p.attach(m, "OLDLIST.TXT", true);
    }
    {
        Message& m = p.post(mailRoom, "JAMES WILSON", "Welcome aboard",
                            "Welcome to the board! Your account has been validated.\r\rThe Sysop\r");
        p.fact(m, "origin", 0, "mail-room");
    }
    p.skipNumbers(3);  // messages the BBS removed long ago

    // Recent traffic with the planted cases among it.
    p.period(45, 1, 150);
    chatter(p, rng, chat, 20);

    // Exact copy (a message uploaded twice from an offline reader).
    {
        Message& a = p.post(john, "ALL", "Modem settings",
                            composeText(rng, plantPlan(hardware, "John", "", Ending::signature)));
        p.fact(a, "origin", 0, "local");
        chatter(p, rng, hardware, 3);
        p.fact(p.copy(a, a.text), "duplicate", a.number, "exact copy");
    }
    // Punctuation and spacing.
    {
        const Message& a = p.post(mary, dave, "Printer driver",
                                  composeText(rng, plantPlan(hardware, "Mary", "Dave", Ending::signature)));
        chatter(p, rng, chat, 2);
        p.fact(p.copy(a, withOtherPunctuation(a.text)), "duplicate", a.number, "punctuation and spacing");
    }
    // Line breaks.
    {
        const Message& a = p.post(sue, "ALL", "Summer picnic",
                                  composeText(rng, plantPlan(chat, "Sue", "", Ending::signature)));
        chatter(p, rng, chat, 2);
        p.fact(p.copy(a, rewrapped(a.text, 55)), "duplicate", a.number, "line breaks");
    }
    // Extra taglines on a text that ends in a full stop: the comparison
    // parts at the first tagline, so the rest of the copy is all taglines.
    {
        const Message& a = p.post(bob, "ALL", "Hard drive noises",
                                  composeText(rng, plantPlan(hardware, "Bob", "", Ending::sentence)));
        chatter(p, rng, hardware, 2);
        const std::string taglines = "---\r \xFE Blue Wave/DOS v2.12\r * OLX 1.53 * Backups are for wimps.\r";
        p.fact(p.copy(a, a.text + taglines), "duplicate", a.number, "extra taglines");
        // A bare tear line as the very last line: its third "-" is the
        // text's end position, which a pattern may not reach.
        const Message& t = p.post(bob, "ALL", "Serial port IRQ",
                                  composeText(rng, plantPlan(hardware, "Bob", "", Ending::sentence)));
        chatter(p, rng, hardware, 1);
        p.fact(p.copy(t, t.text + " * OLX 1.53 * Backups are for wimps.\r---\r"), "near-miss", t.number,
               "a bare tear line ends the added taglines");
        // The same taglines after a text that ends in a letter: they part
        // inside its last line, which is no tagline.
        const Message& b = p.post(bob, "ALL", "Power supply",
                                  composeText(rng, plantPlan(hardware, "Bob", "", Ending::signature)));
        chatter(p, rng, chat, 1);
        p.fact(p.copy(b, b.text + " * OLX 1.53 * Backups are for wimps. Real men cry.\r"), "near-miss", b.number,
               "extra tagline after a text ending in a letter");
        // A "... " tagline (three dots and a space) is no tagline pattern.
        const Message& d = p.post(linda, "ALL", "Movie review",
                                  composeText(rng, plantPlan(chat, "Linda", "", Ending::blankLine)));
        chatter(p, rng, chat, 1);
        p.fact(p.copy(d, d.text + "... Popcorn: the other white meat.\r"), "near-miss", d.number,
               "three-dot tagline is not a tagline");
    }
    // Subjects differing in case.
    {
        const Message& a = p.post(jim, "ALL", "Re: Favorite BBS doors",
                                  composeText(rng, plantPlan(chat, "Jim", "", Ending::signature)));
        chatter(p, rng, chat, 2);
        Message& b = p.copy(a, a.text);
        b.subject = "RE: FAVORITE BBS DOORS";
        p.fact(b, "duplicate", a.number, "subject in upper case");
    }
    // Three copies of one message; the third also shares the original's
    // attachment and has bits 12 to 15 of its flags set.
    {
        Message& a = p.post(pat, "ALL", "Book swap", composeText(rng, plantPlan(chat, "Pat", "", Ending::signature)));
        p.attach(a, "BOOKS.LST", true);
        chatter(p, rng, chat, 2);
        p.fact(p.copy(a, a.text), "duplicate", a.number, "second copy");
        chatter(p, rng, chat, 1);
        Message& c3 = p.copy(a, a.text);
        c3.flags |= 0x8000;
        p.fact(c3, "duplicate", a.number, "third copy, same attached file as the original");
    }
    // A copy to another addressee.
    {
        const Message& a = p.post(dave, sue, "Radio club", composeText(rng, plantPlan(chat, "Dave", "Sue", Ending::signature)));
        chatter(p, rng, chat, 1);
        Message& b = p.copy(a, a.text);
        b.to = mary;
        p.fact(b, "other-addressee", a.number, "to " + mary);
    }
    // Date and time, subject.
    {
        const Message& a = p.post(linda, "ALL", "Lost cat", composeText(rng, plantPlan(chat, "Linda", "", Ending::signature)));
        chatter(p, rng, chat, 1);
        Message& b = p.copy(a, a.text);
        b.time = a.time % 60 < 50 ? a.time + 7 : a.time - 7;
        p.fact(b, "duplicate-ignore-date", a.number, "time 7 seconds apart, same minute");
        const Message& d = p.post(mary, "ALL", "Weekend plans",
                                  composeText(rng, plantPlan(chat, "Mary", "", Ending::signature)));
        chatter(p, rng, chat, 1);
        Message& e = p.copy(d, d.text);
        e.date = static_cast<DayNumber>(d.date + 1);
        p.fact(e, "duplicate-ignore-date", d.number, "date one day later");
        const Message& f = p.post(john, "ALL", "Help!", composeText(rng, plantPlan(hardware, "John", "", Ending::signature)));
        chatter(p, rng, hardware, 1);
        Message& g = p.copy(f, f.text);
        g.subject = "Help needed";
        p.fact(g, "duplicate-ignore-subject", f.number, "subject Help needed");
    }
    // Letter case and accents, late in the text (outside the checksum's
    // sample): folded only from the later text's lower case and the earlier
    // text's accented letter.
    {
        TextPlan s = plantPlan(chat, "Sue", "", Ending::sentence);
        std::string body = composeText(rng, s) + "\rPS: THE MEETING IS ON FRIDAY AT 7 PM.\r";
        const Message& a = p.post(sue, "ALL", "Board meeting", body);
        chatter(p, rng, chat, 1);
        p.fact(p.copy(a, changeLastParagraph(a.text, lower)), "duplicate", a.number,
               "last paragraph in lower case");
        const Message& b = p.post(sue, "ALL", "Board meeting",
                                  composeText(rng, s) + "\rps: the meeting is on friday at 7 pm.\r");
        chatter(p, rng, chat, 1);
        p.fact(p.copy(b, changeLastParagraph(b.text, upper)), "near-miss", b.number,
               "last paragraph in upper case");
        const std::string accented = cp437("\rPS: we meet at the café, near the école.\r");
        const Message& d = p.post(jim, "ALL", "Pizza night", composeText(rng, plantPlan(chat, "Jim", "", Ending::sentence)) + accented);
        chatter(p, rng, chat, 1);
        const std::string plain = "\rPS: we meet at the cafe, near the ecole.\r";
        p.fact(p.copy(d, d.text.substr(0, d.text.size() - accented.size()) + plain), "duplicate", d.number,
               "accented letters written plain");
        const Message& e = p.post(jim, "ALL", "Pizza night", composeText(rng, plantPlan(chat, "Jim", "", Ending::sentence)) + plain);
        chatter(p, rng, chat, 1);
        p.fact(p.copy(e, e.text.substr(0, e.text.size() - plain.size()) + accented), "near-miss", e.number,
               "plain letters written accented");
        // A word changed in the middle of a line.
        const Message& f = p.post(dave, "ALL", "Old computers", composeText(rng, plantPlan(chat, "Dave", "", Ending::signature)));
        chatter(p, rng, chat, 1);
        std::string changed = f.text;
        const size_t at = changed.rfind(' ', changed.size() - 20);
        changed.insert(at, " really");
        p.fact(p.copy(f, changed), "near-miss", f.number, "a word added near the end");
    }
    // A copy with the No-Delete flag.
    {
        const Message& a = p.post(pat, "ALL", "Board meeting", composeText(rng, plantPlan(chat, "Pat", "", Ending::signature)));
        chatter(p, rng, chat, 1);
        Message& b = p.copy(a, a.text);
        b.flags |= flag::noDelete;
        p.fact(b, "no-delete", a.number);
    }
    // Messages already marked deleted.
    for (int i = 0; i < 4; ++i) {
        chatter(p, rng, chat, 2);
        const Person& from = localUsers[rng.below(9)];
        Message& m = p.post(nameOf(from), "ALL", cp437(rng.pick(chat.subjects)),
                            composeText(rng, plantPlan(chat, firstOf(from), "", Ending::signature)));
        m.flags |= flag::deleted;
        if (i == 1) p.attach(m, "OLDMENU.ZIP", true);
    }
    // Blocked authors.
    {
        for (int i = 0; i < 3; ++i) {
            chatter(p, rng, chat, 2);
            Message& m = p.post("SPAMMER JOE", "ALL", "MAKE MONEY FAST",
                                "Hi all,\r\rSend one dollar to each name on this list and wait for the money to "
                                "roll in.\rThis is 100% legal!!!\r\rJoe\r");
            if (i == 1) m.flags |= flag::deleted;
        }
        for (int i = 0; i < 2; ++i) {
            chatter(p, rng, chat, 1);
            Message& m = p.post("Bad Actor", "SYSOP", "You will regret this",
                                "Sysop,\r\rYou cannot keep me off this board.\r");
            p.fact(m, "origin", 0, "deleted-author");
        }
        chatter(p, rng, chat, 1);
        p.post("CHARLES FREDERICK WORTHINGTON III", "ALL", "Introductions",
               composeText(rng, plantPlan(chat, "Charles", "", Ending::signature)));
    }
    // Waiting mail.
    for (int i = 0; i < 5; ++i) {
        chatter(p, rng, chat, 1);
        const Person& from = localUsers[rng.below(9)];
        const Person& to = localUsers[(rng.below(8) + 1 + (&from - localUsers)) % 9];
        Message& m = p.post(nameOf(from), nameOf(to), "Private note",
                            composeText(rng, plantPlan(chat, firstOf(from), firstOf(to), Ending::signature)));
        m.flags |= flag::mailWaiting;
        if (i == 3) m.flags |= flag::received;  // read: no longer waiting, no key 5
        if (i == 0) p.attach(m, "PHOTO.GIF", true);
        if (i == 2) p.attach(m, "MISSING.ZIP", false);
    }
    // Automatic messages.
    {
        chatter(p, rng, chat, 2);
        const std::string notice = "Your upload DRIVERS.ZIP has been received and will be checked by the Sysop.\r";
        Message& a = p.post(mailRoom, "MICHAEL ANDERSON", "Upload received", notice);
        chatter(p, rng, chat, 1);
        p.fact(p.copy(a, notice), "mail-room-copy", a.number);
        Message& q = p.post("LOG TO MESSAGE", "SYSOP", "Caller log",
                            "Callers today: 17\rNew users: 2\rUploads: 3\rDownloads: 41\r");
        p.fact(q, "origin", 0, "quorin");
    }
    // A few more attachments.
    chatter(p, rng, hardware, 2);
    {
        Message& a = p.post(mary, "ALL", "Printer driver", composeText(rng, plantPlan(hardware, "Mary", "", Ending::signature)));
        p.attach(a, "LJ4DRV.ZIP", true);
        Message& b = p.post(bob, "ALL", "Disk compression", composeText(rng, plantPlan(hardware, "Bob", "", Ending::signature)));
        p.attach(b, "DBLSPACE.TXT", false);
    }
    chatter(p, rng, chat, 15);
}

void localChatter(Installation& inst, Conference& c, Rng& rng, DayNumber today) {
    Poster p(inst, c, rng, today);
    p.period(40, 1, 100);
    chatter(p, rng, chat, 100);
    // The BBS deleted some of them: gaps, and records on the free list.
    for (uint16_t n : {4, 5, 17, 30, 31, 32, 58, 77, 98, 99, 100}) c.messages[n - 1].gone = true;
    c.messages[50].flags |= flag::deleted;
}

void fidoNet(Installation& inst, Conference& c, Rng& rng, DayNumber today) {
    Poster p(inst, c, rng, today);
    const char* tag = "FN_SYSOP";
    auto echo = [&](const Person& from, const std::string& subject, const std::string& body, const char* tear,
                    const std::string& seen, const std::string& path) -> Message& {
        const std::string origin = std::string(from.first) + "'s Point";
        Message& m = p.post(nameOf(from), "All", subject,
                            areaKludge(tag) + body + echoTail(tear, cp437(origin), from.city, seen, path));
        m.flags |= flag::ftsMessage;
        return m;
    };
    auto body = [&](const Person& from) {
        return composeText(rng, plantPlan(sysop, firstOf(from), "", Ending::signature)) + "\r";
    };
    // Old echo mail (imported long ago).
    p.period(300, 90, 6);
    for (int i = 0; i < 6; ++i) {
        const Person& from = rng.pick(echoAuthors);
        Message& m = echo(from, cp437(rng.pick(sysop.subjects)), body(from), "GoldED 2.50", "201/0 330", "201/330");
        if (i == 0) p.fact(m, "origin", 0, "fts");
    }
    p.period(40, 1, 80);
    for (int i = 0; i < 60; ++i) {
        const Person& from = rng.pick(echoAuthors);
        echo(from, cp437(rng.pick(sysop.subjects)), body(from), rng.chance(50) ? "GoldED 2.50" : "Msged 4.00",
             "201/0 330 331", "201/330 0");
        if (i == 20) {
            // The same message over another route: other SEEN-BY and PATH.
            const Message& a = c.messages.back();
            std::string text = a.text;
            const size_t seen = text.find("SEEN-BY:");
            text = text.substr(0, seen) + "SEEN-BY: 201/0 330 2426/1200 1300\rSEEN-BY: 2426/1400\r" +
                   std::string(1, '\0') + "PATH: 2426/1200 201/0\r";
            p.fact(p.copy(a, text), "duplicate", a.number, "another route: SEEN-BY and PATH differ");
        }
        if (i == 30) {
            const Message& a = c.messages.back();
            p.fact(p.copy(a, a.text), "duplicate", a.number, "exact copy (rescan)");
        }
        if (i == 40) {
            // The copy lost its AREA kludge on the way.
            const Message& a = c.messages.back();
            Message& b = p.copy(a, a.text.substr(a.text.find('\r') + 1));
            p.fact(b, "duplicate", a.number, "copy without the AREA kludge line");
        }
        if (i == 50) {
            // A second gateway wrote its own origin line.
            const Message& a = c.messages.back();
            std::string text = a.text;
            const size_t o = text.find(" * Origin: ");
            text = text.substr(0, o) + " * Origin: Gateway Two (1:1/2)\rSEEN-BY: 1/2\r";
            p.fact(p.copy(a, text), "duplicate", a.number, "origin line differs");
        }
    }
    // The sysop's own local reply, exported to the echo.
    Message& m = p.post("SYSOP", "Pete Walker", "Re: Nodelist update",
                        composeText(rng, plantPlan(sysop, "Sysop", "Pete", Ending::signature)) + "\r--- WildCat! 3.50\r"
                        " * Origin: Vellox Test Board (1:999/1)\r");
    p.fact(m, "origin", 0, "local");
}

void networkMail(Installation& inst, Conference& c, Rng& rng, DayNumber today) {
    Poster p(inst, c, rng, today);
    p.period(40, 1, 70);
    auto netPost = [&](const NetUser& u, int32_t id) -> Message& {
        std::string text = composeText(rng, plantPlan(relay, cp437(u.first), "", Ending::signature));
        text += "---\r * QMPro 1.53 * " + std::string(u.system) + "\r";
        Message& m = p.post(u.name, "ALL", cp437(rng.pick(relay.subjects)), text);
        m.flags |= flag::networkUser;
        putI32(m.networkTag.data(), id);
        return m;
    };
    auto utiPost = [&](bool alsoNetworkUser) -> Message& {
        const Person& from = rng.pick(echoAuthors);
        std::string text = composeText(rng, plantPlan(relay, firstOf(from), "", Ending::sentence));
        text += "---\r * QMPro 1.53 * Relay mail\rPCRelay:MOONDOG -> #123 RelayNet (tm)\r"
                "4.10               The Moondog BBS (555) 555-0100\rRBBS-UTI v1.2\r";
        Message& m = p.post(nameOf(from), "ALL", cp437(rng.pick(relay.subjects)), text);
        const char tagBytes[8] = {'U', 'T', 'I', 'v', '1', '2', 0, 0};
        std::copy(std::begin(tagBytes), std::end(tagBytes), m.networkTag.begin());
        if (alsoNetworkUser) m.flags |= flag::networkUser;
        return m;
    };
    chatter(p, rng, relay, 10);
    for (int i = 0; i < 40; ++i) {
        const int kind = i == 5 || i == 12 ? 0 : static_cast<int>(rng.below(10));
        if (kind < 6) {
            const NetUser& u = rng.pick(netUsers);
            Message& m = netPost(u, u.id);
            if (i == 5) p.fact(m, "origin", 0, "network-user");
            if (i == 12) p.fact(p.copy(m, m.text), "duplicate", m.number, "exact copy of a network message");
        } else if (kind < 8) {
            Message& m = netPost({"STRANGER DANGER", "Stranger", unknownNetUserId, "Unknown BBS"}, unknownNetUserId);
            if (i % 3 == 0) p.fact(m, "origin", 0, "tnet");
        } else {
            Message& m = utiPost(i % 2 == 0);
            p.fact(m, "origin", 0, "uti");
        }
        if (i == 20) {
            // The copy came back with the relay's lines doubled.
            Message& a = utiPost(false);
            p.fact(a, "origin", 0, "uti");
            p.fact(p.copy(a, a.text + "PCRelay:HUB2 -> #7 RelayNet (tm)\r4.10      Hub Two\r"), "duplicate", a.number,
                   "relay lines added");
        }
    }
}

// The largest conference: `count` messages, most of them from one author
// (a news gateway), so that its messages fill several batches.
void programmingConference(Installation& inst, Conference& c, Rng& rng, DayNumber today, uint32_t count,
                           bool withLongText) {
    Poster p(inst, c, rng, today);
    const std::string gateway = "NEWS GATEWAY";
    const uint32_t others = std::min<uint32_t>(400, count / 5);
    const uint32_t old = std::min<uint32_t>(5, others);
    // The long text is one of the count messages.
    const uint32_t bulk = count - others - (withLongText && count > others + 1 ? 1 : 0);
    std::vector<const Person*> people;
    for (const Person& u : localUsers) {
        const std::string n = u.name;
        if (n != "SPAMMER JOE" && n != gateway && n.size() <= 25) people.push_back(&u);
    }
    // Planted among the gateway's messages, by its own ordinal (from 1).
    struct Copy {
        uint32_t ordinal, of;
        const char* kind;
        const char* note;
    };
    const Copy copies[] = {
        {40, 10, "duplicate", "gateway posted twice"},
        {2010, 1990, "batch-split", "original in the first batch of 2000"},
        {2050, 2030, "duplicate", "both in the second batch"},
    };
    std::map<uint32_t, uint16_t> numberOfOrdinal;  // planted originals only
    Author author{c.number, gateway};

    p.period(400, 100, old);
    uint32_t written = 0, otherWritten = 0, bulkWritten = 0;
    for (; written < old; ++written, ++otherWritten) {
        const Person& from = *rng.pick(people);
        p.post(nameOf(from), "ALL", cp437(rng.pick(programming.subjects)),
               composeText(rng, plantPlan(programming, firstOf(from), "", Ending::signature)));
    }
    p.period(45, 1, count - old);
    while (written < others + bulk) {
        // Other authors are spread evenly among the gateway's messages.
        const bool other = otherWritten < others &&
                           (bulkWritten >= bulk || uint64_t(otherWritten - old) * bulk <= uint64_t(bulkWritten) * (others - old));
        if (other) {
            const Person& from = *rng.pick(people);
            TextPlan plan = plantPlan(programming, firstOf(from), "", Ending::signature);
            plan.paragraphs = rng.range(1, 3);
            p.post(nameOf(from), rng.chance(70) ? "ALL" : nameOf(*rng.pick(people)),
                   cp437(rng.pick(programming.subjects)), composeText(rng, plan));
            ++otherWritten;
        } else {
            const uint32_t ordinal = ++bulkWritten;
            const Copy* planted = nullptr;
            for (const Copy& k : copies)
                if (k.ordinal == ordinal && bulk >= k.ordinal) planted = &k;
            Message* m = nullptr;
            if (planted) {
                const Message* original = nullptr;
                for (const Message& x : c.messages)
                    if (x.number == numberOfOrdinal[planted->of]) original = &x;
                m = &p.copy(*original, original->text);
                p.fact(*m, planted->kind, original->number, planted->note);
            } else {
                // Short digest texts, two sections at most.
                Deck deck(rng, programming);
                std::string text = "Article " + std::to_string(100000 + ordinal) + " of comp.lang, digested\r\r" +
                                   wrap(deck.sentences(rng.range(2, 4))) + "\r--- NewsGate 1.0\r";
                m = &p.post(gateway, "ALL", cp437(rng.pick(programming.subjects)), text);
            }
            for (const Copy& k : copies)
                if (k.of == ordinal) numberOfOrdinal[ordinal] = m->number;
            if (author.count == 0) author.first = m->number;
            author.last = m->number;
            if (++author.count == batchSize) author.batchEnd = m->number;
        }
        ++written;
    }
    if (written < count) {
        // A source listing longer than the program's message buffers.
        std::string listing = "Here is the whole unit, as promised.\r\r";
        for (int line = 1; listing.size() < 13000; ++line)
            listing += "  Procedure Step" + std::to_string(line) + "(Var Buffer: Array of Byte; Count: Word);\r";
        listing += "\rLinda\r";
        p.post("LINDA MARTINEZ", "ALL", "Full source of the TSR", listing);
    }
    inst.authors.push_back(author);
}

void petitesAnnonces(Installation& inst, Conference& c, Rng& rng, DayNumber today) {
    Poster p(inst, c, rng, today);
    const Person* people[] = {&userNamed("FRANCOIS LEFEVRE"), &userNamed("MARIE DUBOIS"),
                              &userNamed("JEAN-PIERRE ROUSSEAU")};
    p.period(40, 1, 50);
    auto annonce = [&](const Person& from, const Person* to, const std::string& subject, uint16_t replyTo) -> Message& {
        TextPlan plan = plantPlan(french, firstOf(from), to ? firstOf(*to) : "", Ending::signature);
        plan.paragraphs = rng.range(1, 2);
        Message& m = p.post(nameOf(from), to ? nameOf(*to) : "TOUS", subject, composeText(rng, plan));
        m.replyTo = replyTo;
        return m;
    };
    std::vector<uint16_t> threads;
    for (int i = 0; i < 40; ++i) {
        const Person& from = *rng.pick(people);
        if (!threads.empty() && rng.chance(40)) {
            const uint16_t answered = rng.pick(threads);
            const Message* original = nullptr;
            for (const Message& x : c.messages)
                if (x.number == answered) original = &x;
            const Person* to = nullptr;
            for (const Person* q : people)
                if (nameOf(*q) == original->from) to = q;
            Message& m = annonce(from, to == &from ? nullptr : to, "Re: " + original->subject, answered);
            if (to && to != &from && rng.chance(50)) m.flags |= flag::mailWaiting;
        } else {
            threads.push_back(annonce(from, nullptr, cp437(rng.pick(french.subjects)), 0).number);
        }
        if (i == 15) {
            // The accents of the earlier text stand for plain letters in the
            // later one (late in the text, outside the checksum's sample).
            Message& a = annonce(from, nullptr, cp437("Vélo à vendre"), 0);
            a.text += cp437("\rP.-S. Le vélo est à récupérer près de l'école, après dîner.\r");
            std::string plain = a.text;
            for (size_t k = std::min<size_t>(plain.size(), 200); k < plain.size(); ++k) {
                switch (static_cast<uint8_t>(plain[k])) {
                    case 0x82: case 0x8A: case 0x88: plain[k] = 'e'; break;
                    case 0x85: case 0x83: plain[k] = 'a'; break;
                    case 0x93: plain[k] = 'o'; break;
                    default: break;
                }
            }
            p.fact(p.copy(a, plain), "duplicate", a.number, "accents written plain");
        }
    }
}

// ---------------------------------------------------------------- writing

class Failure {
public:
    explicit Failure(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

void check(isam::Engine& e, const std::string& what) {
    if (!e.isamOk) throw Failure(what + ": " + std::to_string(e.isamError) + " " + isam::engineErrorText(e.isamError));
}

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
    h.textLength = static_cast<uint16_t>(m.text.size());
    h.attachment = m.attachment;
    h.networkTag = m.networkTag;
    const auto head = h.encode();
    std::vector<uint8_t> record(head.size() + m.text.size());
    std::copy(head.begin(), head.end(), record.begin());
    std::copy(m.text.begin(), m.text.end(), record.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return record;
}

struct BaseCounts {
    uint32_t entries = 0, marked = 0;
    uint16_t low = 0, high = 0, active = 0;
};

// Writes one conference's message base.
BaseCounts writeMessageBase(isam::Engine& e, const std::string& name, const Conference& c, bool subjectThreads) {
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
    isam::addRec(e, fb, counterRecord, empty);
    check(e, name + ": counter record");

    std::vector<int32_t> records(c.messages.size(), 0);
    // The keys of the fields as stored (texts cut to their capacities).
    auto keysOf = [&](const Message& m) {
        return purge::buildKeys(*MessageHeader::decode(messageRecord(m)), subjectThreads);
    };
    auto forEachKey = [&](const Message& m, auto f) {
        const purge::MessageKeys k = keysOf(m);
        for (int key = 1; key <= 6; ++key) {
            if ((key == 5 && !k.hasKey5) || (key == 6 && !k.hasKey6)) continue;
            f(key, k.key(key));
        }
    };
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
    BaseCounts counts;
    for (size_t i = 0; i < c.messages.size(); ++i) {
        const Message& m = c.messages[i];
        int32_t head = 0;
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
        counts.high = std::max(counts.high, m.number);
        if (i >= removalDelay && c.messages[i - removalDelay].gone) remove(i - removalDelay);
    }
    for (size_t i = c.messages.size() >= removalDelay ? c.messages.size() - removalDelay : 0; i < c.messages.size(); ++i)
        if (c.messages[i].gone) remove(i);

    for (const Message& m : c.messages) {
        if (m.gone) continue;
        ++counts.entries;
        if (m.flags & flag::deleted) ++counts.marked;
        if (counts.low == 0 || m.number < counts.low) counts.low = m.number;
    }
    // The counters must agree with the indexes as the engine keeps them.
    const int32_t key1 = isam::usedKeys(e, fb, 1), key6 = isam::usedKeys(e, fb, 6);
    if (key1 != static_cast<int32_t>(counts.entries) || key6 != static_cast<int32_t>(counts.marked))
        throw Failure(name + ": the indexes hold " + std::to_string(key1) + " and " + std::to_string(key6) +
                      " entries, not " + std::to_string(counts.entries) + " and " + std::to_string(counts.marked));
    counts.active = static_cast<uint16_t>(counts.entries - counts.marked);
    purge::ConferenceHeader header;
    header.lowMessageNumber = counts.low;
    header.highMessageNumber = counts.high;
    header.activeMessages = counts.active;
    const auto counter = header.encode();
    isam::putRec(e, fb, counterRecord, counter);
    check(e, name + ": counter record");
    isam::closeFileblock(e, fb);
    check(e, "close " + name);
    return counts;
}

std::array<uint8_t, userRecordLength> userRecord(const std::string& name, int32_t id, const std::string& city,
                                                 uint16_t security, DayNumber lastCall, uint32_t calls) {
    std::array<uint8_t, userRecordLength> r{};
    putCounted(r.data() + 4, 25, name);
    putI32(r.data() + 30, id);
    putCounted(r.data() + 34, 25, city);
    putU16(r.data() + 60, security);
    putU16(r.data() + 62, lastCall);
    putU32(r.data() + 64, calls);
    return r;
}

// The id as a key: big-endian with bit 31 inverted, so that keyToLong gives
// it back and negative ids sort first.
std::string longKey(int32_t id) {
    const uint32_t v = static_cast<uint32_t>(id) ^ 0x80000000u;
    std::string k(4, '\0');
    for (int i = 0; i < 4; ++i) k[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return k;
}

void writeUserBases(isam::Engine& e, const std::string& userDir, Rng& rng, DayNumber today) {
    struct Entry {
        std::string key;
        std::array<uint8_t, userRecordLength> record;
    };
    auto write = [&](const std::string& name, int keyLength, const std::vector<Entry>& entries) {
        const std::vector<isam::KeyDefinition> keys = {{keyLength, false}};
        isam::createFileblock(e, name, userRecordLength, keys);
        check(e, "create " + name);
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, name);
        check(e, "open " + name);
        for (const Entry& u : entries) {
            int32_t rec = 0;
            isam::addRec(e, fb, rec, u.record);
            check(e, name + ": user record");
            isam::addKey(e, fb, 1, rec, u.key);
            check(e, name + ": user key");
        }
        isam::closeFileblock(e, fb);
        check(e, "close " + name);
    };
    std::vector<Entry> local;
    int32_t userNumber = 1;
    for (const Person& p : localUsers) {
        const std::string name = nameOf(p);
        local.push_back({isam::packName(bbs::lastNameFirst(name), 19),
                         userRecord(name, userNumber++, cp437(p.city), name == "SYSOP" ? 255 : 20,
                                    static_cast<DayNumber>(today - rng.below(30)), 10 + rng.below(500))});
    }
    write(userDir + "ALLUSERS", 19, local);

    std::vector<Entry> network;
    for (const NetUser& u : netUsers) {
        const std::string name = std::string("*") + u.name;
        network.push_back({isam::packName(name, 19) + longKey(u.id),
                           userRecord(name, u.id, u.system, 20, static_cast<DayNumber>(today - rng.below(30)), 1)});
    }
    // Entries outside the users' range: "#" sorts before "*", letters after.
    network.push_back({isam::packName("#HUB CONTROL", 19) + longKey(9),
                       userRecord("#HUB CONTROL", 9, "The Hub BBS", 0, today, 0)});
    network.push_back({isam::packName("NETMAIL GATEWAY", 19) + longKey(unknownNetUserId),
                       userRecord("NETMAIL GATEWAY", unknownNetUserId, "The Hub BBS", 0, today, 0)});
    write(userDir + "TCNETUSR", 23, network);
}

// Makes the directory and every missing one above it.
bool makeDirectories(platform::FileSystem& fs, const std::string& path) {
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '\\') continue;
        const std::string part = path.substr(0, i);
        if (part.empty() || part.back() == ':') continue;
        platform::FileAttributes a;
        if (fs.attributes(part, a) == 0) {
            if (!a.directory) return false;
            continue;
        }
        if (fs.makeDirectory(part) != 0) return false;
    }
    return true;
}

void writeRecords(platform::FileSystem& fs, const std::string& path, uint32_t size,
                  const std::vector<const uint8_t*>& records) {
    platform::RecordFile file(fs, size);
    bool ok = file.create(path) == 0;
    for (const uint8_t* r : records) ok = ok && file.write(r) == 0;
    ok = file.close() == 0 && ok;
    if (!ok) throw Failure("cannot write " + path);
}

void writeBytes(platform::FileSystem& fs, const std::string& path, const std::string& bytes) {
    platform::FileHandle h = platform::invalidHandle;
    if (fs.create(path, h) != 0) throw Failure("cannot create " + path);
    uint32_t written = 0;
    const uint16_t rc = fs.write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), written);
    if (fs.close(h) != 0 || rc != 0 || written != bytes.size()) throw Failure("cannot write " + path);
}

struct Options {
    unsigned long seed = 1, net = 0, messages = defaultMessages;
    bool autonode = false;
    std::string version = "3.50";
    std::optional<platform::DosDate> today;
    std::string manifest;
    std::string home;
};

// The conference slots of CONFDESC.DAT, without their messages yet.
std::vector<Conference> conferenceSlots(uint32_t messages) {
    struct Slot {
        const char* name;
        uint16_t maxMessages;
        bool database;
    };
    const Slot slots[] = {
        {"Main Board", 0, true},          {"Local Chatter", 60, true},  {"", 0, false},
        {"File Announcements", 0, false}, {"FidoNet Sysops", 0, true},  {"Network Mail", 500, true},
        {"Programming", 0, true},         {"Petites Annonces", 0, true},
    };
    const uint32_t extra = messages > conferenceCapacity ? (messages - 1) / conferenceCapacity : 0;
    std::vector<Conference> conferences;
    for (uint16_t k = 0; k < std::size(slots) + extra; ++k) {
        Conference c;
        c.number = k;
        if (k < std::size(slots)) {
            c.name = cp437(slots[k].name);
            c.maxMessages = slots[k].maxMessages;
            c.hasDatabase = slots[k].database;
        } else {
            c.name = "Programming " + std::to_string(k - std::size(slots) + 2);
        }
        conferences.push_back(std::move(c));
    }
    return conferences;
}

// Posts the messages of one conference. bulkLeft is what --messages leaves
// for the Programming conferences.
void fill(Installation& inst, Conference& c, Rng& rng, DayNumber today, uint32_t& bulkLeft) {
    switch (c.number) {
        case 0: mainBoard(inst, c, rng, today); return;
        case 1: localChatter(inst, c, rng, today); return;
        case 2: case 3: return;
        case 4: fidoNet(inst, c, rng, today); return;
        case 5: networkMail(inst, c, rng, today); return;
        case 7: petitesAnnonces(inst, c, rng, today); return;
        default: {
            const uint32_t n = std::min(bulkLeft, conferenceCapacity);
            bulkLeft -= n;
            if (n > 0) programmingConference(inst, c, rng, today, n, c.number == 6);
        }
    }
}

const char* const blockListLines[] = {"SPAMMER JOE", "bad actor", "", "CHARLES FREDERICK WORTHINGTON",
                                      "NOBODY WITH MESSAGES"};

// The block-list line that blocks an author, as the blocked purge matches:
// the author's key-2 name unpacked to 25 characters against the line's
// first 25 characters in upper case, padded with spaces. Empty: none.
std::string blockedBy(const std::string& from) {
    const std::string author = isam::unpackName(isam::packName(from, 19));
    for (const char* line : blockListLines) {
        std::string n = bbs::upperCase(std::string(line).substr(0, 25));
        if (n.empty()) continue;
        n.resize(25, ' ');
        if (n == author) return line;
    }
    return "";
}

// The facts that follow from one message alone.
void deriveFacts(Installation& inst, const Conference& c, DayNumber today) {
    for (const Message& m : c.messages) {
        if (m.gone) continue;
        auto add = [&](const char* kind, const std::string& note = "") {
            inst.facts.push_back({c.number, m.number, kind, 0, note});
        };
        if (today >= daysToKeep && m.date <= today - daysToKeep)
            add(m.flags & flag::noDelete ? "old-no-delete" : "old", std::to_string(today - m.date) + " days");
        if (m.flags & flag::deleted) add("marked");
        if ((m.flags & flag::mailWaiting) && !(m.flags & flag::received)) add("waiting");
        if (m.from == mailRoom) add("mail-room");
        if (const std::string line = blockedBy(m.from); !line.empty()) add("blocked", line);
        if (!m.attachment.empty())
            add("attachment", m.attachment + (inst.presentFiles.count(m.attachment) ? " present" : " missing"));
        if (m.from.size() > 25) add("long-name");
        if (m.text.size() >= 12002) add("long-text", std::to_string(m.text.size()) + " bytes");
    }
}

// A DOS path, or a host path under a mapped drive.
std::optional<std::string> dosPathOf(const platform::DriveMap& drives, const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    auto mapped = drives.toDos(platform::normaliseHostPath(path));
    if (!mapped) return std::nullopt;
    return mapped->text();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seed" && hasValue) {
            if (!parseNumber(argv[++i], 0xFFFFFFFFul, o.seed)) return usage();
        } else if (arg == "--version" && hasValue) {
            o.version = argv[++i];
        } else if (arg == "--net" && hasValue) {
            if (!parseNumber(argv[++i], 255, o.net)) return usage();
        } else if (arg == "--autonode") {
            o.autonode = true;
        } else if (arg == "--today" && hasValue) {
            platform::DosDate d;
            if (!parseDate(argv[++i], d)) return usage();
            o.today = d;
        } else if (arg == "--messages" && hasValue) {
            if (!parseNumber(argv[++i], maxMessagesOption, o.messages) || o.messages == 0) return usage();
        } else if (arg == "--manifest" && hasValue) {
            o.manifest = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && o.home.empty()) {
            o.home = arg;
        } else {
            return usage();
        }
    }
    if (o.home.empty()) return usage();
    while (o.home.size() > 3 && o.home.back() == '\\') o.home.pop_back();

    std::string error;
    platform::DriveMap drives = platform::DriveMap::fromEnvironment(std::getenv("VELLOX_DRIVES"), error);
    if (!error.empty()) {
        std::cerr << "vellox-sample: VELLOX_DRIVES: " << error << "\n";
        return 2;
    }
    platform::PosixFileSystem fs(drives);
    platform::SystemClock clock;
    std::string manifestPath;
    if (!o.manifest.empty()) {
        const auto dos = dosPathOf(drives, o.manifest);
        if (!dos) {
            std::cerr << "vellox-sample: " << o.manifest << " lies under no drive of VELLOX_DRIVES\n";
            return 2;
        }
        manifestPath = fs.fullPath(*dos);
    }
    const std::string home = fs.fullPath(o.home);
    if (home.size() > 40) {
        std::cerr << "vellox-sample: " << home << " is too long for the BBS's directory fields\n";
        return 2;
    }
    const std::string dir = home.back() == '\\' ? home : home + "\\";
    if (platform::isPlainFile(fs, dir + "MAKEWILD.DAT")) {
        std::cerr << "vellox-sample: " << dir << "MAKEWILD.DAT exists; an installation is never overwritten\n";
        return 1;
    }
    const platform::DosDate todayDate = o.today.value_or(clock.date());
    const DayNumber today = bbs::dayNumber(todayDate.year, todayDate.month, todayDate.day);
    bool subjectThreads = false;
    if (!bbs::versionSupported(o.version, subjectThreads)) subjectThreads = false;

    try {
        for (const char* sub : {"", "USERS", "FILES", "MSGS"}) {
            if (!makeDirectories(fs, dir + sub)) throw Failure("cannot make the directory " + dir + sub);
        }
        Rng rng(static_cast<uint32_t>(o.seed));
        const std::string messagePath = dir + "MSGS\\";
        Installation inst;
        inst.conferences = conferenceSlots(static_cast<uint32_t>(o.messages));

        // The message bases and the user bases, through the engine. Each
        // conference is generated, written and let go in turn.
        isam::Engine engine(fs, clock);
        if (isam::initIsam(engine, 0, 2000, 0) == 0 || !isam::prepareVariableRecords(engine, messageRecordLength))
            throw Failure("engine start failed: " + std::to_string(engine.isamError));
        std::map<uint16_t, BaseCounts> counts;
        uint64_t numbered = 0, addedToday = 0;
        uint32_t bulkLeft = static_cast<uint32_t>(o.messages);
        for (Conference& c : inst.conferences) {
            fill(inst, c, rng, today, bulkLeft);
            deriveFacts(inst, c, today);
            if (c.hasDatabase) {
                const std::string name = messagePath + *purge::conferenceFileName(c.number);
                counts[c.number] = writeMessageBase(engine, name, c, subjectThreads);
                numbered += counts[c.number].high;
                for (const Message& m : c.messages) addedToday += !m.gone && m.date == today;
                std::cout << "wrote " << name << " (" << counts[c.number].entries << " messages)\n";
            }
            c.messages.clear();
            c.messages.shrink_to_fit();
        }
        writeUserBases(engine, dir + "USERS\\", rng, today);
        std::cout << "wrote " << dir << "USERS\\ALLUSERS and TCNETUSR\n";
        isam::releaseVariableRecords(engine);
        isam::exitIsam(engine);
        if (!engine.isamOk) throw Failure("engine stop failed: " + std::to_string(engine.isamError));

        for (const Attachment& a : inst.attachments) writeBytes(fs, dir + "FILES\\" + a.name, a.content);

        std::array<uint8_t, bbs::makewildRecordSize> makewild{};
        bbs::MakewildRecord m;
        m.version = o.version;
        m.userDir = dir + "USERS\\";
        m.nodeInfoDir = dir;
        m.attachmentDir = dir + "FILES\\";
        m.netType = static_cast<uint8_t>(o.net);
        m.flags = o.autonode ? bbs::autoNodeFlag : 0;
        m.encode(makewild);

        std::vector<std::array<uint8_t, purge::ConferenceDescription::size>> descriptions;
        std::vector<std::array<uint8_t, setup::configRecordSize>> settings;
        setup::ConfigHeader header = setup::newConfigHeader();
        header.blockedLogLevel = header.markedLogLevel = header.oldLogLevel = header.duplicateLogLevel =
            setup::logLevel::complete;
        header.minimumMessagesKept = 10;
        settings.emplace_back();
        header.encode(settings.back());
        for (const Conference& c : inst.conferences) {
            purge::ConferenceDescription d;
            d.name = c.name;
            d.messagePath = messagePath;
            d.number = c.number;
            d.maxMessages = c.maxMessages;
            descriptions.push_back(d.encode());
            setup::ConferenceSettings s = setup::newConferenceSettings(c.number, c.name.empty());
            s.daysToKeep = daysToKeep;
            settings.emplace_back();
            s.encode(settings.back());
        }

        std::array<uint8_t, bbs::nodeInfoRecordSize> nodeInfo{};
        putI32(nodeInfo.data() + bbs::nodeinfo::messageCounterOffset, static_cast<int32_t>(numbered));
        putU16(nodeInfo.data() + bbs::nodeinfo::messagesAddedOffset, static_cast<uint16_t>(addedToday));
        std::array<uint8_t, 250> autoNode;
        autoNode.fill(1);

        std::vector<const uint8_t*> descriptionRecords, settingRecords;
        for (const auto& d : descriptions) descriptionRecords.push_back(d.data());
        for (const auto& s : settings) settingRecords.push_back(s.data());
        const struct {
            const char* name;
            uint32_t size;
            std::vector<const uint8_t*> records;
        } files[] = {
            {"MAKEWILD.DAT", bbs::makewildRecordSize, {makewild.data()}},
            {"CONFDESC.DAT", purge::ConferenceDescription::size, descriptionRecords},
            {"NODEINFO.DAT", bbs::nodeInfoRecordSize, {nodeInfo.data()}},
            {"AUTONODE.DAT", 250, {autoNode.data()}},
            {"VELLOX.CFG", setup::configRecordSize, settingRecords},
        };
        for (const auto& f : files) {
            writeRecords(fs, dir + f.name, f.size, f.records);
            std::cout << "wrote " << dir << f.name << "\n";
        }
        std::string blockList;
        for (const char* line : blockListLines) blockList += std::string(line) + "\r\n";
        writeBytes(fs, dir + "VELLOX.LST", blockList);
        std::cout << "wrote " << dir << "VELLOX.LST\n";

        if (!manifestPath.empty()) {
            std::string t = "# vellox-sample manifest: planted content of the installation\r\n";
            t += "installation\t" + home + "\t" + o.version + "\t" + std::to_string(o.net) + "\t" +
                 std::to_string(o.seed) + "\t" + dateText(today) + "\t" + std::to_string(today) + "\r\n";
            for (const Conference& c : inst.conferences) {
                const auto it = counts.find(c.number);
                const BaseCounts b = it == counts.end() ? BaseCounts{} : it->second;
                t += "conference\t" + std::to_string(c.number) + "\t" +
                     (c.hasDatabase ? messagePath + *purge::conferenceFileName(c.number) : std::string("-")) + "\t" +
                     std::to_string(b.entries) + "\t" + std::to_string(b.low) + "\t" + std::to_string(b.high) + "\t" +
                     std::to_string(b.active) + "\t" + std::to_string(b.marked) + "\t" +
                     std::to_string(c.maxMessages) + "\t" + c.name + "\r\n";
            }
            for (const Author& a : inst.authors) {
                t += "author\t" + std::to_string(a.conference) + "\t" + a.name + "\t" + std::to_string(a.count) +
                     "\t" + std::to_string(a.first) + "\t" + std::to_string(a.last) + "\t" +
                     std::to_string(a.batchEnd) + "\r\n";
            }
            std::stable_sort(inst.facts.begin(), inst.facts.end(), [](const Fact& a, const Fact& b) {
                return a.conference != b.conference ? a.conference < b.conference : a.number < b.number;
            });
            for (const Fact& f : inst.facts) {
                t += "message\t" + std::to_string(f.conference) + "\t" + std::to_string(f.number) + "\t" + f.kind +
                     "\t" + std::to_string(f.other) + "\t" + f.note + "\r\n";
            }
            writeBytes(fs, manifestPath, t);
            std::cout << "wrote " << manifestPath << "\n";
        }
        std::cout << "WildCat! " << o.version << " installation in " << home << " with "
                  << inst.conferences.size() << " conference slots, dated " << dateText(today) << "\n";
    } catch (const Failure& f) {
        std::cerr << "vellox-sample: " << f.text() << "\n";
        return 1;
    }
    return 0;
}
