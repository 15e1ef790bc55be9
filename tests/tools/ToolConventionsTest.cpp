// End-to-end tables of the command-line conventions of msgtool,
// vellox-sample and isamtool (tools/ToolOptions.h): --help and --version on
// standard output with exit 0, one-line errors naming the argument on
// standard error with exit 2, host paths taken as well as DOS names, the
// check's exit codes, and CP437 texts shown in the locale's form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

// Names the one output that must hold a case's text. check() also looks at the output not named,
// so each row makes a claim about both.
enum class Stream { out, err };

// The tables fill this by position, so the order of the fields matters. A new field belongs at the
// end with a default, as asciiLocale has, or the existing rows would have to change.
struct Case {
    // The arguments after the tool's name; a row that starts with {} runs the tool with none.
    std::vector<std::string> args;
    int exitCode;
    Stream stream;      // where the text goes; the other stream stays empty
    // Found anywhere in the output, so a row may leave out the start of a message. A closing
    // newline pins the end of the line, and one at both ends, as in "\ntext: duplicate\n", asks
    // for a whole line that is not the first.
    std::string text;   // a key part of it
    // Counted as newline characters, so a last line without one is not included. The one-line
    // errors have 1 here.
    int lines;          // lines of that stream; -1: not counted
    bool asciiLocale = false;
};

// The tail of errors about the command line itself, with its newline, so a row ending in it fixes
// the end of the message too. Errors about a missing folder or file are expected without it.
std::string hint(const std::string& tool) { return " (see " + tool + " --help)\n"; }

// A sample installation in C:\WC, made once for all the cases, and two
// broken Fileblocks: C:\BAD (a data file shorter than its header) and
// C:\ONLY (a data file without its index).
class ToolConventions : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite. The tests share the drive, so
    // a row that changed C:\WC would change what the later rows see.
    static void SetUpTestSuite() {
        drive_ = e2e::makeTempDirectory("vellox-conventions");
        ASSERT_FALSE(drive_.empty());
        const e2e::ToolResult r = e2e::runTool(e2e::toolPath("vellox-sample"), {"--today", "3/15/2024", "C:\\WC"},
                                               drive_, e2e::driveEnvironment(drive_));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The working directory of the runs in check(), kept apart from the installation so that a
        // file made there by mistake stands out.
        fs::create_directories(drive_ / "WORK");
        // Five bytes, fewer than the 21 of the header. No BAD.IX is made either, yet the row for
        // C:\BAD expects exit 1 and not the 2 of an unreadable file: the size of the data file has
        // to be judged before the index is missed.
        e2e::writeFile(drive_ / "BAD.DAT", "short");
        // The copy comes from a base that check is expected to find sound, so the absent ONLY.IX
        // is the one reason left for the expected exit 2.
        fs::copy_file(drive_ / "WC" / "MSGS" / "MSG007.DAT", drive_ / "ONLY.DAT");
    }
    static void TearDownTestSuite() {
        // With an error_code remove_all reports a failure there instead of throwing, so a failed
        // clean-up does not fail the suite.
        std::error_code ignored;
        fs::remove_all(drive_, ignored);
    }

    // Runs tool in C:\WORK with each case and checks the code, the stream
    // and the text; WORK stays empty.
    static void check(const std::string& tool, const std::vector<Case>& cases) {
        // The checks below are EXPECTs, so a failing row does not keep the rows after it from
        // running.
        for (const Case& c : cases) {
            // All rows fail at the same source lines, so the trace has to tell them apart. The
            // brackets show where each argument begins and ends, as in "msgtool [compare]
            // [C:\WC\MSGS\MSG007] [5]".
            std::string label = tool;
            for (const std::string& a : c.args) label += " [" + a + "]";
            SCOPED_TRACE(label);
            // Built anew for each row, so that LC_ALL=C set for one does not reach the next.
            std::map<std::string, std::string> env = e2e::driveEnvironment(drive_);
            if (c.asciiLocale) env["LC_ALL"] = "C";
            const e2e::ToolResult r = e2e::runTool(e2e::toolPath(tool), c.args, drive_ / "WORK", env);
            // Both outputs are printed, since a wrong exit code often comes with text on the other
            // stream.
            EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
            const std::string& shown = c.stream == Stream::out ? r.out : r.err;
            const std::string& other = c.stream == Stream::out ? r.err : r.out;
            EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
            EXPECT_EQ(other, "");
            if (c.lines >= 0) {
                EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), c.lines) << shown;
            }
            // Looked at after each row, so the trace names the row that left a file. Nothing
            // clears the directory, so the later rows fail as well and the first failure is the
            // one to follow.
            EXPECT_TRUE(fs::is_empty(drive_ / "WORK"));
        }
    }

    // Static because the suite's set-up runs before any fixture object exists.
    static fs::path drive_;
};

fs::path ToolConventions::drive_;

