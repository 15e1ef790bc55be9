// Expected screens kept as text under tests/setup/screens/NAME.txt:
//
//   # a title line
//   25 lines of the 80 glyphs in UTF-8, each closed by '|'
//   --
//   25 lines of 80 attribute letters (legend below), each closed by '|'
//
// Attribute letters (foreground on background):
//   .  7 on 0 (light grey)   c 11 on 0 (light cyan)   g 10 on 0 (light green)
//   y 14 on 0 (yellow)       W 15 on 0 (white)        b  6 on 0 (brown)
//   k  0 on 0 (black)        H 15 on 1 (white on blue: the highlight)
//   E 14 on 1 (yellow on blue: the number editor)
//   M  0 on 7 (black on light grey: the monochrome highlight)
// Any other attribute is written as '?' and fails the comparison.
//
// VELLOX_UPDATE_SCREENS=1 writes the screens as the program draws them
// instead of comparing; each rewritten file must then be checked by eye.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Cp437.h"
#include "tests/setup/EditorRun.h"

namespace vellox::testing {

inline char attributeLetter(uint8_t attribute) {
    switch (attribute) {
    case 0x07: return '.';
    case 0x0B: return 'c';
    case 0x0A: return 'g';
    case 0x0E: return 'y';
    case 0x0F: return 'W';
    case 0x06: return 'b';
    case 0x00: return 'k';
    case 0x1F: return 'H';
    case 0x1E: return 'E';
    case 0x70: return 'M';
    default: return '?';
    }
}

inline std::string screenFileText(const ScreenShot& shot, const std::string& title) {
    std::string out = "# " + title + "\n";
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const platform::Utf8Glyph& g = platform::cp437Utf8(shot.character(c, r));
            out.append(g.bytes, g.length);
        }
        out += "|\n";
    }
    out += "--\n";
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) out.push_back(attributeLetter(shot.attribute(c, r)));
        out += "|\n";
    }
    return out;
}

inline std::string screenFilePath(const std::string& name) {
    return std::string(VELLOX_SOURCE_DIR) + "/tests/setup/screens/" + name + ".txt";
}

// Compares the shot with the stored screen, naming every row that differs.
inline void expectScreen(const std::optional<ScreenShot>& shot, const std::string& name, const std::string& title) {
    ASSERT_TRUE(shot.has_value()) << name << ": the editor never waited for a key";
    const std::string actual = screenFileText(*shot, title);
    EXPECT_EQ(actual.find('?', actual.find("\n--\n")), std::string::npos) << name << ": an unexpected attribute";
    const std::string path = screenFilePath(name);
    const char* update = std::getenv("VELLOX_UPDATE_SCREENS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path << " is missing (VELLOX_UPDATE_SCREENS=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == actual) return;
    std::istringstream e(expected.str()), a(actual);
    std::string el, al;
    int line = 0;
    std::string report;
    while (true) {
        const bool moreE = static_cast<bool>(std::getline(e, el));
        const bool moreA = static_cast<bool>(std::getline(a, al));
        if (!moreE && !moreA) break;
        ++line;
        if (el != al) report += "line " + std::to_string(line) + "\n  expected " + el + "\n  actual   " + al + "\n";
    }
    ADD_FAILURE() << name << " differs from " << path << ":\n" << report;
}

}  // namespace vellox::testing
