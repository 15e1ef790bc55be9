#include "bbs/NodeIdentity.h"

#include <array>
#include <string>

#include "bbs/RunServices.h"
#include "isam/ErrorTexts.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/TypedFiles.h"

namespace vellox::bbs {

namespace {

// The minimum of 8 page buffers, which the four trees of a message base
// share, keeping 2000 bytes free, as the BBS's own programs run. The pool
// decides when a page reaches the disk, and an index page slot keeps past
// its items whatever a longer write left there: with more buffers fewer
// intermediate pages are written, and those unused bytes of the index files
// would differ from what the BBS's tools leave. A larger pool (initIsam's
// bufferCount) is for the benchmarks.
constexpr uint32_t pageBufferRequest = isam::minimumBuffersRequest + 2000;
constexpr int32_t pageBuffers = isam::minPageBuffers;
constexpr uint16_t workBufferSize = 512;

constexpr uint32_t tableSize = highestNode;
constexpr uint8_t inPool = 1, taken = 2;
constexpr int openAttempts = 50;
constexpr uint8_t netWare = 1;

using Table = std::array<uint8_t, tableSize>;

Table newTable() {
    Table t;
    t.fill(inPool);
    return t;
}

}  // namespace

uint32_t nodeNumberOf(std::optional<std::string_view> value) {
    if (!value) return 0;
    std::size_t i = 0;
    while (i < value->size() && (*value)[i] == ' ') ++i;
    if (i == value->size()) return 0;
    uint32_t n = 0;
    for (; i < value->size(); ++i) {
        const char c = (*value)[i];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(c - '0');
        if (n > 65535) return 65536;  // no node, and no wrap to one
    }
    return n;
}

void useAutoNode(RunServices& run, AutoNodeMode mode) {
    platform::FileSystem& fs = run.platform.files;
    const std::string name = run.bbs.bbsHome + "\\AUTONODE.DAT";
    platform::RecordFile file(fs, tableSize);
    const bool exists = platform::isPlainFile(fs, name);

    // A node that holds the file for a moment refuses it with access
    // denied: wait and try again.
    auto openTable = [&](bool create) {
        uint16_t rc = 0;
        for (int attempt = 1; attempt <= openAttempts; ++attempt) {
            rc = create ? file.create(name) : file.open(name, platform::Access::readWrite, platform::Share::denyNone);
            if (rc != platform::dos::accessDenied) break;
            run.platform.clock.sleepMilliseconds(300 + run.platform.random.random(300));
        }
        run.checkIoResult(rc, name);
    };

    Table table = newTable();
    if (exists) {
        openTable(false);
        uint32_t records = 0;
        run.checkIoResult(file.recordCount(records), name);
        // An empty or short file (one a run left when it stopped between
        // creating and writing it) is a new table.
        if (records > 0) {
            run.checkIoResult(file.seek(0), name);
            run.checkIoResult(file.read(table.data()), name);
        }
    }

    uint16_t& node = run.nodeNumber;
    switch (mode) {
        case AutoNodeMode::select: {
            uint32_t k = 1;
            while (k <= tableSize && !((table[k - 1] & inPool) && !(table[k - 1] & taken))) ++k;
            if (k > tableSize) run.fatalError(255, "Unable to select an automatic Node ID.");
            table[k - 1] |= taken;
            node = static_cast<uint16_t>(k);
            run.nodeTaken = true;
            break;
        }
        case AutoNodeMode::check:
            if (table[node - 1] & inPool) run.fatalError(255, "Cannot use selected Node ID due to an autonode conflict.");
            break;
        case AutoNodeMode::release:
            table[node - 1] &= inPool;
            break;
    }

    if (!exists) openTable(true);
    run.checkIoResult(file.seek(0), name);
    run.checkIoResult(file.write(table.data()), name);
    run.checkIoResult(file.close(), name);
}

void releaseNode(RunServices& run) {
    if (!run.nodeTaken) return;
    run.nodeTaken = false;
    useAutoNode(run, AutoNodeMode::release);
}

void identifyNode(RunServices& run) {
    const uint8_t netType = run.bbs.bbsNetType;
    if (netType != 0) {
        const uint32_t wanted = nodeNumberOf(run.platform.environment.get("WCNODEID"));
        // AUTONODE.DAT and the dialog files have no place for a higher node.
        if (wanted > highestNode) {
            run.fatalError(1, "WCNODEID " + std::string(run.platform.environment.get("WCNODEID").value_or("")) +
                                  " is not a node number: use a node from 1 to 250.");
        }
        run.nodeNumber = static_cast<uint16_t>(wanted);
        if (run.bbs.autoNodeEnabled) useAutoNode(run, wanted == 0 ? AutoNodeMode::select : AutoNodeMode::check);
    } else {
        run.nodeNumber = 1;
    }
    if (run.nodeNumber == 0) run.fatalError(1, "WCNODEID is not defined, use the SET command.");

    isam::Engine& e = run.engine;
    // The network layer of MS-Net locks under the workstation number it
    // finds set; others may set their own. The node number is put back
    // either way: it is the workstation number in every network kind.
    e.workstationNumber = run.nodeNumber;
    isam::initIsam(e, netType, pageBufferRequest, 0, pageBuffers);
    e.workstationNumber = run.nodeNumber;
    if (!e.isamOk) {
        const int16_t code = e.isamError;
        run.fatalError(code, isam::engineErrorText(code),
                       netType == netWare && code == isam::code::networkInitError
                           ? "This host has no NetWare shell: it cannot share a NetWare installation's locks."
                           : "");
    }
    if (!isam::prepareVariableRecords(e, workBufferSize)) {
        run.fatalError(isam::code::noWorkBuffer, isam::engineErrorText(isam::code::noWorkBuffer));
    }
}

}  // namespace vellox::bbs
