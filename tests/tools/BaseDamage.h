// Damage planted straight into a message base's data file on the host
// (tests/msgbase/RawSections.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/msgbase/RawSections.h"
#include "tests/tools/ToolProcess.h"

namespace vellox::e2e {

// The data file of a base on the host, read whole; save() writes it back.
class RawDataFile : public vellox::testing::RawSections {
public:
    explicit RawDataFile(fs::path path) : path_(std::move(path)) {
        const std::string read = readFile(path_);
        bytes.assign(read.begin(), read.end());
    }
    void save() const { writeFile(path_, std::string(bytes.begin(), bytes.end())); }

private:
    fs::path path_;
};

}  // namespace vellox::e2e
