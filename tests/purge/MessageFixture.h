// Small builders of message buffers for the message-record, checksum and
// comparison tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/MessageBase.h"

namespace vellox::purge::testing {

using msgbase::MessageHeader;

inline std::vector<uint8_t> bytesOf(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct MessageFields {
    uint16_t date = 36525;
    int32_t time = 13 * 3600 + 125;
    std::string subject = "Re: Meeting";
};

// A message buffer: the fixed part with the given fields and textLength set
// to the text's size, then the text. `bufferSize` (when larger) pads the
// buffer with zeros, as a program buffer holding a shorter message.
inline std::vector<uint8_t> messageBuffer(std::string_view text, const MessageFields& fields = {},
                                          std::size_t bufferSize = 0) {
    MessageHeader h;
    h.number = 1;
    h.from = "JOHN SMITH";
    h.to = "ALL";
    h.subject = fields.subject;
    h.date = fields.date;
    h.time = fields.time;
    h.textLength = static_cast<uint16_t>(text.size());
    const auto fixed = h.encode();
    std::vector<uint8_t> buffer(std::max(fixed.size() + text.size(), bufferSize), 0);
    std::copy(fixed.begin(), fixed.end(), buffer.begin());
    std::copy(text.begin(), text.end(), buffer.begin() + static_cast<std::ptrdiff_t>(fixed.size()));
    return buffer;
}

}  // namespace vellox::purge::testing
