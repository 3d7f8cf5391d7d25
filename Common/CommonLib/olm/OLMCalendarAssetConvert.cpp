// The archive appointment's iCalendar rendering, through the event writer.
#include "core/ErrorLogFile.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

bool OLMCalendarAsset::ConvertToICS(std::ostream&, int, int) {
    ReportErrorLine("ERROR: OLMCalendarAsset::ConvertToICS - the iCalendar writer is not available\n");
    return false;
}

}  // namespace KorvaneMIMEEngineCommon
