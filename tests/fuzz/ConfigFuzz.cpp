// VELLOX.CFG from the input, in whichever format its first word names.
//
// Properties:
//  - every 16-byte record decodes and encodes back to its bytes, as a header
//    and as conference settings;
//  - a format 4 file is left as it is; a format 2 or 3 file of n whole
//    15-byte records becomes n 16-byte records: the header mapped by its
//    version's conversion, each conference record by convertOldConference,
//    and the temporary file is gone; any other version ends the run with
//    "Configuration file is invalid." and leaves the file as it was.
#include <algorithm>

#include "setup/ConfigFile.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzRun.h"

using namespace vellox;

namespace {

const std::string path = "C:\\WC\\VELLOX.CFG";

template <typename Record, size_t N>
Record recordAt(std::span<const uint8_t> bytes, size_t k) {
    Record r{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * N), N, r.begin());
    return r;
}

void checkCodecs(std::span<const uint8_t> bytes) {
    for (size_t k = 0; k < bytes.size() / setup::configRecordSize; ++k) {
        const auto r = recordAt<setup::ConfigRecord, setup::configRecordSize>(bytes, k);
        setup::ConfigRecord out{};
        setup::ConfigHeader::decode(r).encode(out);
        FUZZ_REQUIRE(out == r);
        out = {};
        setup::ConferenceSettings::decode(r).encode(out);
        FUZZ_REQUIRE(out == r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    checkCodecs(bytes);

    fuzz::MemoryMachine m;
    m.files.makeDirectories("C:\\WC");
    m.files.setCurrentDirectory("C:\\WC");
    m.put(path, bytes);
    fuzz::FuzzRun<setup::SetupRun> run(m.services);
    run.config.header.minimumMessagesKept = 10;
    run.lastFoundPath = path;
    const uint16_t version = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
    std::optional<fuzz::Ended> ended;
    try {
        setup::openConfigFile(run);
        run.config.header.minimumMessagesKept = 10;
        setup::checkConfigVersion(run);
    } catch (const fuzz::Ended& e) {
        ended = e;
    }
    if (run.config.configOpen) run.config.file.close();
    const auto after = m.files.readFile(path);
    FUZZ_REQUIRE(!m.files.readFile("C:\\WC\\" + std::string(setup::conversionTemporaryName)));
    if (size < setup::configRecordSize) {
        // Record 0 cannot be read: the run ends on the read.
        FUZZ_REQUIRE(ended && ended->message == path);
        FUZZ_REQUIRE(after && std::equal(after->begin(), after->end(), bytes.begin(), bytes.end()));
        return 0;
    }
    if (version == 2 || version == 3) {
        FUZZ_REQUIRE(!ended);
        const size_t n = size / setup::oldConfigRecordSize;
        FUZZ_REQUIRE(after && after->size() == n * setup::configRecordSize);
        const auto old0 = recordAt<setup::OldConfigRecord, setup::oldConfigRecordSize>(bytes, 0);
        const setup::ConfigHeader expected =
            version == 2 ? setup::convertHeaderV2(old0, 10) : setup::convertHeaderV3(old0, 10);
        FUZZ_REQUIRE(run.config.header == expected && expected.formatVersion == 4);
        const std::span<const uint8_t> now(*after);
        FUZZ_REQUIRE(setup::ConfigHeader::decode(recordAt<setup::ConfigRecord, setup::configRecordSize>(now, 0)) ==
                     expected);
        for (size_t k = 1; k < n; ++k) {
            const auto old = recordAt<setup::OldConfigRecord, setup::oldConfigRecordSize>(bytes, k);
            FUZZ_REQUIRE(setup::ConferenceSettings::decode(recordAt<setup::ConfigRecord, setup::configRecordSize>(
                             now, k)) == setup::convertOldConference(old));
        }
        return 0;
    }
    FUZZ_REQUIRE(after && std::equal(after->begin(), after->end(), bytes.begin(), bytes.end()));
    if (version == setup::currentFormatVersion)
        FUZZ_REQUIRE(!ended);
    else
        FUZZ_REQUIRE(ended && ended->message == "Configuration file is invalid.");
    return 0;
}
