// Vellox beside a DOS node that reaches the BBS folder through a real Samba
// share. Samba turns an SMB client's byte-range locks into POSIX locks on
// the host, which conflict with the locks Vellox takes, so the node and
// Vellox exclude each other as two nodes do:
//
//  - a node that holds a writer's locks on a base's dialog file (the guard
//    byte and the slot area) keeps Vellox from opening that base: Vellox
//    waits, changes nothing in it meanwhile, and after the release does the
//    same work as a run that met no node;
//  - while a node holds a reader's lock (its own slot), Vellox's attempts
//    at the write lock hold the guard byte, and the node's requests for the
//    guard byte are refused.
//
// The test starts Debian's smbd on 127.0.0.1, on a port of its own, with a
// configuration, directories and log of its own (no system configuration),
// sharing a networked sample installation; the node is an SMB2 client on
// Debian's python3-impacket (smb_client.py). Where smbd cannot start, the
// test is skipped with one line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "isam/Fileblocks.h"
#include "isam/Status.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string vellox = e2e::toolPath("vellox");
const std::string smbd = "/usr/sbin/smbd";
const std::string python = "/usr/bin/python3";
const std::string client = std::string(VELLOX_SOURCE_DIR) + "/tests/tools/smb_client.py";
constexpr const char* runMoment = "2024-03-20 04:30:00";

// The base the node works on: FidoNet Sysops, which tonight's run changes
// (old messages deleted, a duplicate marked), after two other conferences.
const std::string heldBase = "C:\\WC\\MSGS\\MSG004";
const std::string heldDialog = "WC\\MSGS\\MSG004.DIA";  // on the share
// The dialog of a message base (6 keys) under MS-Net: slots of 1 byte for
// workstations 0 to 250 from offset 3.
constexpr int guardOffset = 0, slotAreaOffset = 3, slotAreaLength = 251;
constexpr int nodeWorkstation = 5;  // the node on the share
constexpr const char* velloxNode = "9";

// A child process in a process group of its own, so that everything it
// starts ends with it; it gets SIGTERM when the test process dies.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // pipes: standard input and output are pipes to this process (writeLine,
    // readLine); otherwise standard input is /dev/null and the output goes
    // to outFile. Standard error goes to outFile either way.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const fs::path& cwd, const fs::path& outFile, bool pipes = false) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (pipes && (pipe(in) != 0 || pipe(out) != 0)) return false;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // A test process that is killed takes the child with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<std::string> envStrings;
            for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
            std::vector<char*> envp, args;
            for (std::string& s : envStrings) envp.push_back(s.data());
            envp.push_back(nullptr);
            std::vector<std::string> argStrings = argv;
            for (std::string& s : argStrings) args.push_back(s.data());
            args.push_back(nullptr);
            const int input = pipes ? in[0] : open("/dev/null", O_RDONLY);
            const int output = pipes ? out[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errors = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (input < 0 || output < 0 || errors < 0 || chdir(cwd.c_str()) != 0) _exit(120);
            dup2(input, 0);
            dup2(output, 1);
            dup2(errors, 2);
            e2e::removeFakeTimeObjects(getpid());
            execve(args[0], args.data(), envp.data());
            _exit(121);
        }
        if (pipes) {
            close(in[0]);
            close(out[1]);
            toChild_ = in[1];
            fromChild_ = out[0];
        }
        return pid_ > 0;
    }

    // The exit code once the child has ended (-1 for a signal), nothing
    // while it runs.
    std::optional<int> poll() {
        if (pid_ <= 0) return exitCode_;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitCode_;
    }

    // Waits up to timeout for the end; nothing when it did not come.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            if (const auto code = poll()) return code;
            if (Clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The next line from the child's output, without its end; nothing when
    // none came within timeout or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            struct pollfd p {fromChild_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t got = read(fromChild_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    bool writeLine(const std::string& line) {
        const std::string text = line + "\n";
        return write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Ends the child's whole process group: SIGTERM, then SIGKILL after 10 s.
    void stop() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            if (!wait(10s)) {
                kill(-pid_, SIGKILL);
                wait(10s);
            }
        }
        if (fromChild_ >= 0) close(fromChild_);
        fromChild_ = -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
};

