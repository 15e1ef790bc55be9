// End-to-end table of how the tools meet a Linux host: isamtool, msgtool and
// vellox-sample take host paths (absolute, relative, in no mapped folder,
// with a blank in a folder, too long for a Fileblock's DOS name) as well as
// DOS names; vellox-sample without VELLOX_DRIVES writes only into a host
// folder, never under the host root; and a test program that is missing is
// told in one line that names its package. Each case is checked for its
// exit code, its line and the files it leaves.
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

enum class Stream { out, err };

struct Case {
    const char* what;
    std::string tool;
    std::vector<std::string> args;
    std::string cwd;      // under the root of the case's folders
    bool driveMap;        // VELLOX_DRIVES maps C: to {drive}; unset otherwise
    int exitCode;
    Stream stream;        // where the line goes; the other stream stays empty
    std::string line;     // a part of it; "" means the stream stays empty too
    int lines;            // lines of that stream; -1: not counted
    std::vector<std::string> made = {};    // files the case leaves
    std::vector<std::string> absent = {};  // paths that must not exist after it
};

// A folder for all the cases: {drive}, mapped as C: where a case asks for
// it, holds a sample installation in C:\WC and a copy of the base MSG007 at
// a depth whose DOS name is longer than a Fileblock's name may be;
// {outside}, under no drive, holds copies of MSG007 (also in a folder with a
// blank), a data file without its index (ONLY), and an empty Fileblock
// APPLIED with a script for it.
class HostPaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = e2e::makeTempDirectory("vellox-hostpaths");
        ASSERT_FALSE(root_.empty());
        drive_ = root_ / "drive";
        outside_ = root_ / "outside";
        fs::create_directories(drive_);
        const e2e::ToolResult r = e2e::runTool(e2e::toolPath("vellox-sample"), {"--today", "3/15/2024", "C:\\WC"},
                                               drive_, e2e::driveEnvironment(drive_));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const fs::path msgs = drive_ / "WC" / "MSGS";
        for (const fs::path& to : {outside_, outside_ / "with blank", deep()}) {
            fs::create_directories(to);
            for (const std::string name : {"MSG007.DAT", "MSG007.IX"}) fs::copy_file(msgs / name, to / name);
        }
        fs::copy_file(msgs / "MSG007.DAT", outside_ / "ONLY.DAT");
        e2e::writeFile(outside_ / "script.txt", "addrec 41\n");
        const e2e::ToolResult made =
            e2e::runTool(e2e::toolPath("isamtool"), {"create", "./APPLIED", "64", "2"}, outside_, {});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        for (const char* folder : {"fresh", "blank", "manifest"}) fs::create_directories(root_ / folder);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // C:\DEEP\... with more than 60 characters before the extension.
    static fs::path deep() {
        return drive_ / "DEEP" / "a-folder-with-a-long-name" / "and-another-one-below-it" / "BASES";
    }

    static std::string expand(std::string text) {
        const std::map<std::string, std::string> names = {
            {"{root}", root_.string()}, {"{drive}", drive_.string()}, {"{outside}", outside_.string()}};
        for (const auto& [name, value] : names) {
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
                text.replace(at, name.size(), value);
        }
        return text;
    }

    static void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::string> args;
            for (const std::string& a : c.args) args.push_back(expand(a));
            std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
            if (c.driveMap) env["VELLOX_DRIVES"] = "C=" + drive_.string();
            for (const std::string& p : c.absent) ASSERT_FALSE(fs::exists(expand(p))) << p << " is there before";
            const e2e::ToolResult r = e2e::runTool(e2e::toolPath(c.tool), args, expand(c.cwd), env);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
            const std::string& shown = c.stream == Stream::out ? r.out : r.err;
            const std::string& other = c.stream == Stream::out ? r.err : r.out;
            if (c.line.empty()) {
                EXPECT_EQ(shown, "");
            } else {
                EXPECT_NE(shown.find(expand(c.line)), std::string::npos) << shown;
            }
            EXPECT_EQ(other, "");
            if (c.lines >= 0) {
                EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), c.lines) << shown;
            }
            for (const std::string& p : c.made) EXPECT_TRUE(fs::is_regular_file(expand(p))) << p;
            for (const std::string& p : c.absent) EXPECT_FALSE(fs::exists(expand(p))) << p;
        }
    }

    static fs::path root_, drive_, outside_;
};

