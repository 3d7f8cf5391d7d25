#include "contacts-calendar/ICalEventWriter.h"

#include "core/DateTimeUtilities.h"
#include "core/KVUUID.h"
#include "core/StringUtilities.h"
#include "olm/OLMAppointment.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// MAPI tags the writer reads.
const uint32_t kTagSubject = 0x0037001F;
const uint32_t kTagOrganizer = 0x0C1F001F;
const uint32_t kTagLastModified = 0x3008;
const uint32_t kTagStartDate = 0x00600040;
const uint32_t kTagEndDate = 0x00610040;
const uint32_t kTagLocation = 0x8208;

std::string Escaped(OLMAppointment& record, uint32_t tag) {
    std::string text;
    record.GetEscapedStringProperty(tag, text, true);
    return text;
}

// A TRIGGER's duration: the delta counts seconds before the start; a
// negative one (after the start) is a positive trigger, not "-PT-5M".
// Whole minutes as minutes, any other delta to its second.
std::string TriggerValue(int64_t deltaSeconds) {
    const int64_t magnitude = deltaSeconds < 0 ? -deltaSeconds : deltaSeconds;
    const std::string sign = deltaSeconds < 0 ? "PT" : "-PT";
    if (magnitude % 60 == 0) return sign + std::to_string(magnitude / 60) + "M";
    return sign + std::to_string(magnitude) + "S";
}

// A parameter value inside double quotes (RFC 5545 with the RFC 6868 caret
// escapes): a quote or a line break in archive text must neither end the
// value nor start a new content line.
std::string QuotedParameterValue(const std::string& text) {
    std::string value = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '^') {
            value += "^^";
        } else if (c == '"') {
            value += "^'";
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            value += "^n";
        } else if (!IsTextValueControl(c)) {
            // The other controls are left out, as from every text value.
            value += c;
        }
    }
    return value + "\"";
}

}  // namespace

OLMAppointmentToICSConverter::OLMAppointmentToICSConverter() : m_conversionTime(std::time(nullptr)) {}

OLMAppointmentToICSConverter::~OLMAppointmentToICSConverter() = default;

int OLMAppointmentToICSConverter::Convert(std::ostream& out, OLMAppointment& record, int, int) {
    m_status = 0;
    // RFC 5545 wants a DTSTART in every event, and one made up would place it
    // on another day: an item without a valid start is not written.
    int64_t start = 0, end = 0;
    bool hasEnd = false;
    if (!record.GetEventTimes(start, end, hasEnd)) return kICSConvertNoStart;
    // A recurrence (weekdays, days of the month, clock changes), an all-day
    // date and a moved occurrence's RECURRENCE-ID mean what the archive
    // says only in the item's own zone; single events take it too, so that
    // no value depends on the machine that converts.
    m_itemZone = record.GetTimeZone();
    m_firstOccurrenceId.clear();
    RepeatInformationList extra = WriteEvent(out, record, nullptr);
    if (extra)
        for (const RepeatInformation_& occurrence : *extra) WriteEvent(out, record, &occurrence);
    // The series' first occurrence as an event of its own, named by the
    // series' start as written.
    if (!m_firstOccurrenceId.empty()) WriteEvent(out, record, &m_firstOccurrence);
    return 2 * m_status;
}

// RFC 5545 wants DTEND later than DTSTART as written: a timed end at the
// start, or an all-day end on the start's day, says no more than DTSTART
// alone (the event ends where it starts, or lasts that one day).
bool OLMAppointmentToICSConverter::EndsAfter(const EventDate& start, const EventDate& end) const {
    if (!m_allDay) return end.when > start.when;
    return end.value > start.value;
}

// An all-day date is the day it names: a date written with an offset of its
// own names the day written there, whatever the item's zone (an end after a
// clock change carries another offset than the start). Others are the
// instant in the item's zone.
OLMAppointmentToICSConverter::EventDate OLMAppointmentToICSConverter::ItemDate(OLMAppointment& record, uint32_t tag,
                                                                               int64_t when) const {
    EventDate date{when, ICalDateTimeText(static_cast<time_t>(when), m_itemZone, m_allDay)};
    time_t day = 0;
    if (m_allDay && record.GetNamedDay(tag, day)) date.value = ICalDateTimeText(day, icu::TimeZone::getGMT(), true);
    return date;
}

void OLMAppointmentToICSConverter::WriteDate(std::ostream& out, const char* name, const std::string& value) const {
    out << "\r\n" << name;
    if (m_allDay) out << ";VALUE=DATE";
    out << ICalZoneParameter(m_itemZone, value) << ":" << value;
}

