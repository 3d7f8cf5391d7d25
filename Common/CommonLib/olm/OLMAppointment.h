#pragma once
// The appointment record: one "appointment" element of an archive's calendar
// document, read by MAPI property tag, with its zone, attendees and the
// recurrence in the shape of the [MS-OXOCAL] recurrence structures.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <pugixml.hpp>
#include <unicode/timezone.h>

#include "olm/XMLPropertyContainer.h"

// [MS-OXOCAL] RecurrencePattern; minute values count from 1601-01-01 00:00.
struct _RecurrencePatternStruct {
    uint16_t ReaderVersion = 0x3004;
    uint16_t WriterVersion = 0x3004;
    uint16_t RecurFrequency = 0;  // 0x200A daily, 0x200B weekly, 0x200C monthly, 0x200D yearly
    uint16_t PatternType = 0;     // 0 day, 1 week, 2 month, 3 month-nth
    uint16_t CalendarType = 0;
    uint32_t FirstDateTime = 0;
    uint32_t Period = 0;
    uint32_t SlidingFlag = 0;
    // [0]: day-of-week mask (bit 0 Sunday) or day of month; [1]: n-th week.
    uint32_t PatternTypeSpecific[2] = {0, 0};
    uint32_t EndType = 0;  // 0x2021 by date, 0x2022 by count, 0x2023 never
    uint32_t OccurrenceCount = 0;
    uint32_t FirstDOW = 0;
    uint32_t DeletedInstanceCount = 0;
    std::vector<uint32_t> DeletedInstanceDates;
    uint32_t ModifiedInstanceCount = 0;
    std::vector<uint32_t> ModifiedInstanceDates;
    uint32_t StartDate = 0;
    uint32_t EndDate = 0;
};

// [MS-OXOCAL] ExceptionInfo.
struct _ExceptionInfoStruct {
    uint32_t StartDateTime = 0;
    uint32_t EndDateTime = 0;
    uint32_t OriginalStartDate = 0;
    uint16_t OverrideFlags = 0;
    uint16_t SubjectLength = 0;
    uint16_t SubjectLength2 = 0;
    std::string Subject;
    uint32_t MeetingType = 0;
    uint32_t ReminderDelta = 0;
    uint32_t ReminderSet = 0;
    uint16_t LocationLength = 0;
    uint16_t LocationLength2 = 0;
    std::string Location;
    uint32_t BusyStatus = 0;
    uint32_t Attachment = 0;
    uint32_t SubType = 0;
    uint32_t AppointmentColor = 0;
};

// [MS-OXOCAL] ExtendedException.
struct _ExtendedExceptionStruct {
    uint32_t ChangeHighlightSize = 0;
    uint32_t ChangeHighlightValue = 0;
    std::vector<unsigned char> ChangeHighlightReserved;
    uint32_t ReservedBlockEE1Size = 0;
    std::vector<unsigned char> ReservedBlockEE1;
    uint32_t StartDateTime = 0;
    uint32_t EndDateTime = 0;
    uint32_t OriginalStartDate = 0;
    uint16_t WideCharSubjectLength = 0;
    std::u16string WideCharSubject;
    uint16_t WideCharLocationLength = 0;
    std::u16string WideCharLocation;
    uint32_t ReservedBlockEE2Size = 0;
    std::vector<unsigned char> ReservedBlockEE2;
};

// [MS-OXOCAL] AppointmentRecurrencePattern.
struct _AppointmentRecurrencePatternStruct {
    boost::shared_ptr<_RecurrencePatternStruct> RecurrencePattern;  // never null when handed out
    uint32_t ReaderVersion2 = 0x3006;
    uint32_t WriterVersion2 = 0x3008;
    uint32_t StartTimeOffset = 0;  // minutes after midnight
    uint32_t EndTimeOffset = 0;    // StartTimeOffset plus an occurrence's length in minutes
    uint16_t ExceptionCount = 0;
    std::vector<_ExceptionInfoStruct> ExceptionInfo;
    uint32_t ReservedBlock1Size = 0;
    std::vector<unsigned char> ReservedBlock1;
    std::vector<_ExtendedExceptionStruct> ExtendedException;
    uint32_t ReservedBlock2Size = 0;
    std::vector<unsigned char> ReservedBlock2;
};

