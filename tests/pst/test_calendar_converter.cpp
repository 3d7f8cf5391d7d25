// Archive appointments as PST appointment messages: records built from
// small XML fixtures, a generator archive and the real sample, converted
// into a seeded in-memory back end and read back from the saved nodes. The
// recurrence blob is checked byte by byte against the published layout and,
// independently, against the iCalendar rule the engine writes for the same
// appointment: a Python reader expands both and compares the occurrences.
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contacts-calendar/test_ical_helpers.h"
#include "core/StringUtilities.h"
#include "core/error_capture_support.h"
#include "pst/OLMtoPSTConverters.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTTable.h"
#include "pst_archive_support.h"
#include "pst_test_support.h"
#include "support/SampleArchive.h"

using namespace pstcore;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::AppointmentFixture;
using velquist_test::bytes;
using velquist_test::message_store;
using velquist_test::saved_props;

namespace {

// Tags of unnamed properties shared by several tests; named properties are resolved per store
// through Named, because their ids come from that store's own name-to-id map.
constexpr prop_tag kTagSubject = 0x0037001F;
constexpr prop_tag kTagBody = 0x1000001F;
constexpr prop_tag kTagStartDate = 0x00600040;
constexpr prop_tag kTagEndDate = 0x00610040;
constexpr prop_tag kTagIconIndex = 0x10800003;

// The item zone most cases carry, with & escaped as &amp; in the XML. Mountain time is UTC-7 in
// standard time and UTC-6 in daylight time, which is what turns the UTC instants below into local
// offsets.
const char kMountain[] =
    "<OPFCalendarEventCopyTimeZone>(UTC-07:00) Mountain Time (US &amp; Canada)"
    "</OPFCalendarEventCopyTimeZone>";

// "yyyy-mm-ddThh:mm:ss" read as UTC, in seconds and in minutes since 1601
// (wall-clock values of the blob are written as if they were UTC).
std::int64_t Seconds(const char* text) {
    // Zero-initialised so that fields strptime leaves unset stay zero. timegm then reads the parts
    // as UTC, so the result does not change with the zone a ScopedZone sets.
    struct tm parts = {};
    strptime(text, "%Y-%m-%dT%H:%M:%S", &parts);
    return timegm(&parts);
}
// Shifts the Unix epoch back to 1 January 1601 by 11644473600 seconds and truncates to whole
// minutes, the unit of the blob's dates; a midnight gives a multiple of 1440.
std::uint32_t Minutes(const char* text) { return static_cast<std::uint32_t>((Seconds(text) + 11644473600LL) / 60); }

// A converted appointment, saved by the test as the caller of Convert does.
saved_props Convert(message_store& store, OLMAppointment& record, bool ownZone = true) {
    // Each call makes a fresh message. The converter gets the store's context and the flag as
    // ownZone, and must return 0.
    message_ptr message = store.new_message();
    OLMtoPSTCalendarConverter converter(&store.context, ownZone);
    EXPECT_EQ(0, converter.Convert(&record, message));
    // Saved before reading, because saved_props reads the stored nodes by message id and would not
    // see properties that were never saved.
    message->save();
    return saved_props(store.db, message->get_id());
}

prop_tag Named(message_store& store, const guid& set, std::uint32_t lid, std::uint16_t type) {
    // Takes the id the store's map gave to set and lid and adds the type. lookup_by_id throws
    // key_not_found when the converter never registered that name, and expectValue below relies on
    // that.
    return make_tag(name_id_map(store.db).lookup_by_id(set, lid), type);
}

// [MS-OXOCAL] AppointmentRecurrencePattern of a record without exceptions,
// laid out field by field: the RecurrencePattern (versions 0x3004, calendar
// type 0, sliding flag 0, first day of week Sunday, no deleted or modified
// instances), then versions 0x3006 / 0x3008, the time offsets, no
// exceptions and two empty reserved blocks.
struct BlobFields {
    // The cases pair 0x200A with daily, 0x200B with weekly, 0x200C with monthly and 0x200D with
    // yearly series.
    std::uint16_t frequency;
    // 0 daily, 1 weekly, 2 by day of month, 3 by nth weekday of a month, as the Python reader's
    // occurs() interprets them.
    std::uint16_t patternType;
    // The start of the first period, in minutes from 1601, reduced modulo the period. For a weekly
    // series it is a Sunday midnight modulo 10080; for a monthly one it is the first day of the
    // month that opens the period.
    std::uint32_t firstDateTime;
    // In minutes for daily series (1440 a day, 4320 every three days), in weeks for weekly ones,
    // and in months for monthly and yearly ones (12).
    std::uint32_t period;
    // Holds none, one or two values: nothing for daily series, the day mask for weekly ones, the
    // day of month, or a day mask and week number where 5 means the last.
    std::vector<std::uint32_t> specific;
    // 0x2021 stops after endDate and 0x2022 after count occurrences, as the script's blob_dates()
    // reads them; 0x2023 goes with the series that have no end.
    std::uint32_t endType;
    std::uint32_t count;
    // Minutes from 1601 of the first day's midnight; the script asserts it is a multiple of 1440.
    std::uint32_t startDate;
    std::uint32_t endDate;
    // Minutes after local midnight. The end offset is the start offset plus the length, so it can
    // pass 1440.
    std::uint32_t startOffset;
    std::uint32_t endOffset;
};

// Writes the fields in the order the Python reader's decode() takes them. First come five 16-bit
// values: 0x3004 twice, frequency, pattern type and calendar type 0. Then FirstDateTime, the
// period, a zero sliding flag and the pattern-specific values. Last comes the 32-bit run of end
// type, count, first day of week 0, no deleted and no modified dates, start and end dates,
// versions 0x3006 and 0x3008, and the two offsets.
bytes Blob(const BlobFields& f) {
    bytes out;
    for (std::uint16_t v : {std::uint16_t(0x3004), std::uint16_t(0x3004), f.frequency, f.patternType, std::uint16_t(0)})
        velquist_test::append_le16(out, v);
    for (std::uint32_t v : {f.firstDateTime, f.period, 0u}) velquist_test::append_le32(out, v);
    // The length follows the pattern type: the weekly mask 0x0A is one value, and the nth-weekday
    // pair {0x20, 5} is two.
    for (std::uint32_t v : f.specific) velquist_test::append_le32(out, v);
    for (std::uint32_t v :
         {f.endType, f.count, 0u, 0u, 0u, f.startDate, f.endDate, 0x3006u, 0x3008u, f.startOffset, f.endOffset})
        velquist_test::append_le32(out, v);
    // A zero exception count, then two zero sizes for the empty reserved blocks. decode() skips
    // each block by its size and asserts that it stopped exactly at the last byte.
    velquist_test::append_le16(out, 0);
    velquist_test::append_le32(out, 0);
    velquist_test::append_le32(out, 0);
    return out;
}

// The end block sits between the start date and the pattern. The string opens with IsRecurring set
// to 1, and one case below finds that element and rewrites it.
std::string Recurrence(const std::string& start, const std::string& pattern, const std::string& end) {
    return "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring><OPFCalendarEventCopyRecurrence>"
           "<OPFRecurrenceCopyStartDate>" +
           start + "</OPFRecurrenceCopyStartDate>" + end + "<OPFRecurrencePattern>" + pattern +
           "</OPFRecurrencePattern></OPFCalendarEventCopyRecurrence>";
}

// Inserts the values verbatim, so a case can pass a date alone, an offset, text or an out-of-range
// value.
std::string Times(const char* start, const char* end) {
    return std::string("<OPFCalendarEventCopyStartTime>") + start + "</OPFCalendarEventCopyStartTime>" +
           "<OPFCalendarEventCopyEndTime>" + end + "</OPFCalendarEventCopyEndTime>";
}

}  // namespace

