// msgtool: looks at a conference's message base, for sysops who want to know
// why two messages count as duplicates, and for tests.
//
//   msgtool list [--ignore-date] [--ignore-subject] NAME
//   msgtool compare [--ignore-date] [--ignore-subject] NAME N1 N2
//   msgtool --help | --version
//
// NAME is the message base's Fileblock name without extension: a DOS path
// (C:\WC\MSGS\MSG001), mapped to the host through VELLOX_DRIVES (unset: C: is
// "/"), or a host path, absolute or relative to the working directory
// (./MSG001, MSGS/MSG001; tools/ToolOptions.h). The base is opened
// read-only; nothing is ever written to it. A Fileblock is taken for a
// message base when its records are 512 bytes long and it has at least the
// six keys of one; any other (a user base, say) is refused.
//
// list: one line per message in message-number order (key 1), ten fields
// separated by a TAB:
//   number        the message number, decimal
//   record        the record number that key 1 gives, decimal
//   flags         4 upper-case hex digits
//   date          M/D/YYYY
//   time          the stored 32-bit value, decimal
//   from, to, subject
//   textLength    decimal, as stored in the header
//   checksum      4 upper-case hex digits: the duplicate checksum of the full
//                 text (read limit 12000), with the date and time and the
//                 subject unless --ignore-date or --ignore-subject
// compare: reads both messages in full and prints exactly
//   message N1: checksum XXXX
//   message N2: checksum XXXX
//   date and time: equal|different
//   subject: equal|different          (compared in upper case)
//   text: duplicate|not duplicate     (the lower number is the earlier text)
//
// Texts are the BBS's CP437 bytes. They are written in the terminal's form:
// UTF-8 in a UTF-8 locale, else ASCII with '?' for the rest (platform/
// Cp437.h); every byte of a name or subject, a TAB or a control byte too,
// becomes a glyph, so no field can break the line or the columns. Lines are
// written to standard output directly rather than through the batch console,
// whose 80 x 25 screen model would fold longer lines.
//
// Exit codes: 0 done; 1 a message could not be read (list: the record is
// skipped or the walk stops, with a line on standard error; compare: no
// report); 2 wrong arguments, the base cannot be opened or is no message
// base, or (compare) a number is not in key 1.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Text.h"
#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/DriveMap.h"
#include "platform/HostPlatform.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "msgbase/MessageBase.h"
#include "purge/MessageChecksum.h"
#include "purge/TextCompare.h"
#include "tools/ToolOptions.h"

using namespace vellox;

namespace {

const char usageText[] =
    "usage: msgtool list [--ignore-date] [--ignore-subject] NAME\n"
    "       msgtool compare [--ignore-date] [--ignore-subject] NAME N1 N2\n"
    "       msgtool --help | --version\n"
    "NAME is a message base's name without extension, opened read-only: a host path\n"
    "(./MSG001) or a DOS path (C:\\WC\\MSGS\\MSG001; drives mapped through VELLOX_DRIVES).\n"
    "list: one line per message in number order, fields separated by a TAB:\n"
    "  number, record, flags (4 hex digits), date (M/D/YYYY), time (stored value),\n"
    "  from, to, subject, textLength, checksum of the full text (4 hex digits).\n"
    "compare: reads both messages in full and prints\n"
    "  message N1: checksum XXXX\n"
    "  message N2: checksum XXXX\n"
    "  date and time: equal|different\n"
    "  subject: equal|different\n"
    "  text: duplicate|not duplicate   (the lower number is the earlier message)\n"
    "--ignore-date and --ignore-subject leave the date and time, or the subject,\n"
    "out of the checksums.\n"
    "Texts are shown in UTF-8 in a UTF-8 locale, else in ASCII.\n"
    "Exit 0 done; 1 a message could not be read; 2 wrong arguments, the base\n"
    "cannot be opened or is no message base, or a number is not found.\n";

const tools::Tool tool{"msgtool", usageText};

// Standard output, buffered; CP437 texts in the terminal's form.
class Output {
public:
    ~Output() { flush(); }

    void text(std::string_view cp437) { buffer_ += terminal_(cp437); }
    // Separators and line ends written by the tool itself.
    void raw(std::string_view ascii) { buffer_ += ascii; }
    void endLine() {
        buffer_ += '\n';
        if (buffer_.size() >= 1 << 16) flush();
    }
    void flush() {
        if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
        buffer_.clear();
        std::fflush(stdout);
    }

private:
    tools::TerminalText terminal_;
    std::string buffer_;
};

std::string hex4(uint16_t value) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", value);
    return b;
}

std::string dateText(uint16_t dayNumber) {
    uint16_t year = 0, month = 0, day = dayNumber;
    bbs::dateOfDayNumber(year, month, day);
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(1900 + year);
}

std::string engineFailure(const isam::Engine& e) {
    return std::to_string(e.isamError) + " " + isam::engineErrorText(e.isamError);
}

// One message as read: the buffer has room for the longest variable record;
// only its first `length` bytes are the record.
struct Message {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(isam::maxVariableRecord);
    uint16_t length = 0;
    msgbase::MessageHeader header;

