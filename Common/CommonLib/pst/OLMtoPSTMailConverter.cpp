#include <string>

#include "core/ErrorLogFile.h"
#include "pst/OLMtoPSTConverters.h"

namespace KorvaneMIMEEngineCommon {

int OLMtoPSTMailConverter::Convert(OLMEmailMessage* record, boost::shared_ptr<pstcore::message>) {
    if (!record) return kPSTConvertNoItem;
    ReportErrorLine("OLMtoPSTMailConverter : Convert", "PST output is not available in this build");
    return 1;
}

}  // namespace KorvaneMIMEEngineCommon