// The machine zone is Tokyo and the item zone Mountain. The expected times are the UTC instants
// written, so neither zone may move them.
TEST(PSTCalendarConverter, SingleAppointmentWithAttendees) {
    velquist_test::ScopedZone zone("Asia/Tokyo");
    message_store store;
    AppointmentFixture appointment(
        std::string(kMountain) + Times("2018-06-18T16:30:00", "2018-06-18T17:30:00") +
        "<OPFCalendarEventCopySummary>Planning</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyOrganizer>boss@example.com</OPFCalendarEventCopyOrganizer>"
        "<OPFCalendarEventCopyModDate>2018-06-21T01:43:27</OPFCalendarEventCopyModDate>"
        "<OPFCalendarEventCopyLocation>Room 4</OPFCalendarEventCopyLocation>"
        "<OPFCalendarEventCopyFreeBusyStatus>2</OPFCalendarEventCopyFreeBusyStatus>"
        "<OPFCalendarEventGetIsPrivate>1</OPFCalendarEventGetIsPrivate>"
        "<OPFCalendarEventGetIsAllDayEvent>0</OPFCalendarEventGetIsAllDayEvent>"
        "<OPFCalendarEventIsRecurring>0</OPFCalendarEventIsRecurring>"
        "<OPFCalendarEventGetHasReminder>1</OPFCalendarEventGetHasReminder>"
        "<OPFCalendarEventCopyReminderDelta>900</OPFCalendarEventCopyReminderDelta>"
        "<OPFCalendarEventCopyCategoryList><category "
        "OPFCategoryCopyName=\"Friends\"/></OPFCalendarEventCopyCategoryList>"
        "<OPFCalendarEventCopyDescriptionPlain>Agenda</OPFCalendarEventCopyDescriptionPlain>"
        "<OPFCalendarEventCopyAttendeeList>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"a@example.com\" OPFCalendarAttendeeName=\"Ann\" "
        "OPFCalendarAttendeeType=\"0\" OPFCalendarAttendeeResponseRequested=\"1\"/>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"b@example.com\" OPFCalendarAttendeeName=\"Ben\" "
        "OPFCalendarAttendeeType=\"2\"/>"
        "</OPFCalendarEventCopyAttendeeList>");
    // start and end are UTC seconds; every time property must hold their filetime.
    saved_props props = Convert(store, *appointment.record);
    const std::int64_t start = Seconds("2018-06-18T16:30:00");
    const std::int64_t end = Seconds("2018-06-18T17:30:00");

    EXPECT_EQ(L"IPM.Appointment", props.text(kTagMessageClass));
    EXPECT_EQ(1u, props.u32(0x0FF50003));  // PidTagRowType
    EXPECT_EQ(5u, props.u32(0x0FFE0003));  // PidTagObjectType
    EXPECT_EQ(kMessageFlagRead, props.u32(kTagMessageFlags));
    EXPECT_EQ(0u, props.u32(Named(store, psetid_appointment, 0x8201, kPropTypeLong)));
    EXPECT_EQ(0u, props.u32(Named(store, psetid_appointment, 0x8207, kPropTypeLong)));
    EXPECT_EQ(0x171u, props.u32(Named(store, psetid_common, 0x8510, kPropTypeLong)));
    EXPECT_EQ(0u, props.u32(Named(store, psetid_common, 0x850E, kPropTypeBoolean)));
    EXPECT_EQ(L"Planning", props.text(kTagSubject));
    EXPECT_EQ(L"boss@example.com", props.text(0x0C1F001F));
    // The ModDate is written without an offset and is expected back as that UTC instant.
    EXPECT_EQ(velquist_test::filetime(Seconds("2018-06-21T01:43:27")), props.u64(kTagLastModificationTime));
    EXPECT_EQ(L"Room 4", props.text(Named(store, psetid_appointment, 0x8208, kPropTypeUnicode)));
    EXPECT_EQ(velquist_test::filetime(start), props.u64(kTagStartDate));
    EXPECT_EQ(velquist_test::filetime(end), props.u64(kTagEndDate));
    EXPECT_EQ(velquist_test::filetime(start), props.u64(Named(store, psetid_appointment, 0x820D, kPropTypeSystime)));
    EXPECT_EQ(velquist_test::filetime(end), props.u64(Named(store, psetid_appointment, 0x820E, kPropTypeSystime)));
    // The archive keeps no PidLidCommonStart / PidLidCommonEnd of its own.
    EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_common, 0x8516), key_not_found<named_prop>);
    EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_common, 0x8517), key_not_found<named_prop>);
    // Duration in minutes: 16:30 to 17:30 gives 60.
    EXPECT_EQ(60u, props.u32(Named(store, psetid_appointment, 0x8213, kPropTypeLong)));
    EXPECT_EQ(0u, props.u32(Named(store, psetid_appointment, 0x8215, kPropTypeBoolean)));
    EXPECT_EQ(1u, props.u32(Named(store, psetid_common, 0x8506, kPropTypeBoolean)));
    // The FreeBusyStatus of 2 carries over unchanged.
    EXPECT_EQ(2u, props.u32(Named(store, psetid_appointment, 0x8205, kPropTypeLong)));
    const prop_id keywords = name_id_map(store.db).lookup_by_name(ps_public_strings, L"Keywords");
    // The one category becomes the only value of the multi-valued Keywords string, whose id is
    // looked up by name in the public strings set.
    EXPECT_EQ(std::vector<std::wstring>{L"Friends"}, props.texts(make_tag(keywords, kPropTypeMvUnicode)));
    EXPECT_EQ(L"Agenda", props.text(kTagBody));
    EXPECT_EQ(0u, props.u32(Named(store, psetid_appointment, 0x8223, kPropTypeBoolean)));
    // 0x400 marks a single appointment; the recurring ones below expect 0x401.
    EXPECT_EQ(0x400u, props.u32(kTagIconIndex));
    EXPECT_EQ(velquist_test::filetime(start), props.u64(Named(store, psetid_appointment, 0x8235, kPropTypeSystime)));
    EXPECT_EQ(velquist_test::filetime(end), props.u64(Named(store, psetid_appointment, 0x8236, kPropTypeSystime)));
    // IsRecurring is 0, so no recurrence blob is written.
    EXPECT_FALSE(props.has(Named(store, psetid_appointment, 0x8216, kPropTypeBinary)));
    EXPECT_EQ(1u, props.u32(Named(store, psetid_common, 0x8503, kPropTypeBoolean)));
    // ReminderDelta is in seconds: 900 / 60 gives the 15 minutes expected.
    EXPECT_EQ(15u, props.u32(Named(store, psetid_common, 0x8501, kPropTypeLong)));
    // The defaults of values the archive does not keep.
    EXPECT_EQ(1u, props.u32(0x00170003));  // PidTagImportance
    EXPECT_EQ(0u, props.u32(0x00360003));  // PidTagSensitivity
    EXPECT_EQ(0u, props.u32(0x0E170003));  // PidTagMessageStatus
    EXPECT_EQ(0u, props.u32(kTagHasAttachments));
    EXPECT_EQ(7u, props.u32(0x0FF40003));  // PidTagAccess
    EXPECT_EQ(0u, props.u32(0x00260003));  // PidTagPriority

    // The recipient table lives under the message node, with rows in the order the attendees are
    // listed.
    table recipients(props.node->lookup(kNidRecipientTable));
    ASSERT_EQ(2u, recipients->size());
    EXPECT_EQ(velquist_test::utf16(L"Ann"), recipients->read_cell(0, kTagDisplayName));
    // Attendee type 0 is written as recipient type 1 and attendee type 2 as recipient type 2.
    EXPECT_EQ(1u, recipients->get_cell_value(0, 0x0C150003));  // To
    EXPECT_EQ(2u, recipients->get_cell_value(1, 0x0C150003));  // Cc
    EXPECT_EQ(0u, recipients->get_cell_value(0, 0x5FFF0003));  // PidTagRecipientTrackStatus
    EXPECT_EQ(2u, recipients->get_cell_value(1, 0x5FFF0003));
    // Ann's ResponseRequested of 1 is kept; Ben has no such attribute and gets 0.
    EXPECT_EQ(1u, recipients->get_cell_value(0, 0x0063000B));  // PidTagResponseRequested
    EXPECT_EQ(0u, recipients->get_cell_value(1, 0x0063000B));
    // Each row carries object type 6 and the SMTP address type.
    for (std::uint64_t row : {0u, 1u}) {
        EXPECT_EQ(6u, recipients->get_cell_value(row, 0x0FFE0003));
        EXPECT_EQ(velquist_test::utf16(L"SMTP"), recipients->read_cell(row, 0x3002001F));
    }
    // Ben's entry id must equal the one-off id built from his name, address type and address.
    EXPECT_EQ(MakeOneOffEntryId(L"Ben", L"SMTP", L"b@example.com"), recipients->read_cell(1, 0x0FFF0102));
    EXPECT_EQ(velquist_test::utf16(L"b@example.com"), recipients->read_cell(1, 0x39FE001F));
}

// Each case pairs fixture children with the expected duration and whether a reminder is set.
TEST(PSTCalendarConverter, DurationReminderAndBody) {
    const struct {
        const char* children;
        std::uint32_t duration;
        bool reminder;
    } cases[] = {
        {"<OPFCalendarEventGetHasReminder>0</OPFCalendarEventGetHasReminder>"
         "<OPFCalendarEventCopyReminderDelta>900</OPFCalendarEventCopyReminderDelta>",
         1, false},
        {"<OPFCalendarEventGetHasReminder>1</OPFCalendarEventGetHasReminder>"
         "<OPFCalendarEventCopyDescriptionPlain></OPFCalendarEventCopyDescriptionPlain>",
         1, true},
    };
    // A fresh store per case, so the name-to-id map holds only what this conversion registered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        message_store store;
        // The end is 90 seconds after the start. The expected duration of 1 shows that the minutes
        // are truncated, not rounded.
        AppointmentFixture appointment(std::string(kMountain) + Times("2018-06-18T16:30:00", "2018-06-18T16:31:30") +
                                       c.children);
        saved_props props = Convert(store, *appointment.record);
        EXPECT_EQ(c.duration, props.u32(Named(store, psetid_appointment, 0x8213, kPropTypeLong)));
        EXPECT_EQ(c.reminder ? 1u : 0u, props.u32(Named(store, psetid_common, 0x8503, kPropTypeBoolean)));
        const prop_tag delta = Named(store, psetid_common, 0x8501, kPropTypeLong);
        // With the flag at 0, the delta is dropped even though it is given. With the flag at 1 and
        // no delta, the delta property is still present, holding 0.
        EXPECT_EQ(c.reminder, props.has(delta));
        if (c.reminder) {
            EXPECT_EQ(0u, props.u32(delta));  // set without a delta
        }
        // An empty plain description writes no body, and with no summary element no subject is
        // written.
        EXPECT_FALSE(props.has(kTagBody));
        EXPECT_FALSE(props.has(kTagSubject));
    }
}

