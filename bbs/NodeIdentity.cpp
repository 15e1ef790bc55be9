#include "bbs/NodeIdentity.h"

#include "bbs/RunServices.h"
#include "isam/ErrorTexts.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"

namespace vellox::bbs {

namespace {

// Eight page buffers while keeping 2000 bytes free.
constexpr uint32_t pageBufferRequest = isam::minimumBuffersRequest + 2000;
constexpr uint16_t workBufferSize = 512;

}  // namespace

void identifyNode(RunServices& run) {
    if (run.bbs.bbsNetType == 0) run.nodeNumber = 1;
    isam::Engine& e = run.engine;
    isam::initIsam(e, run.bbs.bbsNetType, pageBufferRequest, 0);
    // A network layer may pick a workstation number of its own; the node
    // number is the workstation number in every network kind.
    e.workstationNumber = run.nodeNumber;
    if (!e.isamOk) run.fatalError(e.isamError, isam::engineErrorText(e.isamError));
    if (!isam::prepareVariableRecords(e, workBufferSize)) {
        run.fatalError(isam::code::noWorkBuffer, isam::engineErrorText(isam::code::noWorkBuffer));
    }
}

}  // namespace vellox::bbs