    std::span<const uint8_t> record() const { return std::span<const uint8_t>(bytes.data(), length); }
    std::span<const uint8_t> text() const { return record().subspan(msgbase::MessageHeader::size); }
};

// The shape of a message base's Fileblock: 512-byte records (the counter
// record's size) and the six keys of a message (msgbase/MessageBase.h).
constexpr int32_t messageRecordLength = static_cast<int32_t>(msgbase::ConferenceHeader::size);
constexpr int messageKeys = 6;

// The open base and the engine around it.
class Base {
public:
    Base(platform::FileSystem& fs, platform::Clock& clock) : engine_(fs, clock) {}
    ~Base() {
        if (fb_) isam::closeFileblock(engine_, fb_);
        if (started_) {
            isam::releaseVariableRecords(engine_);
            isam::exitIsam(engine_);
        }
    }
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // name is the DOS name to open, shown the argument as given.
    bool open(const std::string& name, const std::string& shown, std::string& error) {
        if (isam::initIsam(engine_, 0, isam::minimumBuffersRequest + 2000, 0) == 0) {
            error = "engine start failed: " + engineFailure(engine_);
            return false;
        }
        started_ = true;
        isam::openFileblock(engine_, fb_, name, /*readOnly=*/true);
        if (!engine_.isamOk) {
            error = "cannot open " + tools::quoted(shown) + ": " + engineFailure(engine_);
            return false;
        }
        const int32_t r = fb_->subfiles[0].slotLength;
        if (r != messageRecordLength || fb_->keyCount < messageKeys) {
            error = tools::quoted(shown) + " is not a message base: records of " + std::to_string(r) +
                    " bytes and " + std::to_string(fb_->keyCount) + (fb_->keyCount == 1 ? " key" : " keys") +
                    ", where a message base has " + std::to_string(messageRecordLength) + " and " +
                    std::to_string(messageKeys);
            return false;
        }
        if (!isam::prepareVariableRecords(engine_, static_cast<uint16_t>(std::min<int32_t>(r, 65535)))) {
            error = "no memory for the record buffer";
            return false;
        }
        return true;
    }

    // Reads the whole record recNr. False with error set when it cannot be
    // read or holds less than a message header.
    bool read(int32_t recNr, Message& m, std::string& error) {
        m.length = 0;
        uint16_t length = 0;
        isam::getVariableRec(engine_, fb_, recNr, m.bytes, length);
        if (!engine_.isamOk) {
            error = "record " + std::to_string(recNr) + ": " + engineFailure(engine_);
            return false;
        }
        m.length = length;
        std::optional<msgbase::MessageHeader> h = msgbase::MessageHeader::decode(m.record());
        if (!h) {
            error = "record " + std::to_string(recNr) + " holds " + std::to_string(length) +
                    " bytes, less than a message header";
            return false;
        }
        m.header = *h;
        return true;
    }

    isam::Engine& engine() { return engine_; }
    isam::FileblockPtr fileblock() { return fb_; }

private:
    isam::Engine engine_;
    isam::FileblockPtr fb_ = nullptr;
    bool started_ = false;
};

uint16_t checksumOf(const Message& m, bool ignoreDate, bool ignoreSubject) {
    return purge::messageChecksum(m.record(), purge::fullReadLimit, ignoreDate, ignoreSubject).checksum;
}

int list(Base& base, bool ignoreDate, bool ignoreSubject) {
    isam::Engine& e = base.engine();
    Output out;
    int rc = 0;
    int32_t recNr = 0;
    std::string key;
    isam::searchKey(e, base.fileblock(), 1, recNr, key);
    Message m;
    while (e.isamOk) {
        std::string error;
        if (base.read(recNr, m, error)) {
            const msgbase::MessageHeader& h = m.header;
            out.raw(std::to_string(h.number) + "\t" + std::to_string(recNr) + "\t" + hex4(h.flags) + "\t" +
                    dateText(h.date) + "\t" + std::to_string(h.time) + "\t");
            out.text(h.from);
            out.raw("\t");
            out.text(h.to);
            out.raw("\t");
            out.text(h.subject);
            out.raw("\t" + std::to_string(h.textLength) + "\t" + hex4(checksumOf(m, ignoreDate, ignoreSubject)));
            out.endLine();
        } else {
            out.flush();
            std::fprintf(stderr, "msgtool: message %u: %s\n", isam::keyToWord(key), error.c_str());
            rc = 1;
            // A read failure leaves the index position as it was.
        }
        isam::nextKey(e, base.fileblock(), 1, recNr, key);
    }
    out.flush();
    if (e.isamError != isam::code::noLargerKey && e.isamError != isam::code::noKeyOrLarger) {
        std::fprintf(stderr, "msgtool: the message-number index: %s\n", engineFailure(e).c_str());
        return 1;
    }
    return rc;
}

bool parseNumber(const std::string& text, uint16_t& value) {
    if (text.empty() || text.size() > 5) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > 65535) return false;
    value = static_cast<uint16_t>(v);
    return true;
}

