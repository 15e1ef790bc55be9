// Bytes typed at a terminal to PC key codes.
//
// A key whose bytes are one of the terminal's key strings (TerminalStrings::
// keys()) reads as its code: 0 and the scan code for an extended key. The
// cursor-key forms of the other keypad mode are taken too (ESC [ x for a key
// string ESC O x, and the reverse), as are the forms with modifiers (ESC [ 1
// ; 5 C for ESC [ C, ESC [ 3 ; 2 ~ for ESC [ 3 ~). Another complete escape
// sequence (ESC [ ... final, ESC O x) is dropped whole. ESC followed by a
// digit, which terminals send for Alt+digit, reads as F1 to F9, ESC 0 as
// F10. ESC followed by anything else is the Escape key, and the byte after
// it is read on its own.
//
// Backspace reads as 8 whether the terminal sends 127 or 8; a line feed
// reads as Enter (13); a NUL (Ctrl-@) as 0 and 3, as on the PC. In a UTF-8
// locale a typed character reads as its CP437 byte, '?' when the code page
// has none (or the bytes are not UTF-8); elsewhere bytes pass as they are.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Terminal.h"

namespace vellox::platform {

class KeyDecoder {
public:
    KeyDecoder(std::vector<KeyString> keys, bool utf8);

    void feed(std::string_view bytes) { in_.append(bytes); }
    // Decodes the complete keys fed so far. An escape sequence or character
    // whose bytes may still be on their way is held back, unless `final`:
    // then it is decoded as far as it goes (a lone ESC is Escape, the start
    // of an unknown sequence is dropped, a cut UTF-8 character is '?').
    void decode(bool final);
    // True when bytes are held back for the rest of a key.
    bool incomplete() const { return !in_.empty(); }

    bool hasKey() const { return !keys_.empty(); }
    int takeKey();

private:
    // Decodes the key at the start of in_; false when it needs more bytes.
    bool decodeOne(bool final);
    bool decodeEscape(bool final);
    bool decodeUtf8(bool final);
    const KeyString* find(std::string_view bytes) const;
    bool isPrefixOfKey(std::string_view bytes) const;
    void push(const KeyString& key);
    void pushExtended(int scanCode);

    std::vector<KeyString> keyStrings_;
    bool utf8_;
    std::string in_;
    std::deque<int> keys_;
};

}  // namespace vellox::platform
