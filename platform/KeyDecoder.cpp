#include "platform/KeyDecoder.h"

#include "platform/Console.h"
#include "platform/Cp437.h"

namespace vellox::platform {

namespace {

constexpr char esc = '\x1b';

size_t utf8Length(uint8_t lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 0;
    if (lead >= 0xC2) return 2;
    return 0;
}

// The length of the escape sequence of ECMA-48 syntax at the start of s
// (ESC [ parameters intermediates final, or ESC O x): 0 while it is not
// complete, npos when s does not start one.
size_t sequenceLength(std::string_view s) {
    if (s.size() < 2) return 0;
    if (s[1] == 'O') return s.size() < 3 ? 0 : 3;
    if (s[1] != '[') return std::string_view::npos;
    for (size_t i = 2; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x40 && c <= 0x7E) return i + 1;
        if (c < 0x20 || c > 0x3F) return i;  // broken off: up to here
    }
    return 0;
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<KeyString> keys, bool utf8) : keyStrings_(std::move(keys)), utf8_(utf8) {}

int KeyDecoder::takeKey() {
    const int code = keys_.front();
    keys_.pop_front();
    return code;
}

void KeyDecoder::decode(bool final) {
    while (!in_.empty() && decodeOne(final)) {
    }
}

const KeyString* KeyDecoder::find(std::string_view bytes) const {
    for (const KeyString& k : keyStrings_)
        if (k.bytes == bytes) return &k;
    return nullptr;
}

bool KeyDecoder::isPrefixOfKey(std::string_view bytes) const {
    for (const KeyString& k : keyStrings_)
        if (k.bytes.size() > bytes.size() && std::string_view(k.bytes).substr(0, bytes.size()) == bytes) return true;
    return false;
}

void KeyDecoder::push(const KeyString& key) {
    if (key.extended) keys_.push_back(0);
    keys_.push_back(key.code);
}

void KeyDecoder::pushExtended(int scanCode) {
    keys_.push_back(0);
    keys_.push_back(scanCode);
}

bool KeyDecoder::decodeOne(bool final) {
    const auto b = static_cast<uint8_t>(in_[0]);
    if (b == static_cast<uint8_t>(esc)) return decodeEscape(final);
    if (b >= 0x80 && utf8_) return decodeUtf8(final);
    in_.erase(0, 1);
    if (b == 0) {
        keys_.push_back(0);
        keys_.push_back(3);
    } else if (b == 127 || b == 8) {
        keys_.push_back(key::backspace);
    } else if (b == '\n') {
        keys_.push_back(key::enter);
    } else {
        keys_.push_back(b);
    }
    return true;
}

bool KeyDecoder::decodeEscape(bool final) {
    const std::string_view s(in_);
    // The longest key string at the start.
    const KeyString* match = nullptr;
    for (const KeyString& k : keyStrings_)
        if (s.substr(0, k.bytes.size()) == k.bytes && (match == nullptr || k.bytes.size() > match->bytes.size()))
            match = &k;
    // A longer key may still be on its way (ESC alone is the start of all).
    if (!final && isPrefixOfKey(s)) return false;
    if (match != nullptr) {
        in_.erase(0, match->bytes.size());
        push(*match);
        return true;
    }
    if (s.size() == 1) {  // final: nothing came after it
        in_.clear();
        keys_.push_back(key::escape);
        return true;
    }
    const char second = s[1];
    if (second >= '0' && second <= '9') {
        in_.erase(0, 2);
        pushExtended(second == '0' ? scan::f10 : scan::f1 + (second - '1'));
        return true;
    }
    const size_t length = sequenceLength(s);
    if (length == std::string_view::npos) {  // Escape, then a key of its own
        in_.erase(0, 1);
        keys_.push_back(key::escape);
        return true;
    }
    if (length == 0) {
        if (!final) return false;
        in_.clear();  // the start of a sequence that never ended
        return true;
    }
    const std::string_view sequence = s.substr(0, length);
    const char last = sequence.back();
    std::string plain;  // the same key without modifiers, or in the other keypad mode
    if (sequence[1] == 'O') {
        plain = std::string{esc, '[', last};
    } else if (last == '~') {
        plain = std::string(sequence.substr(0, sequence.find(';') == std::string_view::npos
                                                   ? sequence.size() - 1
                                                   : sequence.find(';'))) + "~";
    } else {
        plain = std::string{esc, 'O', last};
        if (find(plain) == nullptr) plain = std::string{esc, '[', last};
    }
    const KeyString* k = find(plain);
    in_.erase(0, length);
    if (k != nullptr) push(*k);
    return true;
}

bool KeyDecoder::decodeUtf8(bool final) {
    const auto lead = static_cast<uint8_t>(in_[0]);
    const size_t length = utf8Length(lead);
    if (length == 0) {
        in_.erase(0, 1);
        keys_.push_back('?');
        return true;
    }
    if (in_.size() < length) {
        if (!final) return false;
        in_.clear();
        keys_.push_back('?');
        return true;
    }
    char32_t cp = lead & (0xFF >> (length + 1));
    bool valid = true;
    for (size_t i = 1; i < length; ++i) {
        const auto c = static_cast<uint8_t>(in_[i]);
        valid = valid && (c & 0xC0) == 0x80;
        cp = (cp << 6) | (c & 0x3F);
    }
    const int byte = valid ? unicodeToCp437(cp) : -1;
    keys_.push_back(byte >= 0 ? byte : '?');
    in_.erase(0, length);
    return true;
}

}  // namespace vellox::platform