fs::path HostPaths::root_, HostPaths::drive_, HostPaths::outside_;

TEST_F(HostPaths, IsamtoolTakesHostPaths) {
    check({
        {"an absolute path under the drive", "isamtool", {"check", "{drive}/WC/MSGS/MSG007"}, "{root}", true, 0,
         Stream::out, "", 0},
        {"./NAME", "isamtool", {"check", "./MSG007"}, "{drive}/WC/MSGS", true, 0, Stream::out, "", 0},
        {"FOLDER/NAME", "isamtool", {"check", "MSGS/MSG007"}, "{drive}/WC", true, 0, Stream::out, "", 0},
        {"another letter case, as DOS names match", "isamtool", {"check", "msgs/msg007"}, "{drive}/WC", true, 0,
         Stream::out, "", 0},
        {"a bare name in the working directory", "isamtool", {"check", "MSG007"}, "{drive}/WC/MSGS", true, 0,
         Stream::out, "", 0},
        {"a folder under no drive", "isamtool", {"check", "{outside}/MSG007"}, "{root}", true, 0, Stream::out, "",
         0},
        {"no drive map at all", "isamtool", {"check", "{outside}/MSG007"}, "{root}", false, 0, Stream::out, "", 0},
        {"a folder with a blank", "isamtool", {"check", "{outside}/with blank/MSG007"}, "{root}", true, 0,
         Stream::out, "", 0},
        {"a DOS form too long for a Fileblock's name", "isamtool",
         {"check", "{drive}/DEEP/a-folder-with-a-long-name/and-another-one-below-it/BASES/MSG007"}, "{root}", true,
         0, Stream::out, "", 0},
        {"the data file with its extension", "isamtool", {"check", "./MSG007.DAT"}, "{outside}", true, 0,
         Stream::out, "", 0},
        {"a missing Fileblock is named by its host path", "isamtool", {"check", "./MISSING"}, "{outside}", true, 2,
         Stream::err, "isamtool: cannot read {outside}/MISSING.DAT (DOS error 2)\n", 1},
        {"a missing index is named by its host path", "isamtool", {"check", "{outside}/ONLY"}, "{root}", true, 2,
         Stream::err, "isamtool: cannot read {outside}/ONLY.IX (DOS error 2)\n", 1},
        {"dump by a host path", "isamtool", {"dump", "./MSG007"}, "{outside}", false, 0, Stream::out,
         "{\"data\": {\"firstFree\": ", 1},
        {"dump of a missing Fileblock", "isamtool", {"dump", "./MISSING"}, "{outside}", false, 2, Stream::err,
         "isamtool: cannot read {outside}/MISSING.DAT (DOS error 2)\n", 1},
        {"a folder that does not exist", "isamtool", {"check", "/nowhere/MSG007"}, "{root}", true, 2, Stream::err,
         "isamtool: NAME '/nowhere/MSG007': no folder '/nowhere'\n", 1},
        {"a blank in the file's own name", "isamtool", {"check", "{outside}/MSG 007"}, "{root}", true, 2,
         Stream::err,
         "isamtool: NAME '{outside}/MSG 007' has a blank in its file name, which a Fileblock's name cannot hold\n",
         1},
        {"create in a folder under no drive", "isamtool", {"create", "./NEW", "512", "2", "21d"}, "{outside}", true,
         0, Stream::out, "", 0, {"{outside}/NEW.DAT", "{outside}/NEW.IX"}},
        {"apply, NAME and SCRIPT host paths", "isamtool", {"apply", "./APPLIED", "./script.txt"}, "{outside}", true,
         0, Stream::out, "0 1\n", 1},
        {"apply, a missing SCRIPT named as given", "isamtool", {"apply", "./APPLIED", "./none.txt"}, "{outside}",
         true, 2, Stream::err, "isamtool: cannot read './none.txt'\n", 1},
    });
}