TEST_F(ToolConventions, Msgtool) {
    const std::string base = "C:\\WC\\MSGS\\MSG007";  // Petites Annonces, in French
    // For the row that names the same base by its host path: it expects the same listing line as
    // the DOS name does.
    const std::string d = drive_.string();
    // 65536 is the first value too large for a 16-bit message number. Comparing message 5 with
    // itself must give a duplicate whatever the sample holds. The escape character in an argument
    // is expected back as '?', so that an error message cannot send a control sequence to the
    // terminal.
    check("msgtool",
          {
              {{"--help"}, 0, Stream::out, "usage: msgtool list [--ignore-date] [--ignore-subject] NAME\n", -1},
              {{"list", "--help"}, 0, Stream::out, "usage: msgtool list", -1},
              {{"--version"}, 0, Stream::out, "msgtool 2.61\n", 1},
              {{}, 2, Stream::err, "usage: msgtool list", -1},
              {{"show", base}, 2, Stream::err, "msgtool: unknown command 'show'; expected list or compare" +
                                                   hint("msgtool"), 1},
              {{"list", "--ignore-time", base}, 2, Stream::err,
               "msgtool: unknown option '--ignore-time'; expected --ignore-date or --ignore-subject" +
                   hint("msgtool"), 1},
              {{"list", base, "--ignore-date"}, 2, Stream::err,
               "msgtool: option '--ignore-date' must come before NAME" + hint("msgtool"), 1},
              {{"list", base, base}, 2, Stream::err, "unexpected argument 'C:\\WC\\MSGS\\MSG007' after NAME", 1},
              {{"compare", base, "5"}, 2, Stream::err, "msgtool: missing N2" + hint("msgtool"), 1},
              {{"compare", base, "5", "65536"}, 2, Stream::err,
               "msgtool: N2 '65536' is not a message number (0 to 65535)" + hint("msgtool"), 1},
              {{"compare", base, "x\x1b", "5"}, 2, Stream::err, "N1 'x?' is not a message number", 1},
              {{"list", d + "/WC/MSGS/MSG007"}, 0, Stream::out, "\tTOUS\tV\u00E9lo \u00E0 vendre\t", -1},
              {{"list", "/nowhere/bbs/MSG007"}, 2, Stream::err,
               "msgtool: NAME '/nowhere/bbs/MSG007': no folder '/nowhere/bbs'\n", 1},
              {{"list", "C:\\WC\\USERS\\ALLUSERS"}, 2, Stream::err,
               "msgtool: 'C:\\WC\\USERS\\ALLUSERS' is not a message base: records of 128 bytes and 1 key, where a "
               "message base has 512 and 6\n",
               1},
              {{"list", "C:\\WC\\MSGS\\MSG999"}, 2, Stream::err, "msgtool: cannot open 'C:\\WC\\MSGS\\MSG999'", 1},
              // CP437 0x82 and 0x85 as the console shows them.
              {{"list", base}, 0, Stream::out, "\tTOUS\tV\u00E9lo \u00E0 vendre\t", -1},
              {{"list", base}, 0, Stream::out, "\tTOUS\tV?lo ? vendre\t", -1, true},
              {{"compare", base, "5", "5"}, 0, Stream::out, "\ntext: duplicate\n", 5},
          });
}

TEST_F(ToolConventions, VelloxSample) {
    const std::string d = drive_.string();
    // The bad values lie just past a limit: 51 where 50 is the most, and 30 February in a year
    // whose February has 29 days. Rows with a bad option value still give a proper HOME, so the
    // option alone can be the cause of the error.
    check("vellox-sample",
          {
              {{"--help"}, 0, Stream::out, "usage: vellox-sample [--seed N] [--version TEXT]", -1},
              {{"--version"}, 0, Stream::out, "vellox-sample 2.61\n", 1},
              {{"--seed", "3", "--version"}, 0, Stream::out, "vellox-sample 2.61\n", 1},
              {{}, 2, Stream::err, "usage: vellox-sample [--seed N]", -1},
              {{"--frob", "C:\\X"}, 2, Stream::err, "vellox-sample: unknown option '--frob'" + hint("vellox-sample"),
               1},
              {{"--seed"}, 2, Stream::err, "vellox-sample: option '--seed' needs a value" + hint("vellox-sample"), 1},
              {{"--seed", "x", "C:\\X"}, 2, Stream::err,
               "vellox-sample: --seed 'x' is not a number from 0 to 4294967295" + hint("vellox-sample"), 1},
              {{"--today", "2/30/2024", "C:\\X"}, 2, Stream::err,
               "--today '2/30/2024' is not a date M/D/YYYY from 1980 to 2078", 1},
              {{"--old", "51", "C:\\X"}, 2, Stream::err, "--old '51' is not a percentage from 0 to 50", 1},
              {{"C:\\X", "C:\\Y"}, 2, Stream::err, "unexpected argument 'C:\\Y' after HOME", 1},
              {{"\\WC"}, 2, Stream::err, "HOME '\\WC' is not a full DOS path with a drive letter", 1},
              {{"C:WC"}, 2, Stream::err, "HOME 'C:WC' is not a full DOS path with a drive letter", 1},
              {{"/nowhere/NEW"}, 2, Stream::err,
               "vellox-sample: HOME '/nowhere/NEW' lies under no drive of VELLOX_DRIVES (C=" + d +
                   "); map the drive that holds it, or give its DOS name\n",
               1},
              {{"--manifest", "/nowhere/M.TXT", "C:\\NEW"}, 2, Stream::err,
               "vellox-sample: --manifest '/nowhere/M.TXT': no folder '/nowhere'\n", 1},
          });
    // The row with the bad --manifest names C:\NEW as a proper HOME, so the manifest's folder has
    // to be checked before anything is created. These paths lie in the root of the drive, where
    // the look into WORK in check() does not reach.
    EXPECT_FALSE(fs::exists(drive_ / "NEW"));
    EXPECT_FALSE(fs::exists(drive_ / "X"));
}