// The appointment takes the record's readings of its flags and numbers: in
// the archive's number forms as written, a value that is no flag or number
// left out as every other output leaves it out (the reminder and the
// recurrence with it); a weekly series without a day repeats on its
// start's weekday (18 June 2018, a Monday).
TEST(PSTCalendarConverter, FlagsAndNumbersTakeTheRecordsReadings) {
    // Builds <element>value</element>, so a case can write a value in any form.
    const auto flag = [](const char* element, const char* value) {
        return std::string("<") + element + ">" + value + "</" + element + ">";
    };
    // A weekly series with no end, starting at 06:00 UTC on Monday 18 June 2018, which is midnight
    // in Mountain daylight time, on the days given.
    const auto weekly = [](const char* days) {
        return Recurrence("2018-06-18T06:00:00",
                          std::string("<OPFRecurrencePatternType>OPFRecurrencePatternWeekly</OPFRecurrencePatternType>"
                                      "<OPFRecurrencePatternDaysOfWeek>") +
                              days + "</OPFRecurrencePatternDaysOfWeek>",
                          "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>");
    };
    // Sentinels for the expectation columns: kAbsent requires the property to be missing,
    // kAnyValue only that it be present, and a value of 0 or more must match.
    const std::int64_t kAbsent = -1;
    const std::int64_t kAnyValue = -2;
    const struct {
        std::string children;
        std::int64_t reminderDelta;  // minutes; kAbsent: no reminder
        std::int64_t allDay, isPrivate, busy;
        std::int64_t dayMask;  // of the recurrence blob; kAbsent: no recurrence
    } cases[] = {
        {flag("OPFCalendarEventGetHasReminder", "1E0") + flag("OPFCalendarEventCopyReminderDelta", "9E2"), 15, kAbsent,
         kAbsent, kAbsent, kAbsent},
        {flag("OPFCalendarEventGetHasReminder", "1") + flag("OPFCalendarEventCopyReminderDelta", "abc"), kAbsent,
         kAbsent, kAbsent, kAbsent, kAbsent},
        {flag("OPFCalendarEventGetHasReminder", "2") + flag("OPFCalendarEventCopyReminderDelta", "900"), kAbsent,
         kAbsent, kAbsent, kAbsent, kAbsent},
        {flag("OPFCalendarEventGetIsAllDayEvent", "1E0") + flag("OPFCalendarEventGetIsPrivate", "0E0") +
             flag("OPFCalendarEventCopyFreeBusyStatus", "2.0"),
         kAbsent, 1, 0, 2, kAbsent},
        {flag("OPFCalendarEventGetIsAllDayEvent", "2") + flag("OPFCalendarEventGetIsPrivate", "yes") +
             flag("OPFCalendarEventCopyFreeBusyStatus", "abc"),
         kAbsent, kAbsent, kAbsent, kAbsent, kAbsent},
        {weekly("<monday>1E0</monday><wednesday>1</wednesday>"), kAbsent, kAbsent, kAbsent, kAbsent, 0x0A},
        {weekly("<monday>yes</monday><wednesday>1</wednesday>"), kAbsent, kAbsent, kAbsent, kAbsent, kAbsent},
        {weekly("<monday>0</monday>"), kAbsent, kAbsent, kAbsent, kAbsent, 0x02},
        {[&] {
             // The weekly series with IsRecurring rewritten to 2, which is no flag, so no
             // recurrence is expected.
             std::string series = weekly("<monday>1</monday>");
             const std::string set = flag("OPFCalendarEventIsRecurring", "1");
             return series.replace(series.find(set), set.size(), flag("OPFCalendarEventIsRecurring", "2"));
         }(),
         kAbsent, kAbsent, kAbsent, kAbsent, kAbsent},
    };
    // A named property the map never took is on no message.
    const auto expectValue = [&](message_store& store, const saved_props& props, const guid& set, std::uint32_t lid,
                                 std::uint16_t type, std::int64_t expected) {
        // Stays false when Named throws because the map never took the name, so an unregistered
        // named property counts as absent.
        bool has = false;
        try {
            const prop_tag tag = Named(store, set, lid, type);
            has = props.has(tag);
            // Negative expectations skip the value check, which leaves kAnyValue checking presence
            // only.
            if (has && expected >= 0) {
                EXPECT_EQ(static_cast<std::uint32_t>(expected), props.u32(tag)) << lid;
            }
        } catch (const std::exception&) {}
        // Presence must match: a property expected as kAbsent must be missing, and every other
        // expectation needs it present.
        EXPECT_EQ(expected != kAbsent, has) << std::hex << lid;
    };
    // Readings the cases expect. 1E0 and 9E2 read as 1 and 900 seconds, giving 15 minutes. A delta
    // of abc or a flag of 2 drops the reminder. 1E0, 0E0 and 2.0 read as 1, 0 and 2, while 2, yes
    // and abc drop the property. Monday 1E0 plus Wednesday 1 gives mask 0x0A, and yes drops the
    // recurrence. Monday 0 alone leaves no day, so the start's Monday gives 0x02.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        message_store store;
        AppointmentFixture appointment(std::string(kMountain) + Times("2018-06-18T16:30:00", "2018-06-18T17:00:00") +
                                       c.children);
        // ownZone is false here, unlike most other tests.
        saved_props props = Convert(store, *appointment.record, false);
        // The reminder flag itself is expected in every case, as 1 or 0.
        EXPECT_EQ(c.reminderDelta != kAbsent ? 1u : 0u,
                  props.u32(Named(store, psetid_common, 0x8503, kPropTypeBoolean)));
        expectValue(store, props, psetid_common, 0x8501, kPropTypeLong, c.reminderDelta);
        expectValue(store, props, psetid_appointment, 0x8215, kPropTypeBoolean, c.allDay);
        expectValue(store, props, psetid_common, 0x8506, kPropTypeBoolean, c.isPrivate);
        expectValue(store, props, psetid_appointment, 0x8205, kPropTypeLong, c.busy);
        // The blob may have any bytes at this point; its day mask is checked below.
        expectValue(store, props, psetid_appointment, 0x8216, kPropTypeBinary,
                    c.dayMask == kAbsent ? kAbsent : kAnyValue);
        if (c.dayMask == kAbsent) continue;
        const prop_tag recur = Named(store, psetid_appointment, 0x8216, kPropTypeBinary);
        // PatternTypeSpecific follows five 16-bit and three 32-bit fields.
        const bytes blob = props.raw(recur);
        // Five 16-bit and three 32-bit fields take 5 * 2 + 3 * 4 = 22 bytes, so the mask is bytes
        // 22 to 25, assembled little-endian.
        ASSERT_GE(blob.size(), 26u);
        EXPECT_EQ(static_cast<std::uint32_t>(c.dayMask), blob[22] | blob[23] << 8 |
                                                             static_cast<std::uint32_t>(blob[24]) << 16 |
                                                             static_cast<std::uint32_t>(blob[25]) << 24);
    }
}

