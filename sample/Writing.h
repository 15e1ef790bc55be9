// The writing of an installation's files, in steps that both the writing of
// an installation in memory and the streaming writer of the standard sample
// take: begin, the message bases one at a time, the user bases, finish.
// Used by the library's own files only.
//
// A failing step throws Failure with the text to report; the public
// functions catch it. Whatever the engine still holds open is closed when
// the Writer goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/Engine.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "sample/Installation.h"

namespace vellox::sample::writing {

class Failure {
public:
    explicit Failure(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The full DOS path of a home as the installation's files name it: no
// trailing backslash, but for a drive's root ("C:\").
std::string fullHome(platform::FileSystem& fs, std::string_view home);
// The refusal of a home whose full path is longer than maxHomeLength.
std::string homeTooLong(const std::string& fullHome);

// Whether key 4 takes its subject form for this version text.
bool subjectThreads(const std::string& version);

// The NODEINFO record's two fields, summed over the message bases written.
struct NodeCount {
    uint64_t numbered = 0, addedToday = 0;
    void add(const Conference& conference, bbs::DayNumber today);
    bbs::NodeInfoRecord record() const;
};

class Writer {
public:
    Writer(platform::FileSystem& fs, platform::Clock& clock, const Progress& progress);

    // Refuses a home that holds MAKEWILD.DAT (nothing written), then makes
    // the home with USERS, FILES and MSGS, and starts the engine.
    void begin(const std::string& fullHome);
    // Writes MSGS\MSGnnn of a conference that has a database.
    BaseCounts messageBase(const Conference& conference, bool subjectThreads);
    void userBases(const Installation& installation);
    // Stops the engine; then the attached files, MAKEWILD.DAT, CONFDESC.DAT,
    // NODEINFO.DAT, AUTONODE.DAT, VELLOX.CFG and VELLOX.LST.
    void finish(const Installation& installation);
    // Any file, reported as Written::Kind::file.
    void file(const std::string& path, const std::string& bytes);

    // The directory of the message bases, as CONFDESC.DAT names it.
    std::string messagePath() const { return dir_ + "MSGS\\"; }

private:
    platform::FileSystem& fs_;
    isam::Engine engine_;
    Progress progress_;
    std::string dir_;  // the home with its trailing backslash
};

}  // namespace vellox::sample::writing
