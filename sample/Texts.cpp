/*
 * Composes the message texts of the sample and makes altered copies of them. A plan names the
 * topic, the people and the ending; composing it adds a greeting, an optional quote, paragraphs
 * dealt from a shuffled deck of sentences and the ending. Table texts are converted to CP437 on
 * the way, and lines end with CR, a blank line being a second CR. The quoting, rewrapping and
 * sentence-finding functions all rely on that line form.
 */
#include "sample/Texts.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Cp437.h"

namespace vellox::sample::content {

// The lead byte gives the length and the top bits, and each following byte adds six more. For C3
// A9, C3 leaves 3, and 3 * 64 + 29h gives E9h, which is then looked up in CP437. A sequence cut
// off by the end of the text is decoded from the bytes present.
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
        // Only the library's own tables come here.
        if (b < 0) std::abort();
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// The width excludes the CR. With width 5, "aa bb cc" becomes "aa bb" and "cc", since 2 + 1 + 2
// still fits. Runs of spaces collapse, a word longer than the width gets a line to itself, and an
// empty paragraph gives no line.
std::string wrap(const std::string& paragraph, size_t width) {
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

Deck::Deck(Rng& rng, const Topic& topic) : topic_(topic) {
    for (size_t i = 0; i < topic.sentences.size(); ++i) order_.push_back(i);
    // A shuffle from the back: each position swaps with one at or before it. The number of draws
    // depends only on the sentence count, which keeps later draws in step.
    for (size_t i = order_.size(); i > 1; --i) std::swap(order_[i - 1], order_[rng.below(static_cast<uint32_t>(i))]);
}

std::string Deck::sentences(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (!s.empty()) s += ' ';
        // next_ carries on between calls, so paragraphs of one text repeat no sentence until the
        // deck has been dealt through. The topic must have at least one sentence, or the modulo
        // divides by zero.
        s += cp437(topic_.sentences[order_[next_++ % order_.size()]]);
    }
    return s;
}

TextPlan plantPlan(const Topic& topic, const std::string& fromFirst, const std::string& toFirst, Ending ending) {
    TextPlan s;
    // Only the address is kept, so the topic must outlive the plan.
    s.topic = &topic;
    s.fromFirst = fromFirst;
    s.toFirst = toFirst;
    s.paragraphs = 3;
    s.ending = ending;
    return s;
}

std::string composeText(Rng& rng, const TextPlan& plan) {
    const Topic& topic = *plan.topic;
    std::string text;
    if (plan.toFirst.empty()) text += cp437(rng.pick(topic.toAll));
    else text += cp437(rng.pick(topic.toOne)) + plan.toFirst + ",";
    text += "\r\r";
    if (!plan.quoted.empty()) {
        // Wrapped narrowly to leave room for the initials in front. wrap ends every line with CR,
        // so the find below always succeeds. The leading space of each quoted line is what
        // firstSentence recognises and skips.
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
        // The paragraph before already ended with CR, so this one makes the blank line between
        // them.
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

// Starts after the greeting's blank line and ends with the first full stop, joining wrapped lines:
// "Bob,", a blank line, then "It works" and "now. Yes." give "It works now." Without a full stop,
// about 60 characters are taken.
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

// Changes only punctuation and spacing: "A, b. C?" becomes "A , b!! C?!". A full stop at a line's
// end stays. Spaces are doubled where their index divides by 7, but not at the start of a line, so
// the result is the same on each call.
std::string withOtherPunctuation(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',') out += " ,";
        else if (c == '.' && i + 1 < text.size() && text[i + 1] == ' ') out += "!! ";
        else if (c == ' ' && i > 0 && text[i - 1] != '\r' && i % 7 == 0) out += "  ";
        else if (c == '?') out += "?!";
        else out += c;
        // The space after this full stop was already written as part of "!! ".
        if (c == '.' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    return out;
}

// Lines between blank lines are joined and wrapped again, and the blank lines are kept. A sign-off
// and the name below it therefore end up on one line when they fit.
std::string rewrapped(const std::string& text, size_t width) {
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

// The NUL is added as a string of length 1, because a literal starting with it would count as
// empty when converted.
std::string areaKludge(const char* tag) { return std::string(1, '\0') + "AREA:" + tag + "\r"; }

std::string echoTail(const char* tearline, const std::string& origin, const char* address,
                     const std::string& seenBy, const std::string& path) {
    std::string t = std::string("--- ") + tearline + "\r * Origin: " + origin + " (" + address + ")\r";
    t += "SEEN-BY: " + seenBy + "\r";
    t += std::string(1, '\0') + "PATH: " + path + "\r";
    return t;
}

const Person& userNamed(const char* name) {
    for (const Person& p : localUsers)
        if (std::string(p.name) == name) return p;
    for (const Person& p : formerUsers)
        if (std::string(p.name) == name) return p;
    std::abort();  // a name of the tables themselves
}

// Takes the letter after each space and keeps at most two: "Mary Ann Lee" gives "MA".
std::string initialsOf(const std::string& name) {
    std::string s;
    bool start = true;
    for (char c : name) {
        if (start && c != ' ') s += upper(c);
        start = c == ' ';
    }
    return s.substr(0, 2);
}

}  // namespace vellox::sample::content
