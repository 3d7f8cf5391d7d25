// The archive message's RFC 822 renderings (EML and mbox). They hand the
// message and the archive (for attachment files) to the RFC 822 writer.
#include "core/ErrorLogFile.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

bool OLMEmailAsset::ConvertToEML(boost::shared_ptr<KVDataStreamOut>) {
    ReportErrorLine("ERROR: OLMEmailAsset::ConvertToEML - the RFC 822 writer is not available\n");
    return false;
}

bool OLMEmailAsset::ConvertToMBOX(std::ostream&) {
    ReportErrorLine("ERROR: OLMEmailAsset::ConvertToMBOX - the RFC 822 writer is not available\n");
    return false;
}

}  // namespace KorvaneMIMEEngineCommon
