// Running the real binaries in end-to-end tests: a temporary directory that a
// test maps as drive C:, and one run of a tool in it with a chosen
// environment, empty standard input and standard output and error captured
// in files (as under cron).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellox::e2e {

namespace fs = std::filesystem;

inline std::string toolPath(const std::string& name) { return std::string(VELLOX_BINARY_DIR) + "/tools/" + name; }

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file under dir by its path from dir, with its bytes; files
// whose name is in leftOut are left out (the run lock's VELLOX.RUN, which
// every mode writes its start time into, and the log, for tests that hold
// a mode to changing nothing).
inline std::map<std::string, std::string> filesUnder(const fs::path& dir, const std::set<std::string>& leftOut = {}) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && !leftOut.count(entry.path().filename().string()))
            out[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
    }
    return out;
}

// A new empty directory under the system's temporary directory, by its
// canonical path (so that the drive map and the working directory agree);
// empty when it cannot be made.
inline fs::path makeTempDirectory(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return fs::canonical(pattern);
}

// The environment of a tool run on `drive` as C:: the drive map, a host PATH
// outside the drive and a UTF-8 locale. Tests add their own variables.
inline std::map<std::string, std::string> driveEnvironment(const fs::path& drive) {
    return {{"VELLOX_DRIVES", "C=" + drive.string()}, {"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
}

// The programs of Debian packages that the end-to-end tests run, by their
// path, with the package of each (packages.txt, which `make test` installs).
struct PackagedProgram {
    const char* path;
    const char* package;
};
inline constexpr PackagedProgram packagedPrograms[] = {
    {"/usr/bin/faketime", "faketime"},
    {"/usr/bin/tmux", "tmux"},
    {"/usr/sbin/smbd", "samba"},
    {"/usr/bin/python3", "python3"},
};

// The one line that tells a missing program and its package, or nothing
// when the program is there or comes from no package of the table. Each
// program is looked for once.
inline std::optional<std::string> missingPackageLine(const std::string& program,
                                                     std::span<const PackagedProgram> table = packagedPrograms) {
    static std::mutex lock;
    static std::map<std::string, bool> present;
    for (const PackagedProgram& p : table) {
        if (program != p.path) continue;
        std::lock_guard<std::mutex> hold(lock);
        auto [at, fresh] = present.try_emplace(program, false);
        if (fresh) at->second = access(p.path, X_OK) == 0;
        if (at->second) return std::nullopt;
        return program + " is missing: install the Debian package " + p.package +
               " (make test installs the packages of packages.txt)";
    }
    return std::nullopt;
}

// Thrown by runTool for a missing program of a package: the test ends at
// once, its one failure the line that names the package.
struct MissingProgram : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// libfaketime, for runs at a fixed date under Debian's faketime; empty when
// it is not installed.
inline std::string fakeTimeLibrary() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/faketime/libfaketime.so.1"}) {
        if (fs::exists(path)) return path;
    }
    return {};
}

// faketime (its wrapper, or its library preloaded) keeps a semaphore and a
// shared memory object named after its process, and removes them when the
// process ends normally. A killed one leaves them, and a later faketime
// whose process gets the same number fails on them ("sem_open: File
// exists"). Anything named after a process that has not started faketime
// yet is left over, so every child that the tests start removes the two
// of its own number before it starts its program; a test that kills a
// faketime process removes them after it, as faketime would have.
inline void removeFakeTimeObjects(pid_t pid) {
    sem_unlink(("/faketime_sem_" + std::to_string(pid)).c_str());
    shm_unlink(("/faketime_shm_" + std::to_string(pid)).c_str());
}

// Starts program with args and exactly the variables of env, in the
// background (in cwd when it is given), its standard input empty and its
// standard output and error going to the file output; its process id (-1
// when it cannot be started).
inline pid_t startProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const fs::path& output,
                          const fs::path& cwd = {}) {
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv, envp;
        for (std::string& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0)) _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        removeFakeTimeObjects(getpid());
        execve(program.c_str(), argv.data(), envp.data());
        _exit(121);
    }
    return pid;
}

struct ToolResult {
    int exitCode = -1;  // -1 when the tool did not end normally
    int signal = 0;     // the signal that ended it, if one did
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs program with args in cwd with exactly the variables of env.
//
// keys: when given, standard input is a terminal (a pseudo-terminal in raw
// mode) on which these bytes are typed at once, as a sysop at the keyboard
// would; otherwise it is empty and not a terminal.
//
// A program of packagedPrograms that is missing throws MissingProgram. A
// program that cannot be started ends with 121, the reason on standard error.
inline ToolResult runTool(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                          const std::map<std::string, std::string>& env,
                          const std::optional<std::string>& keys = std::nullopt) {
    if (const std::optional<std::string> missing = missingPackageLine(program)) throw MissingProgram(*missing);
    int master = -1, terminal = -1;
    if (keys) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        struct termios raw {};
        if (terminal < 0 || tcgetattr(terminal, &raw) != 0) return {};
        cfmakeraw(&raw);
        tcsetattr(terminal, TCSANOW, &raw);
    }
    const fs::path capture = makeTempDirectory("vellox-capture");
    const fs::path outFile = capture / "out", errFile = capture / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> envStrings;
        for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : argStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        const int in = keys ? terminal : open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        removeFakeTimeObjects(getpid());
        execve(program.c_str(), argv.data(), envp.data());
        const std::string why = "cannot run " + program + ": " + std::strerror(errno) + "\n";
        (void)!::write(2, why.data(), why.size());
        _exit(121);
    }
    if (keys) {
        close(terminal);
        if (pid > 0 && !keys->empty()) (void)!write(master, keys->data(), keys->size());
    }
    ToolResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    }
    if (keys) close(master);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    std::error_code ignored;
    fs::remove_all(capture, ignored);
    return r;
}

}  // namespace vellox::e2e
