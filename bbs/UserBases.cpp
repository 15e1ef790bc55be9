#include "bbs/UserBases.h"

#include <string>

#include "bbs/Paths.h"
#include "bbs/Retry.h"
#include "bbs/RunServices.h"
#include "isam/Fileblocks.h"
#include "isam/Locking.h"

namespace vellox::bbs {

namespace {

void openUserBase(RunServices& run, isam::FileblockPtr& base, const char* name) {
    const std::string path = run.bbs.userDir + name;
    const bool net = run.bbs.bbsNetType != 0;
    // Opened as the BBS's own programs open it, with the locks of the
    // workstation dialog: a node may add a user while the origin is looked
    // up, and the reads must see its change whole. Nothing is written to
    // the base itself; in network mode the open may set up its dialog file.
    retryEngineCall(run, userBaseOpenRetry, [&] {
        isam::openFileblock(run.engine, base, path, /*readOnly=*/false, /*noLocking=*/false, /*saveMode=*/false, net);
    });
    if (!run.engine.isamOk) {
        run.fatalError(run.engine.isamError, std::string(name) + ": BTree Isam Error",
                       fileblockHostNote(run.platform.files, path) + "\n" +
                           run.platform.files.unmappedDriveNote(path + ".DAT"));
    }
}

void closeUserBase(RunServices& run, isam::FileblockPtr& base) {
    if (base != nullptr && isam::isFileblockOpen(run.engine, base)) isam::closeFileblock(run.engine, base);
    base = nullptr;
}

}  // namespace

void openLocalUserBase(RunServices& run) { openUserBase(run, run.localUserBase, "ALLUSERS"); }
void openNetworkUserBase(RunServices& run) { openUserBase(run, run.networkUserBase, "TCNETUSR"); }

void openUserBases(RunServices& run) {
    if (run.networkUserBase == nullptr) openNetworkUserBase(run);
    if (run.localUserBase == nullptr) openLocalUserBase(run);
}

void releaseUserBasePages(RunServices& run) {
    for (isam::FileblockPtr base : {run.networkUserBase, run.localUserBase})
        if (base != nullptr) isam::releaseFileblockPages(run.engine, base);
}

void closeUserBases(RunServices& run) {
    closeUserBase(run, run.networkUserBase);
    closeUserBase(run, run.localUserBase);
}

}  // namespace vellox::bbs
