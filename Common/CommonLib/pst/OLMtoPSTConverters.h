#pragma once
// The converters that fill PST message items from archive records. This
// build has no PST storage back end: every Convert reports failure.
#include <memory>

#include <boost/shared_ptr.hpp>
#include <unicode/timezone.h>

#include "assets/PSTTypes.h"

class OLMFileProxy;
class OLMEmailMessage;
class OLMContact;
class OLMAppointment;

// Each is made on the caller's stack for one Convert; 0 means success.
class OLMtoPSTMailConverter {
public:
    // Keeps both pointers; the caller owns them.
    OLMtoPSTMailConverter(pstcore::name_id_map* map, OLMFileProxy* archive) : m_map(map), m_archive(archive) {}
    int Convert(OLMEmailMessage* message, boost::shared_ptr<pstcore::message> target);

private:
    pstcore::name_id_map* m_map;
    OLMFileProxy* m_archive;
};

class OLMtoPSTContactConverter {
public:
    OLMtoPSTContactConverter(pstcore::name_id_map* map, OLMFileProxy* archive) : m_map(map), m_archive(archive) {}
    int Convert(OLMContact* contact, boost::shared_ptr<pstcore::message> target);

private:
    pstcore::name_id_map* m_map;
    OLMFileProxy* m_archive;
};

class OLMtoPSTCalendarConverter {
public:
    // With ownZone the converter creates, owns and deletes the default zone.
    OLMtoPSTCalendarConverter(pstcore::name_id_map* map, bool ownZone);
    int Convert(OLMAppointment* appointment, boost::shared_ptr<pstcore::message> target);

private:
    pstcore::name_id_map* m_map;
    std::unique_ptr<icu::TimeZone> m_zone;
};