// A free TCP port of 127.0.0.1 at the moment of asking.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
}

bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) close(s);
    return ok;
}

// The last lines of a log, for a message.
std::string tail(const fs::path& log, size_t lines = 6) {
    const std::vector<std::string> all = e2e::linesOf(e2e::readFile(log));
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + " | ";
    return out;
}

// smbd sharing one folder as [bbs], with everything it keeps under dir.
class SambaServer {
public:
    // The reason smbd could not start, or nothing once it accepts
    // connections.
    std::optional<std::string> start(const fs::path& dir, const fs::path& share) {
        for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc", "bind-dns", "log"})
            fs::create_directories(dir / sub);
        log_ = dir / "log" / "smbd.log";
        const char* user = getuid() == 0 ? "root" : std::getenv("USER");
        std::string why;
        // A port taken between asking and binding is tried again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = freePort();
            if (port_ == 0) return "no free port on 127.0.0.1";
            const fs::path config = dir / "smb.conf";
            const std::string d = dir.string();
            e2e::writeFile(config,
                           "[global]\n"
                           "  server role = standalone server\n"
                           "  netbios name = VELLOXTEST\n"
                           "  workgroup = WORKGROUP\n"
                           "  smb ports = " + std::to_string(port_) + "\n"
                           "  interfaces = 127.0.0.1\n"
                           "  bind interfaces only = yes\n"
                           "  disable netbios = yes\n"
                           "  lock directory = " + d + "/lock\n"
                           "  state directory = " + d + "/state\n"
                           "  cache directory = " + d + "/cache\n"
                           "  private dir = " + d + "/private\n"
                           "  pid directory = " + d + "/pid\n"
                           "  ncalrpc dir = " + d + "/ncalrpc\n"
                           "  binddns dir = " + d + "/bind-dns\n"
                           "  log file = " + log_.string() + "\n"
                           "  logging = file\n"
                           "  max log size = 0\n"
                           "  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n"
                           "  map to guest = Bad User\n"
                           "  guest account = " + std::string(user ? user : "nobody") + "\n"
                           "  load printers = no\n"
                           "  printing = bsd\n"
                           "  printcap name = /dev/null\n"
                           "  disable spoolss = yes\n"
                           "  usershare path =\n"
                           "[bbs]\n"
                           "  path = " + share.string() + "\n"
                           "  read only = no\n"
                           "  guest ok = yes\n"
                           "  guest only = yes\n"
                           // The defaults, which carry an SMB client's
                           // byte-range locks to the host's POSIX locks.
                           "  locking = yes\n"
                           "  posix locking = yes\n");
            server_.emplace();
            if (!server_->start({smbd, "--foreground", "--no-process-group", "--configfile=" + config.string(),
                                 "--debuglevel=1"},
                                {{"PATH", "/usr/sbin:/usr/bin:/bin"}}, dir, dir / "log" / "stdout"))
                return "smbd could not be started";
            const auto until = Clock::now() + 20s;
            while (Clock::now() < until) {
                if (accepts(port_)) return std::nullopt;
                if (server_->poll()) break;
                std::this_thread::sleep_for(50ms);
            }
            why = "smbd did not listen on 127.0.0.1:" + std::to_string(port_) + ": " +
                  tail(dir / "log" / "stdout") + tail(log_);
            server_.reset();
        }
        return why;
    }

    void stop() { server_.reset(); }

    int port() const { return port_; }
    const fs::path& log() const { return log_; }

private:
    int port_ = 0;
    fs::path log_;
    std::optional<Child> server_;
};