RepeatInformationList OLMAppointmentToICSConverter::WriteEvent(std::ostream& out, OLMAppointment& record,
                                                               const RepeatInformation_* occurrence) {
    m_allDay = record.IsAllDay();
    out << "BEGIN:VEVENT";

    // The events of one item share one UID, a fresh one too.
    if (!occurrence || m_uid.empty()) {
        m_uid.clear();
        if (!record.GetUnplacedOccurrenceUID(m_uid)) record.GetUUID(m_uid);
        if (m_uid.empty()) m_uid = GenerateUUIDString();
        m_uid = EscapeText(m_uid);
    }
    out << "\r\nUID:" << m_uid << "\r\nX-ENTOURAGE_UUID:" << m_uid;
    // When this calendar object was made, which RFC 5545 requires of every
    // event; archives keep no creation time of their own.
    out << "\r\nDTSTAMP:" << ICalDateTimeText(m_conversionTime, icu::TimeZone::getGMT(), false);

    int64_t when = 0;
    if (record.GetDateProperty(kTagLastModified, when)) {
        // A modification time is an instant: always UTC, as RFC 5545 requires.
        out << "\r\nLAST-MODIFIED:" << ICalDateTimeText(static_cast<time_t>(when), icu::TimeZone::getGMT(), false);
    }

    int64_t start = 0, end = 0;
    bool hasStart = false, hasEnd = false;
    EventDate startDate, endDate;
    if (occurrence) {
        hasStart = hasEnd = true;
        startDate = {occurrence->start, ICalDateTimeText(occurrence->start, m_itemZone, m_allDay)};
        endDate = {occurrence->end, ICalDateTimeText(occurrence->end, m_itemZone, m_allDay)};
    } else {
        hasStart = record.GetEventTimes(start, end, hasEnd);
        if (hasStart) startDate = ItemDate(record, kTagStartDate, start);
        if (hasStart && hasEnd) endDate = ItemDate(record, kTagEndDate, end);
    }
    // A wall clock that its zone shows twice (the hour repeated when the
    // clocks go back) names one instant to one reader and the other to the
    // next. An event's own times are then written in UTC; a series' start
    // stays in its zone, which its rule repeats, and its first occurrence
    // is given at its instant (FirstOccurrenceMoved).
    const boost::shared_ptr<_AppointmentRecurrencePatternStruct> rule =
        !occurrence && record.IsRecurring() ? RulePattern(record) : nullptr;
    const bool series = static_cast<bool>(rule);
    const bool startAlone = hasStart && OwnWallClock(startDate), endAlone = hasEnd && OwnWallClock(endDate);
    if (!series) {
        if (!startAlone) startDate.value = UTCText(startDate.when);
        if (!endAlone) endDate.value = UTCText(endDate.when);
    }
    if (hasStart) WriteDate(out, "DTSTART", startDate.value);
    if (hasStart && hasEnd && EndsAfter(startDate, endDate)) {
        // Each reader measures a series' length from the start as it places
        // it: a length of its own is the same to all.
        if (series && (!startAlone || !endAlone))
            out << "\r\nDURATION:PT" << (endDate.when - startDate.when) << "S";
        else
            WriteDate(out, "DTEND", endDate.value);
    }

    bool flag = false;
    if (record.GetEventFlag(OLMEventField::kPrivate, flag)) out << "\r\nCLASS:" << (flag ? "PRIVATE" : "PUBLIC");
    int busy = 0;
    if (record.GetBusyStatus(busy)) out << "\r\nTRANSP:" << (busy == 0 ? "TRANSPARENT" : "OPAQUE");

    std::vector<std::string> categories = record.GetCategories();
    if (!categories.empty()) {
        out << "\r\nCATEGORIES:";
        for (std::size_t i = 0; i < categories.size(); ++i) {
            if (i) out << "\\,\r\n ";
            out << EscapeAndFoldText(categories[i]);
        }
    }

    std::string text = Escaped(record, kTagSubject);
    if (!text.empty()) out << "\r\nSUMMARY:" << text;
    text = Escaped(record, kTagOrganizer);
    if (!text.empty()) out << "\r\nORGANIZER:MAILTO:" << text;
    WriteAttendees(out, record);
    WriteDescription(out, record);
    text = Escaped(record, kTagLocation);
    if (!text.empty()) out << "\r\nLOCATION:" << text;

    std::string recurrenceId;
    record.GetRecurrenceId(recurrenceId);
    // Written like DTSTART, so a date-only value says so (VALUE=DATE); one
    // that cannot be read is left out.
    time_t recurrenceInstant = 0, recurrenceDay = 0;
    if (occurrence == &m_firstOccurrence)
        WriteDate(out, "RECURRENCE-ID", m_firstOccurrenceId);
    else if (record.GetRecurrenceIdDate(recurrenceInstant))
        WriteDate(out, "RECURRENCE-ID",
                  m_allDay && record.NamedDayOf(recurrenceId, recurrenceDay)
                      ? ICalDateTimeText(recurrenceDay, icu::TimeZone::getGMT(), true)
                      : ICalDateTimeText(recurrenceInstant, m_itemZone, m_allDay));

    RepeatInformationList extra;
    if (series) extra = WriteRecurrenceRuleText(*rule, m_itemZone, out, false, m_allDay);
    if (series && hasStart && !startAlone && !FirstOccurrenceMoved(record, startDate)) {
        out << "\r\nEXDATE" << ICalZoneParameter(m_itemZone, startDate.value) << ":" << startDate.value;
        m_firstOccurrenceId = startDate.value;
        m_firstOccurrence.start = static_cast<time_t>(startDate.when);
        m_firstOccurrence.end = static_cast<time_t>(hasEnd ? endDate.when : startDate.when);
    }

    bool hasDelta = false;
    int64_t delta = 0;
    if (record.GetReminder(hasDelta, delta)) {
        out << "\r\nBEGIN:VALARM\r\nX-WR-ALARMUID:" << GenerateUUIDString();
        if (hasDelta) out << "\r\nTRIGGER:" << TriggerValue(delta);
        out << "\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM";
    }
    out << "\r\nEND:VEVENT\r\n";
    return extra;
}

