// Text transforms used when user names are compared or turned into keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellox::bbs {

// Capacity of a user name as the BBS keys it.
constexpr size_t userNameCapacity = 25;

// The name cut to 25 characters with its last word put first: the text after
// the last space, one space, and the text before that space
// ("JOHN Q SMITH" -> "SMITH JOHN Q", "JOHN " -> " JOHN"). A name without a
// space is returned unchanged. The BBS keys its local users by this form.
std::string lastNameFirst(std::string_view name);

// Decimal digits with a leading minus for negative values, filled on the
// left with spaces to width; never truncated. Width 1 gives the plain number.
std::string formatNumber(int32_t value, int width);

// ASCII a..z become A..Z; every other byte, including CP437 letters above
// 127, stays as it is.
std::string upperCase(std::string_view text);

}  // namespace vellox::bbs
