// REPAIR stopped dead: vellox-crashing kills itself with SIGKILL before a
// chosen write of a REPAIR of two damaged bases, at points spread over all
// the writes that a whole REPAIR makes (the backups, the mended records,
// the index files, the headers, the log); then a second, whole REPAIR. Every
// base must end sound, and hold exactly the messages, with the texts, that
// one uninterrupted REPAIR leaves: no message that was whole before is
// lost. Every write is a point while there are at most
// VELLOX_REPAIR_KILL_POINTS (40 unless set) of them; else that many points
// are spread evenly over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "msgbase/MessageBase.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "sample/StandardSample.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/BaseDamage.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

using Texts = std::map<std::string, std::map<uint16_t, std::string>>;  // base -> number -> text

const std::vector<std::string> damaged = {"C:\\WC\\MSGS\\MSG001", "C:\\WC\\MSGS\\MSG006"};

std::map<std::string, std::string> environment(const fs::path& drive) {
    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    return env;
}

e2e::ToolResult repairOn(const fs::path& drive, const std::string& program, uint64_t killAt) {
    std::map<std::string, std::string> env = environment(drive);
    env["VELLOX_CRASH_AT_WRITE"] = std::to_string(killAt);
    return e2e::runTool(program, {"REPAIR"}, drive / "WC", env);
}

Texts textsOf(const fs::path& drive, const std::vector<std::string>& bases) {
    Texts out;
    for (const std::string& name : bases) {
        for (const auto& [number, m] : e2e::checkMessageBase(drive, name).messages) out[name][number] = m.text;
    }
    return out;
}

void copyDrive(const fs::path& from, const fs::path& to) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    fs::copy(from, to, fs::copy_options::recursive);
}

// The first message of the base that needs continuation sections (or
// not), by its record.
e2e::StoredMessage messageOf(const fs::path& drive, const std::string& name, bool single) {
    for (const auto& [number, m] : e2e::checkMessageBase(drive, name).messages) {
        if ((m.text.size() + msgbase::MessageHeader::size <= 506) == single) return m;
    }
    ADD_FAILURE() << "no such message in " << name;
    return {};
}

TEST(RepairKill, KillNineInTheMiddleThenRepairAgainLosesNoWholeMessage) {
    const char* setting = std::getenv("VELLOX_REPAIR_KILL_POINTS");
    const uint64_t most = setting && std::atoi(setting) > 0 ? static_cast<uint64_t>(std::atoi(setting)) : 40;
    const fs::path root = e2e::makeTempDirectory("vellox-repair-kill");
    ASSERT_FALSE(root.empty());
    const fs::path start = root / "damaged", work = root / "work";
    fs::create_directories(start);

    sample::Options options;
    options.today = bbs::dayNumber(2024, 3, 20);
    options.messages = 2000;
    sample::Sample s = sample::standardSample(options);
    platform::PosixFileSystem files(e2e::driveMapOf(start));
    platform::FixedClock clock(2024, 3, 20, 4);
    ASSERT_EQ(sample::writeInstallation(files, clock, "C:\\WC", s.installation), "");

    // MSG001: a chain that runs into the free list. MSG006: a second head of
    // one number, an orphan continuation, a chain that leaves the file, and
    // its index gone.
    {
        const e2e::StoredMessage m = messageOf(start, damaged[0], false);
        e2e::RawDataFile dat(start / "WC" / "MSGS" / "MSG001.DAT");
        ASSERT_GT(dat.firstFree(), 1);
        dat.setNext(m.record, dat.firstFree());
        dat.save();
    }
    {
        const e2e::StoredMessage single = messageOf(start, damaged[1], true);
        const e2e::StoredMessage longer = messageOf(start, damaged[1], false);
        e2e::RawDataFile dat(start / "WC" / "MSGS" / "MSG006.DAT");
        dat.append(dat.record(single.record));
        std::vector<uint8_t> orphan(512, 'q');
        orphan[0] = 1;
        putU16(orphan.data() + 506, 300);
        putI32(orphan.data() + 508, 0);
        dat.append(orphan);
        dat.setNext(longer.record, dat.allocated() + 9);
        dat.save();
        fs::remove(start / "WC" / "MSGS" / "MSG006.IX");
    }
    if (HasFailure()) return;

    const std::string crashing = e2e::toolPath("vellox-crashing");
    copyDrive(start, work);
    const e2e::ToolResult whole = repairOn(work, crashing, 0);
    ASSERT_EQ(whole.exitCode, 1) << "a message is left out:\n" << whole.out << whole.err;
    const size_t at = whole.err.rfind("writes ");
    ASSERT_NE(at, std::string::npos) << whole.err;
    const uint64_t writes = std::strtoull(whole.err.c_str() + at + 7, nullptr, 10);
    ASSERT_GT(writes, 10u);
    const Texts repaired = textsOf(work, damaged);

    const uint64_t points = std::min(most, writes);
    unsigned killed = 0;
    for (uint64_t p = 1; p <= points && !HasFailure(); ++p) {
        const uint64_t kill = points == writes ? p : 1 + (writes - 1) * p / (points + 1);
        SCOPED_TRACE("killed before write " + std::to_string(kill) + " of " + std::to_string(writes));
        copyDrive(start, work);
        const e2e::ToolResult stopped = repairOn(work, crashing, kill);
        EXPECT_EQ(stopped.signal, SIGKILL) << stopped.out << stopped.err;
        killed += stopped.signal == SIGKILL;
        const e2e::ToolResult again = e2e::runTool(e2e::toolPath("vellox"), {"REPAIR"}, work / "WC", environment(work));
        EXPECT_TRUE(again.exitCode == 0 || again.exitCode == 1) << again.out << again.err;
        EXPECT_EQ(textsOf(work, damaged), repaired);
        const e2e::ToolResult check = e2e::runTool(e2e::toolPath("vellox"), {"CHECK"}, work / "WC", environment(work));
        EXPECT_EQ(check.exitCode, 0) << check.out;
    }
    std::cout << "REPAIR killed at " << killed << " of " << points << " points over its " << writes << " writes\n";
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace vellox