class SambaShare : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& program : {smbd, python, std::string("/usr/bin/faketime")})
            if (const auto missing = e2e::missingPackageLine(program)) GTEST_FAIL() << *missing;
        work_ = e2e::makeTempDirectory("vellox-samba");
        ASSERT_FALSE(work_.empty());
        drive_ = work_ / "drive";
        reference_ = work_ / "reference";
        for (const fs::path& d : {reference_, drive_}) makeInstallation(d);
        if (HasFatalFailure()) return;
        // What a run that meets no node leaves: the work to compare with.
        Child run;
        ASSERT_TRUE(startVellox(run, reference_));
        const auto code = run.wait(120s);
        ASSERT_TRUE(code.has_value()) << "the reference run did not end";
        referenceExit_ = *code;
        ASSERT_LE(referenceExit_, 1) << e2e::readFile(reference_ / "run.out");
        ASSERT_TRUE(e2e::readFile(reference_ / "WC" / "MSGS" / "MSG004.DAT") != dataBefore_)
            << "the run changed nothing in the base the node works on";

        if (const auto why = samba_.start(work_ / "samba", drive_)) GTEST_SKIP() << "smbd cannot start here: " << *why;
        ASSERT_TRUE(client_.start({python, client, std::to_string(samba_.port()), "bbs"},
                                  {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}}, work_, work_ / "client.err",
                                  true));
        const auto ready = client_.readLine(60s);
        ASSERT_TRUE(ready.has_value()) << "the SMB client said nothing: " << tail(work_ / "client.err")
                                       << "; smbd: " << tail(samba_.log());
        if (*ready == "no impacket") GTEST_FAIL() << "python3-impacket is missing: install the Debian package "
                                                     "python3-impacket (make test installs the packages of "
                                                     "packages.txt)";
        ASSERT_EQ(*ready, "ready") << "smbd: " << tail(samba_.log());
        ASSERT_EQ(ask("open " + heldDialog), "ok");
    }

    void TearDown() override {
        if (client_.pid() > 0) {
            client_.writeLine("quit");
            client_.wait(10s);
        }
        client_.stop();
        samba_.stop();
        std::error_code ignored;
        if (!work_.empty()) fs::remove_all(work_, ignored);
    }

    // A networked sample in drive, whose base MSG004 a node (workstation
    // 5) has opened and closed before: its dialog file is set up.
    void makeInstallation(const fs::path& drive) {
        fs::create_directories(drive);
        const e2e::ToolResult r = e2e::runTool(e2e::toolPath("vellox-sample"),
                                               {"--net", "2", "--today", "3/15/2024", "C:\\WC"}, drive,
                                               e2e::driveEnvironment(drive));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        platform::PosixFileSystem files(e2e::driveMapOf(drive));
        platform::SystemClock clock;
        isam::Engine engine(files, clock);
        engine.workstationNumber = nodeWorkstation;
        ASSERT_NE(isam::initIsam(engine, 2, isam::minimumBuffersRequest + 2000, 0), 0);
        engine.workstationNumber = nodeWorkstation;
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(engine, fb, heldBase, false, false, false, true);
        EXPECT_TRUE(engine.isamOk) << engine.isamError;
        if (fb) isam::closeFileblock(engine, fb);
        isam::exitIsam(engine);
        ASSERT_EQ(fs::file_size(drive / "WC" / "MSGS" / "MSG004.DIA"), 3u + slotAreaLength);
        dataBefore_ = e2e::readFile(drive / "WC" / "MSGS" / "MSG004.DAT");
        indexBefore_ = e2e::readFile(drive / "WC" / "MSGS" / "MSG004.IX");
    }

    bool startVellox(Child& run, const fs::path& drive) {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        env["WCNODEID"] = velloxNode;
        return run.start({"/usr/bin/faketime", runMoment, vellox}, env, drive / "WC", drive / "run.out");
    }

    std::string ask(const std::string& command) {
        if (!client_.writeLine(command)) return "(the client is gone)";
        return client_.readLine(120s).value_or("(no answer)");
    }

    std::string base(const char* extension) const {
        return e2e::readFile(drive_ / "WC" / "MSGS" / (std::string("MSG004.") + extension));
    }

    // After the run: its exit code, its work the reference run's, every base
    // sound.
    void expectTheReferenceWork(Child& run) {
        const auto code = run.wait(300s);
        ASSERT_TRUE(code.has_value()) << "vellox did not end after the node's release";
        EXPECT_EQ(*code, referenceExit_) << e2e::readFile(drive_ / "run.out");
        EXPECT_TRUE(base("DAT") == e2e::readFile(reference_ / "WC" / "MSGS" / "MSG004.DAT"))
            << "MSG004.DAT is not what the run that met no node left";
        EXPECT_TRUE(base("IX") == e2e::readFile(reference_ / "WC" / "MSGS" / "MSG004.IX"))
            << "MSG004.IX is not what the run that met no node left";
        for (const fs::directory_entry& e : fs::directory_iterator(drive_ / "WC" / "MSGS")) {
            if (e.path().extension() == ".DAT")
                e2e::expectSoundFileblock(drive_, "C:\\WC\\MSGS\\" + e.path().stem().string());
        }
        const std::vector<std::string> out = e2e::linesOf(e2e::readFile(drive_ / "run.out"));
        const std::vector<std::string> expected = e2e::linesOf(e2e::readFile(reference_ / "run.out"));
        EXPECT_EQ(summary(out), summary(expected));
    }

    // The run's counters from its summary, without the times and the host
    // paths (the two runs' drives are two folders).
    static std::vector<std::string> summary(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (l.find(":  ") == std::string::npos || l.find("Time:") != std::string::npos ||
                l.rfind("Elapsed time:", 0) == 0 || l.find("Host path:") != std::string::npos)
                continue;
            out.push_back(l);
        }
        return out;
    }

    fs::path work_, drive_, reference_;
    std::string dataBefore_, indexBefore_;
    int referenceExit_ = -1;
    SambaServer samba_;
    Child client_;
};

