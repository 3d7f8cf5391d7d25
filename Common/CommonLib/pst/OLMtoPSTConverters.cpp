#include "pst/OLMtoPSTConverters.h"

#include <string>

#include "core/ErrorLogFile.h"

namespace {

// Null record: nothing to write, as the converters answer it.
constexpr int kNoRecord = 2;
constexpr int kNotAvailable = 1;

int ReportNotAvailable(const char* converter) {
    ReportErrorLine((std::string(converter) + " : Convert").c_str(), "PST output is not available in this build");
    return kNotAvailable;
}

}  // namespace

int OLMtoPSTMailConverter::Convert(OLMEmailMessage* message, boost::shared_ptr<pstcore::message>) {
    if (!message) return kNoRecord;
    return ReportNotAvailable("OLMtoPSTMailConverter");
}

int OLMtoPSTContactConverter::Convert(OLMContact* contact, boost::shared_ptr<pstcore::message>) {
    if (!contact) return kNoRecord;
    return ReportNotAvailable("OLMtoPSTContactConverter");
}

OLMtoPSTCalendarConverter::OLMtoPSTCalendarConverter(pstcore::name_id_map* map, bool ownZone) : m_map(map) {
    if (ownZone) m_zone.reset(icu::TimeZone::createDefault());
}

int OLMtoPSTCalendarConverter::Convert(OLMAppointment* appointment, boost::shared_ptr<pstcore::message>) {
    if (!appointment) return kNoRecord;
    return ReportNotAvailable("OLMtoPSTCalendarConverter");
}
