// Reading what a run wrote: its screen text (standard output) and its log,
// line by line, and the conference records of its configuration file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

#include "setup/ConfigFile.h"

namespace vellox::e2e {

// The lines of a text; a final line end does not start another line, and a
// CR before a line end (the log's CR LF) is not part of the line.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The conference records (1 on) of a configuration file's bytes; a partial
// last record is none.
inline std::vector<setup::ConferenceSettings> conferenceSettingsOf(const std::string& bytes) {
    std::vector<setup::ConferenceSettings> out;
    for (size_t at = setup::configRecordSize; at + setup::configRecordSize <= bytes.size();
         at += setup::configRecordSize) {
        setup::ConfigRecord r{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), setup::configRecordSize, r.begin());
        out.push_back(setup::ConferenceSettings::decode(r));
    }
    return out;
}

// True when every line of `expected` appears in `lines`, in this order.
inline ::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& e : expected) {
        while (at < lines.size() && lines[at] != e) ++at;
        if (at == lines.size()) return ::testing::AssertionFailure() << "missing or out of order: [" << e << "]";
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// No escape sequence and no control byte other than the line ends.
inline ::testing::AssertionResult plainText(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 32 && c != '\n') || c == 127) {
            return ::testing::AssertionFailure() << "control byte " << int(c) << " at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vellox::e2e