TEST_F(HostPaths, MsgtoolTakesHostPaths) {
    // CP437 0x82 and 0x85 as the console shows them.
    const std::string listed = "\tTOUS\tV\u00E9lo \u00E0 vendre\t";
    check({
        {"./NAME", "msgtool", {"list", "./MSG007"}, "{drive}/WC/MSGS", true, 0, Stream::out, listed, -1},
        {"no drive map, an absolute path", "msgtool", {"list", "{drive}/WC/MSGS/MSG007"}, "{root}", false, 0,
         Stream::out, listed, -1},
        {"a folder under no drive", "msgtool", {"compare", "MSG007", "5", "5"}, "{outside}", true, 0, Stream::out,
         "\ntext: duplicate\n", 5},
        {"a user base, named as given", "msgtool", {"list", "./ALLUSERS"}, "{drive}/WC/USERS", true, 2,
         Stream::err, "msgtool: './ALLUSERS' is not a message base: records of 128 bytes and 1 key", 1},
        {"a missing base, named as given", "msgtool", {"list", "./MISSING"}, "{outside}", true, 2, Stream::err,
         "msgtool: cannot open './MISSING': ", 1},
        {"a folder that does not exist, under no drive", "msgtool", {"list", "/nowhere/MSG007"}, "{root}", true, 2,
         Stream::err, "msgtool: NAME '/nowhere/MSG007': no folder '/nowhere'\n", 1},
        {"a folder that does not exist, under C: = /", "msgtool", {"list", "/nowhere/MSG007"}, "{root}", false, 2,
         Stream::err, "msgtool: cannot open '/nowhere/MSG007': 9903 File not found\n", 1},
    });
}

TEST_F(HostPaths, VelloxSampleWritesOnlyWhereItIsTold) {
    check({
        {"a host folder without a drive map: C: is its folder", "vellox-sample", {"--today", "3/15/2024", "./BBS"},
         "{root}/fresh", false, 0, Stream::out,
         "\nRun vellox on it: cd '{root}/fresh/BBS' && VELLOX_DRIVES='C={root}/fresh' WCHOME='C:\\BBS' vellox\n",
         -1, {"{root}/fresh/BBS/MAKEWILD.DAT", "{root}/fresh/BBS/MSGS/MSG006.DAT", "{root}/fresh/BBS/VELLOX.CFG"}},
        {"a relative folder under the drive map", "vellox-sample", {"--today", "3/15/2024", "WC2"}, "{drive}", true,
         0, Stream::out, "\nWildCat! 3.50 installation in C:\\WC2 with 8 conference slots, dated 3/15/2024\n", -1,
         {"{drive}/WC2/MAKEWILD.DAT"}},
        {"an absolute folder under the drive map", "vellox-sample", {"--today", "3/15/2024", "{drive}/WC3"},
         "{root}", true, 0, Stream::out, "installation in C:\\WC3 with", -1, {"{drive}/WC3/MAKEWILD.DAT"}},
        {"a DOS HOME without a drive map would land under the host root", "vellox-sample",
         {"C:\\VELLOXHOSTPATHSTEST"}, "{root}", false, 2, Stream::err,
         "vellox-sample: HOME 'C:\\VELLOXHOSTPATHSTEST' is a DOS path, and VELLOX_DRIVES is not set, so that C: "
         "would be the root of this machine; map its drive (VELLOX_DRIVES='C=/srv/bbs/drive_c') or give HOME as a "
         "host folder (./WC)\n",
         1, {}, {"/VELLOXHOSTPATHSTEST"}},
        {"the host root itself", "vellox-sample", {"/"}, "{root}", false, 2, Stream::err,
         "vellox-sample: HOME '/' is the root of this machine; give a folder below it, such as ./WC\n", 1},
        {"a blank in HOME", "vellox-sample", {"./my bbs"}, "{root}/blank", false, 2, Stream::err,
         "vellox-sample: HOME './my bbs' has a blank in its DOS form 'C:\\my bbs'\n", 1, {},
         {"{root}/blank/my bbs"}},
        {"a folder in a folder that does not exist", "vellox-sample", {"/nowhere/WC"}, "{root}", false, 2,
         Stream::err, "vellox-sample: HOME '/nowhere/WC': no folder '/nowhere'\n", 1},
        {"a folder under no drive of the map", "vellox-sample", {"{outside}/WC"}, "{root}", true, 2, Stream::err,
         "vellox-sample: HOME '{outside}/WC' lies under no drive of VELLOX_DRIVES (C={drive}); map the drive that "
         "holds it, or give its DOS name\n",
         1, {}, {"{outside}/WC"}},
        {"a manifest by a relative host path", "vellox-sample", {"--manifest", "./M.TXT", "./BBS"}, "{root}/manifest",
         false, 0, Stream::out, "\nwrote C:\\M.TXT\n", -1, {"{root}/manifest/M.TXT", "{root}/manifest/BBS/MAKEWILD.DAT"}},
    });
}