TEST_F(ToolConventions, Isamtool) {
    const std::string base = "C:\\WC\\MSGS\\MSG007";
    const std::string d = drive_.string();
    // No script S exists in WORK, so the rows with bad apply options expect the option to be
    // refused before the script is opened. In "D\x82J" the letter after the hex escape matters: a
    // digit or a letter from A to F there would be read as part of the escape. DOS error 2 is
    // "file not found", and the extension in the message tells which of the two files was missed.
    check("isamtool",
          {
              {{"--help"}, 0, Stream::out, "usage: isamtool check [--structure] NAME\n", -1},
              {{"check", base, "--help"}, 0, Stream::out, "usage: isamtool check [--structure] NAME\n", -1},
              {{"--version"}, 0, Stream::out, "isamtool 2.61\n", 1},
              {{}, 2, Stream::err, "usage: isamtool check [--structure] NAME\n", -1},
              {{"--frob"}, 2, Stream::err, "isamtool: unknown option '--frob'" + hint("isamtool"), 1},
              {{"verify", base}, 2, Stream::err,
               "isamtool: unknown command 'verify'; expected check, dump, create or apply" + hint("isamtool"), 1},
              {{"check", "--deep", base}, 2, Stream::err, "isamtool: check: unknown option '--deep'", 1},
              {{"check"}, 2, Stream::err, "isamtool: check: missing NAME" + hint("isamtool"), 1},
              {{"dump", base, "x"}, 2, Stream::err, "isamtool: dump: unexpected argument 'x' after NAME", 1},
              {{"create", "C:\\NEW", "5x"}, 2, Stream::err, "isamtool: RECLEN '5x' is not a number", 1},
              {{"create", "C:\\NEW", "512", "31z"}, 2, Stream::err, "isamtool: KEY '31z' is not a key length", 1},
              {{"apply", "--fast", base, "S"}, 2, Stream::err,
               "isamtool: apply: unknown option '--fast'; expected --save or --crash-after-writes N", 1},
              {{"apply", "--crash-after-writes", "0", base, "S"}, 2, Stream::err,
               "apply: --crash-after-writes needs a count of writes from 1", 1},
              {{"apply", base}, 2, Stream::err, "isamtool: apply: missing SCRIPT", 1},
              {{"check", d + "/WC/MSGS/MSG007"}, 0, Stream::out, "", 0},
              {{"dump", "/nowhere/MSG007"}, 2, Stream::err, "isamtool: NAME '/nowhere/MSG007': no folder '/nowhere'\n",
               1},
              // The exit codes of check: sound, problems, a file not read.
              {{"check", base}, 0, Stream::out, "", 0},
              {{"check", "C:\\WC\\USERS\\ALLUSERS"}, 0, Stream::out, "", 0},
              {{"check", "C:\\BAD"}, 1, Stream::out, "data file shorter than its 21-byte header\n", 1},
              {{"check", "C:\\ONLY"}, 2, Stream::err, "isamtool: cannot read C:\\ONLY.IX (DOS error 2)\n", 1},
              {{"check", "C:\\MISSING"}, 2, Stream::err, "isamtool: cannot read C:\\MISSING.DAT (DOS error 2)\n", 1},
              {{"dump", "C:\\MISSING"}, 2, Stream::err, "isamtool: cannot read C:\\MISSING.DAT", 1},
              // A CP437 name (0x82, ESC) in the terminal's form.
              {{"check", "C:\\D\x82J\x1b"}, 2, Stream::err, "cannot read C:\\D\u00E9J\u2190.DAT", 1},
              {{"check", "C:\\D\x82J\x1b"}, 2, Stream::err, "cannot read C:\\D?J?.DAT", 1, true},
              // JSON stays JSON: keys are hex.
              {{"dump", base}, 0, Stream::out, "{\"data\": {\"firstFree\": ", 1},
          });
}

}  // namespace
}  // namespace vellox
