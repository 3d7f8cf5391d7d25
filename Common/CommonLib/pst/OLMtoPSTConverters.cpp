/*
 * Contact and calendar conversion is not available here: each Convert answers kPSTConvertNoItem
 * for a null record, and otherwise logs one error line naming its converter and answers 1 without
 * writing to the target.
 */
#include "pst/OLMtoPSTConverters.h"

#include <string>

#include "core/ErrorLogFile.h"

namespace KorvaneMIMEEngineCommon {

namespace {

constexpr int kNotAvailable = 1;

// The log's place reads "<converter> : Convert", so each line tells which converter was asked.
int ReportNotAvailable(const char* converter) {
    ReportErrorLine((std::string(converter) + " : Convert").c_str(), "PST output is not available in this build");
    return kNotAvailable;
}

}  // namespace

int OLMtoPSTContactConverter::Convert(OLMContact* contact, boost::shared_ptr<pstcore::message>) {
    if (!contact) return kPSTConvertNoItem;
    return ReportNotAvailable("OLMtoPSTContactConverter");
}

OLMtoPSTCalendarConverter::OLMtoPSTCalendarConverter(pstcore::pst_write_context* context, bool ownZone)
    : m_context(context) {
    if (ownZone) m_zone.reset(icu::TimeZone::createDefault());
}

int OLMtoPSTCalendarConverter::Convert(OLMAppointment* appointment, boost::shared_ptr<pstcore::message>) {
    if (!appointment) return kPSTConvertNoItem;
    return ReportNotAvailable("OLMtoPSTCalendarConverter");
}

}  // namespace KorvaneMIMEEngineCommon