// The command line that vellox-sample shows runs vellox on the installation.
TEST_F(HostPaths, TheShownCommandLineRunsVellox) {
    const fs::path folder = root_ / "shown";
    fs::create_directories(folder);
    const e2e::ToolResult made = e2e::runTool(e2e::toolPath("vellox-sample"), {"--today", "3/15/2024", "./WC"},
                                              folder, {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string expected = "Run vellox on it: cd '" + (folder / "WC").string() + "' && VELLOX_DRIVES='C=" +
                                 folder.string() + "' WCHOME='C:\\WC' vellox\n";
    ASSERT_NE(made.out.find(expected), std::string::npos) << made.out;
    const e2e::ToolResult run = e2e::runTool("/usr/bin/faketime", {"2024-03-20 04:30:00", e2e::toolPath("vellox")},
                                             folder / "WC",
                                             {{"PATH", "/usr/bin:/bin"}, {"VELLOX_DRIVES", "C=" + folder.string()},
                                              {"WCHOME", "C:\\WC"}});
    EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Duplicates:"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_regular_file(folder / "WC" / "VELLOX.LOG"));
}

// A program of a Debian package that a test needs and lacks is told in one
// line naming the package, once; a program of no package that cannot be
// started ends with 121 and its reason.
TEST(MissingPrograms, AreToldInOneLineThatNamesThePackage) {
    const e2e::PackagedProgram table[] = {{"/nonexistent/faketime", "faketime"}, {"/bin/sh", "dash"}};
    EXPECT_EQ(e2e::missingPackageLine("/nonexistent/faketime", table),
              "/nonexistent/faketime is missing: install the Debian package faketime (make test installs the "
              "packages of packages.txt)");
    EXPECT_EQ(e2e::missingPackageLine("/bin/sh", table), std::nullopt);
    EXPECT_EQ(e2e::missingPackageLine("/nonexistent/other", table), std::nullopt);
    const e2e::ToolResult r = e2e::runTool("/nonexistent/tool", {}, fs::temp_directory_path(), {});
    EXPECT_EQ(r.exitCode, 121);
    EXPECT_EQ(r.err, "cannot run /nonexistent/tool: No such file or directory\n");
    for (const e2e::PackagedProgram& p : e2e::packagedPrograms) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(e2e::missingPackageLine(p.path), std::nullopt) << "make test installs " << p.package;
    }
}

}  // namespace
}  // namespace vellox
