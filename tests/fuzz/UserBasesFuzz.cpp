// The user bases from the input, searched as the origin report searches
// them for three messages: a local one, one from a network user, and one of
// the mail room.
//
// Input: a little-endian u32 network id, then ALLUSERS.DAT, ALLUSERS.IX and
// TCNETUSR.DAT, each a little-endian u32 length followed by that many bytes,
// then TCNETUSR.IX (the rest).
//
// Properties:
//  - each report is one line of the known kinds, or the run ends with a
//    base's "BTree Isam Error"; the search of TCNETUSR ends;
//  - when checkFileblock finds both bases sound, no report ends the run,
//    both bases stay open from one report to the next, and closing them
//    afterwards leaves both closed.
#include <string>

#include "bbs/NodeIdentity.h"
#include "bbs/UserBases.h"
#include "isam/Check.h"
#include "purge/Origin.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/purge/TestRun.h"

using namespace vellox;

namespace {

const std::string users = "C:\\WC\\USERS\\";

bool knownLine(const std::string& line) {
    for (const char* start : {"  Enhanced UTI Msg:  ", "  Network Msg:  Uploaded by: ", "  Network Msg:  May be a",
                              "  Local Message:  "})
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const uint32_t networkId = in.u32();
    fuzz::MemoryMachine m;
    for (const char* name : {"ALLUSERS.DAT", "ALLUSERS.IX", "TCNETUSR.DAT"}) {
        const uint32_t n = in.u32();
        m.put(users + name, in.take(n));
    }
    m.put(users + "TCNETUSR.IX", in.rest());
    const bool sound = isam::checkFileblock(m.files, users + "ALLUSERS", isam::References::live).empty() &&
                       isam::checkFileblock(m.files, users + "TCNETUSR", isam::References::live).empty();

    purge::testing::TestRun run(m.services);
    run.bbs.bbsHome = "C:\\WC";
    run.bbs.userDir = users;
    bbs::identifyNode(run);
    FUZZ_REQUIRE(run.engine.isamOk);

    msgbase::MessageHeader& h = run.currentMessage.header;
    struct Sender {
        const char* from;
        uint16_t flags;
    };
    for (const Sender& s : {Sender{"JOHN SMITH", 0}, Sender{"SOMEONE ELSE", msgbase::messageFlags::networkUser},
                            Sender{"WILDCAT! MAIL ROOM", 0}}) {
        h.from = s.from;
        h.flags = s.flags;
        h.networkTag = {};
        for (int i = 0; i < 4; ++i) h.networkTag[i] = static_cast<uint8_t>(networkId >> (8 * i));
        run.lines.clear();
        try {
            purge::classifyOrigin(run);
            FUZZ_REQUIRE(run.lines.size() == 1 && knownLine(run.lines[0]));
            FUZZ_REQUIRE(run.localUserBase != nullptr && run.networkUserBase != nullptr);
        } catch (const purge::testing::Ended& e) {
            FUZZ_REQUIRE(!sound);
            FUZZ_REQUIRE(e.message == "ALLUSERS: BTree Isam Error" || e.message == "TCNETUSR: BTree Isam Error");
            bbs::closeUserBases(run);
        }
    }
    bbs::closeUserBases(run);
    FUZZ_REQUIRE(run.localUserBase == nullptr && run.networkUserBase == nullptr);
    isam::exitIsam(run.engine);
    return 0;
}