// What a date of the recurrence (its start, or the end date that ends it)
// allows the series.
enum class OLMSeriesDate {
    kUsable,
    kAbsent,       // no such date, or the series ends otherwise (never, after a count)
    kNotADate,     // the series cannot be placed: written without its recurrence
    kOutOfRange,   // a date, but beyond the record's 32-bit minutes (past the year 9770)
    kBeforeStart,  // an end on a day before the start's: written without its recurrence
};

// A field of a series' pattern that cannot be read as the archive wrote it
// (or that the pattern's kind needs and does not have): no rule could say
// what the archive meant, so the series is written as its one event.
enum class OLMPatternField {
    kInterval,
    kDayOfMonth,
    kWeek,
    kOccurrenceCount,
    kDayOfWeek,  // a day's flag of the days of the week, or none set where the pattern needs one
    kMonth,      // the month of a yearly pattern
    kEndFlag,    // one of the flags that say how the series ends
};

struct OLMRefusedPatternField {
    OLMPatternField field;
    std::string text;                     // the field's text as written
    bool present;                         // whether the field has an element
    std::string element = std::string();  // the element's name, where the field has several (a day, an end flag)
};

// How a date of the event itself (its start, end or recurrence id) reads.
enum class OLMEventDate {
    kUsable,
    kNotADate,
    kNoTime,           // a date alone, of a timed event: it names no instant
    kAfterLatestYear,  // its wall clock in the item's zone lies past the year 9999, which no calendar holds
};

// A field of the event itself that cannot be read as the archive wrote it:
// every output goes without what the field says (the all-day flag: a timed
// event; the reminder's flag or delta: no reminder).
enum class OLMEventField { kAllDay, kRecurring, kReminderSet, kReminderDelta, kPrivate, kBusyStatus };

struct OLMRefusedEventField {
    OLMEventField field;
    std::string text;  // the field's text as written
};

// The UIDs one calendar document's events are written under: their own,
// and for each occurrence that cannot be placed in its series (its
// recurrence id cannot be read) one derived from its series' and its start,
// "<uid>-<start in UTC>", followed by "-2", "-3", ... where that is the UID
// of another event of the document or already given: no two events of the
// document share a derived UID, nor one with a UID the archive holds.
struct OLMEventUIDs {
    std::set<std::string> held;                   // every UID above
    std::map<const void*, std::string> unplaced;  // by the occurrence's element (pugi internal_object)
    // The instants named by the recurrence ids of the document's moved
    // occurrences, by the UID of their series.
    std::multimap<std::string, time_t> movedOccurrences;
};

// Read once for a document, from the items named itemName under list.
boost::shared_ptr<const OLMEventUIDs> ReadEventUIDs(pugi::xml_node list, const char* itemName);

struct OLMAppointmentAttendee {
    std::string address;
    std::string name;
    bool responseRequested = false;
    int status = 0;  // OPFCalendarAttendeeType
    int role = 0;    // 0 required, 1 optional, other a resource
};

class OLMAppointment : public IXMLPropertyContainer {
public:
    // The node lies in the calendar folder's document; document, when given, keeps
    // that document alive as long as the record; uids, when given, are those
    // of the document's events (ReadEventUIDs).
    explicit OLMAppointment(pugi::xml_node node,
                            boost::shared_ptr<const void> document = boost::shared_ptr<const void>(),
                            boost::shared_ptr<const OLMEventUIDs> uids = boost::shared_ptr<const OLMEventUIDs>());
    virtual ~OLMAppointment();
    OLMAppointment(const OLMAppointment&) = delete;
    OLMAppointment& operator=(const OLMAppointment&) = delete;

