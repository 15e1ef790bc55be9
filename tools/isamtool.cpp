// isamtool: examines, creates and changes ISAM Fileblocks, for sysops and
// for the cross-check of the engine against an independent model of the
// format.
//
// NAME is a Fileblock's base name without extension, as openFileblock takes
// it (C:\WC\MSGS\MSG001, or DATA;IDX for data and index files in different
// places), each part a DOS path, mapped to the host through VELLOX_DRIVES
// (unset: C: is "/"), or a host path, absolute or relative to the working
// directory (/srv/bbs/drive_c/WC/MSGS/MSG001, ./MSG001, MSGS/MSG001); see
// tools/ToolOptions.h, which also gives --help, --version and the form of
// the errors in the arguments. A line about a file of a Fileblock named by a
// host path names the host file.
//
//   isamtool check NAME
//     Reads the files read-only and prints every violated invariant, one
//     line each, in the terminal's form of CP437 text (UTF-8 in a UTF-8
//     locale, else ASCII). Exit 0: sound; 1: problems; 2: a file could not
//     be read (the checker's "cannot read" line, on standard error).
//   isamtool dump NAME
//     Prints the Fileblock as one line of JSON (format in isam/Check.h; it
//     holds numbers and hex only and is written as it is). Exit 0, or 2 when
//     the data file cannot be read.
//   isamtool create NAME RECLEN KEY...
//     Creates an empty Fileblock: RECLEN bytes per record (at least 22),
//     each KEY a key length 1..30 with an optional 'd' for duplicates
//     (isamtool create MSG001 512 2 21d 21d 21d 21d 2). Exit 0, 1 on an
//     engine error (printed as "isamtool: CODE TEXT").
//   isamtool apply [--save] [--crash-after-writes N] NAME SCRIPT
//     Opens the Fileblock, performs the script's operations one per line and
//     closes it. --save opens it in save mode: every record and key
//     operation is protected by the undo journal in NAME.DIA. A journal left
//     by an earlier run is replayed at the open either way.
//     --crash-after-writes N kills the process with SIGKILL before its
//     Nth write to any file (a truncation counts as a write), so that
//     nothing is closed, as a power failure or kill -9 would leave it. It lets tests stop the tool at a chosen point of an operation. SCRIPT is a file, a host path or a DOS path. Blank lines and
//     lines starting with '#' are skipped. Numbers are decimal, byte strings
//     hex (upper or lower case; an omitted one is empty):
//       addrec HEX          new record: the bytes, zero-padded to RECLEN
//       putrec N HEX        record N overwritten with the padded bytes
//       delrec N            record N to the free list
//       addkey K N HEXKEY   entry (HEXKEY, N) into index K
//       delkey K N HEXKEY   entry (HEXKEY, N) out of index K
//       putvar N HEX        variable record N replaced by the bytes
//       delvar N            the chain of variable record N freed
//       close               closes the Fileblock
//       open                opens it again
//     Output: one line per operation: the operation's isamError (0 on
//     success); for a successful addrec "0 N" with the new record number.
//     An operation other than open while the Fileblock is closed prints
//     10080 ("Fileblock not open") and does nothing. At the end an open
//     Fileblock is closed.
//     Exit 0 after the whole script; 1 when the Fileblock cannot be opened
//     at the start or closed at the end (the code on standard error); 2 for a
//     malformed line (unknown operation, missing argument, bad number or hex,
//     a record longer than RECLEN, a variable record above 65520 bytes, open
//     while open): the line is reported on standard error and the
//     Fileblock closed.
//   Wrong arguments exit 2.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "isam/Check.h"
#include "isam/Delete.h"
#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/CrashingFileSystem.h"
#include "platform/HostPlatform.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "tools/ToolOptions.h"

using namespace vellox;
using namespace vellox::isam;

