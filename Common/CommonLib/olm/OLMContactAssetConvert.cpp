// The archive contact's vCard rendering, through the vCard writer.
#include "core/ErrorLogFile.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

bool OLMContactAsset::ConvertToVCF(std::ostream&, int) {
    ReportErrorLine("ERROR: OLMContactAsset::ConvertToVCF - the vCard writer is not available\n");
    return false;
}

}  // namespace KorvaneMIMEEngineCommon