// The blob of four kinds of series in a zone with daylight saving, byte for
// byte; the dates are the local midnights of the series' first and last
// days, whether or not daylight saving was in force.
TEST(PSTCalendarConverter, RecurrenceBlobBytes) {
    // Tokyo is the machine zone and Mountain the item zone. The offsets below are Mountain local
    // times, so nothing of the machine zone may leak in.
    velquist_test::ScopedZone zone("Asia/Tokyo");
    const struct {
        const char* name;
        // Daily cases at 16:00 UTC in January are 09:00 in Mountain standard time (UTC-7), hence
        // 540 and 570. Every three days makes the period 3 * 1440 = 4320, with FirstDateTime the
        // start midnight modulo 4320.
        std::string children;
        // In the first case, 17:30 UTC on 18 June is 11:30 at UTC-6, giving offsets 690 and 720.
        // The series starts at 06:00 UTC, Mountain midnight, so startDate is that Monday's
        // midnight and FirstDateTime the previous Sunday's midnight modulo 10080, a week of
        // minutes.
        BlobFields blob;
        // The expected 0x8231 value: 1 for the daily cases, 2 for weekly, 3 for the nth-weekday
        // monthly case and 4 for the yearly one.
        std::uint32_t recurrenceType;
    } cases[] = {
        {"weekly on Monday and Wednesday, no end, in daylight-saving time",
         Times("2018-06-18T17:30:00", "2018-06-18T18:00:00") +
             Recurrence("2018-06-18T06:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternWeekly</OPFRecurrencePatternType>"
                        "<OPFRecurrencePatternInterval>1</OPFRecurrencePatternInterval>"
                        "<OPFRecurrencePatternDaysOfWeek><monday>1</monday><wednesday>1</wednesday>"
                        "</OPFRecurrencePatternDaysOfWeek>",
                        "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>"),
         {0x200B,
          1,
          (Minutes("2018-06-17T00:00:00")) % 10080,
          1,
          {0x0A},
          0x2023,
          0,
          Minutes("2018-06-18T00:00:00"),
          0x5AE980DF,
          690,
          720},
         2},
        {"every three days until a date",
         Times("2021-01-05T16:00:00", "2021-01-05T16:30:00") +
             Recurrence("2021-01-05T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>"
                        "<OPFRecurrencePatternInterval>3</OPFRecurrencePatternInterval>",
                        "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
                        "<OPFRecurrenceCopyEndDate>2021-01-20T07:00:00</OPFRecurrenceCopyEndDate>"),
         {0x200A,
          0,
          Minutes("2021-01-05T00:00:00") % 4320,
          4320,
          {},
          0x2021,
          0,
          Minutes("2021-01-05T00:00:00"),
          Minutes("2021-01-20T00:00:00"),
          540,
          570},
         1},
        {"last Friday of every second month, five times",
         Times("2021-02-26T17:00:00", "2021-02-26T17:30:00") +
             Recurrence("2021-02-26T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternRelativeMonthly</OPFRecurrencePatternType>"
                        "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"
                        "<OPFRecurrencePatternWeek>5</OPFRecurrencePatternWeek>"
                        "<OPFRecurrencePatternDaysOfWeek><friday>1</friday></OPFRecurrencePatternDaysOfWeek>",
                        "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                        "<OPFRecurrenceGetOccurenceCount>5</OPFRecurrenceGetOccurenceCount>"
                        "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
                        "<OPFRecurrenceCopyEndDate>2021-10-29T18:00:00</OPFRecurrenceCopyEndDate>"),
         // February 2021 is month 5041 after January 1601, odd: the second
         // month of every two-month period, which begins 31 days after 1601.
         {0x200C,
          3,
          31 * 1440,
          2,
          {0x20, 5},
          0x2022,
          5,
          Minutes("2021-02-26T00:00:00"),
          Minutes("2021-10-29T00:00:00"),
          600,
          630},
         3},
        {"every 1 March, west of UTC",
         Times("2021-03-01T17:00:00", "2021-03-01T18:00:00") +
             Recurrence("2021-03-01T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternAbsoluteYearly</OPFRecurrencePatternType>"
                        "<OPFRecurrencePatternInterval>1</OPFRecurrencePatternInterval>"
                        "<OPFRecurrencePatternDayOfMonth>1</OPFRecurrencePatternDayOfMonth>",
                        "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                        "<OPFRecurrenceGetOccurenceCount>3</OPFRecurrenceGetOccurenceCount>"
                        "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
                        "<OPFRecurrenceCopyEndDate>2023-03-01T07:00:00</OPFRecurrenceCopyEndDate>"),
         // March is the third month: 31 + 28 days after 1 January 1601.
         {0x200D,
          2,
          (31 + 28) * 1440,
          12,
          {1},
          0x2022,
          3,
          Minutes("2021-03-01T00:00:00"),
          Minutes("2023-03-01T00:00:00"),
          600,
          660},
         4},
        {"daily, ending the day it starts: one occurrence",
         Times("2021-01-05T16:00:00", "2021-01-05T16:30:00") +
             Recurrence("2021-01-05T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>",
                        "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
                        "<OPFRecurrenceCopyEndDate>2021-01-05T07:00:00</OPFRecurrenceCopyEndDate>"),
         {0x200A,
          0,
          Minutes("2021-01-05T00:00:00") % 1440,
          1440,
          {},
          0x2021,
          1,
          Minutes("2021-01-05T00:00:00"),
          Minutes("2021-01-05T00:00:00"),
          540,
          570},
         1},
        // The end offset is the start offset plus the length: past a day's
        // 1440 minutes for an occurrence that runs past midnight, a whole day
        // for an all-day one.
        {"daily 23:30 to 00:30",
         Times("2021-01-06T06:30:00", "2021-01-06T07:30:00") +
             Recurrence("2021-01-05T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>",
                        "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                        "<OPFRecurrenceGetOccurenceCount>3</OPFRecurrenceGetOccurenceCount>"),
         {0x200A,
          0,
          Minutes("2021-01-05T00:00:00") % 1440,
          1440,
          {},
          0x2022,
          3,
          Minutes("2021-01-05T00:00:00"),
          0,
          1410,
          1470},
         1},
        {"daily, all day",
         "<OPFCalendarEventGetIsAllDayEvent>1</OPFCalendarEventGetIsAllDayEvent>" +
             Times("2021-01-05T07:00:00", "2021-01-06T07:00:00") +
             Recurrence("2021-01-05T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>",
                        "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                        "<OPFRecurrenceGetOccurenceCount>3</OPFRecurrenceGetOccurenceCount>"),
         {0x200A,
          0,
          Minutes("2021-01-05T00:00:00") % 1440,
          1440,
          {},
          0x2022,
          3,
          Minutes("2021-01-05T00:00:00"),
          0,
          0,
          1440},
         1},
        {"daily, ending past the minutes a blob holds: no end",
         Times("2021-01-05T16:00:00", "2021-01-05T16:30:00") +
             Recurrence("2021-01-05T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>",
                        "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
                        "<OPFRecurrenceCopyEndDate>9800-01-01T07:00:00</OPFRecurrenceCopyEndDate>"),
         {0x200A,
          0,
          Minutes("2021-01-05T00:00:00") % 1440,
          1440,
          {},
          0x2023,
          0,
          Minutes("2021-01-05T00:00:00"),
          0x5AE980DF,
          540,
          570},
         1},
    };
    // In the daily family, the 23:30 start gives 1410 and an end offset of 1410 + 60 = 1470. The
    // all-day series gives 0 and 1440, and a numbered series without an end date has endDate 0. An
    // end in year 9800 is written with 0x2023 and the first case's end value. A series ending on
    // its start day keeps 0x2021 with a count of 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        message_store store;
        // kMountain is a char array; the concatenation works because children is a std::string.
        AppointmentFixture appointment(kMountain + c.children);
        saved_props props = Convert(store, *appointment.record);
        const bytes expected = Blob(c.blob);
        EXPECT_EQ(velquist_test::hex(expected),
                  velquist_test::hex(props.raw(Named(store, psetid_appointment, 0x8216, kPropTypeBinary))));
        // Every readable series sets 0x8223 to 1 and the icon to 0x401.
        EXPECT_EQ(1u, props.u32(Named(store, psetid_appointment, 0x8223, kPropTypeBoolean)));
        EXPECT_EQ(0x401u, props.u32(kTagIconIndex));
        EXPECT_EQ(c.recurrenceType, props.u32(Named(store, psetid_appointment, 0x8231, kPropTypeLong)));
        // The clip start and end are the blob's dates turned back into instants: minutes times 60,
        // less the 1601 offset, gives Unix seconds. A numbered series with endDate 0 therefore
        // expects the 1601 epoch itself.
        EXPECT_EQ(velquist_test::filetime(static_cast<std::int64_t>(c.blob.startDate) * 60 - 11644473600LL),
                  props.u64(Named(store, psetid_appointment, 0x8235, kPropTypeSystime)));
        EXPECT_EQ(velquist_test::filetime(static_cast<std::int64_t>(c.blob.endDate) * 60 - 11644473600LL),
                  props.u64(Named(store, psetid_appointment, 0x8236, kPropTypeSystime)));
    }
}

namespace {

// Berlin is UTC+1 in standard time and UTC+2 in daylight time.
const char kBerlin[] =
    "<OPFCalendarEventCopyTimeZone>(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"
    "</OPFCalendarEventCopyTimeZone>";

// A weekly pattern of interval 1 on the days given; the end block is passed separately.
std::string Weekly(const char* days) {
    return std::string(
               "<OPFRecurrencePatternType>OPFRecurrencePatternWeekly</OPFRecurrencePatternType>"
               "<OPFRecurrencePatternInterval>1</OPFRecurrencePatternInterval>"
               "<OPFRecurrencePatternDaysOfWeek>") +
           days + "</OPFRecurrencePatternDaysOfWeek>";
}

// The HasEndDate flag followed by the end date exactly as given.
std::string EndDate(const char* end) {
    return std::string("<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate><OPFRecurrenceCopyEndDate>") + end +
           "</OPFRecurrenceCopyEndDate>";
}

// FirstDateTime of a weekly pattern of period 1 from the day given: the
// Sunday of its week, modulo one week.
std::uint32_t WeekStart(const char* day) {
    // gmtime_r works in UTC like Seconds, so the weekday does not depend on the machine zone.
    struct tm parts = {};
    const time_t when = static_cast<time_t>(Seconds(day));
    gmtime_r(&when, &parts);
    // tm_wday counts Sunday as 0. For Wednesday 2021-03-03, going 3 * 1440 = 4320 minutes back
    // reaches Sunday 28 February, which is then taken modulo 10080.
    return (Minutes(day) - parts.tm_wday * 1440) % 10080;
}

// The blob of a weekly series of period 1 on the days of mask from the first
// day given to the last, at the times of day given (minutes after midnight).
BlobFields WeeklyBlob(std::uint32_t mask, const char* firstDay, const char* lastDay, std::uint32_t startOffset,
                      std::uint32_t endOffset) {
    // The days are midnights written as UTC, matching the blob's wall-clock dates, which are
    // written as if they were UTC.
    const std::string first = std::string(firstDay) + "T00:00:00", last = std::string(lastDay) + "T00:00:00";
    // End type 0x2021 with count 0: the series ends by its end date.
    return {0x200B,
            1,
            WeekStart(first.c_str()),
            1,
            {mask},
            0x2021,
            0,
            Minutes(first.c_str()),
            Minutes(last.c_str()),
            startOffset,
            endOffset};
}

// A Mountain series on Wednesdays from 3 March 2021, 09:00 to 10:00, as
// real archives write it, with the end given.
std::string MountainWednesdays(const std::string& end) {
    // 16:00 UTC is 09:00 and 07:00 UTC is midnight in Mountain standard time on 3 March 2021; the
    // end block is the caller's.
    return kMountain + Times("2021-03-03T16:00:00", "2021-03-03T17:00:00") +
           Recurrence("2021-03-03T07:00:00", Weekly("<wednesday>1</wednesday>"), end);
}

// Wednesdays from 3 March 2021, 09:00 to 10:00; Mondays from 5 July 2021,
// all day.
BlobFields WednesdaysUntil(const char* lastDay) { return WeeklyBlob(0x08, "2021-03-03", lastDay, 540, 600); }
// Mask 0x02 is Monday, the bit after Sunday's bit 0; offsets 0 and 1440 span one whole day, as
// 0x08 and 540 to 600 give Wednesdays 09:00 to 10:00.
BlobFields AllDayMondaysUntil(const char* lastDay) { return WeeklyBlob(0x02, "2021-07-05", lastDay, 0, 1440); }

// A daily series from the first day given to the last, at the times of day
// given.
BlobFields DailyBlob(const char* firstDay, const char* lastDay, std::uint32_t startOffset, std::uint32_t endOffset) {
    // FirstDateTime is the first midnight modulo the daily period of 1440 minutes, with end type
    // 0x2021 and count 0.
    const std::string first = std::string(firstDay) + "T00:00:00", last = std::string(lastDay) + "T00:00:00";
    return {0x200A,
            0,
            Minutes(first.c_str()) % 1440,
            1440,
            {},
            0x2021,
            0,
            Minutes(first.c_str()),
            Minutes(last.c_str()),
            startOffset,
            endOffset};
}

}  // namespace

// The blob holds a series' days as wall clocks of the item's zone, each date
// at the zone's offset on that date; the machine's zone changes nothing.
// Series into daylight time (Denver, Berlin) keep their last day; an end
// written with an offset east of the zone is the day written; an all-day
// series without zone counts its days in the offset its start is written
// with; a numbered series with no count ends by its end date.
TEST(PSTCalendarConverter, SeriesDaysAreWallClocksOfTheItemsZone) {
    // Denver's end at 06:00 UTC on 16 June is midnight at UTC-6, so the last day is 16 June. The
    // start's standard-time offset of UTC-7 would instead give 23:00 on 15 June.
    const std::string wednesday = Weekly("<wednesday>1</wednesday>");
    const std::string monday = Weekly("<monday>1</monday>");
    const std::string allDay = "<OPFCalendarEventGetIsAllDayEvent>1</OPFCalendarEventGetIsAllDayEvent>";
    // Berlin: 08:00 UTC on 3 March is 09:00 at UTC+1, giving the same 540 and 600 as Denver. The
    // end at 22:00 UTC on 15 June is midnight of 16 June at UTC+2.
    const struct {
        const char* name;
        // An end of 00:00 on 17 March at +14:00 is 10:00 UTC on 16 March, yet the expected last
        // day is 17 March.
        std::string children;
        // Without a zone, the start's offset decides: a daily series at 09:00 -07:00 gets offsets
        // 540 and 600, and its end at 00:00 -06:00 still names 16 March. The four-day all-day
        // series gets an end offset of 4 * 1440 = 5760.
        BlobFields blob;
    } cases[] = {
        {"Denver, into daylight time", MountainWednesdays(EndDate("2021-06-16T06:00:00")),
         WednesdaysUntil("2021-06-16")},
        {"Berlin, into daylight time",
         kBerlin + Times("2021-03-03T08:00:00", "2021-03-03T09:00:00") +
             Recurrence("2021-03-02T23:00:00", wednesday, EndDate("2021-06-15T22:00:00")),
         WednesdaysUntil("2021-06-16")},
        {"Denver, an end written far east", MountainWednesdays(EndDate("2021-03-17T00:00:00+14:00")),
         WednesdaysUntil("2021-03-17")},
        // A date alone names its day: never the day before, where its
        // midnight in UTC falls in Denver.
        {"Denver, series dates alone",
         kMountain + Times("2021-03-03T16:00:00", "2021-03-03T17:00:00") +
             Recurrence("2021-03-03", wednesday, EndDate("2021-06-16")),
         WednesdaysUntil("2021-06-16")},
        // A zone named by the id the zone database knows it by is that zone;
        // one no database knows gives the offset the start is written with.
        {"New York by its zone id, into daylight time",
         "<OPFCalendarEventCopyTimeZone>America/New_York</OPFCalendarEventCopyTimeZone>" +
             Times("2021-03-03T14:00:00", "2021-03-03T15:00:00") +
             Recurrence("2021-03-03T05:00:00", wednesday, EndDate("2021-06-16T04:00:00")),
         WednesdaysUntil("2021-06-16")},
        // By the machine's zone database: Mexico City keeps standard time
        // all year since October 2022 (ICU's older rules gave 10:00).
        {"Mexico City by its zone id, 09:00 in June 2023",
         "<OPFCalendarEventCopyTimeZone>America/Mexico_City</OPFCalendarEventCopyTimeZone>" +
             Times("2023-06-07T15:00:00", "2023-06-07T16:00:00") +
             Recurrence("2023-06-07T06:00:00", wednesday, EndDate("2023-06-28T06:00:00")),
         WeeklyBlob(0x08, "2023-06-07", "2023-06-28", 540, 600)},
        {"a zone no database knows, the start written at -05:00",
         "<OPFCalendarEventCopyTimeZone>Mars/Olympus</OPFCalendarEventCopyTimeZone>" +
             Times("2021-03-03T09:00:00-05:00", "2021-03-03T10:00:00-05:00") +
             Recurrence("2021-03-03T00:00:00-05:00", wednesday, EndDate("2021-03-24T00:00:00-05:00")),
         WednesdaysUntil("2021-03-24")},
        {"the zone of no place the database calls Factory, the start written at -05:00",
         "<OPFCalendarEventCopyTimeZone>Factory</OPFCalendarEventCopyTimeZone>" +
             Times("2021-03-03T09:00:00-05:00", "2021-03-03T10:00:00-05:00") +
             Recurrence("2021-03-03T00:00:00-05:00", wednesday, EndDate("2021-03-24T00:00:00-05:00")),
         WednesdaysUntil("2021-03-24")},
        {"all-day, written at +02:00 without zone",
         allDay + Times("2021-07-05T00:00:00+02:00", "2021-07-06T00:00:00+02:00") +
             Recurrence("2021-07-05T00:00:00+02:00", monday, EndDate("2021-07-26T00:00:00+02:00")),
         AllDayMondaysUntil("2021-07-26")},
        {"all-day, written at -12:00 without zone, its end in UTC",
         allDay + Times("2021-07-05T00:00:00-12:00", "2021-07-06T00:00:00-12:00") +
             Recurrence("2021-07-05T00:00:00-12:00", monday, EndDate("2021-07-26T12:00:00")),
         AllDayMondaysUntil("2021-07-26")},
        {"numbered with a count of 0",
         MountainWednesdays("<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                            "<OPFRecurrenceGetOccurenceCount>0E0</OPFRecurrenceGetOccurenceCount>" +
                            EndDate("2021-03-24T06:00:00")),
         WednesdaysUntil("2021-03-24")},
        // A timed series without zone counts its days, and its times of day,
        // in the offset its start is written with: 11 to 16 March at 09:00
        // -07:00, on every machine.
        {"timed, written at -07:00 without zone, its end at -06:00",
         Times("2021-03-11T09:00:00-07:00", "2021-03-11T10:00:00-07:00") +
             Recurrence("2021-03-11T09:00:00-07:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>",
                        EndDate("2021-03-16T00:00:00-06:00")),
         DailyBlob("2021-03-11", "2021-03-16", 540, 600)},
        {"timed, written at -07:00 without zone, its series' midnights in UTC",
         Times("2021-03-11T09:00:00-07:00", "2021-03-11T10:00:00-07:00") +
             Recurrence("2021-03-11T07:00:00",
                        "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>",
                        EndDate("2021-03-16T07:00:00")),
         DailyBlob("2021-03-11", "2021-03-16", 540, 600)},
        // Four days from 1 October at +10:00 to 5 October at +11:00, a clock
        // change between: each occurrence ends four whole days on.
        {"all-day over four days, its end at another offset",
         allDay + Times("2021-10-01T00:00:00+10:00", "2021-10-05T00:00:00+11:00") +
             Recurrence("2021-10-01T00:00:00+10:00", Weekly("<friday>1</friday>"),
                        EndDate("2021-10-29T00:00:00+11:00")),
         WeeklyBlob(0x20, "2021-10-01", "2021-10-29", 0, 4 * 1440)},
    };
    // The same expected blob under five machine zones, from Los Angeles to Kiritimati at UTC+14,
    // shows that only the item's zone and written offsets count.
    for (const char* machine :
         {"UTC", "America/Los_Angeles", "Australia/Sydney", "America/Denver", "Pacific/Kiritimati"}) {
        velquist_test::ScopedZone zone(machine);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(machine) + ": " + c.name);
            message_store store;
            // No kMountain prefix here: each case carries its own zone element, or none.
            AppointmentFixture appointment(c.children);
            saved_props props = Convert(store, *appointment.record);
            EXPECT_EQ(velquist_test::hex(Blob(c.blob)),
                      velquist_test::hex(props.raw(Named(store, psetid_appointment, 0x8216, kPropTypeBinary))));
            // The clip end must be the blob's last day turned back into an instant, as in
            // RecurrenceBlobBytes.
            EXPECT_EQ(velquist_test::filetime(static_cast<std::int64_t>(c.blob.endDate) * 60 - 11644473600LL),
                      props.u64(Named(store, psetid_appointment, 0x8236, kPropTypeSystime)));
        }
    }
}