// The node holds a writer's locks on the base's dialog, as in the middle of
// posting a message: Vellox cannot open the base, waits, and changes
// nothing in it until the node lets go.
TEST_F(SambaShare, VelloxWaitsForANodeThatHoldsTheWriteLock) {
    ASSERT_EQ(ask("lock " + std::to_string(guardOffset) + " 1"), "granted");
    ASSERT_EQ(ask("lock " + std::to_string(slotAreaOffset) + " " + std::to_string(slotAreaLength)), "granted");
    Child run;
    ASSERT_TRUE(startVellox(run, drive_));
    // Longer than the run takes to reach the base (it does the conferences
    // before it in well under a second), short beside the open's patience.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(run.poll().has_value()) << "vellox ended while the node held the base:\n"
                                         << e2e::readFile(drive_ / "run.out");
    EXPECT_TRUE(base("DAT") == dataBefore_) << "vellox changed MSG004.DAT under the node's lock";
    EXPECT_TRUE(base("IX") == indexBefore_) << "vellox changed MSG004.IX under the node's lock";
    EXPECT_EQ(ask("unlock " + std::to_string(slotAreaOffset) + " " + std::to_string(slotAreaLength)), "ok");
    EXPECT_EQ(ask("unlock " + std::to_string(guardOffset) + " 1"), "ok");
    expectTheReferenceWork(run);
}

// The node holds a reader's lock, its own slot: Vellox's write lock takes
// the guard byte and waits for the slot area, and meanwhile the node is
// refused the guard byte. After the node lets go, Vellox finishes.
TEST_F(SambaShare, TheNodeIsRefusedTheGuardByteWhileVelloxHoldsIt) {
    const std::string ownSlot = std::to_string(slotAreaOffset + nodeWorkstation) + " 1";
    ASSERT_EQ(ask("lock " + ownSlot), "granted");
    // Before Vellox starts, the guard byte is free.
    ASSERT_EQ(ask("probe 0 1 0"), "granted 1 times");
    Child run;
    ASSERT_TRUE(startVellox(run, drive_));
    const std::string probe = ask("probe " + std::to_string(guardOffset) + " 1 60");
    EXPECT_EQ(probe.rfind("refused after ", 0), 0u) << probe;
    EXPECT_FALSE(run.poll().has_value()) << e2e::readFile(drive_ / "run.out");
    EXPECT_TRUE(base("DAT") == dataBefore_) << "vellox changed MSG004.DAT without the write lock";
    EXPECT_TRUE(base("IX") == indexBefore_) << "vellox changed MSG004.IX without the write lock";
    EXPECT_EQ(ask("unlock " + ownSlot), "ok");
    expectTheReferenceWork(run);
}

}  // namespace
}  // namespace vellox
