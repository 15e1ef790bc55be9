#include "sample/Content.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "bbs/Text.h"
#include "isam/KeyEncodings.h"
#include "platform/Coding.h"
#include "msgbase/MessageBase.h"

namespace vellox::sample::content {

namespace {

using bbs::DayNumber;
namespace flag = msgbase::messageFlags;

constexpr uint16_t batchSize = 2000;
constexpr const char* mailRoom = "WILDCAT! MAIL ROOM";

const char* const blockListLines[] = {"SPAMMER JOE", "bad actor", "", "CHARLES FREDERICK WORTHINGTON",
                                      "NOBODY WITH MESSAGES"};

// Posts messages into one conference in number order, with a clock that
// only moves forward, so that no two messages share a date and time unless
// one is planted as a copy of the other.
class Poster {
public:
    Poster(Sample& sample, Conference& c, Rng& rng, DayNumber today)
        : sample_(sample), c_(c), rng_(rng), today_(today) {}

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
        sample_.facts.push_back({c_.number, m.number, kind, other, note});
    }
    void attach(Message& m, const std::string& file, bool present) {
        m.attachment = file;
        if (!present) return;
        std::string content = "Attached to message " + std::to_string(m.number) + " of " + c_.name + ".\r\n";
        for (int i = 0; i < 40; ++i) content += static_cast<char>(rng_.range(32, 126));
        content += "\r\n";
        sample_.installation.files.push_back({file, content});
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

    Sample& sample_;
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

void mainBoard(Sample& sample, Conference& c, Rng& rng, DayNumber today) {
    Poster p(sample, c, rng, today);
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

void localChatter(Sample& sample, Conference& c, Rng& rng, DayNumber today) {
    Poster p(sample, c, rng, today);
    p.period(40, 1, 100);
    chatter(p, rng, chat, 100);
    // The BBS deleted some of them: gaps, and records on the free list.
    for (uint16_t n : {4, 5, 17, 30, 31, 32, 58, 77, 98, 99, 100}) c.messages[n - 1].gone = true;
    c.messages[50].flags |= flag::deleted;
}

void fidoNet(Sample& sample, Conference& c, Rng& rng, DayNumber today) {
    Poster p(sample, c, rng, today);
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

void networkMail(Sample& sample, Conference& c, Rng& rng, DayNumber today) {
    Poster p(sample, c, rng, today);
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
//
// The gateway's messages are counted by two ordinals from 1: g over all of
// them (the article number of a digest text) and r over its recent ones,
// which the duplicate scan gathers into batches of 2000 (r 1 to 2000, 2001
// to 4000, ...). The planted copies are placed by r. The first shares.old
// percent of the gateway's messages are old, dated with the conference's
// other old messages. shares.duplicates percent of its recent messages are
// exact copies of its recent message just before, spread evenly from a
// phase the seed draws: never the first of a batch (so that both lie in one
// batch), never right after another such copy (so that the original is the
// one message it copies), and neither the copy nor its original at a
// planted ordinal.
void programmingConference(Sample& sample, Conference& c, Rng& rng, DayNumber today, uint32_t count,
                           bool withLongText, BulkShares shares) {
    Poster p(sample, c, rng, today);
    const std::string gateway = "NEWS GATEWAY";
    const uint32_t others = std::min<uint32_t>(400, count / 5);
    const uint32_t old = std::min<uint32_t>(5, others);
    // The long text is one of the count messages.
    const uint32_t bulk = count - others - (withLongText && count > others + 1 ? 1 : 0);
    const uint32_t bulkOld = static_cast<uint32_t>(uint64_t(bulk) * std::min(shares.old, maxBulkShare) / 100);
    const uint32_t recent = bulk - bulkOld;
    const uint32_t duplicateShare = std::min(shares.duplicates, maxBulkShare);
    std::vector<const Person*> people;
    for (const Person& u : localUsers) {
        const std::string n = u.name;
        if (n != "SPAMMER JOE" && n != gateway && n.size() <= 25) people.push_back(&u);
    }
    // Planted among the gateway's recent messages, by r.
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
    auto plantedAt = [&](uint32_t r) {
        return std::any_of(std::begin(copies), std::end(copies),
                           [&](const Copy& k) { return k.ordinal == r || k.of == r; });
    };
    std::map<uint32_t, uint16_t> numberOfOrdinal;  // planted originals only
    Author author{c.number, gateway};
    uint32_t recentCounted = 0;
    auto counted = [&](const Message& m, bool isRecent) {
        if (author.count == 0) author.first = m.number;
        author.last = m.number;
        ++author.count;
        if (isRecent && ++recentCounted == batchSize) author.batchEnd = m.number;
    };
    // Short digest texts, two sections at most.
    auto digest = [&](uint32_t g) -> Message& {
        Deck deck(rng, programming);
        std::string text = "Article " + std::to_string(100000 + g) + " of comp.lang, digested\r\r" +
                           wrap(deck.sentences(rng.range(2, 4))) + "\r--- NewsGate 1.0\r";
        return p.post(gateway, "ALL", cp437(rng.pick(programming.subjects)), text);
    };

    p.period(400, 100, old + bulkOld);
    uint32_t written = 0, otherWritten = 0, recentWritten = 0;
    for (; written < old; ++written, ++otherWritten) {
        const Person& from = *rng.pick(people);
        p.post(nameOf(from), "ALL", cp437(rng.pick(programming.subjects)),
               composeText(rng, plantPlan(programming, firstOf(from), "", Ending::signature)));
    }
    for (uint32_t g = 1; g <= bulkOld; ++g, ++written) counted(digest(g), false);

    p.period(45, 1, count - old - bulkOld);
    // Hundredths of a copy owed; a copy is made when a whole one is owed.
    uint32_t owed = duplicateShare > 0 ? rng.below(100) : 0;
    size_t previous = 0;  // the index of the gateway's last recent message
    bool previousIsCopy = false;
    while (written < others + bulk) {
        // Other authors are spread evenly among the gateway's messages.
        const bool other = otherWritten < others &&
                           (recentWritten >= recent ||
                            uint64_t(otherWritten - old) * recent <= uint64_t(recentWritten) * (others - old));
        if (other) {
            const Person& from = *rng.pick(people);
            TextPlan plan = plantPlan(programming, firstOf(from), "", Ending::signature);
            plan.paragraphs = rng.range(1, 3);
            p.post(nameOf(from), rng.chance(70) ? "ALL" : nameOf(*rng.pick(people)),
                   cp437(rng.pick(programming.subjects)), composeText(rng, plan));
            ++otherWritten;
        } else {
            const uint32_t r = ++recentWritten;
            const Copy* planted = nullptr;
            for (const Copy& k : copies)
                if (k.ordinal == r && recent >= k.ordinal) planted = &k;
            owed += duplicateShare;
            const bool bulkCopy = !planted && owed >= 100 && r % batchSize != 1 && !previousIsCopy &&
                                  !plantedAt(r) && !plantedAt(r - 1);
            Message* m = nullptr;
            if (planted) {
                const Message* original = nullptr;
                for (const Message& x : c.messages)
                    if (x.number == numberOfOrdinal[planted->of]) original = &x;
                m = &p.copy(*original, original->text);
                p.fact(*m, planted->kind, original->number, planted->note);
            } else if (bulkCopy) {
                owed -= 100;
                const Message& original = c.messages[previous];
                m = &p.copy(original, original.text);
                p.fact(*m, "duplicate", original.number, "bulk copy");
            } else {
                m = &digest(bulkOld + r);
            }
            previousIsCopy = bulkCopy;
            previous = c.messages.size() - 1;
            for (const Copy& k : copies)
                if (k.of == r) numberOfOrdinal[r] = m->number;
            counted(*m, true);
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
    sample.authors.push_back(author);
}

void petitesAnnonces(Sample& sample, Conference& c, Rng& rng, DayNumber today) {
    Poster p(sample, c, rng, today);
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

// Posts the messages of one conference. bulkLeft is what Options::messages
// leaves for the Programming conferences.
void post(Sample& sample, Conference& c, Rng& rng, DayNumber today, uint32_t& bulkLeft, BulkShares shares) {
    switch (c.number) {
        case 0: mainBoard(sample, c, rng, today); return;
        case 1: localChatter(sample, c, rng, today); return;
        case 2: case 3: return;
        case 4: fidoNet(sample, c, rng, today); return;
        case 5: networkMail(sample, c, rng, today); return;
        case 7: petitesAnnonces(sample, c, rng, today); return;
        default: {
            const uint32_t n = std::min(bulkLeft, conferenceCapacity);
            bulkLeft -= n;
            if (n > 0) programmingConference(sample, c, rng, today, n, c.number == 6, shares);
        }
    }
}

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
void deriveFacts(Sample& sample, const Conference& c, DayNumber today) {
    const std::vector<AttachedFile>& files = sample.installation.files;
    auto present = [&](const std::string& name) {
        return std::any_of(files.begin(), files.end(), [&](const AttachedFile& f) { return f.name == name; });
    };
    for (const Message& m : c.messages) {
        if (m.gone) continue;
        auto add = [&](const char* kind, const std::string& note = "") {
            sample.facts.push_back({c.number, m.number, kind, 0, note});
        };
        if (today >= daysToKeep && m.date <= today - daysToKeep)
            add(m.flags & flag::noDelete ? "old-no-delete" : "old", std::to_string(today - m.date) + " days");
        if (m.flags & flag::deleted) add("marked");
        if ((m.flags & flag::mailWaiting) && !(m.flags & flag::received)) add("waiting");
        if (m.from == mailRoom) add("mail-room");
        if (const std::string line = blockedBy(m.from); !line.empty()) add("blocked", line);
        if (!m.attachment.empty())
            add("attachment", m.attachment + (present(m.attachment) ? " present" : " missing"));
        if (m.from.size() > 25) add("long-name");
        if (m.text.size() >= 12002) add("long-text", std::to_string(m.text.size()) + " bytes");
    }
}

}  // namespace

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
        if (k < std::size(slots))
            conferences.push_back(newConference(k, cp437(slots[k].name), slots[k].maxMessages, slots[k].database));
        else
            conferences.push_back(newConference(k, "Programming " + std::to_string(k - std::size(slots) + 2)));
    }
    return conferences;
}

Installation settings(const std::string& version, uint8_t net, bool autonode, DayNumber today) {
    Installation inst;
    inst.version = version;
    inst.netType = net;
    inst.autonode = autonode;
    inst.today = today;
    inst.config = setup::newConfigHeader();
    inst.config.blockedLogLevel = inst.config.markedLogLevel = inst.config.oldLogLevel =
        inst.config.duplicateLogLevel = setup::logLevel::complete;
    inst.config.minimumMessagesKept = 10;
    inst.blockList.emplace(std::begin(blockListLines), std::end(blockListLines));
    return inst;
}

Generator::Generator(uint32_t seed, DayNumber today, uint32_t messages, BulkShares shares)
    : rng_(seed), today_(today), bulkLeft_(messages), shares_(shares) {}

void Generator::fill(Sample& sample, Conference& conference) {
    post(sample, conference, rng_, today_, bulkLeft_, shares_);
    deriveFacts(sample, conference, today_);
}

void Generator::addUsers(Installation& installation) {
    int32_t userNumber = 1;
    for (const Person& p : localUsers) {
        User u;
        u.name = nameOf(p);
        u.id = userNumber++;
        u.city = cp437(p.city);
        u.security = u.name == "SYSOP" ? 255 : 20;
        // The number of calls is drawn before the last call.
        u.calls = 10 + rng_.below(500);
        u.lastCall = static_cast<DayNumber>(today_ - rng_.below(30));
        installation.localUsers.push_back(std::move(u));
    }
    for (const NetUser& n : netUsers) {
        installation.networkUsers.push_back(
            {std::string("*") + n.name, n.id, n.system, 20, static_cast<DayNumber>(today_ - rng_.below(30)), 1});
    }
    // Entries outside the users' range: "#" sorts before "*", letters after.
    installation.networkUsers.push_back({"#HUB CONTROL", 9, "The Hub BBS", 0, today_, 0});
    installation.networkUsers.push_back({"NETMAIL GATEWAY", unknownNetUserId, "The Hub BBS", 0, today_, 0});
}

}  // namespace vellox::sample::content
