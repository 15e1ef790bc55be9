/*
 * Checks the POSIX file system against real files: DOS paths go through a drive map to host paths,
 * and host errors come back as DOS codes. The tests that need files share a fixture with a
 * temporary tree of two drives; they act through DOS paths and compare the outcome with what host
 * calls see. Where a test needs another process, fewer rights or a lowered limit, it forks, and
 * the child answers through its exit code, since a failed expectation in a child would not reach
 * the parent. The map's parsing and the errno tables need no tree, and the last tests cover the
 * environment and the clock.
 */
#include "platform/PosixFileSystem.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/FixedClock.h"
#include "platform/ProcessEnvironment.h"
#include "platform/SystemClock.h"
#include "platform/TypedFiles.h"

namespace vellox::platform {
namespace {

namespace fsys = std::filesystem;

// Reads by host path, around the file system under test. A file that cannot be opened gives an
// empty string, just like an empty file.
std::string slurp(const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the bytes are in the file when the function returns.
void spit(const fsys::path& p, std::string_view text) {
    fsys::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A temporary tree with two drives, C: = <tmp>/c and D: = <tmp>/d, and the
// working directory restored after each test.
class HostTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fsys::temp_directory_path() / "vellox-platform-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, which is why the template is a writable
        // std::string.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        // The host reports the working directory with symbolic links resolved. The drive roots
        // must be resolved too, or a temporary folder reached through a link would make that
        // directory look unmapped.
        root_ = fsys::canonical(templ);
        fsys::create_directories(root_ / "c");
        fsys::create_directories(root_ / "d");
        saved_ = fsys::current_path();
        std::string error;
        // The second drive letter is given in lower case on purpose; the tests then use it as D:.
        ASSERT_TRUE(map_.parse("C=" + (root_ / "c").string() + ";d=" + (root_ / "d").string(), error)) << error;
        fs_ = std::make_unique<PosixFileSystem>(map_);
        fsys::current_path(root_ / "c");
    }
    void TearDown() override {
        fs_.reset();
        // Leaves the tree before it is deleted, so the next test does not start in a directory
        // that is gone.
        fsys::current_path(saved_);
        std::error_code ec;
        // Some tests take all rights from a folder, and without them its contents could not be
        // listed or deleted. The iterator yields a folder before it descends into it, so the
        // owner's rights are back in time.
        for (auto& e : fsys::recursive_directory_iterator(root_, ec))
            fsys::permissions(e.path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
        fsys::remove_all(root_, ec);
    }
    fsys::path c(const std::string& rel) const { return root_ / "c" / rel; }

    // Turns a short write, which the file system reports with code 0 and a smaller count, into
    // io::writeError. A result of 0 therefore means that the whole text was written.
    uint16_t writeText(FileHandle h, std::string_view text) {
        uint32_t n = 0;
        uint16_t rc = fs_->write(h, text.data(), static_cast<uint32_t>(text.size()), n);
        return rc != 0 ? rc : (n == text.size() ? 0 : io::writeError);
    }
    // Makes a single read of at most 256 bytes, so it suits short test files only. The marker
    // tells a failed open from an empty file.
    std::string readAll(std::string_view dosPath) {
        FileHandle h;
        if (fs_->open(dosPath, Access::readOnly, Share::denyNone, h) != 0) return "<not opened>";
        char buf[256];
        uint32_t n = 0;
        fs_->read(h, buf, sizeof buf, n);
        fs_->close(h);
        return std::string(buf, n);
    }

    fsys::path root_, saved_;
    DriveMap map_;
    std::unique_ptr<PosixFileSystem> fs_;
};

// ------------------------------------------------------------- drive map

TEST(DriveMapParse, EntriesDefaultsAndErrors) {
    std::string error;
    DriveMap m;
    EXPECT_EQ(m.describe(), "C=/");
    // Blanks, a trailing slash, a doubled slash, a lower-case letter and empty entries are all
    // accepted, and describe() shows the tidied form.
    ASSERT_TRUE(m.parse(" C=/srv/bbs/drive_c/ ; d=/mnt//share;;", error));
    EXPECT_EQ(m.describe(), "C=/srv/bbs/drive_c;D=/mnt/share");
    ASSERT_TRUE(m.parse("", error));
    EXPECT_EQ(m.describe(), "C=/") << "empty value: the default";

    // `kept` is what the map holds after the failure: the entries before the bad one. With
    // "C=/a;C=/b" the first C: stays and the second is the error.
    struct Bad {
        const char* mapText;
        const char* kept;
    } bad[] = {
        {"C=relative/dir", ""},  // no drive at all rather than a guess
        {"C:/srv", ""},
        {"1=/srv", ""},
        {"C=/a;C=/b", "C=/a"},
        {"C=/a;D=", "C=/a"},
    };
    // The same map is parsed again for each row, so the rows also show that a failed parse keeps
    // nothing of the map it replaces: the first row starts from "C=/" and ends with no drive.
    for (const Bad& b : bad) {
        EXPECT_FALSE(m.parse(b.mapText, error)) << b.mapText;
        EXPECT_NE(error.find("VELLOX_DRIVES"), std::string::npos) << error;
        EXPECT_EQ(m.describe(), b.kept) << b.mapText;
    }
    // A null pointer stands for a variable that is not set, which is no error and gives the
    // default map.
    DriveMap unset = DriveMap::fromEnvironment(nullptr, error);
    EXPECT_EQ(unset.describe(), "C=/");
    EXPECT_TRUE(error.empty());
}

// From the environment, an entry whose directory does not exist is refused,
// naming it: every file of its drive would otherwise look missing.
TEST(DriveMapSyntax, MissingDirectoriesAreRefusedFromTheEnvironment) {
    std::string error;
    DriveMap::fromEnvironment("C=/;D=/no/such/vellox/directory", error);
    EXPECT_EQ(error, "VELLOX_DRIVES maps drive D: to /no/such/vellox/directory, which is not an existing directory.");
    // /bin/sh exists but is a file, so existence alone is not enough.
    DriveMap::fromEnvironment("C=/;D=/bin/sh", error);
    EXPECT_NE(error.find("/bin/sh, which is not an existing directory"), std::string::npos);
    // `error` still holds the last message here, so the empty string shows that success clears it.
    DriveMap::fromEnvironment("C=/;D=/tmp", error);
    EXPECT_EQ(error, "");
}

TEST(DriveMapReverse, LongestDriveAtAComponentBoundary) {
    DriveMap m;
    std::string error;
    // The three roots lie inside one another, so several drives fit most of these paths and the
    // longest root has to win.
    ASSERT_TRUE(m.parse("C=/srv/bbs;D=/srv/bbs/share;E=/", error));
    // "/srv/bbs2/x" starts with the text "/srv/bbs" but not with that folder, so it falls to E:. A
    // backslash inside a host name has no DOS form, since DOS would read it as a separator.
    struct Case {
        const char* host;
        const char* dos;  // nullptr: not mapped
    } cases[] = {
        {"/srv/bbs", "C:\\"},
        {"/srv/bbs/wc/Msgs", "C:\\WC\\MSGS"},
        {"/srv/bbs/share/files", "D:\\FILES"},
        {"/srv/bbs2/x", "E:\\SRV\\BBS2\\X"},
        {"/srv/bbs/./wc/../wc//", "C:\\WC"},
        {"/srv/bbs/a\\b", nullptr},
        {"relative", nullptr},
    };
    for (const Case& c : cases) {
        auto dos = m.toDos(c.host);
        if (c.dos == nullptr) {
            EXPECT_FALSE(dos.has_value()) << c.host;
        } else {
            ASSERT_TRUE(dos.has_value()) << c.host;
            EXPECT_EQ(dos->text(), c.dos) << c.host;
        }
    }
    // With no drive mapped to the host's root, a path can lie outside the whole map. The message
    // must then name the directory, the variable and the map in force.
    ASSERT_TRUE(m.parse("C=/srv/bbs", error));
    EXPECT_FALSE(m.toDos("/home/sysop").has_value());
    std::string msg = unmappedDirectoryMessage("/home/sysop", m);
    EXPECT_NE(msg.find("/home/sysop"), std::string::npos);
    EXPECT_NE(msg.find("VELLOX_DRIVES"), std::string::npos);
    EXPECT_NE(msg.find("C=/srv/bbs"), std::string::npos);
}

TEST(DriveMapReverse, PathVariableBecomesTheDosSearchPath) {
    DriveMap m;
    std::string error;
    ASSERT_TRUE(m.parse("C=/srv/bbs/drive_c;D=/mnt/share", error));
    // Entry by entry: the first is C:\WC, /usr/bin lies under no drive and is dropped, Tools is on
    // D:, the empty entry means the given directory, and "bin" is taken relative to it. The last
    // one is dropped because its name holds ';', which separates entries in a DOS search path.
    EXPECT_EQ(dosSearchPath("/srv/bbs/drive_c/wc:/usr/bin:/mnt/share/Tools::bin:/mnt/share/a;b",
                            "/srv/bbs/drive_c/wc", m),
              "C:\\WC;D:\\TOOLS;C:\\WC;C:\\WC\\BIN");
    EXPECT_EQ(dosSearchPath("/usr/bin:/bin", "/", m), "");
    DriveMap all;
    EXPECT_EQ(dosSearchPath("/usr/local/bin:/usr/bin", "", all), "C:\\USR\\LOCAL\\BIN;C:\\USR\\BIN");
}

// Runs checks in a child process that is not root (root gives up its
// rights first, becoming the user nobody) and returns the child's exit
// code: the number of checks that went wrong, 100 when the rights could not
// be given up, -1 when the child did not end normally.
int failedChecksWithoutRoot(const std::function<int()>& checks) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // The child leaves through _exit, which runs no exit handlers and flushes no buffers copied
    // from the parent. An exit code has eight bits and 100 is taken, so the count from `checks`
    // must stay below 100.
    if (child == 0) {
        // The group goes first: once the user has changed, the process no longer has the right to
        // change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(checks());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(HostTree, SymlinkedDriveRootIsRecognisedInTheWorkingDirectory) {
    fsys::create_directories(root_ / "real" / "wc");
    fsys::create_directory_symlink(root_ / "real", root_ / "link");
    DriveMap m;
    std::string error;
    ASSERT_TRUE(m.parse("C=" + (root_ / "link").string(), error));
    // Uses a map of its own, whose C: is the link; the fixture's map has the resolved root.
    PosixFileSystem fs(m);
    fsys::current_path(root_ / "link" / "wc");  // the host reports the resolved path
    std::string cwd;
    // The host answers with real/wc, which as text does not lie under link. The drive's root has
    // to be compared in its resolved form to give C:\WC.
    ASSERT_EQ(fs.currentDirectory(cwd), 0);
    EXPECT_EQ(cwd, "C:\\WC");
}

// ------------------------------------------------------------ path mapping

TEST_F(HostTree, ComponentsMatchWithoutCaseAndAnExactNameWins) {
    // Three files whose names differ only in case, which needs a host file system that tells case
    // apart.
    spit(c("wc/Msgs/MSG001.DAT"), "upper");
    spit(c("wc/Msgs/msg001.dat"), "lower");
    spit(c("wc/Msgs/Msg001.dat"), "mixed");
    EXPECT_EQ(readAll("C:\\WC\\MSGS\\MSG001.DAT"), "upper");
    EXPECT_EQ(readAll("c:\\wc\\msgs\\msg001.dat"), "lower");
    EXPECT_EQ(readAll("C:\\Wc\\Msgs\\Msg001.dat"), "mixed");
    // Upper-case letters come before lower-case ones in byte order, so MSG001.DAT precedes
    // Msg001.dat and msg001.dat.
    EXPECT_EQ(readAll("C:\\WC\\MSGS\\mSG001.DAT"), "upper") << "no exact name: the least in byte order";
    // Forward slashes separate components too, and "." and ".." are resolved. The last name has no
    // exact match, so the least one is taken again.
    EXPECT_EQ(readAll("C:/wc/MSGS/../Msgs/./msg001.DAT"), "upper");
    std::string host;
    ASSERT_EQ(fs_->hostPath("C:\\WC\\MSGS\\MSG001.DAT", host), 0);
    EXPECT_EQ(host, c("wc/Msgs/MSG001.DAT").string());
    ASSERT_EQ(fs_->hostPath("C:\\..\\..\\..", host), 0);
    EXPECT_EQ(host, (root_ / "c").string()) << "a path never climbs out of its drive";
}

// The host paths that messages show: the entries that exist in their host
// names, the rest as written; nothing for an unmapped drive. And back: an
// absolute host path under a drive in its DOS form.
TEST_F(HostTree, HostPathsForMessagesAndDosPathsOfHostPaths) {
    // Only the folder is made: the file's name in the next line has to come back as written, after
    // the folder's real spelling.
    fsys::create_directories(c("wc/Msgs"));
    EXPECT_EQ(fs_->hostPathOf("C:\\WC\\MSGS\\MSG001.DAT"), c("wc/Msgs/MSG001.DAT").string());
    EXPECT_EQ(fs_->hostPathOf("C:\\WC\\NOPE\\MSG001.DAT"), c("wc/NOPE/MSG001.DAT").string())
        << "a missing folder is named where it was looked for";
    // Msgs lies in wc and not in the current directory, so nothing matches and the name keeps the
    // case it was given in.
    EXPECT_EQ(fs_->hostPathOf("MSGS"), c("MSGS").string()) << "relative to the current directory";
    EXPECT_EQ(fs_->hostPathOf("D:\\"), (root_ / "d").string());
    EXPECT_EQ(fs_->hostPathOf("E:\\WC"), "");
    EXPECT_EQ(fs_->hostPathOf("C:\\A:B"), "") << "a malformed path";

    EXPECT_EQ(fs_->dosPathOf(c("wc/Msgs").string()), "C:\\WC\\MSGS");
    // The folder x does not exist, so ".." has to be resolved in the text of the path and not by
    // asking the host.
    EXPECT_EQ(fs_->dosPathOf((root_ / "d" / "x" / ".." / "y").string()), "D:\\Y");
    EXPECT_EQ(fs_->dosPathOf(root_.string()), std::nullopt) << "under no drive";
    EXPECT_EQ(fs_->dosPathOf("wc/Msgs"), std::nullopt) << "not absolute";
}

// A file the process may not read or write for its permissions, or behind
// a folder it may not search, is told apart from one it may, and from one
// that is not there. Root may do everything: the checks run in a child
// that has given up root.
TEST_F(HostTree, PermissionDeniedIsToldApart) {
    spit(c("wc/OPEN.DAT"), "x");
    spit(c("wc/SHUT.DAT"), "x");
    spit(c("wc/READ.DAT"), "x");
    spit(c("closed/X.DAT"), "x");
    // This folder stays empty: it serves to ask about a file that could not be made in it.
    fsys::create_directories(c("shut"));
    // Others may list and search the folder but not write in it, so a new file there is refused to
    // the user nobody.
    fsys::permissions(c("shut"), fsys::perms::owner_all | fsys::perms::group_read | fsys::perms::group_exec |
                                     fsys::perms::others_read | fsys::perms::others_exec);
    fsys::permissions(c("wc"), fsys::perms::all);
    fsys::permissions(c("wc/OPEN.DAT"), fsys::perms::all);
    fsys::permissions(c("wc/SHUT.DAT"), fsys::perms::none);
    fsys::permissions(c("wc/READ.DAT"), fsys::perms::owner_read | fsys::perms::group_read | fsys::perms::others_read);
    fsys::permissions(c("closed"), fsys::perms::none);
    // mkdtemp makes the root for its owner alone. Without this the child could not reach any file
    // in the tree, and each answer would be about the root.
    fsys::permissions(root_, fsys::perms::all);
    const int failed = failedChecksWithoutRoot([&] {
        // Each line adds 1 for a wrong answer: a check that should say no adds the result itself,
        // one that should say yes adds its negation.
        int wrong = 0;
        wrong += fs_->permissionDenied("C:\\WC\\OPEN.DAT", Access::readWrite);
        wrong += fs_->permissionDenied("C:\\WC\\MISSING.DAT", Access::readWrite);
        wrong += !fs_->permissionDenied("C:\\WC\\SHUT.DAT", Access::readOnly);
        wrong += fs_->permissionDenied("C:\\WC\\READ.DAT", Access::readOnly);
        wrong += !fs_->permissionDenied("C:\\WC\\READ.DAT", Access::readWrite);
        wrong += !fs_->permissionDenied("C:\\CLOSED\\X.DAT", Access::readOnly);
        wrong += fs_->permissionDenied("C:\\WC\\NEW.LOG", Access::readWrite);      // its folder may be written
        wrong += !fs_->permissionDenied("C:\\SHUT\\NEW.LOG", Access::readWrite);   // its folder may not
        return wrong;
    });
    EXPECT_EQ(failed, 0) << "number of checks that gave another answer (100: no uid change)";
}

// The owner, group and mode that a new file or folder takes: its folder's
// (files without execute bits; never others' write, not even in a folder
// that everyone may write), or its model file's; a file that existed keeps
// its own. Giving a file away needs root; as another user only the modes
// are checked.
TEST_F(HostTree, NewFilesTakeTheOwnerAndModeOfTheirFolderOrModel) {
    const bool root = ::geteuid() == 0;
    // As root the tree is given to ids that differ from root's own, so a file left with the
    // process's ids is noticed. chown takes plain numbers and needs no account behind them.
    const uid_t owner = root ? 12345 : ::geteuid();
    const gid_t group = root ? 23456 : ::getegid();
    fsys::create_directories(c("bbs/sticky"));
    fsys::create_directories(c("bbs/open"));
    // The mode is set after the owner because a chown may clear the set-user and set-group bits. A
    // failed ASSERT in here leaves the lambda only, not the test.
    auto own = [&](const fsys::path& p, mode_t mode) {
        ASSERT_EQ(::chown(p.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    // The set-group bit is there to show that a new folder takes it over while a new file does
    // not.
    own(c("bbs"), 02775);
    own(c("bbs/sticky"), 01777);
    own(c("bbs/open"), 0777);
    spit(c("bbs/MSG001.DAT"), "data");
    own(c("bbs/MSG001.DAT"), 0640);
    spit(c("bbs/OLD.LOG"), "old");
    // A mode unlike the folder's, so that a create which applied the folder's mode to an existing
    // file would be seen.
    ASSERT_EQ(::chmod(c("bbs/OLD.LOG").c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(::stat(c("bbs/OLD.LOG").c_str(), &before), 0);

    // Under this umask a plain create would give 0600 at most, so the modes expected below can
    // only come from the folder or the model.
    const ::mode_t saved = ::umask(077);  // the mode is the folder's whatever the umask
    FileHandle h;
    ASSERT_EQ(fs_->create("C:\\BBS\\VELLOX.LOG", h), 0);
    ASSERT_EQ(fs_->close(h), 0);
    // The model's 0640 has to win over the folder's mode, which would give 0664.
    ASSERT_EQ(fs_->createBeside("C:\\BBS\\MSG001.DI$", "C:\\BBS\\MSG001.DAT", h), 0);
    ASSERT_EQ(fs_->close(h), 0);
    ASSERT_EQ(fs_->createBeside("C:\\BBS\\LONE.DIA", "C:\\BBS\\LONE.DAT", h), 0) << "no model: the folder's";
    ASSERT_EQ(fs_->close(h), 0);
    ASSERT_EQ(fs_->create("C:\\BBS\\STICKY\\SCRATCH.TMP", h), 0);
    ASSERT_EQ(fs_->close(h), 0);
    // The file exists, so create empties it but must leave its owner and mode as they were.
    ASSERT_EQ(fs_->create("C:\\BBS\\OLD.LOG", h), 0);
    ASSERT_EQ(fs_->close(h), 0);
    ASSERT_EQ(fs_->makeDirectory("C:\\BBS\\NEWDIR"), 0);
    ASSERT_EQ(fs_->create("C:\\BBS\\OPEN\\AUTONODE.DAT", h), 0);
    ASSERT_EQ(fs_->close(h), 0);
    ASSERT_EQ(fs_->makeDirectory("C:\\BBS\\OPEN\\REPAIR"), 0);
    ::umask(saved);

    struct Expected {
        const char* path;
        mode_t mode;
        uid_t uid;
    };
    // For files the special bits, the execute bits and others' write fall away: 02775, 01777 and
    // 0777 all become 0664. Folders lose others' write only, so 02775 stays and 0777 becomes 0775.
    const Expected expected[] = {
        {"bbs/VELLOX.LOG", 0664, owner},         {"bbs/MSG001.DI$", 0640, owner},
        {"bbs/LONE.DIA", 0664, owner},           {"bbs/sticky/SCRATCH.TMP", 0664, owner},
        {"bbs/OLD.LOG", 0600, before.st_uid},   {"bbs/NEWDIR", 02775, owner},
        {"bbs/open/AUTONODE.DAT", 0664, owner}, {"bbs/open/REPAIR", 0775, owner},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        struct stat st;
        ASSERT_EQ(::stat(c(e.path).c_str(), &st), 0);
        // The mask cuts off the file type, which st_mode carries above the permission bits.
        EXPECT_EQ(st.st_mode & 07777, e.mode);
        EXPECT_EQ(st.st_uid, e.uid);
        if (std::string(e.path) != "bbs/OLD.LOG") {
            EXPECT_EQ(st.st_gid, group);
        }
    }

    // A process that is not root cannot give its file away: the file is its
    // own, with the folder's mode (others' write left out), and the create
    // succeeds without a word.
    if (!root) return;
    fsys::create_directories(c("shared"));
    // Everyone may write here, so the child can create its file although it owns nothing in the
    // tree.
    own(c("shared"), 0777);
    fsys::permissions(root_, fsys::perms::all);
    ASSERT_EQ(failedChecksWithoutRoot([&] {
                  FileHandle f;
                  return fs_->create("C:\\SHARED\\NOBODY.LOG", f) == 0 && fs_->close(f) == 0 ? 0 : 1;
              }),
              0);
    struct stat st;
    ASSERT_EQ(::stat(c("shared/NOBODY.LOG").c_str(), &st), 0);
    // 65534 is the id that the child took in failedChecksWithoutRoot.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Whoever may write the BBS's folders (its account) can put a symbolic link
// where a run as root is about to make a file or a folder. The run must
// neither make the link's target nor give it to the folder's owner: the
// file is made only where no entry is (never through a link), and a new
// folder is given away through a descriptor of the folder itself. A child
// process keeps putting the link in place and taking it away while the
// run makes the file and the folder, again and again.
TEST_F(HostTree, ALinkPutWhereAFileIsMadeIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    fsys::create_directories(c("bbs"));
    ASSERT_EQ(::chown(c("bbs").c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(c("bbs").c_str(), 02775), 0);
    fsys::create_directories(root_ / "victim");
    ASSERT_EQ(::chmod((root_ / "victim").c_str(), 0755), 0);
    const fsys::path target = root_ / "victim" / "passwd";  // not there: a create through the link makes it
    const fsys::path targetFolder = root_ / "victim";       // there: a chown through the link gives it away
    const std::string file = c("bbs/RACE.LOG").string(), folder = c("bbs/RACEDIR").string();

    // One child swaps the file's name, the other the folder that has just
    // been made; the run takes away what is left in place.
    const pid_t fileSwapper = ::fork();
    ASSERT_GE(fileSwapper, 0);
    // The loop has no end of its own; the parent kills the child after the last round.
    if (fileSwapper == 0) {
        for (;;) {
            (void)::symlink(target.c_str(), file.c_str());
            (void)::unlink(file.c_str());
        }
    }
    const pid_t folderSwapper = ::fork();
    ASSERT_GE(folderSwapper, 0);
    if (folderSwapper == 0) {
        // rmdir works on an empty real folder and fails on a link or a missing name. The link is
        // thus put in place only right after the run has made the folder, in the moment before it
        // is given away.
        for (;;)
            if (::rmdir(folder.c_str()) == 0) (void)::symlink(targetFolder.c_str(), folder.c_str());
    }
    // Whether the swap hits the right moment is chance, hence the many rounds. The return codes
    // are not checked, since a create refused because of the link is as good as one that succeeds.
    for (int k = 0; k < 3000; ++k) {
        FileHandle h;
        if (fs_->create("C:\\BBS\\RACE.LOG", h) == 0) fs_->close(h);
        struct stat st;
        // lstat looks at the entry itself. A regular file is the run's own and is cleared for the
        // next round; a link is left to the child that put it there.
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
        (void)fs_->makeDirectory("C:\\BBS\\RACEDIR");
        // What is left may be the run's folder or the child's link, and each needs its own call.
        // If it stayed, the next makeDirectory would find the name taken.
        if (::lstat(folder.c_str(), &st) == 0) S_ISDIR(st.st_mode) ? ::rmdir(folder.c_str()) : ::unlink(folder.c_str());
    }
    // Both children are ended and waited for before the checks, so nothing changes the tree while
    // it is examined or deleted.
    for (const pid_t child : {fileSwapper, folderSwapper}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_FALSE(fsys::exists(target)) << "a file was made through the link";
    struct stat st;
    ASSERT_EQ(::stat(targetFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << "the link's target folder was given away";
    // The folder's mode must be unchanged too: a new folder's mode applied through the link would
    // have altered it.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << std::oct << (st.st_mode & 07777);
}

TEST_F(HostTree, NewFilesTakeTheNameAsWrittenAndExistingOnesAreReused) {
    fsys::create_directories(c("wc"));
    FileHandle h;
    ASSERT_EQ(fs_->create("C:\\WC\\Vellox.Log", h), 0);
    ASSERT_EQ(writeText(h, "first"), 0);
    ASSERT_EQ(fs_->close(h), 0);
    EXPECT_TRUE(fsys::exists(c("wc/Vellox.Log")));
    // Spelled differently from the first create, yet it has to find the same file.
    ASSERT_EQ(fs_->create("C:\\WC\\VELLOX.LOG", h), 0);
    ASSERT_EQ(writeText(h, "2"), 0);
    ASSERT_EQ(fs_->close(h), 0);
    EXPECT_EQ(slurp(c("wc/Vellox.Log")), "2") << "the existing file is truncated, no second file";
    // Counted before NewDir is made, which would be a second entry.
    EXPECT_EQ(std::distance(fsys::directory_iterator(c("wc")), fsys::directory_iterator()), 1);
    ASSERT_EQ(fs_->makeDirectory("C:\\WC\\NewDir"), 0);
    EXPECT_TRUE(fsys::is_directory(c("wc/NewDir")));
    ASSERT_EQ(fs_->create("D:\\OUT.TXT", h), 0);
    ASSERT_EQ(fs_->close(h), 0);
    EXPECT_TRUE(fsys::exists(root_ / "d" / "OUT.TXT"));
}

TEST_F(HostTree, WorkingDirectoryIsSeenThroughTheReverseMap) {
    spit(c("Srv/Bbs/vellox.cfg"), "cfg");
    fsys::current_path(c("Srv/Bbs"));
    std::string cwd;
    ASSERT_EQ(fs_->currentDirectory(cwd), 0);
    EXPECT_EQ(cwd, "C:\\SRV\\BBS");
    // fullPath works on the text: the result is in upper case, and the file does not have to
    // exist.
    EXPECT_EQ(fs_->fullPath("Vellox.Log"), "C:\\SRV\\BBS\\VELLOX.LOG");
    EXPECT_EQ(fs_->fullPath("..\\x"), "C:\\SRV\\X");
    // A path that starts with a backslash is taken from the root of the current drive.
    EXPECT_EQ(fs_->fullPath("\\WC"), "C:\\WC");
    // A drive letter without a backslash is relative to that drive's own directory, here its root.
    EXPECT_EQ(fs_->fullPath("D:file"), "D:\\FILE");
    EXPECT_EQ(readAll("VELLOX.CFG"), "cfg");
    EXPECT_TRUE(isPlainFile(*fs_, "vellox.cfg"));
    // The file is in the current directory, so it is found with an empty search path, and the name
    // comes back as it was given.
    EXPECT_EQ(searchAlongPath(*fs_, "VELLOX.CFG", ""), "VELLOX.CFG");
}

TEST_F(HostTree, WorkingDirectoryUnderNoDriveIsReported) {
    spit(c("wc/MAKEWILD.DAT"), "mw");
    // Beside the folders c and d, so no drive covers it.
    fsys::create_directories(root_ / "elsewhere");
    fsys::current_path(root_ / "elsewhere");
    // Filled beforehand to show that the failure empties the string instead of leaving an old
    // directory in it.
    std::string cwd = "stale";
    EXPECT_EQ(fs_->currentDirectory(cwd), dos::pathNotFound);
    EXPECT_EQ(cwd, "");
    // With no DOS directory to put in front, a relative name is only turned to upper case.
    EXPECT_EQ(fs_->fullPath("vellox.log"), "VELLOX.LOG");
    EXPECT_EQ(fs_->fullPath("c:\\wc\\..\\x"), "C:\\X");
    FileHandle h;
    // The folder itself has no DOS path, so the code is pathNotFound and not fileNotFound.
    EXPECT_EQ(fs_->open("MAKEWILD.DAT", Access::readOnly, Share::denyNone, h), dos::pathNotFound);
    EXPECT_EQ(fs_->create("VELLOX.LOG", h), dos::pathNotFound);
    EXPECT_EQ(readAll("C:\\WC\\MAKEWILD.DAT"), "mw") << "absolute paths still work";
    // The refused create must not have fallen back to the host's working directory.
    EXPECT_FALSE(fsys::exists(root_ / "elsewhere" / "VELLOX.LOG"));
}

// ------------------------------------------------------------ error codes

// A lock refused because another one is in the way is told apart from a
// file system that cannot lock at all.
TEST(ErrnoMapping, LockFailures) {
    // fcntl may report a conflicting lock with either of these two errors, so both must give
    // dos::ok, which here means that another lock is in the way.
    EXPECT_EQ(lockFailureForErrno(EAGAIN), dos::ok);
    EXPECT_EQ(lockFailureForErrno(EACCES), dos::ok);
    for (int unsupported : {ENOLCK, EINVAL, EOPNOTSUPP, ENOSYS})
        EXPECT_EQ(lockFailureForErrno(unsupported), dos::invalidFunction) << unsupported;
    EXPECT_EQ(lockFailureForErrno(EIO), dos::driveNotReady);
    EXPECT_EQ(lockFailureForErrno(EBADF), dos::invalidHandle);
}

TEST(ErrnoMapping, Table) {
    // `opening` tells an error of an open from one of a later call. It matters for EINVAL, which
    // gives 12 while opening and 5 otherwise.
    struct Case {
        int error;
        bool opening;
        uint16_t code;
    } cases[] = {
        {ENOENT, false, 2},  {ENOTDIR, false, 3}, {ELOOP, true, 3},    {EMFILE, true, 4},
        {ENFILE, true, 4},   {EACCES, true, 5},   {EPERM, false, 5},   {EROFS, true, 5},
        {EISDIR, true, 5},   {EBADF, false, 6},   {EINVAL, true, 12},  {EINVAL, false, 5},
        {EIO, false, 152},   {ENXIO, true, 152},  {ESTALE, false, 152}, {ENODEV, true, 152},
        {ETIMEDOUT, false, 152}, {EXDEV, false, 17}, {0, false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dosCodeForErrno(c.error, c.opening), c.code) << c.error;
}

TEST_F(HostTree, ErrorCodesOnRealFiles) {
    spit(c("wc/FILE.DAT"), "abc");
    spit(c("wc/OTHER.DAT"), "x");
    FileHandle h;
    EXPECT_EQ(fs_->open("C:\\WC\\NONE.DAT", Access::readOnly, Share::denyNone, h), dos::fileNotFound);
    // A missing folder on the way gives another code than a missing file in a folder that exists.
    EXPECT_EQ(fs_->open("C:\\NODIR\\FILE.DAT", Access::readOnly, Share::denyNone, h), dos::pathNotFound);
    // FILE.DAT is a file used as a folder, which counts as a bad path.
    EXPECT_EQ(fs_->open("C:\\WC\\FILE.DAT\\X", Access::readOnly, Share::denyNone, h), dos::pathNotFound);
    EXPECT_EQ(fs_->open("C:\\WC", Access::readOnly, Share::denyNone, h), dos::accessDenied);
    EXPECT_EQ(fs_->open("E:\\X", Access::readOnly, Share::denyNone, h), dos::pathNotFound) << "unmapped drive";
    EXPECT_EQ(fs_->open("C:\\W:C", Access::readOnly, Share::denyNone, h), dos::pathNotFound);
    EXPECT_EQ(fs_->create("C:\\NODIR\\NEW.DAT", h), dos::pathNotFound);
    EXPECT_EQ(fs_->create("C:\\WC", h), dos::accessDenied);
    EXPECT_EQ(fs_->makeDirectory("C:\\WC"), dos::accessDenied);
    EXPECT_EQ(fs_->makeDirectory("C:\\A\\B"), dos::pathNotFound);
    EXPECT_EQ(fs_->remove("C:\\WC"), dos::accessDenied);
    EXPECT_EQ(fs_->remove("C:\\WC\\NONE"), dos::fileNotFound);
    // other.dat finds OTHER.DAT, whatever the case. A plain host rename would either replace an
    // existing target or add a second file beside it.
    EXPECT_EQ(fs_->rename("C:\\WC\\FILE.DAT", "C:\\WC\\other.dat"), dos::accessDenied) << "never replaces";
    EXPECT_EQ(slurp(c("wc/OTHER.DAT")), "x");
    // Both drives lie in the same temporary tree, where the host could do the rename. The refusal
    // comes from the drive letters, as in DOS.
    EXPECT_EQ(fs_->rename("C:\\WC\\FILE.DAT", "D:\\FILE.DAT"), dos::notSameDevice);
    EXPECT_EQ(fs_->close(999), dos::invalidHandle);
    uint32_t n;
    char b;
    EXPECT_EQ(fs_->read(999, &b, 1, n), dos::invalidHandle);
    EXPECT_FALSE(fs_->lockRegion(999, 0, 1));

    ASSERT_EQ(fs_->open("C:\\WC\\FILE.DAT", Access::readOnly, Share::denyNone, h), 0);
    EXPECT_EQ(writeText(h, "z"), dos::accessDenied);
    EXPECT_EQ(fs_->truncate(h), dos::accessDenied);
    ASSERT_EQ(fs_->close(h), 0);
    EXPECT_EQ(slurp(c("wc/FILE.DAT")), "abc");

    // A FIFO is refused at once instead of blocking the open.
    ASSERT_EQ(::mkfifo(c("wc/PIPE").c_str(), 0600), 0);
    EXPECT_EQ(fs_->open("C:\\WC\\PIPE", Access::readOnly, Share::denyNone, h), dos::accessDenied);
    // create must refuse the pipe as well: it is an existing entry, but not a file that could be
    // emptied.
    EXPECT_EQ(fs_->create("C:\\WC\\PIPE", h), dos::accessDenied);

}

// Permissions do not bind root, so when the tests run as root the checks run
// in a child that has given up its privileges.
TEST_F(HostTree, PermissionErrorsAreAccessDenied) {
    fsys::create_directories(c("ro"));
    spit(c("ro/KEEP.DAT"), "k");
    fsys::permissions(c("ro/KEEP.DAT"), fsys::perms::owner_read | fsys::perms::group_read | fsys::perms::others_read);
    // Done after KEEP.DAT is in place, since the folder can take no new entries from then on.
    fsys::permissions(c("ro"), fsys::perms::all & ~(fsys::perms::owner_write | fsys::perms::group_write |
                                                     fsys::perms::others_write));
    fsys::create_directories(c("closed"));
    spit(c("closed/X.DAT"), "x");
    fsys::permissions(c("closed"), fsys::perms::none);
    fsys::permissions(root_, fsys::perms::all);
    const int failed = failedChecksWithoutRoot([&] {
        int wrong = 0;
        FileHandle h;
        wrong += fs_->create("C:\\RO\\NEW.DAT", h) != dos::accessDenied;
        wrong += fs_->open("C:\\RO\\KEEP.DAT", Access::readWrite, Share::denyNone, h) != dos::accessDenied;
        // On POSIX, removing a file needs the right to write in its folder; the file's own mode
        // does not decide it.
        wrong += fs_->remove("C:\\RO\\KEEP.DAT") != dos::accessDenied;
        wrong += fs_->makeDirectory("C:\\RO\\SUB") != dos::accessDenied;
        FileAttributes a;
        // Looking at the attributes must still work, and the missing write permission shows as
        // readOnly.
        wrong += fs_->attributes("C:\\RO\\KEEP.DAT", a) != dos::ok || !a.readOnly;
        wrong += fs_->open("C:\\CLOSED\\X.DAT", Access::readOnly, Share::denyNone, h) != dos::accessDenied;
        wrong += fs_->open("C:\\RO\\KEEP.DAT", Access::readOnly, Share::denyNone, h) != dos::ok;
        return wrong;
    });
    EXPECT_EQ(failed, 0) << "number of checks that gave another code (100: no uid change)";
}

TEST_F(HostTree, TooManyOpenFiles) {
    spit(c("F.DAT"), "f");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit counts the descriptors inherited from the parent as well, so fewer than 16
        // opens can succeed and the 40 attempts are sure to reach it.
        struct rlimit lim {
            16, 16
        };
        ::setrlimit(RLIMIT_NOFILE, &lim);
        uint16_t last = 0;
        // The handles are left open on purpose. The loop stops at the first error, whose code
        // becomes the child's exit code.
        for (int i = 0; i < 40 && last == 0; ++i) {
            FileHandle h;
            last = fs_->open("C:\\F.DAT", Access::readOnly, Share::denyNone, h);
        }
        ::_exit(last);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), dos::tooManyOpenFiles);
}

TEST_F(HostTree, AFullDiskGivesAShortWriteWithoutAnError) {
    // Each case writes 20 bytes to a file that may hold 10: from offset 0 ten fit, from offset 4
    // only six. The second content is written as two literals because "\0" followed directly by
    // "012345" would be read as one octal escape, and its length is given because of the zeros.
    struct Case {
        bool positioned;  // writeAt (pwrite) instead of write at the position
        uint32_t offset;
        int written;
        std::string content;
    } cases[] = {
        {false, 0, 10, "0123456789"},
        {true, 4, 6, std::string("\0\0\0\0" "012345", 10)},
    };
    // Both cases use the same file name. The second create empties the file, so its first four
    // bytes are zeros and not the "0123" of the first case.
    for (const Case& t : cases) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A file size limit makes the host refuse the rest with EFBIG, as
            // a full disk refuses it with ENOSPC.
            std::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending
            // the child.
            struct rlimit lim {
                10, 10
            };
            ::setrlimit(RLIMIT_FSIZE, &lim);
            FileHandle h;
            if (fs_->create("C:\\BIG.DAT", h) != 0) ::_exit(90);
            uint32_t n = 0;
            const char* text = "0123456789abcdefghij";
            // The exit code is the count of bytes written, 20 at most, so 90 and 91 are free to
            // report a failed create and a failed write.
            uint16_t rc = t.positioned ? fs_->writeAt(h, t.offset, text, 20, n) : fs_->write(h, text, 20, n);
            ::_exit(rc != 0 ? 91 : static_cast<int>(n));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), t.written) << t.positioned;
        EXPECT_EQ(slurp(c("BIG.DAT")), t.content) << t.positioned;
    }
}

TEST_F(HostTree, TransfersSizesTruncationCommitAndRename) {
    FileHandle h;
    ASSERT_EQ(fs_->create("C:\\DATA.BIN", h), 0);
    ASSERT_EQ(writeText(h, "0123456789"), 0);
    ASSERT_EQ(fs_->seek(h, 4), 0);
    uint32_t size = 0, pos = 0;
    ASSERT_EQ(fs_->size(h, size), 0);
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(fs_->position(h, pos), 0);
    EXPECT_EQ(pos, 4u) << "size leaves the position";
    // Cuts at position 4 and leaves "0123". Reading from position 1 then asks for 16 bytes and
    // gets the three that remain.
    ASSERT_EQ(fs_->truncate(h), 0);
    ASSERT_EQ(fs_->seek(h, 1), 0);
    char buf[16];
    uint32_t n = 0;
    ASSERT_EQ(fs_->read(h, buf, 16, n), 0);
    EXPECT_EQ(std::string(buf, n), "123") << "short read at the end, no error";
    // Position 6 is two bytes past the end, so the file grows by two zeros.
    ASSERT_EQ(fs_->seek(h, 6), 0);
    ASSERT_EQ(fs_->truncate(h), 0) << "past the end extends the file";
    ASSERT_EQ(fs_->commit(h), 0);
    ASSERT_EQ(fs_->close(h), 0);
    EXPECT_EQ(slurp(c("DATA.BIN")), std::string("0123\0\0", 6));

    // Without regard to case the new name already exists, as the file itself. That must not be
    // refused as replacing another file.
    ASSERT_EQ(fs_->rename("C:\\DATA.BIN", "C:\\data.bin"), 0) << "a change of case only";
    EXPECT_TRUE(fsys::exists(c("data.bin")));
    EXPECT_FALSE(fsys::exists(c("DATA.BIN")));
    fsys::create_directories(c("sub"));
    // The file is now data.bin, so the old name and SUB are both found without case, while the new
    // name is stored as written.
    ASSERT_EQ(fs_->rename("C:\\DATA.BIN", "C:\\SUB\\Moved.Bin"), 0);
    EXPECT_TRUE(fsys::exists(c("sub/Moved.Bin")));
    ASSERT_EQ(fs_->remove("C:\\sub\\moved.bin"), 0);
    EXPECT_FALSE(fsys::exists(c("sub/Moved.Bin")));
}

TEST_F(HostTree, AttributesOfDirectoriesHiddenNamesAndMissingFiles) {
    spit(c("wc/.hidden"), "h");
    spit(c("wc/PLAIN.DAT"), "p");
    FileAttributes a;
    ASSERT_EQ(fs_->attributes("C:\\WC", a), 0);
    EXPECT_TRUE(a.directory);
    ASSERT_EQ(fs_->attributes("C:\\", a), 0);
    EXPECT_TRUE(a.directory);
    // The leading dot of the host name is what makes the file hidden.
    ASSERT_EQ(fs_->attributes("C:\\WC\\.HIDDEN", a), 0);
    EXPECT_TRUE(a.hidden);
    EXPECT_FALSE(a.directory);
    ASSERT_EQ(fs_->attributes("C:\\WC\\PLAIN.DAT", a), 0);
    EXPECT_FALSE(a.hidden);
    EXPECT_FALSE(a.readOnly);
    EXPECT_EQ(fs_->attributes("C:\\WC\\NONE", a), dos::fileNotFound);
    // As with open, a missing folder is told apart from a missing file.
    EXPECT_EQ(fs_->attributes("C:\\NONE\\X", a), dos::pathNotFound);
    EXPECT_TRUE(isPlainFile(*fs_, "C:\\WC\\.hidden"));
    EXPECT_FALSE(isPlainFile(*fs_, "C:\\WC"));
}

// ------------------------------------------------------------------- locks

TEST_F(HostTree, LocksConflictBetweenTwoOpensInOneProcess) {
    spit(c("MSG001.DIA"), std::string(300, '\0'));
    // Classic POSIX record locks belong to the process: two opens in one process would not exclude
    // each other, and closing either would drop the locks of both. This test requires locks that
    // belong to the handle.
    FileHandle a, b, r;
    ASSERT_EQ(fs_->open("C:\\MSG001.DIA", Access::readWrite, Share::denyNone, a), 0);
    ASSERT_EQ(fs_->open("C:\\MSG001.DIA", Access::readWrite, Share::denyNone, b), 0);
    ASSERT_EQ(fs_->open("C:\\MSG001.DIA", Access::readOnly, Share::denyNone, r), 0);
    EXPECT_TRUE(fs_->lockRegion(a, 0, 1));
    EXPECT_FALSE(fs_->lockRegion(b, 0, 1));
    EXPECT_EQ(fs_->lockFailure(b), dos::ok) << "a lock in the way";
    // Bytes 1 and 2 do not touch the locked byte 0, so a lock covers its own range and no more.
    EXPECT_TRUE(fs_->lockRegion(b, 1, 2));
    EXPECT_FALSE(fs_->lockRegion(a, 0, 2)) << "overlaps the handle's own lock";
    EXPECT_EQ(fs_->lockFailure(a), dos::ok);
    // Handle a holds byte 0 alone. A region has to be released exactly as it was locked, not as
    // part of a larger one.
    EXPECT_FALSE(fs_->unlockRegion(a, 0, 2)) << "not a held region";
    EXPECT_FALSE(fs_->unlockRegion(b, 0, 1)) << "held by the other handle";
    // A read-only handle locks too, and excludes the writers.
    EXPECT_TRUE(fs_->lockRegion(r, 3, 250));
    // Byte 100 lies within the 3 to 252 held by the reader.
    EXPECT_FALSE(fs_->lockRegion(a, 100, 1));
    EXPECT_TRUE(fs_->unlockRegion(r, 3, 250));
    EXPECT_TRUE(fs_->lockRegion(a, 100, 1));
    EXPECT_TRUE(fs_->unlockRegion(a, 0, 1));
    EXPECT_TRUE(fs_->lockRegion(b, 0, 1));
    // At this point b holds bytes 0, 1 and 2, so the next lock can succeed only if the close gave
    // them up.
    ASSERT_EQ(fs_->close(b), 0);
    EXPECT_TRUE(fs_->lockRegion(a, 0, 1)) << "closing released the other handle's locks";
    // In struct flock a length of 0 means up to the end of the file, so an empty region must not
    // simply be passed on to the host.
    EXPECT_TRUE(fs_->lockRegion(a, 1, 0)) << "an empty region";
    ASSERT_EQ(fs_->close(a), 0);
    ASSERT_EQ(fs_->close(r), 0);
}

// The child takes or tests a classic POSIX record lock, as a DOS emulator or
// Samba carries a DOS region lock.
TEST_F(HostTree, LocksConflictWithPosixRecordLocksOfAnotherProcess) {
    spit(c("MSG001.DIA"), std::string(300, '\0'));
    std::string host = c("MSG001.DIA").string();
    // The two pipes fix the order: `ready` tells the parent that the child holds its lock, and
    // `done` tells the child that the parent has taken the guard byte.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(host.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // Start 3 and length 251 lock bytes 3 to 253 and leave the guard byte 0 free.
        fl.l_start = 3;
        fl.l_len = 251;
        int ok = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
        char c = ok ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        // Now the parent holds the guard byte; the child must be refused.
        fl.l_start = 0;
        fl.l_len = 1;
        // Either error means a conflict; any other failure would not prove that the parent's lock
        // was seen.
        int refused = ::fcntl(fd, F_SETLK, &fl) != 0 && (errno == EACCES || errno == EAGAIN);
        ::_exit(refused ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    FileHandle h;
    ASSERT_EQ(fs_->open("C:\\MSG001.DIA", Access::readWrite, Share::denyNone, h), 0);
    EXPECT_FALSE(fs_->lockRegion(h, 3, 251)) << "slot area held by the other process";
    // Byte 253 is the last one the child holds, so this checks the end of the range.
    EXPECT_FALSE(fs_->lockRegion(h, 253, 1));
    EXPECT_TRUE(fs_->lockRegion(h, 0, 1)) << "the guard byte is free";
    // Sent only after the parent has tried for the guard byte, so the child's attempt runs against
    // a lock that is in place.
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process was refused the guard byte";
    // The host drops a process's record locks when it ends, and waitpid above made sure that it
    // has.
    EXPECT_TRUE(fs_->lockRegion(h, 3, 251)) << "its locks went with it";
    ASSERT_EQ(fs_->close(h), 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// Three processes append lines of different lengths to one file through
// their own opens, all at once: every line of each is there whole, in the
// order its writer wrote them, and nothing else.
TEST_F(HostTree, AppendsOfProcessesSharingAFileNeverOverwriteOrTear) {
    spit(c("SHARED.LOG"), "FIRST\r\n");
    constexpr int writers = 3, linesEach = 3000;
    auto line = [](int writer, int k) {
        return "writer " + std::to_string(writer) + " line " + std::to_string(k) + " " +
               std::string(static_cast<size_t>(k % 97), static_cast<char>('a' + writer));
    };
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child builds its own file system and opens the file itself, so no handle or
            // position is shared through the fork.
            PosixFileSystem fs(map_);
            TextFile log(fs, 64);
            log.assign("C:\\SHARED.LOG");
            bool ok = log.openForAppend() == 0;
            for (int k = 0; k < linesEach && ok; ++k) ok = log.writeLine(line(w, k)) == 0;
            // close comes first in the condition so that it runs even after a failed write, and
            // its own failure counts too.
            ok = log.close() == 0 && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string text = slurp(c("SHARED.LOG"));
    ASSERT_EQ(text.rfind("FIRST\r\n", 0), 0u);
    // next[w] is the number of the line expected next from writer w. The writers may mix in any
    // way, but each one's lines must come in order.
    std::vector<int> next(writers, 0);
    size_t lines = 0;
    // Starts at 7, just after "FIRST" and its line end, and goes on from one CR LF to the next.
    for (size_t at = 7, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines) {
        const std::string got = text.substr(at, end - at);
        // "writer " has seven characters, so got[7] is the writer's digit. This holds while there
        // are at most ten writers; a line too short to have one gives -1 and fails below.
        const int w = got.size() > 7 ? got[7] - '0' : -1;
        // Comparing with the whole expected line finds torn, missing, repeated and misplaced lines
        // alike.
        ASSERT_TRUE(w >= 0 && w < writers && got == line(w, next[static_cast<size_t>(w)])) << "line " << lines << ": " << got;
        ++next[static_cast<size_t>(w)];
    }
    EXPECT_EQ(lines, static_cast<size_t>(writers * linesEach));
    // The loop ends at the last CR LF, so this check finds a piece of a line left after it.
    EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : "", "\r\n");
}

TEST_F(HostTree, DescriptorsAreClosedOnExec) {
    spit(c("F.DAT"), "f");
    FileHandle h;
    ASSERT_EQ(fs_->open("C:\\F.DAT", Access::readOnly, Share::denyNone, h), 0);
    int fd = fs_->descriptorOf(h);
    ASSERT_GE(fd, 0);
    // Without this flag, a program started while the file is open would inherit the descriptor.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Reads and writes on the handle must be ordinary blocking ones, so the flag may not be left
    // on after the open.
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(fs_->close(h), 0);
}

// ------------------------------------------------- environment and clock

TEST_F(HostTree, ProcessEnvironmentGivesPathInDosForm) {
    const char* argv[] = {"vellox", "SETUP", "5", nullptr};
    ProcessEnvironment env(3, argv, map_);
    // The program's own name, argv[0], is not among the arguments.
    EXPECT_EQ(env.arguments(), (std::vector<std::string>{"SETUP", "5"}));
    const char* oldPath = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may no longer hold after setenv changes the
    // variable.
    std::string saved = oldPath ? oldPath : "";
    std::string path = c("wc").string() + ":/usr/bin:" + (root_ / "d" / "Tools").string() + ":bin";
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("VELLOX_TEST_VALUE", "as is:/x", 1);
    // Both values are fetched before PATH is put back, and the assertions follow after that, so a
    // failed one cannot leave the changed PATH to later tests.
    auto got = env.get("PATH");
    auto plain = env.get("VELLOX_TEST_VALUE");
    ::setenv("PATH", saved.c_str(), 1);
    ::unsetenv("VELLOX_TEST_VALUE");
    ASSERT_TRUE(got.has_value());
    // /usr/bin lies under no drive and is left out, and the relative "bin" is taken from the
    // working directory, the root of C:.
    EXPECT_EQ(*got, "C:\\WC;D:\\TOOLS;C:\\BIN") << "the working directory is C:\\";
    EXPECT_EQ(plain.value_or(""), "as is:/x");
    EXPECT_FALSE(env.get("VELLOX_SURELY_UNSET_VARIABLE").has_value());
}

TEST(SystemClock, DateAndTimeAreInRangeAndTheWeekdayMatchesTheDate) {
    SystemClock clock;
    DosDate d = clock.date();
    DosTime t = clock.time();
    EXPECT_GE(d.year, 2020);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    EXPECT_GE(d.day, 1);
    EXPECT_LE(d.day, 31);
    // FixedClock works the weekday out from the date, so the two have to agree whatever day the
    // test runs on.
    EXPECT_EQ(d.dayOfWeek, FixedClock::dayOfWeek(d.year, d.month, d.day));
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 59);
    EXPECT_LE(t.hundredths, 99);
    SystemRandom random;
    // The result lies below the argument: for 7 it is 0 to 6.
    for (int i = 0; i < 100; ++i) EXPECT_LT(random.random(7), 7u);
    // With an argument of 0 there is no number below it to give, and the answer is 0.
    EXPECT_EQ(random.random(0), 0u);
}

}  // namespace
}  // namespace vellox::platform
