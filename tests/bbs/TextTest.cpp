#include "bbs/Text.h"

#include <gtest/gtest.h>

namespace vellox::bbs {
namespace {

TEST(LastNameFirst, Cases) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"JOHN Q SMITH", "SMITH JOHN Q"},
        {"JOHN SMITH", "SMITH JOHN"},
        {"SYSOP", "SYSOP"},
        {"JOHN ", " JOHN"},
        {"", ""},
        // Cut to 25 characters before the last space is looked for.
        {"ABCDEFGHIJ KLMNOPQRSTUVWX YZ", "KLMNOPQRSTUVWX ABCDEFGHIJ"},
    };
    for (const auto& c : cases) EXPECT_EQ(lastNameFirst(c.name), c.expected) << c.name;
}

TEST(UpperCase, OnlyAsciiLettersChange) {
    EXPECT_EQ(upperCase("abc XYZ 09 {}"), "ABC XYZ 09 {}");
    // CP437 0x81 (u umlaut) and 0x82 (e acute) are left alone.
    EXPECT_EQ(upperCase("\x81\x82z"), "\x81\x82Z");
}

}  // namespace
}  // namespace vellox::bbs
