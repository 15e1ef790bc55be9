#include "purge/MessageChecksum.h"

#include <algorithm>

#include "msgbase/MessageBase.h"

namespace vellox::purge {

namespace {

constexpr uint8_t carriageReturn = 13;
constexpr int samplePairs = 30;

// Letters and digits of ASCII, by byte.
constexpr std::array<bool, 256> alphanumeric = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return table;
}();

bool isAlphanumeric(uint8_t c) { return alphanumeric[c]; }

// The text of one message and the walk over it. Positions are ints: they
// never exceed max(n, limit) + 2, far inside the range.
class Sampler {
public:
    Sampler(std::span<const uint8_t> text, int n, int limit) : text_(text), n_(n), limit_(limit) {}

    ChecksumResult sample() {
        ChecksumResult result;
        while ((at(i_) == carriageReturn || (i_ == 0 && at(0) == 0)) && i_ < n_ && i_ < limit_) {
            skipMarkedLine();
        }
        for (int k = 0; k < samplePairs; ++k) {
            findAlphanumeric();
            ++i_;
            findAlphanumeric();
            if (i_ < n_ && i_ <= limit_) {
                result.checksum = checksumStep(at(i_), result.checksum);
                ++i_;
            } else {
                result.moreTextNeeded = i_ > limit_;
                break;
            }
        }
        return result;
    }

private:
    // The byte at i, 0 outside the text (a negative i included).
    uint8_t at(int i) const {
        return static_cast<std::size_t>(static_cast<unsigned>(i)) < text_.size() ? text_.data()[i] : 0;
    }

    // Stops on a letter or digit, or at n. The search may run past limit
    // into bytes the caller has not read; nothing found there is sampled
    // (the caller's test "at or before limit" fails and asks for more text),
    // so their values never matter.
    void findAlphanumeric() {
        for (;;) {
            const uint8_t c = at(i_);
            if (isAlphanumeric(c) || i_ >= n_) return;
            if (c == carriageReturn) {
                skipMarkedLine();
            } else {
                ++i_;
            }
        }
    }

    void skipToCarriageReturn(int stop) {
        while (at(i_) != carriageReturn && i_ < stop) ++i_;
    }

    // Passes over a line that mail software added: a tear line ("---"), a
    // kludge line (0 and "AREA" or "SEEN-BY") or an origin-style line (a
    // space and 31, '*', 157 or 254). Called at a carriage return, or at
    // position 0 holding the byte 0.
    void skipMarkedLine() {
        if (i_ + 3 >= n_ || i_ + 3 >= limit_) {
            ++i_;
            return;
        }
        if (!(i_ == 0 && at(0) == 0)) ++i_;
        const uint8_t c = at(i_);
        if (c == '-' && at(i_ + 1) == '-' && at(i_ + 2) == '-') {
            skipToCarriageReturn(n_);
        } else if (c == 0 && ((at(i_ + 1) == 'A' && at(i_ + 2) == 'R' && at(i_ + 3) == 'E') ||
                              (at(i_ + 1) == 'S' && at(i_ + 2) == 'E' && at(i_ + 3) == 'E'))) {
            skipToCarriageReturn(limit_);
        } else if (c == 0) {
            ++i_;
        } else if (c == ' ' && (at(i_ + 1) == 31 || at(i_ + 1) == '*' || at(i_ + 1) == 157 ||
                                at(i_ + 1) == 254)) {
            skipToCarriageReturn(limit_);
        }
    }

    std::span<const uint8_t> text_;
    int n_;
    int limit_;
    int i_ = 0;
};

uint8_t asciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

}  // namespace

ChecksumResult messageChecksum(std::span<const uint8_t> message, uint16_t limit, bool ignoreDate,
                               bool ignoreSubject) {
    std::array<uint8_t, msgbase::MessageHeader::size> fixed{};
    std::copy_n(message.begin(), std::min(message.size(), fixed.size()), fixed.begin());
    const msgbase::FixedPartView header(fixed);

    const std::span<const uint8_t> text =
        message.size() > msgbase::MessageHeader::size ? message.subspan(msgbase::MessageHeader::size) : std::span<const uint8_t>{};
    ChecksumResult result = Sampler(text, header.textLength(), limit).sample();

    uint16_t crc = result.checksum;
    if (!ignoreDate) {
        crc = checksumStep(static_cast<uint8_t>(header.date() >> 8), crc);
        crc = checksumStep(static_cast<uint8_t>(header.date() & 0xFF), crc);
        // Signed division, as the field is a signed long; times of day are
        // never negative in practice.
        const auto minutes = static_cast<uint16_t>(header.time() / 60);
        crc = checksumStep(static_cast<uint8_t>(minutes >> 8), crc);
        crc = checksumStep(static_cast<uint8_t>(minutes & 0xFF), crc);
    }
    if (!ignoreSubject) {
        for (char ch : header.subject()) crc = checksumStep(asciiUpper(static_cast<uint8_t>(ch)), crc);
    }
    result.checksum = crc;
    return result;
}

}  // namespace vellox::purge
