#pragma once
// Writes one archive appointment as iCalendar VEVENT text (RFC 5545 content
// lines, CR LF). The VCALENDAR wrapper belongs to the iCalendar folder, and
// so do the VTIMEZONEs of the ICU (Olson) zone ids the TZID parameters name.
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

#include <unicode/timezone.h>

#include "contacts-calendar/RecurrenceWriters.h"

class OLMAppointment;

namespace KorvaneMIMEEngineCommon {

// What Convert answers besides 0: the item has no valid start, and nothing
// was written.
constexpr int kICSConvertNoStart = 1;

class OLMAppointmentToICSConverter {
public:
    // Every item is written in its own zone (OLMAppointment::GetTimeZone),
    // never in the converting machine's: the same archive gives the same
    // calendar on every machine, and a series' weekdays and an all-day
    // event's days are the archive's.
    OLMAppointmentToICSConverter();
    virtual ~OLMAppointmentToICSConverter();
    OLMAppointmentToICSConverter(const OLMAppointmentToICSConverter&) = delete;
    OLMAppointmentToICSConverter& operator=(const OLMAppointmentToICSConverter&) = delete;

    // Writes the item's VEVENT and one more per exception occurrence; 0, or
    // kICSConvertNoStart. An end before the start is left out.
    virtual int Convert(std::ostream& out, OLMAppointment& record, int option = 0, int reserved = 0);
    // One VEVENT; with an occurrence, its start and end replace the item's and
    // no rule is written. The result lists the exception occurrences, or null.
    virtual RepeatInformationList WriteEvent(std::ostream& out, OLMAppointment& record,
                                             const RepeatInformation_* occurrence);

    RepeatInformationList WriteAttendees(std::ostream& out, OLMAppointment& record);
    RepeatInformationList WriteDescription(std::ostream& out, OLMAppointment& record);

private:
    // A DTSTART or DTEND: the instant, and its value as written.
    struct EventDate {
        int64_t when = 0;
        std::string value;
    };

    EventDate ItemDate(OLMAppointment& record, uint32_t tag, int64_t when) const;
    // The pattern of the rule the item's event carries; null when it has none.
    boost::shared_ptr<_AppointmentRecurrencePatternStruct> RulePattern(OLMAppointment& record) const;
    // False for a timed value whose wall clock names more than its instant.
    bool OwnWallClock(const EventDate& date) const;
    std::string UTCText(int64_t when) const;
    // Whether an occurrence of the record's document moves the first
    // occurrence of its series, which starts at start.
    bool FirstOccurrenceMoved(OLMAppointment& record, const EventDate& start) const;
    void WriteDate(std::ostream& out, const char* name, const std::string& value) const;
    bool EndsAfter(const EventDate& start, const EventDate& end) const;

    unsigned char m_status = 0;
    // The zone of the item being written, borrowed from it.
    const icu::TimeZone* m_itemZone = nullptr;
    bool m_allDay = false;
    time_t m_conversionTime;  // the DTSTAMP of every event written
    std::string m_uid;        // of the item being written
    // The first occurrence the series just written owes its readers, and
    // its RECURRENCE-ID (empty when it owes none).
    RepeatInformation_ m_firstOccurrence = {0, 0};
    std::string m_firstOccurrenceId;
};

}  // namespace KorvaneMIMEEngineCommon
