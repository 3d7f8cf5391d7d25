// The archive appointment as a PST "IPM.Appointment" message.
#include <string>
#include <vector>

#include "contacts-calendar/RecurrenceWriters.h"
#include "core/DateTimeUtilities.h"
#include "core/StringUtilities.h"
#include "core/SystemTimeZones.h"
#include "olm/OLMAppointment.h"
#include "pst/OLMtoPSTConverters.h"
#include "pst/PSTPropertySetters.h"

namespace KorvaneMIMEEngineCommon {

namespace {

using pstcore::prop_tag;
using pstcore::psetid_appointment;
using pstcore::psetid_common;

// Each tag packs a property id in its high 16 bits and a type in its low 16 bits: 0x001F is a
// Unicode string, 0x0003 a 32-bit integer, 0x0040 a time and 0x000B a boolean.
constexpr prop_tag kTagSubject = 0x0037001F;
constexpr prop_tag kTagSenderEmailAddress = 0x0C1F001F;
constexpr prop_tag kTagImportance = 0x00170003;
constexpr prop_tag kTagSensitivity = 0x00360003;
constexpr prop_tag kTagMessageStatus = 0x0E170003;
constexpr prop_tag kTagAccess = 0x0FF40003;
constexpr prop_tag kTagPriority = 0x00260003;
constexpr prop_tag kTagRowType = 0x0FF50003;
constexpr prop_tag kTagObjectType = 0x0FFE0003;
constexpr prop_tag kTagStartDate = 0x00600040;
constexpr prop_tag kTagEndDate = 0x00610040;
constexpr prop_tag kTagIconIndex = 0x10800003;
constexpr prop_tag kTagBody = 0x1000001F;
constexpr prop_tag kTagRecipientTrackStatus = 0x5FFF0003;
constexpr prop_tag kTagResponseRequested = 0x0063000B;

// These are named-property ids, not tags: each is written through the write context together with
// the property set named at its call.
constexpr std::uint32_t kLidBusyStatus = 0x8205;
constexpr std::uint32_t kLidAppointmentSequence = 0x8201;
constexpr std::uint32_t kLidAppointmentAuxiliaryFlags = 0x8207;
constexpr std::uint32_t kLidLocation = 0x8208;
constexpr std::uint32_t kLidAppointmentStartWhole = 0x820D;
constexpr std::uint32_t kLidAppointmentEndWhole = 0x820E;
constexpr std::uint32_t kLidAppointmentDuration = 0x8213;
constexpr std::uint32_t kLidAppointmentSubType = 0x8215;
constexpr std::uint32_t kLidAppointmentRecur = 0x8216;
constexpr std::uint32_t kLidRecurring = 0x8223;
constexpr std::uint32_t kLidRecurrenceType = 0x8231;
constexpr std::uint32_t kLidClipStart = 0x8235;
constexpr std::uint32_t kLidClipEnd = 0x8236;
constexpr std::uint32_t kLidReminderDelta = 0x8501;
constexpr std::uint32_t kLidReminderSet = 0x8503;
constexpr std::uint32_t kLidPrivate = 0x8506;
constexpr std::uint32_t kLidAgingDontAgeMe = 0x850E;
constexpr std::uint32_t kLidSideEffects = 0x8510;
constexpr std::uint32_t kLidCommonStart = 0x8516;
constexpr std::uint32_t kLidCommonEnd = 0x8517;

// PidLidSideEffects of an appointment: open to delete, open to copy, open to
// move, coerce to inbox, open for context menu (0x171).
constexpr std::int32_t kAppointmentSideEffects = 0x171;
constexpr std::int32_t kIconSingleAppointment = 0x400;
constexpr std::int32_t kIconRecurringAppointment = 0x401;
// Recipient types for attendees: status 0 gives To, and any other status gives Cc.
constexpr std::uint32_t kRecipientTo = 1;
constexpr std::uint32_t kRecipientCc = 2;
// Written as the object type of every attendee row.
constexpr std::uint64_t kObjectTypeMailUser = 6;

// The blob frequencies form one unbroken range from daily to yearly, which IsBlobFrequency and the
// PidLidRecurrenceType sum in ConvertRecurrence both rely on.
constexpr std::uint16_t kFrequencyDaily = 0x200A;
constexpr std::uint16_t kFrequencyYearly = 0x200D;
// End types whose EndDate ConvertRecurrence cuts back to a whole day.
constexpr std::uint32_t kEndAfterDate = 0x2021;
constexpr std::uint32_t kEndAfterCount = 0x2022;
constexpr std::uint32_t kMinutesPerDay = 1440;

// Daily, weekly, monthly or yearly: the frequencies a recurrence blob holds.
bool IsBlobFrequency(std::uint16_t frequency) { return frequency >= kFrequencyDaily && frequency <= kFrequencyYearly; }

// Adds the column before setting the cell when the table lacks it, so the first attendee row
// creates each column and later rows reuse it.
void SetCell(pstcore::table_impl& table, std::uint64_t row, prop_tag tag, std::uint64_t value) {
    if (!table.column_exists(tag)) table.add_column(tag);
    table.set_cell_value(row, tag, value);
}

}  // namespace

// With ownZone the converter creates and owns the default system zone and keeps it for every
// record; without it, m_zone stays null until Convert takes each record's own zone.
OLMtoPSTCalendarConverter::OLMtoPSTCalendarConverter(pstcore::pst_write_context* context, bool ownZone)
    : m_context(context) {
    if (ownZone) m_ownZone = CreateDefaultSystemTimeZone();
    m_zone = m_ownZone.get();
}

// Returns kPSTConvertNoItem for a null record and kPSTConvertNoStart when the event times cannot
// be read, both before anything is written; on success it returns kPSTConvertDone without saving
// target.
int OLMtoPSTCalendarConverter::Convert(OLMAppointment* record, boost::shared_ptr<pstcore::message> target) {
    if (!record) return kPSTConvertNoItem;
    // A start made up would put the appointment on another day.
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool hasEnd = false;
    if (!record->GetEventTimes(start, end, hasEnd)) return kPSTConvertNoStart;
    // Without an owned zone, each record's zone replaces the previous record's, so m_zone is the
    // fallback for this record only.
    if (!m_ownZone) m_zone = record->GetTimeZone();
    pstcore::pst_write_context& context = *m_context;

    // Properties every appointment gets with fixed values, whatever the record holds.
    SetStringProperty(target, pstcore::kTagMessageClass, L"IPM.Appointment");
    SetLongProperty(target, kTagRowType, 1);
    SetLongProperty(target, kTagObjectType, 5);
    SetLongProperty(target, pstcore::kTagMessageFlags, pstcore::kMessageFlagRead);
    SetNamedLongProperty(target, context, kLidAppointmentSequence, psetid_appointment, 0);
    SetNamedLongProperty(target, context, kLidAppointmentAuxiliaryFlags, psetid_appointment, 0);
    SetNamedLongProperty(target, context, kLidSideEffects, psetid_common, kAppointmentSideEffects);
    SetNamedBoolProperty(target, context, kLidAgingDontAgeMe, psetid_common, false);

    // IfPresent copies leave the property out when the record lacks it; OrDefault copies write the
    // given value instead, e.g. importance 1 and access 7.
    CopyStringPropertyIfPresent(*record, target, kTagSubject);
    CopyStringPropertyIfPresent(*record, target, kTagSenderEmailAddress);
    CopyLongPropertyOrDefault(*record, target, kTagImportance, 1);
    CopyLongPropertyOrDefault(*record, target, kTagSensitivity, 0);
    CopyLongPropertyOrDefault(*record, target, kTagMessageStatus, 0);
    CopyBoolPropertyOrDefault(*record, target, pstcore::kTagHasAttachments, false);
    CopyLongPropertyOrDefault(*record, target, kTagAccess, 7);
    CopyLongPropertyOrDefault(*record, target, kTagPriority, 0);
    CopyDatePropertyIfPresent(*record, target, pstcore::kTagCreationTime);
    CopyDatePropertyIfPresent(*record, target, pstcore::kTagLastModificationTime);
    CopyNamedStringPropertyIfPresent(*record, target, kLidLocation, psetid_appointment, context);

    // The start is written as one plain and two named properties, and the end below mirrors them.
    CopyDatePropertyIfPresent(*record, target, kTagStartDate);
    CopyNamedDatePropertyIfPresent(*record, target, kLidAppointmentStartWhole, psetid_appointment, context);
    CopyNamedDatePropertyIfPresent(*record, target, kLidCommonStart, psetid_common, context);
    // An end before the start is left out, as it is from the iCalendar form.
    if (hasEnd) {
        CopyDatePropertyIfPresent(*record, target, kTagEndDate);
        CopyNamedDatePropertyIfPresent(*record, target, kLidAppointmentEndWhole, psetid_appointment, context);
        CopyNamedDatePropertyIfPresent(*record, target, kLidCommonEnd, psetid_common, context);
        // start and end count seconds, so the duration is in minutes cut toward zero: 5,400
        // seconds apart gives 90, and so does 5,459.
        SetNamedLongProperty(target, context, kLidAppointmentDuration, psetid_appointment,
                             static_cast<std::int32_t>((end - start) / 60));
    }

    // The record's readings, as the iCalendar form takes them: a flag or a
    // status that cannot be read is left out (all-day: a timed appointment,
    // unless its start names a day alone).
    bool flag = false;
    // The subtype is written when the all-day flag can be read or IsAllDay holds, and its value
    // comes from IsAllDay, not from the flag just read.
    if (record->GetEventFlag(OLMEventField::kAllDay, flag) || record->IsAllDay())
        SetNamedBoolProperty(target, context, kLidAppointmentSubType, psetid_appointment, record->IsAllDay());
    if (record->GetEventFlag(OLMEventField::kPrivate, flag))
        SetNamedBoolProperty(target, context, kLidPrivate, psetid_common, flag);
    // busy keeps 0 and nothing is written when the status cannot be read.
    int busy = 0;
    if (record->GetBusyStatus(busy)) SetNamedLongProperty(target, context, kLidBusyStatus, psetid_appointment, busy);
    SetCategoriesProperty(target, context, record->GetCategories());

    // Attendees go to the recipient table and the description to the body before the recurrence is
    // decided; neither depends on it.
    ConvertAttendees(*record, target);
    ConvertBody(*record, target);

    // A series whose recurrence cannot be read, or whose pattern is of no
    // frequency the blob can hold, is written as the single appointment it
    // still is, rather than as a series without a pattern.
    boost::shared_ptr<_AppointmentRecurrencePatternStruct> pattern;
    if (record->IsRecurring()) {
        // The blob holds the series' days as wall clocks of the item's own
        // zone, each date moved by the zone's offset at that date.
        pattern = record->GetRecurrencePattern(record->GetTimeZone() ? record->GetTimeZone() : m_zone);
        // A pattern without a RecurrencePattern is kept here but still counts as not recurring on
        // the line below.
        if (pattern && pattern->RecurrencePattern && !IsBlobFrequency(pattern->RecurrencePattern->RecurFrequency))
            pattern.reset();
    }
    const bool recurring = pattern && pattern->RecurrencePattern;
    // PidLidRecurring is written when false as well, so a single appointment states it explicitly.
    SetNamedBoolProperty(target, context, kLidRecurring, psetid_appointment, recurring);
    SetLongProperty(target, kTagIconIndex, recurring ? kIconRecurringAppointment : kIconSingleAppointment);
    if (recurring) {
        ConvertRecurrence(*pattern, target);
    } else {
        // A single appointment's clip range is its own start and, when known, its end; a series
        // takes its range from the pattern instead.
        SetNamedTimeProperty(target, context, kLidClipStart, psetid_appointment, start);
        if (hasEnd) SetNamedTimeProperty(target, context, kLidClipEnd, psetid_appointment, end);
    }

    // PidLidReminderDelta counts minutes: a delta of seconds short of a
    // minute is cut toward zero.
    bool hasDelta = false;
    std::int64_t seconds = 0;
    // GetReminder's result decides PidLidReminderSet, which is written when false as well; the
    // delta is written only when the reminder is set, e.g. 900 seconds gives 15 minutes.
    const bool reminder = record->GetReminder(hasDelta, seconds);
    SetNamedBoolProperty(target, context, kLidReminderSet, psetid_common, reminder);
    if (reminder)
        SetNamedLongProperty(target, context, kLidReminderDelta, psetid_common,
                             static_cast<std::int32_t>(seconds / 60));
    return kPSTConvertDone;
}

void OLMtoPSTCalendarConverter::ConvertAttendees(OLMAppointment& record,
                                                 const boost::shared_ptr<pstcore::message>& target) {
    for (auto it = record.AttendeesBegin(); it != record.AttendeesEnd(); ++it) {
        // An attendee with status 0 becomes a To recipient and any other status a Cc; the same
        // status is copied into PidTagRecipientTrackStatus, and names and addresses arrive as
        // UTF-8.
        const std::uint64_t row = target->add_recipient(
            UTF8ToWide(it->name), it->status == 0 ? kRecipientTo : kRecipientCc, UTF8ToWide(it->address), L"SMTP");
        // The table is fetched after each add_recipient, and its cells are set on the row that
        // call returned.
        pstcore::table_impl& recipients = *target->get_recipient_table();
        SetCell(recipients, row, kTagRecipientTrackStatus, static_cast<std::uint32_t>(it->status));
        SetCell(recipients, row, kTagResponseRequested, it->responseRequested ? 1 : 0);
        SetCell(recipients, row, kTagObjectType, kObjectTypeMailUser);
    }
}

void OLMtoPSTCalendarConverter::ConvertBody(OLMAppointment& record, const boost::shared_ptr<pstcore::message>& target) {
    std::string description;
    // The return of GetDescriptionPlain is not checked; the body is written with whatever
    // description holds, which is empty if nothing was put in it.
    record.GetDescriptionPlain(description);
    target->write_prop_utf8(kTagBody, description);
}

void OLMtoPSTCalendarConverter::ConvertRecurrence(_AppointmentRecurrencePatternStruct& pattern,
                                                  const boost::shared_ptr<pstcore::message>& target) {
    pstcore::pst_write_context& context = *m_context;
    // p is a reference, so the end-date rounding below changes the caller's pattern before the
    // blob is built from it.
    _RecurrencePatternStruct& p = *pattern.RecurrencePattern;
    // The series ends on a day: its local midnight, whatever time of that
    // day the archive kept.
    if (p.EndType == kEndAfterDate || p.EndType == kEndAfterCount) p.EndDate -= p.EndDate % kMinutesPerDay;

    std::vector<unsigned char> blob;
    WriteAppointmentRecurrencePatternBlob(pattern, blob);
    SetNamedBinaryProperty(target, context, kLidAppointmentRecur, psetid_appointment, blob);
    // The frequency becomes 1 to 4 by its offset from daily: 0x200A gives 1 and 0x200D gives 4.
    if (IsBlobFrequency(p.RecurFrequency))
        SetNamedLongProperty(target, context, kLidRecurrenceType, psetid_appointment,
                             p.RecurFrequency - kFrequencyDaily + 1);
    // Clip start and end span the pattern's whole range, converted from minutes since 1601 to the
    // same time form the single-appointment path writes.
    SetNamedTimeProperty(target, context, kLidClipStart, psetid_appointment, MinutesSince1601ToUnixTime(p.StartDate));
    SetNamedTimeProperty(target, context, kLidClipEnd, psetid_appointment, MinutesSince1601ToUnixTime(p.EndDate));
}

}  // namespace KorvaneMIMEEngineCommon