// An all-day event without zone written at an offset: the instants are the
// ones written (midnight at that offset, the end's at its own offset, so it
// names the day written there), whatever the machine's zone.
TEST(PSTCalendarConverter, AllDayEventWrittenWithAnOffsetKeepsItsInstants) {
    // 00:00 on 1 October at +10:00 is 14:00 UTC on 30 September, and 00:00 on 5 October at +11:00
    // is 13:00 UTC on 4 October. The duration is therefore 95 hours, 5700 minutes.
    const struct {
        const char* start;
        const char* end;
        const char* startInstant;
        const char* endInstant;
    } cases[] = {
        {"2021-07-05T00:00:00+02:00", "2021-07-06T00:00:00+02:00", "2021-07-04T22:00:00", "2021-07-05T22:00:00"},
        {"2021-10-01T00:00:00+10:00", "2021-10-05T00:00:00+11:00", "2021-09-30T14:00:00", "2021-10-04T13:00:00"},
        {"2021-03-12T00:00:00-07:00", "2021-03-15T00:00:00-06:00", "2021-03-12T07:00:00", "2021-03-15T06:00:00"},
    };
    // Six machine zones, Berlin among them; the expected instants are fixed UTC values.
    for (const char* machine :
         {"UTC", "America/Los_Angeles", "Europe/Berlin", "Australia/Sydney", "America/Denver", "Pacific/Kiritimati"}) {
        velquist_test::ScopedZone zone(machine);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(machine) + ": " + c.start + " " + c.end);
            message_store store;
            // The all-day flag is set and no zone element is given, so only the written offsets
            // place the instants.
            AppointmentFixture appointment("<OPFCalendarEventGetIsAllDayEvent>1</OPFCalendarEventGetIsAllDayEvent>" +
                                           Times(c.start, c.end));
            saved_props props = Convert(store, *appointment.record);
            const std::int64_t start = Seconds(c.startInstant), end = Seconds(c.endInstant);
            EXPECT_EQ(velquist_test::filetime(start),
                      props.u64(Named(store, psetid_appointment, 0x820D, kPropTypeSystime)));
            EXPECT_EQ(velquist_test::filetime(end),
                      props.u64(Named(store, psetid_appointment, 0x820E, kPropTypeSystime)));
            // The duration follows the instants: 1440 minutes for the first case and 4260 for the
            // third, 07:00 on 12 March to 06:00 on 15 March.
            EXPECT_EQ(static_cast<std::uint32_t>((end - start) / 60),
                      props.u32(Named(store, psetid_appointment, 0x8213, kPropTypeLong)));
            EXPECT_EQ(1u, props.u32(Named(store, psetid_appointment, 0x8215, kPropTypeBoolean)));
        }
    }
}