    const char* GetTagName(uint32_t tag) override;
    // The start and end read as ReadEventDate reads them; other dates as
    // every record reads them.
    OLMDateState ReadDateProperty(uint32_t tag, int64_t& out) override;
    // A date of the event itself (text: its start, end or recurrence id):
    // a date and time is the instant it names; a date alone names a day,
    // read (as 00:00 of that day in the item's zone) only for an all-day
    // event; and the wall clock in the item's zone must lie within the
    // years a calendar holds. when is set only for kUsable.
    OLMEventDate ReadEventDate(const std::string& text, time_t& when) const;

    // The item's zone, never the converting machine's: the one its zone
    // element names (a Windows zone name, or a zone id the system's zone
    // database knows); for an event without one, or with one no zone
    // database knows, the offset its start is written with, else UTC.
    // Owned here.
    const icu::TimeZone* GetTimeZone() const { return m_zone.get(); }
    // True when the item names a zone the converter does not know (text):
    // it is written at its start's offset (atStartOffset) or in UTC.
    bool GetUnknownTimeZone(std::string& text, bool& atStartOffset) const;

    // The calendar day a date names (the property's, or a text's), as 00:00
    // UTC of that day: a date written with an offset of its own names the
    // day written there, one in the archives' UTC form the day it falls on
    // in the item's zone. False when there is no such date. All-day events
    // are these days.
    bool GetNamedDay(uint32_t tag, time_t& day);
    bool NamedDayOf(const std::string& text, time_t& day) const;

    // The start, and the end (hasEnd) when it is a valid date not before the
    // start. False when the item has no valid start: such an item is no
    // event, and no writer makes one of it.
    bool GetEventTimes(int64_t& start, int64_t& end, bool& hasEnd);

    std::vector<std::string> GetCategories();
    std::vector<OLMAppointmentAttendee>::iterator AttendeesBegin();
    std::vector<OLMAppointmentAttendee>::iterator AttendeesEnd();
    void LoadAttendees();
    void GetDescriptionPlain(std::string& out);
    // The UID every output writes: the archive's, or, for one a calendar
    // file cannot hold as it is (a line break or another control
    // character in it, or nothing but blanks), a UUID made from it, the
    // same on every run and for every event of the series.
    void GetUUID(std::string& out);
    // The archive's own UID text when GetUUID gives one made from it.
    bool GetUnwritableUID(std::string& text);
    void GetRecurrenceId(std::string& out);
    // The instant the recurrence id names (an all-day occurrence's: 00:00
    // of its day in the item's zone), as ReadEventDate reads it; false
    // when there is none or it cannot be read.
    bool GetRecurrenceIdDate(time_t& when);
    // An occurrence of a series (it has a recurrence id) whose recurrence id
    // cannot be read (ReadEventDate) cannot be placed in its series: written
    // under the series' UID without a RECURRENCE-ID it would be a second
    // series of that UID, which readers refuse or merge. It is an event of
    // its own, under a UID derived from its series' and its start
    // ("<uid>-<start in UTC>", UnplacedBaseUID), the same on every run, and
    // never the UID of another event of its document (OLMEventUIDs). False
    // for every other item (and one without UID).
    bool GetUnplacedOccurrenceUID(std::string& uid);
    bool UnplacedBaseUID(std::string& uid);
    // The UIDs the events of the record's document are written under; null
    // for a record made without them.
    boost::shared_ptr<const std::set<std::string>> GetDocumentUIDs() const;
    // The instants named by the recurrence ids of the moved occurrences of
    // the item's series in its document; none for a record made without its
    // document's UIDs.
    std::vector<time_t> GetMovedOccurrenceIds();
    // The texts of the series' start and end dates, where the recurrence
    // reads them (the end only when the series has an end date); false when
    // there is no such element.
    bool GetRecurrenceStartText(std::string& out);
    bool GetRecurrenceEndText(std::string& out);

    // True for a numbered series whose occurrence count is none (no count
    // element, or a count below 1), which ends as a series that is not
    // numbered; text is the count's text, present whether it has an element.
    bool GetUnusableOccurrenceCount(std::string& text, bool& present);

    // True for a series whose pattern type is none the recurrence reads
    // (no type element, or one of another name): such a series has no
    // rule, and is written as its one event. text is the type's text,
    // present whether it has an element.
    bool GetUnknownPatternType(std::string& text, bool& present);

