/*
 * Checks how a path field is joined to a home directory, and how a file path is cut back to its
 * directory. The resolving tests look at both the returned success flag and the output string.
 */
#include "bbs/Paths.h"

#include <gtest/gtest.h>

namespace vellox::bbs {
namespace {

struct ResolveCase {
    const char* field;
    const char* expected;
};

TEST(ResolveBbsPath, AgainstHomeOnDriveC) {
    // A field naming the home's own drive without a backslash is joined to the home; another
    // drive's is kept unchanged.
    const ResolveCase cases[] = {
        {"", "C:\\WC"},
        {"MSGS\\", "C:\\WC\\MSGS\\"},
        {"\\DATA\\", "C:\\DATA\\"},
        {"D:\\X\\", "D:\\X\\"},
        {"C:", "C:\\WC"},
        {"D:", "D:"},
        {"C:USERS\\", "C:\\WC\\USERS\\"},
        {"D:USERS\\", "D:USERS\\"},
        {"c:USERS\\", "c:USERS\\"},  // drive letters compare exactly
    };
    for (const ResolveCase& c : cases) {
        std::string result = "untouched";
        ASSERT_TRUE(resolveBbsPathIn("C:\\WC", c.field, result)) << c.field;
        EXPECT_EQ(result, c.expected) << c.field;
    }
}

TEST(ResolveBbsPath, MisplacedColonIsMalformed) {
    // The second field's colon is at index 2, while the third has a valid one at index 1 but
    // another at 4.
    for (const char* field : {":X", "AB:\\", "C:\\A:B", "MSGS\\:"}) {
        std::string result = "untouched";
        EXPECT_FALSE(resolveBbsPathIn("C:\\WC", field, result)) << field;
        EXPECT_EQ(result, "untouched");
    }
}

TEST(ResolveBbsPath, ResultIsCutTo67Characters) {
    // Home, separator and field make 5 + 1 + 80 = 86 characters, so 61 of the As survive.
    const std::string field(80, 'A');
    std::string result;
    ASSERT_TRUE(resolveBbsPathIn("C:\\WC", field, result));
    EXPECT_EQ(result.size(), 67u);
    EXPECT_EQ(result.substr(0, 6), "C:\\WC\\");
}

TEST(ResolveBbsPath, RootHome) {
    std::string result;
    ASSERT_TRUE(resolveBbsPathIn("C:", "MSGS\\", result));
    EXPECT_EQ(result, "C:\\MSGS\\");
}

TEST(DirOfPath, Cases) {
    // The separator before the last component is dropped, except where it marks the root.
    const ResolveCase cases[] = {
        {"C:\\WC\\MAKEWILD.DAT", "C:\\WC"},
        {"C:\\FILE", "C:\\"},
        {"C:FILE", "C:"},
        {"\\FILE", "\\"},
        {"FILE", ""},
        {"", ""},
        {"WC\\SUB\\FILE", "WC\\SUB"},
        {"C:\\WC\\", "C:\\WC"},
    };
    for (const ResolveCase& c : cases) EXPECT_EQ(dirOfPath(c.field), c.expected) << c.field;
}

}  // namespace
}  // namespace vellox::bbs