namespace {

const char usage[] =
    "usage: isamtool check [--structure] NAME\n"
    "       isamtool dump NAME\n"
    "       isamtool create NAME RECLEN KEY...   KEY: length 1..30, 'd' suffix = duplicates\n"
    "       isamtool apply [--save] [--crash-after-writes N] NAME SCRIPT\n"
    "       isamtool --help | --version\n"
    "NAME is a Fileblock base name without extension: a host path (./MSG001), or a DOS\n"
    "  path (C:\\WC\\MSGS\\MSG001) with its drives mapped through VELLOX_DRIVES.\n"
    "check prints one line per problem; exit 0 sound, 1 problems, 2 a file cannot be read.\n"
    "  It also requires every index entry to name a live record of the data file;\n"
    "  --structure checks the files' own rules only.\n"
    "dump prints one line of JSON; exit 2 when the data file cannot be read.\n"
    "apply script lines: addrec HEX | putrec N HEX | delrec N | addkey K N HEXKEY |\n"
    "  delkey K N HEXKEY | putvar N HEX | delvar N | close | open\n"
    "  prints per line the operation's isamError (for addrec \"0 N\" on success);\n"
    "  records are zero-padded to RECLEN; 10080 for an operation while closed;\n"
    "  exit 2 on a malformed line, 1 when the Fileblock cannot be opened or closed.\n"
    "Wrong arguments exit 2.\n";

const tools::Tool tool{"isamtool", usage};

static_assert(tools::fileblockNameLimits.longest + 4 == static_cast<size_t>(maxFileNameLength));

// The error for a command given too few or too many arguments; operands
// names the arguments after the command (and its options).
int operandError(const std::vector<std::string>& args, const std::vector<std::string>& operands) {
    const size_t given = args.size() - 2;
    if (given < operands.size()) return tools::usageError(tool, args[1] + ": missing " + operands[given]);
    return tools::usageError(tool, args[1] + ": unexpected argument " + tools::quoted(args[2 + operands.size()]) +
                                       " after " + operands.back());
}

struct ScriptError {
    std::string text;
};

std::optional<int32_t> number(const std::string& s) {
    int32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string> hexBytes(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
        if (ec != std::errc() || p != s.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

struct ApplyOptions {
    bool saveMode = false;
    uint64_t crashAfterWrites = 0;  // 0: never
};

class Runner {
public:
    Runner(Engine& e, std::string name, const ApplyOptions& options)
        : e_(e), name_(std::move(name)), options_(options) {}

    int16_t open() {
        openFileblock(e_, fb_, name_, false, false, options_.saveMode, false);
        if (e_.isamOk) {
            const int32_t r = fb_->subfiles[0].slotLength;
            prepareVariableRecords(e_, static_cast<uint16_t>(std::min<int32_t>(r, 65535)));
            clearStatus(e_);
        }
        return e_.isamError;
    }
    int16_t close() {
        if (!fb_) return code::fileblockNotOpen;
        closeFileblock(e_, fb_);
        return e_.isamError;
    }
    bool isOpen() const { return fb_ != nullptr; }

    // The output line of one operation; throws ScriptError for a malformed line.
    std::string perform(const std::vector<std::string>& t) {
        const std::string& op = t[0];
        auto need = [&](size_t n) {
            if (t.size() < n) throw ScriptError{"missing argument"};
        };
        auto num = [&](size_t i) {
            auto v = number(t[i]);
            if (!v) throw ScriptError{"bad number: " + t[i]};
            return *v;
        };
        auto hex = [&](size_t i) {
            if (t.size() <= i) return std::string();
            auto v = hexBytes(t[i]);
            if (!v) throw ScriptError{"bad hex: " + t[i]};
            return *v;
        };
        auto status = [&] { return std::to_string(e_.isamError); };
        if (op == "open") {
            if (fb_) throw ScriptError{"open while the Fileblock is open"};
            return std::to_string(open());
        }
        static const char* const known[] = {"addrec", "putrec", "delrec", "addkey", "delkey", "putvar", "delvar", "close"};
        bool isKnown = false;
        for (const char* k : known) isKnown = isKnown || op == k;
        if (!isKnown) throw ScriptError{"unknown operation: " + op};
        // Arguments are checked before the open state, as a malformed line is
        // malformed either way.
        if (op == "addrec") {
            std::string bytes = hex(1);
            if (!fb_) return std::to_string(code::fileblockNotOpen);
            std::vector<uint8_t> rec = padded(bytes);
            int32_t n = 0;
            addRec(e_, fb_, n, rec);
            return e_.isamOk ? "0 " + std::to_string(n) : status();
        }
        if (op == "putrec") {
            need(2);
            int32_t n = num(1);
            std::string bytes = hex(2);
            if (!fb_) return std::to_string(code::fileblockNotOpen);
            std::vector<uint8_t> rec = padded(bytes);
            putRec(e_, fb_, n, rec);
            return status();
        }
        if (op == "delrec" || op == "delvar") {
            need(2);
            int32_t n = num(1);
            if (!fb_) return std::to_string(code::fileblockNotOpen);
            if (op == "delrec") deleteRec(e_, fb_, n);
            else deleteVariableRec(e_, fb_, n);
            return status();
        }
        if (op == "addkey" || op == "delkey") {
            need(3);
            int k = num(1);
            int32_t n = num(2);
            std::string key = hex(3);
            if (!fb_) return std::to_string(code::fileblockNotOpen);
            if (op == "addkey") addKey(e_, fb_, k, n, key);
            else deleteKey(e_, fb_, k, n, key);
            return status();
        }
        if (op == "putvar") {
            need(2);
            int32_t n = num(1);
            std::string bytes = hex(2);
            if (bytes.size() > maxVariableRecord) throw ScriptError{"variable record longer than 65520 bytes"};
            if (!fb_) return std::to_string(code::fileblockNotOpen);
            putVariableRec(e_, fb_, n,
                           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
            return status();
        }
        return std::to_string(close());  // "close"
    }

private:
    std::vector<uint8_t> padded(const std::string& bytes) {
        const size_t r = static_cast<size_t>(fb_->subfiles[0].slotLength);
        if (bytes.size() > r) throw ScriptError{"record longer than the record length"};
        std::vector<uint8_t> rec(r, 0);
        std::copy(bytes.begin(), bytes.end(), rec.begin());
        return rec;
    }

    Engine& e_;
    std::string name_;
    ApplyOptions options_;
    FileblockPtr fb_ = nullptr;
};

// Reads a whole file through the DOS file services.
bool readScript(platform::FileSystem& fs, const std::string& dosPath, std::string& text) {
    platform::FileHandle h = platform::invalidHandle;
    if (fs.open(dosPath, platform::Access::readOnly, platform::Share::denyNone, h)) return false;
    char buffer[4096];
    for (;;) {
        uint32_t got = 0;
        if (fs.read(h, buffer, sizeof buffer, got) || got == 0) break;
        text.append(buffer, got);
    }
    fs.close(h);
    return true;
}

// A checker's line "cannot read FILE (DOS error N)" about a Fileblock named
// by a host path names the host file that FILE stands for; the drive letters
// of the tool's own map mean nothing to the sysop.
std::string withHostFile(const std::string& line, const tools::FileArgument& argument,
                         platform::PosixFileSystem& fs) {
    static const std::string head = "cannot read ";
    const size_t end = line.rfind(" (DOS error ");
    if (!argument.givenAsHost || line.rfind(head, 0) != 0 || end == std::string::npos || end < head.size())
        return line;
    std::string host;
    const uint16_t rc = fs.hostPath(line.substr(head.size(), end - head.size()), host);
    if (rc != 0 && rc != 2) return line;
    return head + host + line.substr(end);
}

// name and scriptPath are the DOS names to open; shownName and shownScript
// the arguments as given, for the messages.
int apply(Engine& e, platform::FileSystem& fs, const std::string& name, const std::string& scriptPath,
          const std::string& shownName, const std::string& shownScript, const ApplyOptions& options) {
    std::string text;
    if (!readScript(fs, scriptPath, text)) {
        std::fprintf(stderr, "isamtool: cannot read %s\n", tools::quoted(shownScript).c_str());
        return 2;
    }
    Runner runner(e, name, options);
    if (int16_t c = runner.open()) {
        std::fprintf(stderr, "cannot open %s: %d\n", tools::quoted(shownName).c_str(), c);
        return 1;
    }
    std::istringstream lines(text);
    std::string line;
    for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) tokens.push_back(w);
        if (tokens.empty() || tokens[0][0] == '#') continue;
        try {
            std::string out = runner.perform(tokens);
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fputc('\n', stdout);
        } catch (const ScriptError& error) {
            std::fprintf(stderr, "script line %d: %s\n", lineNumber, error.text.c_str());
            if (runner.isOpen()) runner.close();
            return 2;
        }
    }
    if (runner.isOpen()) {
        if (int16_t c = runner.close()) {
            std::fprintf(stderr, "close failed: %d\n", c);
            return 1;
        }
    }
    return 0;
}

int create(Engine& e, const std::string& name, const std::vector<std::string>& args) {
    auto recordLength = number(args[3]);
    if (!recordLength) return tools::usageError(tool, "RECLEN " + tools::quoted(args[3]) + " is not a number");
    std::vector<KeyDefinition> keys;
    for (size_t i = 4; i < args.size(); ++i) {
        std::string text = args[i];
        KeyDefinition k;
        if (!text.empty() && (text.back() == 'd' || text.back() == 'D')) {
            k.duplicatesAllowed = true;
            text.pop_back();
        }
        auto length = number(text);
        if (!length) {
            return tools::usageError(tool, "KEY " + tools::quoted(args[i]) +
                                               " is not a key length with an optional 'd' for duplicates");
        }
        k.keyLength = *length;
        keys.push_back(k);
    }
    createFileblock(e, name, *recordLength, keys);
    if (!e.isamOk) {
        std::fprintf(stderr, "isamtool: %d %s\n", e.isamError, engineErrorText(e.isamError).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2) return tools::noArguments(tool);
    for (const std::string& arg : args) {
        if (arg == "--help") return tools::showHelp(tool);
        if (arg == "--version") return tools::showVersion(tool);
    }
    if (args[1].rfind("-", 0) == 0) return tools::usageError(tool, "unknown option " + tools::quoted(args[1]));
    if (args[1] != "check" && args[1] != "dump" && args[1] != "create" && args[1] != "apply") {
        return tools::usageError(tool, "unknown command " + tools::quoted(args[1]) +
                                           "; expected check, dump, create or apply");
    }
    // check's one option, right after the command.
    References references = References::live;
    if (args[1] == "check" && args.size() > 2 && args[2] == "--structure") {
        references = References::unchecked;
        args.erase(args.begin() + 2);
    }
    if (args[1] != "apply") {
        for (size_t i = 2; i < args.size(); ++i)
            if (args[i].rfind("--", 0) == 0)
                return tools::usageError(tool, args[1] + ": unknown option " + tools::quoted(args[i]));
        if (args[1] == "create" && args.size() < 4) return operandError(args, {"NAME", "RECLEN"});
        if (args[1] != "create" && args.size() != 3) return operandError(args, {"NAME"});
    }
    std::string driveError;
    platform::DriveMap drives = platform::DriveMap::fromEnvironment(std::getenv("VELLOX_DRIVES"), driveError);
    if (!driveError.empty()) return tools::failure(tool, driveError, 2);
    const std::string& command = args[1];
    ApplyOptions options;
    if (command == "apply") {
        // Options between the command and NAME.
        while (args.size() > 2 && args[2].rfind("--", 0) == 0) {
            std::optional<int32_t> value;
            if (args[2] == "--save") {
                options.saveMode = true;
            } else if (args[2] == "--crash-after-writes" && args.size() > 3 && (value = number(args[3])) &&
                       *value > 0) {
                options.crashAfterWrites = static_cast<uint64_t>(*value);
                args.erase(args.begin() + 3);
            } else if (args[2] == "--crash-after-writes") {
                return tools::usageError(tool, "apply: --crash-after-writes needs a count of writes from 1");
            } else {
                return tools::usageError(tool, "apply: unknown option " + tools::quoted(args[2]) +
                                                   "; expected --save or --crash-after-writes N");
            }
            args.erase(args.begin() + 2);
        }
        if (args.size() != 4) return operandError(args, {"NAME", "SCRIPT"});
    }
    const std::string hostCwd = platform::HostPlatform::workingDirectory();
    tools::FileArgument fileblock, script;
    if (auto problem = tools::resolveFileArgument("NAME", args[2], hostCwd, tools::fileblockNameLimits, drives,
                                                  fileblock))
        return tools::failure(tool, *problem, 2);
    if (command == "apply") {
        if (auto problem = tools::resolveFileArgument("SCRIPT", args[3], hostCwd, {}, drives, script))
            return tools::failure(tool, *problem, 2);
    }
    platform::PosixFileSystem fs(drives);
    platform::SystemClock clock;
    const std::string& name = fileblock.dos;

    if (command == "check" && args.size() == 3) {
        // The checker tells a file it cannot read as "cannot read NAME (DOS
        // error N)"; no other problem starts so.
        const tools::TerminalText terminal;
        int rc = 0;
        for (const std::string& p : checkFileblock(fs, name, references)) {
            if (p.rfind("cannot read ", 0) == 0) {
                rc = tools::failure(tool, terminal(withHostFile(p, fileblock, fs)), 2);
            } else {
                std::printf("%s\n", terminal(p).c_str());
                rc = std::max(rc, 1);
            }
        }
        return rc;
    }
    if (command == "dump" && args.size() == 3) {
        std::string json;
        if (!dumpFileblock(fs, name, json))
            return tools::failure(tool, tools::TerminalText()(withHostFile(json, fileblock, fs)), 2);
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    std::optional<platform::CrashingFileSystem> crashing;
    if (options.crashAfterWrites) crashing.emplace(fs, options.crashAfterWrites);
    platform::FileSystem& files = crashing ? static_cast<platform::FileSystem&>(*crashing) : fs;
    Engine engine(files, clock);
    if (initIsam(engine, 0, minimumBuffersRequest + 2000, 0) == 0) {
        std::fprintf(stderr, "isamtool: engine start failed: %d\n", engine.isamError);
        return 1;
    }
    int rc = 2;
    if (command == "create" && args.size() >= 4) rc = create(engine, name, args);
    else if (command == "apply" && args.size() == 4) rc = apply(engine, fs, name, script.dos, args[2], args[3], options);
    exitIsam(engine);
    return rc;
}