    // The fields of the series' pattern that cannot be read as the archive
    // wrote them: an interval (1 to 999; none is 1), a day of the month (1
    // to 31; none is the start's) of an absolute pattern, a week of the
    // month (1 to 5, 5 the last) of a relative one, which it needs, or, for
    // a numbered series, an occurrence count beyond 32 bits. A series with
    // any is written as its one event.
    std::vector<OLMRefusedPatternField> GetRefusedPatternFields();

    // How the series' dates read in the item's own zone: a start beyond the
    // record leaves the event without its recurrence, an end beyond it
    // leaves the series without an end. endsOtherwise: the series ends after
    // its count, or never, so that its end date does not matter.
    void CheckRecurrenceDates(OLMSeriesDate& start, OLMSeriesDate& end, bool& endsOtherwise);

    // True for a weekly series none of whose days of the week is set: it
    // repeats on its start's weekday, as a weekly rule without days does.
    bool IsWeeklyWithoutDay();

    // The event's own flags and numbers, each read only as the archive
    // writes it (flags 0 or 1, numbers whole, in either number form); a
    // field that cannot be read so is one of GetRefusedEventFields and reads
    // as absent here.
    // A flag of the event (kAllDay, kRecurring, kReminderSet, kPrivate);
    // false when it is absent or cannot be read.
    bool GetEventFlag(OLMEventField field, bool& value);
    // An event flagged all-day, or one whose start is a date alone: it
    // names the day and no time of it, which is an all-day event of that
    // day.
    bool IsAllDay() const;
    // Whether the start is a date alone.
    bool StartNamesDay() const;
    bool IsRecurring();
    // The reminder the outputs write: false without one (its flag not 1, or
    // a delta that cannot be read). hasDelta: whether it says when; the
    // delta counts seconds before the start (after it when negative).
    bool GetReminder(bool& hasDelta, int64_t& deltaSeconds);
    // PidLidBusyStatus: 0 free, 1 tentative, 2 busy, 3 away, 4 elsewhere.
    bool GetBusyStatus(int& status);
    // The event's fields that cannot be read as written, each once; the
    // reminder's delta only where the reminder is on.
    std::vector<OLMRefusedEventField> GetRefusedEventFields();

    // Null when the item has no readable recurrence (its start or end date,
    // or a date of the recurrence element that is read, is no date; the
    // series ends on a day before it starts; or it starts beyond the
    // record). zone: the zone the recurrence dates are read in (the caller's
    // output zone); the pattern holds them as its wall clocks, each at the
    // zone's offset on that date, and a date written with an offset of its
    // own as the day written there. StartTimeOffset is the start's time of
    // day in the item's zone, EndTimeOffset that plus the length of an
    // occurrence in minutes (an all-day event's whole days).
    boost::shared_ptr<_AppointmentRecurrencePatternStruct> GetRecurrencePattern(const icu::TimeZone* zone);

    static boost::shared_ptr<_AppointmentRecurrencePatternStruct> XMLToAppointmentRecurrencePatternStruct(
        pugi::xml_node node, uint32_t startOffset, uint32_t endOffset, const icu::TimeZone* zone);
    static boost::shared_ptr<_RecurrencePatternStruct> XMLToRecurrencePatternStruct(pugi::xml_node node,
                                                                                    const icu::TimeZone* zone);

private:
    void ResolveTimeZone();
    std::shared_ptr<const icu::TimeZone> StartOffsetZone();
    uint32_t OccurrenceMinutes(int64_t start, int64_t end);

    boost::shared_ptr<const void> m_document;
    boost::shared_ptr<const OLMEventUIDs> m_uids;
    boost::shared_ptr<std::vector<OLMAppointmentAttendee>> m_attendees;
    std::shared_ptr<const icu::TimeZone> m_zone;
    // The zone text no zone database knows, when the item names one.
    std::string m_unknownZone;
    bool m_atStartOffset = false;
    bool m_allDay = false;  // IsAllDay
};
