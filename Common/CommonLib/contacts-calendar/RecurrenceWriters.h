#pragma once
// The two forms a recurrence record leaves the engine in: iCalendar text (one
// RRULE line, optional RDATE/EXDATE lines, or extra occurrences for the event
// writer) and the little-endian RecurrencePattern / AppointmentRecurrencePattern
// structures of the published Outlook calendar protocol [MS-OXOCAL], which the
// PST message builder stores as PidLidAppointmentRecur.
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <unicode/timezone.h>

struct _RecurrencePatternStruct;
struct _AppointmentRecurrencePatternStruct;

namespace KorvaneMIMEEngineCommon {

// One extra occurrence the event writer writes as a VEVENT of its own.
struct RepeatInformation_ {
    time_t start;  // UTC seconds
    time_t end;    // UTC seconds
};

typedef boost::shared_ptr<std::vector<RepeatInformation_>> RepeatInformationList;

// The zone's ICU (Olson) id as UTF-8, the value of TZID parameters; empty
// without a zone.
std::string ICalTimeZoneId(const icu::TimeZone* zone);

// An iCalendar DATE or DATE-TIME value of when in zone, as FormatICalDateTime
// writes it; empty when it cannot be formatted.
std::string ICalDateTimeText(time_t when, const icu::TimeZone* zone, bool dateOnly);

// The ";TZID=..." parameter for a value written in zone, or nothing when
// there is no zone, the value is in UTC (ends in "Z") or is a DATE: neither
// may carry one (RFC 5545 3.2.19).
std::string ICalZoneParameter(const icu::TimeZone* zone, const std::string& value);

// Writes "\r\nRRULE:..." (and, with exceptions or deleted instances, RDATE or
// EXDATE lines) for pattern to out. Every date is read and written in zone
// (null: the default zone), the zone DTSTART is written in. With dateOnly the
// event is all-day and UNTIL / EXDATE values are dates. A pattern whose
// frequency cannot be expressed writes no RRULE (and one "ERROR: " line).
// The result lists the exceptions as extra occurrences when writeRDates is
// clear and the pattern has any; otherwise it is null.
RepeatInformationList WriteRecurrenceRuleText(const _AppointmentRecurrencePatternStruct& pattern,
                                              const icu::TimeZone* zone, std::ostream& out, bool writeRDates,
                                              bool dateOnly = false);

// "SU", "MO", ... "SA" for bits 0 to 6 of mask, separated by ",".
void AppendByDayList(std::uint32_t mask, std::string& text);

// Append (never clear) the [MS-OXOCAL] byte forms to bytes.
void WriteRecurrencePatternBlob(const _RecurrencePatternStruct& pattern, std::vector<unsigned char>& bytes);
void WriteAppointmentRecurrencePatternBlob(const _AppointmentRecurrencePatternStruct& pattern,
                                           std::vector<unsigned char>& bytes);

}  // namespace KorvaneMIMEEngineCommon