RepeatInformationList OLMAppointmentToICSConverter::WriteAttendees(std::ostream& out, OLMAppointment& record) {
    for (auto it = record.AttendeesBegin(); it != record.AttendeesEnd(); ++it) {
        out << "\r\nATTENDEE" << (it->role == 1 ? ";ROLE=OPT-PARTICIPANT" : ";ROLE=REQ-PARTICIPANT");
        if (!it->name.empty()) out << ";CN=" << QuotedParameterValue(it->name);
        out << (it->responseRequested ? ";RSVP=TRUE" : ";RSVP=FALSE");
        if (it->status == 2) out << ";PARTSTAT=TENTATIVE";
        if (it->status == 3) out << ";PARTSTAT=ACCEPTED";
        if (it->status == 4) out << ";PARTSTAT=DECLINED";
        if (it->role != 0 && it->role != 1) out << ";CUTYPE=RESOURCE";
        out << ":MAILTO:" << EscapeAndFoldText(it->address);
    }
    return RepeatInformationList();
}

RepeatInformationList OLMAppointmentToICSConverter::WriteDescription(std::ostream& out, OLMAppointment& record) {
    std::string description;
    record.GetDescriptionPlain(description);
    if (!IsBlankText(description)) out << "\r\nDESCRIPTION:\r\n " << EscapeAndFoldText(description);
    return RepeatInformationList();
}

// A series the record leaves without a rule (of no known pattern type, or
// with a field that cannot be read) is its one event, as the report says; no
// frequency is there to be unknown.
boost::shared_ptr<_AppointmentRecurrencePatternStruct> OLMAppointmentToICSConverter::RulePattern(
    OLMAppointment& record) const {
    boost::shared_ptr<_AppointmentRecurrencePatternStruct> pattern = record.GetRecurrencePattern(m_itemZone);
    if (!pattern || !pattern->RecurrencePattern || pattern->RecurrencePattern->RecurFrequency == 0)
        return boost::shared_ptr<_AppointmentRecurrencePatternStruct>();
    return pattern;
}

bool OLMAppointmentToICSConverter::OwnWallClock(const EventDate& date) const {
    return m_allDay || WallClockNamesOneInstant(static_cast<time_t>(date.when), m_itemZone);
}

std::string OLMAppointmentToICSConverter::UTCText(int64_t when) const {
    return ICalDateTimeText(static_cast<time_t>(when), icu::TimeZone::getGMT(), false);
}

// A series' start whose wall clock its zone shows twice is the first
// instant to some readers (RFC 5545) and the second to others (icalendar
// with pytz, libical, khal, calcurse), and so is any value of that same
// text: each reader places DTSTART, an EXDATE and a RECURRENCE-ID of it
// alike. So the rule's first occurrence is taken out by an EXDATE of the
// start as written and given again as an occurrence of its own, whose
// RECURRENCE-ID names it by that text and whose times are the archive's
// instants (UTC); readers that lose an RDATE (calcurse) or move it to
// standard time (khal) read the occurrence whole, and a counted rule still
// counts it. An occurrence of the archive that moves the first occurrence
// takes its place: the series then names it by DTSTART alone, and nothing
// is left out should that occurrence not be written.
bool OLMAppointmentToICSConverter::FirstOccurrenceMoved(OLMAppointment& record, const EventDate& start) const {
    for (time_t id : record.GetMovedOccurrenceIds())
        if (ICalDateTimeText(id, m_itemZone, false) == start.value) return true;
    return false;
}

}  // namespace KorvaneMIMEEngineCommon