// Dates alone name days: an appointment whose start is one is all-day,
// from 00:00 of that day in its zone to 00:00 of the end's, whatever its
// flag and the machine's zone say.
TEST(PSTCalendarConverter, DatesAloneAreTheDaysOfAnAllDayAppointment) {
    // Two machine zones far apart are enough to show that the item's zone decides.
    for (const char* machine : {"UTC", "Australia/Sydney"}) {
        velquist_test::ScopedZone zone(machine);
        message_store store;
        // No all-day flag is given; the dates alone make the appointment all-day. Midnight of 3
        // March at UTC-7 is 07:00 UTC.
        AppointmentFixture appointment(std::string(kMountain) + Times("2021-03-03", "2021-03-05"));
        saved_props props = Convert(store, *appointment.record);
        EXPECT_EQ(1u, props.u32(Named(store, psetid_appointment, 0x8215, kPropTypeBoolean)));
        EXPECT_EQ(velquist_test::filetime(Seconds("2021-03-03T07:00:00")),
                  props.u64(Named(store, psetid_appointment, 0x820D, kPropTypeSystime)));
        EXPECT_EQ(velquist_test::filetime(Seconds("2021-03-05T07:00:00")),
                  props.u64(Named(store, psetid_appointment, 0x820E, kPropTypeSystime)));
        // Two days: 2 * 1440 = 2880 minutes.
        EXPECT_EQ(2u * 1440, props.u32(Named(store, psetid_appointment, 0x8213, kPropTypeLong)));
    }
}

