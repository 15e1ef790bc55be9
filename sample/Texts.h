// The sample's people and topics, and the composing of message texts from
// them. Used by the library's own files only.
//
// The tables are written in UTF-8 for legibility; the BBS keeps CP437, and
// cp437 converts. Only characters the code page has are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SeededRandom.h"

namespace vellox::sample::content {

// A CP437 text of the tables' UTF-8. A character the code page lacks is a
// fault of the tables themselves: it stops the program.
std::string cp437(std::string_view utf8);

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
inline const Person localUsers[] = {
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
inline const Person formerUsers[] = {{"KEVIN GONE", "Kevin", "Elsewhere"}, {"OLD TIMER", "Walt", "Dayton"}};

// Network users, in TCNETUSR with a "*" before the name.
struct NetUser {
    const char* name;
    const char* first;
    int32_t id;
    const char* system;
};
inline const NetUser netUsers[] = {
    {"TOM NETWORK", "Tom", 1001, "The Hub BBS"},
    {"ALICE REMOTE", "Alice", 1002, "Far Point"},
    {"CARLOS NODE", "Carlos", 1003, "Node Nine"},
};
inline constexpr int32_t unknownNetUserId = 4242;

// Echo mail authors from elsewhere (not users of this board).
inline const Person echoAuthors[] = {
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

inline const Topic chat = {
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

inline const Topic hardware = {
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

inline const Topic programming = {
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

inline const Topic sysop = {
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

inline const Topic relay = {
    {"Relay conference", "QWK packets", "Offline readers", "Network news", "Gateway test"},
    {"The relay conference picked up three new boards this month.",
     "My offline reader lost the last packet, can somebody resend it?",
     "Packets from the hub are arriving every night now without problems.",
     "This is a test of the new gateway, please ignore it.",
     "Our network now reaches boards in four states.",
     "The reply packet was too large, so I split it into two."}};

inline const Topic french = {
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
std::string wrap(const std::string& paragraph, size_t width = 72);

// The sentences of one topic in an order of their own for one text, so
// that a text does not say the same thing twice.
class Deck {
public:
    Deck(Rng& rng, const Topic& topic);
    std::string sentences(int count);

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

// A plan of three paragraphs, for the planted messages.
TextPlan plantPlan(const Topic& topic, const std::string& fromFirst, const std::string& toFirst, Ending ending);

std::string composeText(Rng& rng, const TextPlan& plan);

// The first sentence of a text's body, for a reply to quote.
std::string firstSentence(const std::string& text);

// Copies that only the significant characters of the duplicate comparison
// hold together.
std::string withOtherPunctuation(const std::string& text);

// Paragraphs are separated by empty lines; each is joined and wrapped
// again. The greeting and signature lines are paragraphs of their own.
std::string rewrapped(const std::string& text, size_t width);

// The text with its last paragraph (after the last empty line) changed by f.
template <typename F>
std::string changeLastParagraph(const std::string& text, F f) {
    const size_t cut = text.rfind("\r\r", text.size() - 2);
    std::string out = text;
    for (size_t i = cut == std::string::npos ? 0 : cut + 2; i < out.size(); ++i) out[i] = f(out[i]);
    return out;
}

inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The kludge line that echo mail carries at the start of its text: the byte
// 0, then "AREA:" and the echo's tag.
std::string areaKludge(const char* tag);

std::string echoTail(const char* tearline, const std::string& origin, const char* address,
                     const std::string& seenBy, const std::string& path);

inline std::string nameOf(const Person& p) { return cp437(p.name); }
inline std::string firstOf(const Person& p) { return cp437(p.first); }

// The local or former user of that name (of the tables above).
const Person& userNamed(const char* name);

// The first two initials of a name, in upper case.
std::string initialsOf(const std::string& name);

}  // namespace vellox::sample::content
