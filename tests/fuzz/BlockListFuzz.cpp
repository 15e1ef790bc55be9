// The block list from the input, read as the blocked purge reads it.
//
// Properties:
//  - the lines are those of the text-file contract: a line ends at CR LF,
//    LF or CR, a ^Z ends the text, and a last line without an end counts;
//  - the lines do not depend on the size of the reading buffer;
//  - a prepared name is 25 characters, holds no ASCII lower-case letter,
//    starts with the line's first 25 characters in upper case, and
//    preparing it again changes nothing.
#include <string>
#include <vector>

#include "platform/TypedFiles.h"
#include "purge/Purges.h"
#include "tests/fuzz/FuzzInput.h"

using namespace vellox;

namespace {

const std::string path = "C:\\WC\\VELLOX.LST";

std::vector<std::string> contractLines(std::span<const uint8_t> bytes) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (size_t i = 0; i < bytes.size() && bytes[i] != 26; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            line.push_back(static_cast<char>(c));
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

std::vector<std::string> readLines(platform::FileSystem& fs, uint32_t bufferSize, size_t fileSize) {
    platform::TextFile file(fs, bufferSize);
    file.assign(path);
    FUZZ_REQUIRE(file.openForReading() == 0);
    std::vector<std::string> lines;
    for (;;) {
        std::string line;
        bool atEnd = false;
        FUZZ_REQUIRE(file.readLine(line, atEnd) == 0);
        if (atEnd) {
            FUZZ_REQUIRE(line.empty());
            break;
        }
        lines.push_back(line);
        FUZZ_REQUIRE(lines.size() <= fileSize);
    }
    FUZZ_REQUIRE(file.close() == 0);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    fuzz::MemoryMachine m;
    m.put(path, bytes);
    const std::vector<std::string> lines = readLines(m.files, 2048, size);
    FUZZ_REQUIRE(lines == contractLines(bytes));
    for (uint32_t bufferSize : {1u, 2u, 7u}) FUZZ_REQUIRE(readLines(m.files, bufferSize, size) == lines);
    for (const std::string& line : lines) {
        const std::string name = purge::prepareBlockedName(line);
        FUZZ_REQUIRE(name.size() == 25);
        for (size_t i = 0; i < name.size(); ++i) {
            FUZZ_REQUIRE(!(name[i] >= 'a' && name[i] <= 'z'));
            const char c = i < line.size() ? line[i] : ' ';
            FUZZ_REQUIRE(name[i] == ((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c));
        }
        FUZZ_REQUIRE(purge::prepareBlockedName(name) == name);
    }
    return 0;
}