// A series whose recurrence cannot be read (none there, one that ends on a
// day before it starts, one of no pattern type a blob holds, a field of its
// pattern that cannot be read as written) stays one appointment, reported.
TEST(PSTCalendarConverter, UnreadableRecurrenceGivesASingleAppointment) {
    // The pattern type and extra fields are followed by a Monday mask, so only the field under
    // test can make the pattern unreadable.
    const auto pattern = [](const char* type, const std::string& fields) {
        return std::string("<OPFRecurrencePatternType>") + type + "</OPFRecurrencePatternType>" + fields +
               "<OPFRecurrencePatternDaysOfWeek><monday>1</monday></OPFRecurrencePatternDaysOfWeek>";
    };
    // In order: IsRecurring with no recurrence element; an end the day before the start; a type
    // that reads We&kly once unescaped; no pattern type; week 0, and then no week, for a relative
    // monthly pattern; interval 2x; day of month 32; and a count of 2^32 + 1, beyond any 32-bit
    // count.
    const std::string unreadable[] = {
        "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>",
        Recurrence("2018-06-18T06:00:00",
                   "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>",
                   "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
                   "<OPFRecurrenceCopyEndDate>2018-06-17T06:00:00</OPFRecurrenceCopyEndDate>"),
        Recurrence("2018-06-18T06:00:00",
                   "<OPFRecurrencePatternType>OPFRecurrencePatternWe&amp;kly</OPFRecurrencePatternType>", ""),
        Recurrence("2018-06-18T06:00:00", "<OPFRecurrencePatternInterval>1</OPFRecurrencePatternInterval>", ""),
        Recurrence(
            "2018-06-18T06:00:00",
            pattern("OPFRecurrencePatternRelativeMonthly", "<OPFRecurrencePatternWeek>0</OPFRecurrencePatternWeek>"),
            ""),
        Recurrence("2018-06-18T06:00:00", pattern("OPFRecurrencePatternRelativeMonthly", ""), ""),
        Recurrence(
            "2018-06-18T06:00:00",
            pattern("OPFRecurrencePatternWeekly", "<OPFRecurrencePatternInterval>2x</OPFRecurrencePatternInterval>"),
            ""),
        Recurrence("2018-06-18T06:00:00",
                   pattern("OPFRecurrencePatternAbsoluteMonthly",
                           "<OPFRecurrencePatternDayOfMonth>32</OPFRecurrencePatternDayOfMonth>"),
                   ""),
        Recurrence("2018-06-18T06:00:00", pattern("OPFRecurrencePatternWeekly", ""),
                   "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                   "<OPFRecurrenceGetOccurenceCount>4294967297</OPFRecurrenceGetOccurenceCount>")};
    for (const std::string& recurrence : unreadable) {
        SCOPED_TRACE(recurrence);
        // Captures the error log for this conversion; it must stay empty.
        velquist_test::ErrorLogCapture errors;
        message_store store;
        AppointmentFixture appointment(std::string(kMountain) + Times("2018-06-18T16:30:00", "2018-06-18T17:00:00") +
                                       recurrence);
        // ownZone is false, as in the flags test.
        saved_props props = Convert(store, *appointment.record, false);
        // Not recurring: 0x8223 is 0, the icon is the single-appointment 0x400, no blob is
        // written, and the clip start stays the appointment's start.
        EXPECT_EQ(0u, props.u32(Named(store, psetid_appointment, 0x8223, kPropTypeBoolean)));
        EXPECT_EQ(0x400u, props.u32(kTagIconIndex));
        EXPECT_FALSE(props.has(Named(store, psetid_appointment, 0x8216, kPropTypeBinary)));
        EXPECT_EQ(velquist_test::filetime(Seconds("2018-06-18T16:30:00")),
                  props.u64(Named(store, psetid_appointment, 0x8235, kPropTypeSystime)));
        // The item's report notes say why, naming it and the field.
        EXPECT_EQ("", errors.Text());
    }
}

// An appointment without a valid start is refused before anything is
// written: no appointment on another day, none without a start.
TEST(PSTCalendarConverter, AppointmentWithoutValidStartIsRefused) {
    // In order: no element, an empty one, text, a negative year, a number too large for any time,
    // fields out of range, and 30 February.
    const char* const starts[] = {
        nullptr, "", "garbage", "-0001-01-01T00:00:00", "1E300", "2021-13-45T99:99:99", "2021-02-30T00:00:00"};
    for (const char* start : starts) {
        SCOPED_TRACE(start ? start : "(none)");
        message_store store;
        std::string children =
            "<OPFCalendarEventCopySummary>s</OPFCalendarEventCopySummary>"
            "<OPFCalendarEventCopyEndTime>2021-03-01T11:00:00</OPFCalendarEventCopyEndTime>";
        // A null entry leaves the start element out altogether.
        if (start)
            children += std::string("<OPFCalendarEventCopyStartTime>") + start + "</OPFCalendarEventCopyStartTime>";
        AppointmentFixture appointment(children);
        message_ptr message = store.new_message();
        OLMtoPSTCalendarConverter converter(&store.context, true);
        // The refusal comes back as kPSTConvertNoStart. Although the record has a summary and an
        // end, the saved message has no subject, start or end.
        EXPECT_EQ(kPSTConvertNoStart, converter.Convert(appointment.record.get(), message));
        // Saved anyway, so the checks read what the refused conversion left on the node.
        message->save();
        saved_props props(store.db, message->get_id());
        EXPECT_FALSE(props.has(kTagSubject));
        EXPECT_FALSE(props.has(kTagStartDate));
        EXPECT_FALSE(props.has(kTagEndDate));
    }
}

// An end before the start, or one that is no date (a date alone among them:
// it has no time), is left out with all it gives (duration, clip end); the
// start stays.
TEST(PSTCalendarConverter, EndBeforeStartOrNoDateIsLeftOut) {
    // One second before the start, 31 June, text, and a date alone with no time.
    for (const char* end : {"2018-06-18T16:29:59", "2018-06-31T17:00:00", "garbage", "2018-06-19"}) {
        SCOPED_TRACE(end);
        message_store store;
        // A ModDate of 1E300 is no date either, so no last modification time is expected.
        AppointmentFixture appointment(std::string(kMountain) + Times("2018-06-18T16:30:00", end) +
                                       "<OPFCalendarEventCopyModDate>1E300</OPFCalendarEventCopyModDate>");
        saved_props props = Convert(store, *appointment.record);
        // The start keeps its value, both as the start date and as the clip start 0x8235.
        EXPECT_EQ(velquist_test::filetime(Seconds("2018-06-18T16:30:00")), props.u64(kTagStartDate));
        EXPECT_EQ(velquist_test::filetime(Seconds("2018-06-18T16:30:00")),
                  props.u64(Named(store, psetid_appointment, 0x8235, kPropTypeSystime)));
        EXPECT_FALSE(props.has(kTagEndDate));
        EXPECT_FALSE(props.has(kTagLastModificationTime));
        // The names of the end, the clip end and the duration are never registered, so looking
        // them up throws.
        for (std::uint32_t lid : {0x820Eu, 0x8236u}) {
            EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_appointment, lid), key_not_found<named_prop>)
                << std::hex << lid;
        }
        EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_appointment, 0x8213), key_not_found<named_prop>);
    }
}

TEST(PSTCalendarConverter, NoRecordIsNoItem) {
    message_store store;
    OLMtoPSTCalendarConverter converter(&store.context, true);
    // A null record is answered with return code 2, not 0 or kPSTConvertNoStart.
    EXPECT_EQ(2, converter.Convert(nullptr, store.new_message()));
}

