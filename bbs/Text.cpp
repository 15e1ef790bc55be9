/*
 * Plain string transforms that share no state and return new strings.
 */
#include "bbs/Text.h"

namespace vellox::bbs {

std::string lastNameFirst(std::string_view name) {
    // The cut comes before the search for the last space, so in a longer name the word moved to
    // the front may be a shortened one.
    if (name.size() > userNameCapacity) name = name.substr(0, userNameCapacity);
    const size_t space = name.rfind(' ');
    if (space == std::string_view::npos) return std::string(name);
    return std::string(name.substr(space + 1)) + " " + std::string(name.substr(0, space));
}

std::string formatNumber(int32_t value, int width) {
    std::string digits = std::to_string(value);
    // The minus sign counts towards the width: -5 at width 4 gets two spaces.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
    return digits;
}

std::string upperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace vellox::bbs
