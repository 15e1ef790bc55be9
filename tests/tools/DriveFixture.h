// The fixture of end-to-end tests that build an installation in process: a
// temporary directory mapped as drive C:, removed after the test, and the
// writing of a sample-library installation into C:\WC as of 20 March 2024.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "sample/Installation.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/ToolProcess.h"

namespace vellox::e2e {

class DriveTest : public ::testing::Test {
protected:
    explicit DriveTest(std::string prefix) : prefix_(std::move(prefix)) {}

    fs::path drive;  // mapped as C:

    void SetUp() override {
        drive = makeTempDirectory(prefix_);
        ASSERT_FALSE(drive.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    }

    fs::path home() const { return drive / "WC"; }
    fs::path files() const { return drive / "WC" / "FILES"; }

    // NODEINFO.DAT counted as the BBS would have left it.
    void install(sample::Installation inst) {
        sample::countNodeInfo(inst);
        platform::PosixFileSystem fs(driveMapOf(drive));
        platform::FixedClock clock(2024, 3, 20, 4);
        ASSERT_EQ(sample::writeInstallation(fs, clock, "C:\\WC", inst), "");
    }

private:
    std::string prefix_;
};

}  // namespace vellox::e2e
