#pragma once
// The converters that fill PST message items from archive records. This
// build has no PST storage back end: every Convert reports failure.
#include <memory>

#include <boost/shared_ptr.hpp>
#include <unicode/timezone.h>

#include "pst/PSTTypes.h"

class OLMFileProxy;
class OLMEmailMessage;
class OLMContact;
class OLMAppointment;

// Each is made on the caller's stack for one Convert; 0 means success.
class OLMtoPSTMailConverter {
public:
    // Keeps both pointers; the caller owns them.
    OLMtoPSTMailConverter(pstcore::name_id_map* map, OLMFileProxy* archive) : map_(map), archive_(archive) {}
    int Convert(OLMEmailMessage* message, boost::shared_ptr<pstcore::message> target);

private:
    pstcore::name_id_map* map_;
    OLMFileProxy* archive_;
};

class OLMtoPSTContactConverter {
public:
    OLMtoPSTContactConverter(pstcore::name_id_map* map, OLMFileProxy* archive) : map_(map), archive_(archive) {}
    int Convert(OLMContact* contact, boost::shared_ptr<pstcore::message> target);

private:
    pstcore::name_id_map* map_;
    OLMFileProxy* archive_;
};

class OLMtoPSTCalendarConverter {
public:
    // With ownZone the converter creates, owns and deletes the default zone.
    OLMtoPSTCalendarConverter(pstcore::name_id_map* map, bool ownZone);
    int Convert(OLMAppointment* appointment, boost::shared_ptr<pstcore::message> target);

private:
    pstcore::name_id_map* map_;
    std::unique_ptr<icu::TimeZone> zone_;
};
