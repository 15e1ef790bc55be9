// Save mode against a process that stops dead: isamtool applies a long
// script of record and key operations in save mode and is killed (SIGKILL)
// before a chosen write, again and again; every next open replays the journal, the
// files are then sound, and the script resumed at the interrupted operation
// ends with exactly the Fileblock that an uninterrupted run makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

const std::string isamtool = e2e::toolPath("isamtool");

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A script of additions (a record, its entry in the unique index 1 and in
// the duplicates index 2) and deletions of live records (both entries, then
// the record). Record numbers follow the engine's rule: the last record
// freed is the first reused, else the next one is appended.
std::vector<std::string> script(int operations, uint32_t seed) {
    struct Live {
        int32_t record;
        std::string unique, duplicate;
    };
    std::vector<Live> live;
    std::vector<int32_t> freed;
    int32_t allocated = 0;
    int serial = 0;
    std::vector<std::string> lines;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int i = 0; i < operations; ++i) {
        if (live.empty() || next() % 100 < 60) {
            int32_t record = 0;
            if (!freed.empty()) {
                record = freed.back();
                freed.pop_back();
            } else {
                record = ++allocated;
            }
            char unique[16], duplicate[8];
            std::snprintf(unique, sizeof unique, "K%05u", (next() * 7919u + static_cast<unsigned>(serial++)) % 100000u);
            std::snprintf(duplicate, sizeof duplicate, "D%u", next() % 5);
            lines.push_back("addrec " + hex(unique));
            lines.push_back("addkey 1 " + std::to_string(record) + " " + hex(unique));
            lines.push_back("addkey 2 " + std::to_string(record) + " " + hex(duplicate));
            live.push_back({record, unique, duplicate});
        } else {
            const size_t at = next() % live.size();
            const Live gone = live[at];
            live.erase(live.begin() + static_cast<long>(at));
            lines.push_back("delkey 1 " + std::to_string(gone.record) + " " + hex(gone.unique));
            lines.push_back("delkey 2 " + std::to_string(gone.record) + " " + hex(gone.duplicate));
            lines.push_back("delrec " + std::to_string(gone.record));
            freed.push_back(gone.record);
        }
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t from) {
    std::string text;
    for (size_t i = from; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(IsamtoolCrash, EveryInterruptedOperationIsUndoneAtTheNextOpen) {
    const fs::path drive = e2e::makeTempDirectory("vellox-crash");
    ASSERT_FALSE(drive.empty());
    const auto env = e2e::driveEnvironment(drive);
    auto run = [&](const std::vector<std::string>& args) { return e2e::runTool(isamtool, args, drive, env); };
    for (const char* name : {"C:\\FB", "C:\\REF"})
        ASSERT_EQ(run({"create", name, "40", "8", "4d"}).exitCode, 0);

    const std::vector<std::string> lines = script(700, 7);
    e2e::writeFile(drive / "all.txt", joined(lines, 0));
    const e2e::ToolResult reference = run({"apply", "--save", "C:\\REF", (drive / "all.txt").string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    ASSERT_EQ(lineCount(reference.out), lines.size());
    std::istringstream outcomes(reference.out);
    for (std::string line; std::getline(outcomes, line);)
        ASSERT_EQ(line[0], '0') << "the script itself runs without engine errors: " << line;

    e2e::writeFile(drive / "none.txt", "");
    size_t done = 0;
    int crashes = 0;
    uint32_t seed = 11;
    while (done < lines.size()) {
        ASSERT_LT(crashes, 80) << "the script does not get on";
        e2e::writeFile(drive / "rest.txt", joined(lines, done));
        // Stops at the first writes of the open (its replay) as well as deep
        // inside an operation.
        seed = seed * 1103515245u + 12345u;
        const uint32_t crashAt = crashes < 3 ? crashes + 1 : 1 + (seed >> 8) % 500;
        const e2e::ToolResult r =
            run({"apply", "--save", "--crash-after-writes", std::to_string(crashAt), "C:\\FB", (drive / "rest.txt").string()});
        if (r.exitCode == 0) {
            done = lines.size();
            break;
        }
        ASSERT_EQ(r.signal, SIGKILL) << r.exitCode << r.err;
        ++crashes;
        done += lineCount(r.out);
        // The next open replays what the stopped operation left; the files
        // are then sound.
        const e2e::ToolResult recovered = run({"apply", "--save", "C:\\FB", (drive / "none.txt").string()});
        ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
        EXPECT_EQ(fs::file_size(drive / "FB.DIA"), 1u);
        const e2e::ToolResult check = run({"check", "C:\\FB"});
        ASSERT_EQ(check.exitCode, 0) << "after a stop before write " << crashAt << ":\n" << check.out;
    }
    EXPECT_GE(crashes, 25);
    const e2e::ToolResult mine = run({"dump", "C:\\FB"}), theirs = run({"dump", "C:\\REF"});
    ASSERT_EQ(mine.exitCode, 0);
    EXPECT_EQ(mine.out, theirs.out);
    std::error_code ignored;
    fs::remove_all(drive, ignored);
}

}  // namespace
}  // namespace vellox
