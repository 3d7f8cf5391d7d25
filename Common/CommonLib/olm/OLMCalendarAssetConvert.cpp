// The archive appointment's iCalendar rendering, through the event writer.
#include <sstream>

#include "contacts-calendar/ICalEventWriter.h"
#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"
#include "olm/OLMAssets.h"

namespace KorvaneMIMEEngineCommon {

// The options are handed on to the writer, which selects nothing by them.
bool OLMCalendarAsset::ConvertToICS(std::ostream& out, int option, int reserved) {
    if (!m_appointment) {
        ReportErrorLine("OLMCalendarAsset : ConvertToICS", "the asset holds no appointment");
        return false;
    }
    m_conversionNotes.clear();
    // Rendered whole first, so a writer that throws leaves no half event.
    std::ostringstream text;
    OLMAppointmentToICSConverter converter;
    const int result = converter.Convert(text, *m_appointment, option, reserved);
    if (result == kICSConvertNoStart)
        ReportErrorLine("OLMCalendarAsset : ConvertToICS", "%s", WideToUTF8(WhyNotWritable()).c_str());
    if (result != 0) return false;
    m_conversionNotes = CalendarFileNotes();
    out << text.str();
    return static_cast<bool>(out);
}

}  // namespace KorvaneMIMEEngineCommon
