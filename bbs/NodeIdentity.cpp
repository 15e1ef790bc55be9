#include "bbs/NodeIdentity.h"

#include "bbs/RunServices.h"
#include "isam/ErrorTexts.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"

namespace vellox::bbs {

namespace {

// 64 page buffers while keeping 2000 bytes free. The DOS program made do
// with the minimum of 8, which four trees of a message base share; with 64
// the upper levels of every tree stay buffered, and a run reads and writes
// about an eighth of the index pages. More buffers gain nothing measurable
// and make every page lookup in the ring longer. The pool decides only when
// a page reaches the disk, never what a page holds.
constexpr uint32_t pageBufferRequest = isam::minimumBuffersRequest + 2000;
constexpr int32_t pageBuffers = 64;
constexpr uint16_t workBufferSize = 512;

}  // namespace

void identifyNode(RunServices& run) {
    if (run.bbs.bbsNetType == 0) run.nodeNumber = 1;
    isam::Engine& e = run.engine;
    isam::initIsam(e, run.bbs.bbsNetType, pageBufferRequest, 0, pageBuffers);
    // A network layer may pick a workstation number of its own; the node
    // number is the workstation number in every network kind.
    e.workstationNumber = run.nodeNumber;
    if (!e.isamOk) run.fatalError(e.isamError, isam::engineErrorText(e.isamError));
    if (!isam::prepareVariableRecords(e, workBufferSize)) {
        run.fatalError(isam::code::noWorkBuffer, isam::engineErrorText(isam::code::noWorkBuffer));
    }
}

}  // namespace vellox::bbs