namespace {

// Decodes each blob from the published layout, expands the occurrences it
// describes, and compares them (local dates and the time of day) with what
// recurring_ical_events expands from the iCalendar event of the same
// appointment. Argument: a file of lines "name|blob in hex|iCalendar file".
const char kCompareScript[] = R"PY(
import sys, struct, calendar, datetime
import icalendar, recurring_ical_events

EPOCH = datetime.datetime(1601, 1, 1)

def minutes_of(day):
    return int((datetime.datetime.combine(day, datetime.time()) - EPOCH).total_seconds() // 60)

def decode(b):
    pos = [0]
    def take(fmt):
        v = struct.unpack_from(fmt, b, pos[0])[0]
        pos[0] += struct.calcsize(fmt)
        return v
    r = {}
    for k in ('reader', 'writer', 'freq', 'ptype', 'caltype'): r[k] = take('<H')
    for k in ('first', 'period', 'sliding'): r[k] = take('<I')
    n = 1 if r['ptype'] in (1, 2, 4, 0xA, 0xC) else 2 if r['ptype'] in (3, 0xB) else 0
    r['spec'] = [take('<I') for _ in range(n)]
    for k in ('endtype', 'count', 'firstdow', 'deleted'): r[k] = take('<I')
    r['deleted_dates'] = [take('<I') for _ in range(r['deleted'])]
    r['modified'] = take('<I')
    r['modified_dates'] = [take('<I') for _ in range(r['modified'])]
    for k in ('start', 'end', 'reader2', 'writer2', 'startoffset', 'endoffset'): r[k] = take('<I')
    r['exceptions'] = take('<H')
    assert r['exceptions'] == 0, 'exceptions are not expected here'
    for _ in range(2):
        size = take('<I')
        pos[0] += size
    assert pos[0] == len(b), 'blob has %d bytes, layout %d' % (len(b), pos[0])
    assert (r['reader'], r['writer'], r['reader2'], r['writer2']) == (0x3004, 0x3004, 0x3006, 0x3008)
    assert r['start'] % 1440 == 0, 'StartDate is no midnight'
    return r

def weekday(day):  # 0 Sunday
    return (day.weekday() + 1) % 7

def occurs(r, day):
    m = minutes_of(day)
    if r['ptype'] == 0:
        return (m - r['first']) % r['period'] == 0
    if r['ptype'] == 1:
        week = m - ((weekday(day) - r['firstdow']) % 7) * 1440
        return bool(r['spec'][0] & (1 << weekday(day))) and (week - r['first']) % (r['period'] * 10080) == 0
    month = (day.year - 1601) * 12 + day.month - 1
    first_month = [k for k in range(r['period'])
                   if minutes_of(datetime.date(1601 + k // 12, k % 12 + 1, 1)) == r['first']]
    assert first_month, 'FirstDateTime is no month start'
    if (month - first_month[0]) % r['period'] != 0:
        return False
    length = calendar.monthrange(day.year, day.month)[1]
    if r['ptype'] == 2:
        return day.day == min(r['spec'][0], length)
    mask, n = r['spec']
    days = [d for d in range(1, length + 1) if mask & (1 << weekday(datetime.date(day.year, day.month, d)))]
    return day.day == (days[-1] if n == 5 else days[n - 1])

def blob_dates(r, last_day):
    day = (EPOCH + datetime.timedelta(minutes=r['start'])).date()
    end = (EPOCH + datetime.timedelta(minutes=r['end'])).date()
    found = []
    while day <= last_day:
        if r['endtype'] == 0x2022 and len(found) >= r['count']: break
        if r['endtype'] == 0x2021 and day > end: break
        if occurs(r, day): found.append(day)
        day += datetime.timedelta(days=1)
    return found

problems = []
items = [line.split('|') for line in open(sys.argv[1]).read().splitlines()]
for name, blob, ics in items:
    r = decode(bytes.fromhex(blob))
    cal = icalendar.Calendar.from_ical(open(ics, 'rb').read())
    event = next(iter(cal.walk('VEVENT')))
    start = event.decoded('DTSTART')
    first_day = (EPOCH + datetime.timedelta(minutes=r['start'])).date()
    last_day = first_day + datetime.timedelta(days=1200)
    zone = start.tzinfo
    window = (start - datetime.timedelta(days=1), zone.localize(datetime.datetime.combine(last_day, datetime.time()))
              if hasattr(zone, 'localize') else datetime.datetime.combine(last_day, datetime.time(), zone))
    rule = sorted(set(e.decoded('DTSTART').astimezone(zone).date()
                      for e in recurring_ical_events.of(cal).between(*window)))
    rule = [d for d in rule if d < last_day]
    blob = [d for d in blob_dates(r, last_day) if d < last_day]
    local = start.astimezone(zone)
    if r['startoffset'] != local.hour * 60 + local.minute:
        problems.append('%s: start offset %d, DTSTART %s' % (name, r['startoffset'], local))
    if blob != rule or not blob:
        problems.append('%s: blob %s\n   rule %s' % (name, blob[:12], rule[:12]))
    if blob and blob[0] != first_day:
        problems.append('%s: first occurrence %s, StartDate %s' % (name, blob[0], first_day))
print('\n'.join(problems))
print('compared', len(items), 'series')
sys.exit(1 if problems or not items else 0)
)PY";

// Every recurring appointment of the archive converted both ways; the
// Python reader compares each pair; expectedSeries of them are series.
void CompareSeries(const std::string& archive, std::size_t expectedSeries) {
    message_store store;
    // Each archive item is converted into this one store; items must not be empty.
    const auto items = velquist_test::ConvertArchiveItems(archive, 1, store);
    ASSERT_FALSE(items.empty());
    std::vector<std::string> files;
    std::string manifest;
    for (const auto& item : items) {
        // Every item must convert, whether or not it is a series.
        EXPECT_TRUE(item.converted);
        saved_props props(store.db, item.message_id);
        const prop_tag recur = Named(store, psetid_appointment, 0x8216, kPropTypeBinary);
        // Items without a recurrence blob are single appointments and stay out of the comparison.
        if (!props.has(recur)) continue;
        std::ostringstream ics;
        // The asset writes only the event, so the calendar wrapper with CRLF line ends goes around
        // it.
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        ASSERT_TRUE(boost::dynamic_pointer_cast<ICalendarEventAsset>(item.asset)->ConvertToICS(ics, 0, 0));
        ics << "\r\nEND:VCALENDAR\r\n";
        files.push_back(velquist_test::TempPath("pst-series"));
        velquist_test::WriteFile(files.back(), ics.str());
        // A manifest line holds the subject, the blob as hex and the iCalendar path; the script
        // splits it on |.
        manifest += WideToUTF8(props.text(kTagSubject)) + "|" + velquist_test::hex(props.raw(recur)) + "|" +
                    files.back() + "\n";
    }
    // Counted before the manifest's own path joins the list.
    EXPECT_EQ(expectedSeries, files.size());
    files.push_back(velquist_test::TempPath("pst-series"));
    velquist_test::WriteFile(files.back(), manifest);
    std::string output;
    // The script decodes each blob, asserting the versions, a midnight StartDate and a layout that
    // ends at the last byte. It then walks 1200 days from StartDate and compares those dates with
    // the rule's occurrences. It also checks the start offset against DTSTART's local time and the
    // first occurrence against StartDate. It exits 1 on any difference or an empty manifest, and
    // its output is shown with the manifest.
    EXPECT_EQ(0, velquist_test::RunPython(kCompareScript, files.back(), output)) << output << manifest;
    // Removes the temporary iCalendar files and the manifest.
    for (const std::string& file : files) boost::filesystem::remove(file);
}

}  // namespace

TEST(PSTCalendarConverter, SampleSeriesMatchTheirICalendarRules) {
    // Skipped unless the sample archive is present; under each of the two machine zones, four of
    // its items must be series.
    REQUIRE_SAMPLE_ARCHIVE();
    for (const char* zone : {"America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        velquist_test::ScopedZone scoped(zone);
        CompareSeries(velquist_test::SampleArchivePath(), 4);
    }
}

TEST(PSTCalendarConverter, GeneratorSeriesMatchTheirICalendarRules) {
    std::string items;
    const struct {
        const char* start;
        const char* recurrenceStart;
        const char* pattern;
        const char* end;
    } series[] = {
        {"2021-03-09T15:00:00", "2021-03-09T07:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternRelativeMonthly", "OPFRecurrencePatternWeek": "2",
            "OPFRecurrencePatternDaysOfWeek": {"tuesday": "1"})",
         R"("OPFRecurrenceIsNumbered": "1", "OPFRecurrenceGetOccurenceCount": "6")"},
        {"2021-03-01T17:00:00", "2021-03-01T07:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternAbsoluteYearly", "OPFRecurrencePatternDayOfMonth": "1")",
         R"("OPFRecurrenceIsNumbered": "1", "OPFRecurrenceGetOccurenceCount": "3")"},
        {"2021-06-07T14:00:00", "2021-06-07T06:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternWeekly", "OPFRecurrencePatternInterval": "2",
            "OPFRecurrencePatternDaysOfWeek": {"monday": "1", "wednesday": "1", "friday": "1"})",
         R"("OPFRecurrenceIsNoEnd": "1")"},
        {"2021-10-30T16:00:00", "2021-10-30T06:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternDaily", "OPFRecurrencePatternInterval": "2")",
         R"("OPFRecurrenceHasEndDate": "1", "OPFRecurrenceCopyEndDate": "2021-11-20T07:00:00")"},
        {"2021-03-03T16:00:00", "2021-03-03T07:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternWeekly", "OPFRecurrencePatternInterval": "1",
            "OPFRecurrencePatternDaysOfWeek": {"wednesday": "1"})",
         R"("OPFRecurrenceHasEndDate": "1", "OPFRecurrenceCopyEndDate": "2021-03-03T07:00:00")"},
        {"2021-10-31T16:00:00", "2021-10-31T06:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternRelativeYearly", "OPFRecurrencePatternWeek": "5",
            "OPFRecurrencePatternDaysOfWeek": {"sunday": "1"})",
         R"("OPFRecurrenceIsNumbered": "1", "OPFRecurrenceGetOccurenceCount": "4")"},
        // Into daylight time; an end written far east of the zone; a count of
        // none, which the end date replaces.
        {"2021-03-03T16:00:00", "2021-03-03T07:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternWeekly", "OPFRecurrencePatternInterval": "1",
            "OPFRecurrencePatternDaysOfWeek": {"wednesday": "1"})",
         R"("OPFRecurrenceHasEndDate": "1", "OPFRecurrenceCopyEndDate": "2021-06-16T06:00:00")"},
        {"2021-03-04T16:00:00", "2021-03-04T07:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternDaily", "OPFRecurrencePatternInterval": "1")",
         R"("OPFRecurrenceHasEndDate": "1", "OPFRecurrenceCopyEndDate": "2021-03-17T00:00:00+14:00")"},
        {"2021-03-05T16:00:00", "2021-03-05T07:00:00",
         R"("OPFRecurrencePatternType": "OPFRecurrencePatternDaily", "OPFRecurrencePatternInterval": "2")",
         R"("OPFRecurrenceIsNumbered": "1", "OPFRecurrenceGetOccurenceCount": "0E0",
            "OPFRecurrenceHasEndDate": "1", "OPFRecurrenceCopyEndDate": "2021-04-05T06:00:00")"},
    };
    for (const auto& s : series) {
        // Items are joined with commas into one JSON array.
        if (!items.empty()) items += ",";
        // The summary is the start text, so each manifest line names its series. The end time
        // equals the start time, and the zone key here is OPFCalendarEventCopyStartTimeZone.
        items += std::string("{\"OPFCalendarEventCopySummary\": \"") + s.start +
                 "\", \"OPFCalendarEventCopyStartTimeZone\": \"(UTC-07:00) Mountain Time (US & Canada)\", "
                 "\"OPFCalendarEventCopyStartTime\": \"" +
                 s.start + "\", \"OPFCalendarEventCopyEndTime\": \"" + s.start +
                 "\", \"OPFCalendarEventIsRecurring\": \"1\", \"OPFCalendarEventCopyRecurrence\": "
                 "{\"OPFRecurrenceCopyStartDate\": \"" +
                 s.recurrenceStart + "\", " + s.end + ", \"OPFRecurrencePattern\": {" + s.pattern + "}}}";
    }
    // The JSON becomes a generated archive holding one calendar at the path given.
    const velquist_test::generated_archive archive(
        R"({"calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [)" + items + "]}]}");
    // Two more machine zones, Berlin and Honolulu; all nine entries must come out as series and
    // match their rules.
    for (const char* zone : {"Europe/Berlin", "Pacific/Honolulu"}) {
        SCOPED_TRACE(zone);
        velquist_test::ScopedZone scoped(zone);
        CompareSeries(archive.path(), 9);
    }
}