int compare(Base& base, uint16_t n1, uint16_t n2, bool ignoreDate, bool ignoreSubject) {
    isam::Engine& e = base.engine();
    Message m[2];
    const uint16_t numbers[2] = {n1, n2};
    for (int i = 0; i < 2; ++i) {
        int32_t recNr = 0;
        isam::findKey(e, base.fileblock(), 1, recNr, isam::wordKey(numbers[i]));
        if (!e.isamOk) {
            if (e.isamError == isam::code::noMatchingKey) {
                std::fprintf(stderr, "msgtool: message %u not found\n", numbers[i]);
            } else {
                std::fprintf(stderr, "msgtool: message %u: %s\n", numbers[i], engineFailure(e).c_str());
            }
            return 2;
        }
        std::string error;
        if (!base.read(recNr, m[i], error)) {
            std::fprintf(stderr, "msgtool: message %u: %s\n", numbers[i], error.c_str());
            return 1;
        }
    }
    const msgbase::MessageHeader& a = m[0].header;
    const msgbase::MessageHeader& b = m[1].header;
    const bool sameMoment = a.date == b.date && a.time == b.time;
    const bool sameSubject = bbs::upperCase(a.subject) == bbs::upperCase(b.subject);
    const Message& earlier = n1 <= n2 ? m[0] : m[1];
    const Message& later = n1 <= n2 ? m[1] : m[0];
    const bool duplicate = purge::compareTexts(earlier.text(), earlier.header.textLength, later.text(),
                                               later.header.textLength);
    Output out;
    for (int i = 0; i < 2; ++i) {
        out.raw("message " + std::to_string(numbers[i]) + ": checksum " +
                hex4(checksumOf(m[i], ignoreDate, ignoreSubject)));
        out.endLine();
    }
    out.raw(std::string("date and time: ") + (sameMoment ? "equal" : "different"));
    out.endLine();
    out.raw(std::string("subject: ") + (sameSubject ? "equal" : "different"));
    out.endLine();
    out.raw(std::string("text: ") + (duplicate ? "duplicate" : "not duplicate"));
    out.endLine();
    return 0;
}

}  // namespace

// The option --ignore-date or --ignore-subject, if arg is one.
bool takeOption(const std::string& arg, bool& ignoreDate, bool& ignoreSubject) {
    if (arg == "--ignore-date") ignoreDate = true;
    else if (arg == "--ignore-subject") ignoreSubject = true;
    else return false;
    return true;
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help") return tools::showHelp(tool);
        if (arg == "--version") return tools::showVersion(tool);
    }
    if (args.empty()) return tools::noArguments(tool);
    const std::string& command = args[0];
    if (command != "list" && command != "compare")
        return tools::usageError(tool, "unknown command " + tools::quoted(command) + "; expected list or compare");
    bool ignoreDate = false, ignoreSubject = false;
    size_t i = 1;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (!takeOption(args[i], ignoreDate, ignoreSubject))
            return tools::usageError(tool, "unknown option " + tools::quoted(args[i]) +
                                               "; expected --ignore-date or --ignore-subject");
    }
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    const std::vector<const char*> operands =
        command == "list" ? std::vector<const char*>{"NAME"} : std::vector<const char*>{"NAME", "N1", "N2"};
    for (size_t k = 0; k < rest.size(); ++k) {
        bool ignored = false;
        if (takeOption(rest[k], ignored, ignored))
            return tools::usageError(tool, "option " + tools::quoted(rest[k]) + " must come before NAME");
        if (k >= operands.size())
            return tools::usageError(tool, "unexpected argument " + tools::quoted(rest[k]) + " after " +
                                               operands.back());
    }
    if (rest.size() < operands.size())
        return tools::usageError(tool, std::string("missing ") + operands[rest.size()]);
    uint16_t numbers[2] = {0, 0};
    for (size_t k = 1; k < operands.size(); ++k) {
        if (!parseNumber(rest[k], numbers[k - 1]))
            return tools::usageError(tool, std::string(operands[k]) + " " + tools::quoted(rest[k]) +
                                               " is not a message number (0 to 65535)");
    }

    std::string driveError;
    platform::DriveMap drives = platform::DriveMap::fromEnvironment(std::getenv("VELLOX_DRIVES"), driveError);
    if (!driveError.empty()) return tools::failure(tool, driveError, 2);
    tools::FileArgument name;
    if (auto problem = tools::resolveFileArgument("NAME", rest[0], platform::HostPlatform::workingDirectory(),
                                                  tools::fileblockNameLimits, drives, name))
        return tools::failure(tool, *problem, 2);
    platform::PosixFileSystem fs(drives);
    platform::SystemClock clock;
    Base base(fs, clock);
    std::string error;
    if (!base.open(name.dos, rest[0], error)) return tools::failure(tool, error, 2);
    if (command == "list") return list(base, ignoreDate, ignoreSubject);
    return compare(base, numbers[0], numbers[1], ignoreDate, ignoreSubject);
}
