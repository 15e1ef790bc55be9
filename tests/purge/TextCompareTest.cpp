#include "purge/TextCompare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/purge/MessageFixture.h"

namespace vellox::purge {
namespace {

using namespace std::string_literals;
using testing::bytesOf;

// Each text in a buffer of exactly its size, so that a read past it is caught.
bool duplicate(const std::string& earlier, const std::string& later) {
    const std::vector<uint8_t> e = bytesOf(earlier);
    const std::vector<uint8_t> l = bytesOf(later);
    return compareTexts(e, static_cast<uint16_t>(e.size()), l, static_cast<uint16_t>(l.size()));
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 13) {
            out += "<CR>";
        } else if (c < 32 || c > 126) {
            out += "<" + std::to_string(c) + ">";
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

struct Pair {
    std::string earlier;
    std::string later;
    bool duplicate;
};

void expectAll(const std::vector<Pair>& pairs) {
    for (const Pair& p : pairs) {
        EXPECT_EQ(duplicate(p.earlier, p.later), p.duplicate)
            << "E = " << printable(p.earlier) << "\nL = " << printable(p.later);
    }
}

TEST(CompareTexts, PassesOverPunctuationSpacingAndLineBreaks) {
    expectAll({
        {"Hello, world!\rHow are you?\r\r", "Hello world\rHow  are\r you\r\r", true},
        {"Hello world\r\r", "H-e-l-l-o (world)\r\r", true},
        {"Hello world\rHow are you\r\r", "Hello world\rWho are you\r\r", false},
        {"The cat sat on the mat\r\r", "The cat sat on a mat\r\r", false},
        {"The cat sat on a mat\r\r", "The cat sat on the mat\r\r", false},
        {"Same text\r\r", "Same text\r\r", true},
    });
}

TEST(CompareTexts, FoldsCaseOnlyFromLowerCaseInTheLaterText) {
    expectAll({
        {"HELLO THERE\r\r", "hello there\r\r", true},
        {"hello there\r\r", "HELLO THERE\r\r", false},
        {"Hello There\r\r", "hello there\r\r", true},
        {"hello there\r\r", "Hello there\r\r", false},
    });
}

TEST(CompareTexts, AccentedLettersInTheEarlierTextMatchTheirPlainForms) {
    struct Equivalence {
        std::vector<int> accented;
        char plain;
    };
    const Equivalence table[] = {
        {{0x9E}, 'P'},
        {{0x83, 0x84, 0x85, 0x86, 0x8F, 0x91, 0xA0, 0xE0}, 'a'},
        {{0xE1}, 'b'},
        {{0x9B}, 'c'},
        {{0x82, 0x88, 0x89, 0x8A}, 'e'},
        {{0x8B, 0x8C, 0xA1}, 'i'},
        {{0xA4, 0xFC}, 'n'},
        {{0x93, 0x94, 0x95, 0xA2, 0xA7, 0xF8}, 'o'},
        {{0x81, 0x96, 0x97, 0xA3}, 'u'},
        {{0x98}, 'y'},
    };
    for (const Equivalence& eq : table) {
        for (int a : eq.accented) {
            const std::string accented = "x" + std::string(1, static_cast<char>(a)) + "y\r\r";
            const std::string plain = "x" + std::string(1, eq.plain) + "y\r\r";
            EXPECT_TRUE(duplicate(accented, plain)) << a;
            EXPECT_FALSE(duplicate(plain, accented)) << a;
            // The L letter must be exactly the one listed.
            const char otherCase = eq.plain == 'P' ? 'p' : static_cast<char>(eq.plain - 32);
            EXPECT_FALSE(duplicate(accented, "x" + std::string(1, otherCase) + "y\r\r")) << a;
            EXPECT_FALSE(duplicate(accented, "xzy\r\r")) << a;
        }
    }
    expectAll({
        {"caf\x82 au lait\r\r", "cafe au lait\r\r", true},
        {"cafe au lait\r\r", "caf\x82 au lait\r\r", false},
        // Bytes outside the significant set are passed over like punctuation.
        {"gar\x87on\r\r", "garon\r\r", true},
        {"\x8E\x99\x9A" "ber\r\r", "ber\r\r", true},
    });
}

TEST(CompareTexts, ExtraLinesAtTheEnd) {
    expectAll({
        // L's extra line begins with a space and '*'.
        {"Hi there\r\r", "Hi there\r * more text\r\r", true},
        // L ends where they part, whatever E holds after.
        {"Hi there\r * more text\r\r", "Hi there\r\r", true},
        {"Hi there\r and a real second line\r\r", "Hi there\r\r", true},
        // With a single carriage return at the end, E's last significant
        // character is its end position, and the line tested in L is the
        // first line (it begins at the text's second byte).
        {"Hi there\r", "Hi there\r * more text\r", false},
        {"Hi there\r\r", "Hi there\r and a real second line\r\r", false},
    });
}

TEST(CompareTexts, TheLastTwoBytesOfATextAreNeverReached) {
    expectAll({
        // The last characters before a single final carriage return are at
        // the end position, where a difference no longer counts.
        {"Price 5\r", "Price 6\r", true},
        {"Price 5\r\r", "Price 6\r\r", false},
        // Two carriage returns at the end: the text ends on the first, so
        // a text ending in one carriage return ends a character earlier and
        // the pair parts inside the ordinary first line.
        {"Hi there\r\r", "Hi there\r\r", true},
        {"Hi there\r\r", "Hi there\r", false},
        {"Hi there\r", "Hi there\r\r", false},
    });
}

TEST(CompareTexts, AKludgeLineAtTheStartIsPassedOver) {
    expectAll({
        {"\0AREA:FIDO_CHAT\rHello there\r\r"s, "Hello there\r\r", true},
        {"Hello there\r\r", "\0AREA:FIDO_CHAT\rHello there\r\r"s, true},
        {"\0AREA:ONE\rHello there\r\r"s, "\0AREA:TWO\rHello there\r\r"s, true},
        // Without the AREA kludge the line is compared.
        {"\0ZONE:FIDO_CHAT\rHello there\r\r"s, "Hello there\r\r", false},
        // The bytes of the prefix that matched are passed over even when the
        // whole did not: 0, A, R, E here, so the comparison starts at 'H'.
        {"\0AREHello there\r\r"s, "Hello there\r\r", true},
        {"\0ARXHello there\r\r"s, "Hello there\r\r", false},
        // Only at the very start.
        {"Hello\r\0AREA:FIDO\rthere\r\r"s, "Hello\rthere\r\r", false},
    });
}

TEST(CompareTexts, TaglineLinesInTheLaterText) {
    struct Line {
        std::string text;
        bool tagline;
    };
    const Line lines[] = {
        {"\x1f" "abc", true},
        {"*abc", true},
        {"\0abc"s, true},
        {"\x9d" "abc", true},
        {"\x0f" "abc", true},  // L only
        {"\xfe" "abc", false}, // E only
        {"---abc", true},
        {"--abc", false},
        {"RBBS-UTI abc", true},
        {"RBBS-UT abc", false},
        {"....abc", true},
        {"...abc", false},
        {"\x02...abc", true},
        {"\x02..abc", false},
        {"SEEN-BY: 1/2", true},
        {"SEEN-BY 1/2", false},
        {"UtiExprt: x", true},
        {"UtiExprt x", false},
        {" * Origin: Some BBS (1:2/3)", true},
        {" \x1f" "x", true},
        {" \xfe" "x", true},
        {" x", false},
        {"   x", false},
        {"    WM abc", true},
        {"    WX abc", false},
        {"    W >> Message", false},  // a fifth W or G must continue as WM or GOMail
        {"    G >> Message", false},
        {"    W", false},
        {"    GOMail abc", true},
        {"    GOMai abc", false},
        {"    GXMail", false},
        {"    X  >> Message abc", true},
        {"    X>> Continued", true},
        {"     >> Messages", true},
        {"    X  >> Other", false},
        {"    X  > Message", false},
        {"    X  >>Message", false},
        {"PCRelay:abc", true},
        {"PCRelay:abc\rany text on the next line", true},
        {"PCRelay:abc\rnext\rthird", false},
        {"PCRelay abc", false},
        // An empty line is a tagline.
        {"*x\r\rabc", false},
        {"*x\r\r*abc", true},
        {" * Origin: x\rSEEN-BY: 1/2\r\0PATH: 1/2"s, true},
        {"Hello", false},
    };
    for (const Line& line : lines) {
        const std::string later = "Hi there\r" + line.text + "\r\r";
        EXPECT_EQ(duplicate("Hi there\r\r", later), line.tagline) << printable(line.text);
    }
}

TEST(CompareTexts, TaglineLinesInTheEarlierText) {
    // L ends inside a tagline of its own ('*') on the same characters as E's
    // line, so E's line is tested with E's patterns and L's with L's.
    struct Line {
        std::string start;
        bool tagline;
    };
    const Line lines[] = {
        {"\x1f", true},    {"*", true},         {"\0"s, true},         {"\x9d", true},
        {"\xfe", true},    {"\x0f", false},     {"---", true},         {"--", false},
        {"RBBS-UTI", true}, {"....", true},     {"\x02...", true},     {"SEEN-BY:", true},
        {"UtiExprt:", true}, {" * ", true},     {" \xfe", true},       {"    WM", true},
        {"    GOMail", true}, {"    X >> Cont", true}, {"    X >> Other", false},
        {"Hello ", false},
    };
    for (const Line& line : lines) {
        const std::string earlier = "Hi there\r" + line.start + "x more\r\r";
        const std::string later = "Hi there\r*" + line.start + "x\r";
        EXPECT_EQ(duplicate(earlier, later), line.tagline) << printable(line.start);
    }

    expectAll({
        // "PCRelay:" takes the following line with it.
        {"Hi there\rPCRelay:x more\rnext line\r\r", "Hi there\r*PCRelayx\r", true},
        {"Hi there\rPCRelay:x more\rnext line\rthird\r\r", "Hi there\r*PCRelayx\r", false},
        // The earlier text's rest after the parting line must be taglines too.
        {"Hi there\r*tag more\r * Origin: x\r\r", "Hi there\r*tag\r", true},
        {"Hi there\r*tag more\rReal text\r\r", "Hi there\r*tag\r", false},
        // L's parting line itself must be a tagline.
        {"Hi there\r*tag more\r\r", "Hi there\rtag\r", false},
    });
}

TEST(CompareTexts, TheEndPositionInsideTaglineLines) {
    expectAll({
        // L: "*tag" is a tagline, then a line starting with the space at endL.
        {"Hi there\r\r", "Hi there\r*tag\r \r", true},
        {"Hi there\r\r", "Hi there\r*tag\rX\r", false},
        {"Hi there\r\r", "Hi there\r*tag\r x\r\r", false},
        // Apart from that rule, a pattern's bytes after the first must lie
        // before the end position: "---" ending on it is not a tagline.
        {"Hi there\r\r", "Hi there\r*x\r---\r", false},
        {"Hi there\r\r", "Hi there\r*x\r---\r\r", true},
        {"Hi there\r\r", "Hi there\r*x\r*\r", true},
        // E: the same after L has ended.
        {"Hi there\r*tag more\r \r", "Hi there\r*tag\r", true},
        {"Hi there\r*tag more\rX\r", "Hi there\r*tag\r", false},
    });
}

TEST(CompareTexts, ShortAndEmptyTextsHaveNegativeEndPositions) {
    expectAll({
        {"", "", true},
        {"\r", "\r", true},
        {"Hello there\r\r", "", true},  // an empty L has ended at once
        {"Hello there\r\r", "X", true},
        {"", "Hello there\r\r", false},
        {"H", "Hello there\r\r", false},
        {"", " * Origin\r\r", true},
        // The scan back to position 0 leaves the text's first byte out of the
        // tested line: here the line tested is "Xyz".
        {"Hello\r\r", "*Xyz\r\r", false},
        {"ab", "ab", true},
        {"ab\r", "ac\r", true},
        {"abc\r", "adc\r", false},
    });
}

TEST(CompareTexts, OnlyTextLengthBytesCountAndLongerLengthsAreCut) {
    const std::vector<uint8_t> shortText = bytesOf("Hi there\r\r");
    const std::vector<uint8_t> withRest = bytesOf("Hi there\r\rand more real text\r\r");
    // Bytes behind textLength are not part of the text.
    EXPECT_TRUE(compareTexts(shortText, 10, withRest, 10));
    EXPECT_FALSE(compareTexts(shortText, 10, withRest, static_cast<uint16_t>(withRest.size())));
    // A textLength beyond the buffer is cut to it.
    EXPECT_EQ(compareTexts(shortText, 12001, withRest, 60000),
              compareTexts(shortText, 10, withRest, static_cast<uint16_t>(withRest.size())));
    EXPECT_TRUE(compareTexts(withRest, 65535, withRest, 65535));
}

}  // namespace
}  // namespace vellox::purge
