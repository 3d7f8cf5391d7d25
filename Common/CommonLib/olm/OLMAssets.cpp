/*
 * Wraps mail, contact and calendar records of an archive as assets that each carry a display
 * summary, a file name made from the subject or display name, and report notes on values their
 * outputs drop or change. The constructors build the summary, name and notes; ConvertToPST runs
 * the matching PST converter and keeps what that run lost. A mail asset takes its sender, date,
 * subject and key from the headers of the stored message source when there is one, and from the
 * record's fields otherwise. Notes made at construction are kept apart from those of the last
 * conversion, which each ConvertToPST clears first.
 */
#include "olm/OLMAssets.h"

#include <cstdlib>
#include <ctime>

#include <gmime/gmime.h>

#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "mail/EMLMessage.h"
#include "pst/OLMtoPSTConverters.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Tags by which the record getters find the fields named here; the subject and modification tags
// serve both mail and events.
constexpr uint32_t kTagSubject = 0x0037001F;
constexpr uint32_t kTagContactDisplayName = 0x3001001F;
constexpr uint32_t kTagStartDate = 0x00600040;
constexpr uint32_t kTagEndDate = 0x00610040;
constexpr uint32_t kTagSentTime = 0x00390040;
constexpr uint32_t kTagDeliveryTime = 0x0E060040;
constexpr uint32_t kTagModificationTime = 0x30080040;
constexpr uint32_t kTagBirthday = 0x3A420040;
constexpr uint32_t kTagAnniversary = 0x3A410040;

// Why a date is refused: it is none, or a date alone where an instant is
// needed.
std::wstring NotADate(const wchar_t* field, const std::string& text, const wchar_t* outcome) {
    // A text that ISODateFormOf reads as a day alone is a date, but is refused where an instant is
    // needed; every other form gets the wording for no date at all.
    const wchar_t* why = ISODateFormOf(text.c_str()) == ISODateForm::kDay ? L" is a date without a time of day; "
                                                                          : L" is not a valid date; ";
    // The note reads as field, shown value, reason, then outcome, so NotADate(L"Start date", text,
    // L"it was left out") gives "Start date <shown value> is not a valid date; it was left out".
    return std::wstring(field) + L" " + OLMShownValue(text) + why + outcome;
}

// Why a date of the event itself is refused (OLMAppointment::ReadEventDate);
// empty when it is read.
std::wstring EventDateNote(const OLMAppointment& record, const wchar_t* field, const std::string& text,
                           const wchar_t* outcome) {
    time_t when = 0;
    // Only the classification matters here; the time read into when is not used.
    switch (record.ReadEventDate(text, when)) {
        case OLMEventDate::kUsable: return std::wstring();
        // The latest year is judged in the event's own zone, so the note names that zone's ID; a
        // date just past the year's end in one zone can still lie within it in UTC.
        case OLMEventDate::kAfterLatestYear: {
            icu::UnicodeString id;
            record.GetTimeZone()->getID(id);
            // toUTF8String appends into this buffer and returns it, so the buffer must outlive the
            // UTF8ToWide call that reads it.
            std::string zone;
            return std::wstring(field) + L" " + OLMShownValue(text) + L" lies after the year " +
                   std::to_wstring(VelquistLimits::kLatestDateYear) + L" in the event's time zone (" +
                   UTF8ToWide(id.toUTF8String(zone)) + L"); " + outcome;
        }
        // Every other result, a day without a time or no date at all, takes NotADate's wording.
        default: return NotADate(field, text, outcome);
    }
}

// An item's notes for every output, then those of its last conversion.
std::vector<std::wstring> Joined(const std::vector<std::wstring>& notes, const std::vector<std::wstring>& more) {
    // A copy: both member lists are left as they are, construction notes first.
    std::vector<std::wstring> joined = notes;
    joined.insert(joined.end(), more.begin(), more.end());
    return joined;
}

// Text that a vCard or iCalendar file (file) cannot hold, left out of it.
std::wstring ControlTextNote(const std::string& name, const wchar_t* file) {
    // file is set into the sentence, so L"a contact file" gives "... which a contact file cannot
    // hold; they were left out of it".
    return L"Text of " + OLMShownValue(name) + L" holds control characters, which " + file +
           L" cannot hold; they were left out of it";
}

// Pairs a property tag with the words that name its field in a note.
struct DateField {
    uint32_t tag;
    const wchar_t* name;
};

// A note for each of the record's date elements that holds no date: the
// typed getter reads it as absent, so every output leaves it out.
void NoteInvalidDates(IXMLPropertyContainer& record, std::initializer_list<DateField> fields,
                      std::vector<std::wstring>& notes) {
    // Only OLMDateInvalid makes a note; an absent or valid date is passed over, and the raw text
    // is read again just to show it.
    for (const DateField& field : fields) {
        int64_t when = 0;
        if (record.ReadDateProperty(field.tag, when) != OLMDateInvalid) continue;
        std::string text;
        record.GetStringProperty(field.tag, text);
        notes.push_back(NotADate(field.name, text, L"it was left out"));
    }
}

// A note for each field of the record whose text is not UTF-8: every
// output reads it with U+FFFD in place of each malformed sequence.
void NoteMalformedText(const IXMLPropertyContainer& record, std::vector<std::wstring>& notes) {
    // One note per name, in the order GetMalformedTextNames gives them.
    for (const std::string& name : record.GetMalformedTextNames())
        notes.push_back(L"Text of " + OLMShownValue(name) +
                        L" is not valid UTF-8; each invalid byte sequence was read as U+FFFD");
}

// Gives "N <A>" for name N and address A, the address alone when the name is empty, the name alone
// when the address is, and empty for a null recipient.
std::wstring SenderTextOf(OLMRecipient* recipient) {
    if (!recipient) return std::wstring();
    std::wstring text = UTF8ToWide(recipient->name);
    if (!recipient->address.empty()) {
        std::wstring address = UTF8ToWide(recipient->address);
        text = text.empty() ? address : text + L" <" + address + L">";
    }
    return text;
}

// Names and subjects come from the archive: their line breaks are shown as
// escapes, so that only the summary's own lines start lines of the report.
std::wstring Shown(const std::wstring& outside) { return EscapeControlCharacters(outside, false); }

std::wstring MailSummary(const std::wstring& sender, const std::wstring& date, const std::wstring& subject) {
    // The date is not escaped: it is formatted here rather than taken from the archive. The three
    // lines are joined with CRLF.
    return L"From : " + Shown(sender) + L"\r\nDate : " + date + L"\r\nSubject : " + Shown(subject);
}

std::wstring AddressListText(InternetAddressList* list) {
    // A null or empty list gives empty text; FALSE asks GMime for the unencoded, readable form,
    // whose string the caller must release with g_free.
    if (!list || internet_address_list_length(list) == 0) return std::wstring();
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    if (!text) return std::wstring();
    std::wstring result = UTF8ToWide(text);
    g_free(text);
    return result;
}

// Why a field of a series' pattern is refused. A field can be missing only
// where the pattern needs it: the week and a day of the week of a relative
// pattern.
std::wstring RefusedFieldNote(const OLMRefusedPatternField& refused) {
    // For each pattern field, isNot is used when a value is present but refused and missing when
    // it is absent; only the week and day of the week have wording for a missing value.
    static const struct {
        OLMPatternField field;
        const wchar_t* name;
        const wchar_t* isNot;
        const wchar_t* missing;
    } kWords[] = {
        {OLMPatternField::kInterval, L"Recurrence interval", L"is not a whole number of periods from 1 to 999", L""},
        {OLMPatternField::kDayOfMonth, L"Recurrence day of month", L"is not a day of the month from 1 to 31", L""},
        {OLMPatternField::kWeek, L"Recurrence week", L"is not a week of the month from 1 to 5 (5 for the last)",
         L"The recurrence on a weekday of the month has no week"},
        {OLMPatternField::kOccurrenceCount, L"Recurrence occurrence count",
         L"is more occurrences than a series can hold", L""},
        {OLMPatternField::kDayOfWeek, L"Recurrence day of the week", L"is not a flag (0 or 1)",
         L"The recurrence on a weekday of the month has no day of the week"},
        {OLMPatternField::kMonth, L"Recurrence month", L"is not a month from 1 to 12", L""},
        {OLMPatternField::kEndFlag, L"Recurrence end flag", L"is not a flag (0 or 1)", L""},
    };
    std::wstring why;
    // No break: the last matching row wins. With no match, why stays empty and the note is only
    // the outcome clause.
    for (const auto& words : kWords) {
        if (words.field != refused.field) continue;
        // A present value reads as name, then the element name when there is one, then the value
        // and isNot, e.g. "Recurrence week <element> <value> is not a week of the month from 1 to
        // 5 (5 for the last)".
        why = refused.present
                  ? std::wstring(words.name) + (refused.element.empty() ? L"" : L" " + OLMShownValue(refused.element)) +
                        L" " + OLMShownValue(refused.text) + L" " + words.isNot
                  : words.missing;
    }
    return why + L"; the event was written without its recurrence";
}

// Why a field of the event itself is refused, and what its outputs do
// without it.
std::wstring RefusedEventFieldNote(const OLMRefusedEventField& refused, bool allDayByStart) {
    // For each event field, the words for a refused value and what every output then does without
    // it.
    static const struct {
        OLMEventField field;
        const wchar_t* name;
        const wchar_t* isNot;
        const wchar_t* outcome;
    } kWords[] = {
        {OLMEventField::kAllDay, L"All-day flag", L"is not a flag (0 or 1)", L"the event was written as a timed event"},
        {OLMEventField::kRecurring, L"Recurring flag", L"is not a flag (0 or 1)",
         L"the event was written without its recurrence"},
        {OLMEventField::kReminderSet, L"Reminder flag", L"is not a flag (0 or 1)",
         L"the event was written without its reminder"},
        {OLMEventField::kReminderDelta, L"Reminder time", L"is not a whole number of seconds within 68 years",
         L"the event was written without its reminder"},
        {OLMEventField::kPrivate, L"Private flag", L"is not a flag (0 or 1)", L"it was left out"},
        {OLMEventField::kBusyStatus, L"Free/busy status", L"is not a status from 0 to 4", L"it was left out"},
    };
    std::wstring why;
    for (const auto& words : kWords)
        if (words.field == refused.field)
            why = std::wstring(words.name) + L" " + OLMShownValue(refused.text) + L" " + words.isNot + L"; " +
                  (allDayByStart && refused.field == OLMEventField::kAllDay
                       ? L"the event was written as an all-day event, as its start is a date alone"
                       : words.outcome);
    // Empty when the refused field has no row in the table.
    return why;
}

// Dates of a series that are dates, yet cannot be kept as they are.
// written: whether the series is written with its rule at all.
void NoteUnusableSeriesDates(OLMAppointment& record, bool written, std::vector<std::wstring>& notes) {
    // CheckRecurrenceDates classifies both dates and says whether the series has another way to
    // end (endsOtherwise), which decides what a bad end text costs.
    OLMSeriesDate start = OLMSeriesDate::kAbsent, end = OLMSeriesDate::kAbsent;
    bool endsOtherwise = false;
    record.CheckRecurrenceDates(start, end, endsOtherwise);
    std::string startText, endText;
    record.GetRecurrenceStartText(startText);
    // An end text that is no date at all costs only the end date when the series ends some other
    // way, and the whole recurrence otherwise.
    if (record.GetRecurrenceEndText(endText) && ISODateFormOf(endText.c_str()) == ISODateForm::kNoDate)
        notes.push_back(NotADate(L"Recurrence end date", endText,
                                 endsOtherwise ? L"it was left out, and the series ends as its other fields say"
                                               : L"the event was written without its recurrence"));
    // An out-of-range start loses the recurrence, so no note on the end or the count follows.
    if (start == OLMSeriesDate::kOutOfRange) {
        notes.push_back(L"Recurrence start date " + OLMShownValue(startText) +
                        L" is outside the dates a series can hold; the event was written without its recurrence");
        return;
    }
    if (end == OLMSeriesDate::kBeforeStart)
        notes.push_back(L"Recurrence end date " + OLMShownValue(endText) + L" is before the recurrence start date " +
                        OLMShownValue(startText) + L"; the event was written without its recurrence");
    // An out-of-range end keeps the series but writes it unbounded.
    if (end == OLMSeriesDate::kOutOfRange)
        notes.push_back(L"Recurrence end date " + OLMShownValue(endText) +
                        L" is outside the dates a series can hold; the series was written without an end");
    // A series left without its recurrence is said so above; the count
    // matters only to one that is written.
    std::string countText;
    bool countPresent = false;
    // The count is checked only for a series that is written and whose dates did not already lose
    // the recurrence; countPresent tells a bad count from a missing one.
    if (written && start != OLMSeriesDate::kNotADate && end != OLMSeriesDate::kBeforeStart &&
        end != OLMSeriesDate::kNotADate && record.GetUnusableOccurrenceCount(countText, countPresent)) {
        const std::wstring count = countPresent ? L"Recurrence occurrence count " + OLMShownValue(countText) +
                                                      L" is not a number of occurrences"
                                                : std::wstring(L"The numbered recurrence has no occurrence count");
        // With a usable end date the series falls back to ending on that date; otherwise it has no
        // end.
        notes.push_back(count + (end == OLMSeriesDate::kUsable
                                     ? L"; the series was written to end on its end date " + OLMShownValue(endText)
                                     : std::wstring(L"; the series was written without an end")));
    }
}

// A series of no pattern the recurrence reads, or with a field of its
// pattern that cannot be read as written, has no rule in any output; false
// when it has none.
bool NoteUnwrittenPattern(OLMAppointment& record, std::vector<std::wstring>& notes) {
    std::string type;
    bool present = false;
    // A missing or unknown pattern type ends the check: refused fields of a pattern that is not
    // read at all are not reported.
    if (record.GetUnknownPatternType(type, present)) {
        notes.push_back((present ? L"Recurrence pattern type " + OLMShownValue(type) + L" is not a known pattern"
                                 : std::wstring(L"The recurrence has no pattern type")) +
                        L"; the event was written without its recurrence");
        return true;
    }
    const std::vector<OLMRefusedPatternField> refused = record.GetRefusedPatternFields();
    for (const OLMRefusedPatternField& field : refused) notes.push_back(RefusedFieldNote(field));
    // True when any field was refused, so the caller treats the series as written without a rule.
    return !refused.empty();
}

// A zone no zone database knows is never the converting machine's: the
// event keeps the offset its start is written with, or UTC.
void NoteUnknownZone(const OLMAppointment& record, std::vector<std::wstring>& notes) {
    std::string zone;
    bool atStartOffset = false;
    // atStartOffset tells which fallback the event got: its start's written offset, or UTC.
    if (!record.GetUnknownTimeZone(zone, atStartOffset)) return;
    notes.push_back(L"Time zone " + OLMShownValue(zone) +
                    L" is not a zone the converter knows; the event was written " +
                    (atStartOffset ? L"at the offset its start is written with" : L"in UTC"));
}

// An occurrence whose recurrence id cannot be read cannot be placed in its
// series; it is written as an event of its own.
std::wstring UnplacedOccurrenceOutcome(OLMAppointment& record) {
    std::string uid;
    // Without a UID to write it under, the occurrence is dropped.
    if (!record.GetUnplacedOccurrenceUID(uid)) return L"it was left out";
    return L"the occurrence was written as an event of its own, under the UID " + OLMShownValue(uid);
}

}  // namespace

OLMEmailAsset::OLMEmailAsset(boost::shared_ptr<OLMEmailMessage> message, boost::shared_ptr<OLMFileProxy> proxy)
    : m_message(message), m_proxy(proxy), m_messageTime(0) {
    // The record's From, else its Sender; used only when the description comes from the record.
    OLMRecipient* recipient = nullptr;
    if (m_message) {
        recipient = m_message->GetFromAddress();
        if (!recipient) recipient = m_message->GetSenderAddress();
    }
    std::wstring sender = SenderTextOf(recipient);
    std::string source;
    // A non-empty stored source is preferred; the malformed-text notes are added on either path.
    if (m_message && m_message->GetSource(source) && !source.empty()) {
        PrepareFromSource(source, sender);
    } else {
        PrepareFromRecord(sender);
    }
    if (m_message) NoteMalformedText(*m_message, m_reportNotes);
}

OLMEmailAsset::~OLMEmailAsset() = default;

void OLMEmailAsset::PrepareFromSource(const std::string& source, const std::wstring& recordSender) {
    // The mail writer makes the same choice from the same parse.
    boost::shared_ptr<GMimeMessage> parsed = ParseStoredSourceHeaders(source);
    // Headers that do not parse fall back to the record, with an error line logged.
    if (!parsed) {
        ReportErrorLine("OLMEmailAsset : OLMEmailAsset",
                        "the stored message source has no readable "
                        "header block; describing the message from its record");
        PrepareFromRecord(recordSender);
        return;
    }
    std::wstring sender = AddressListText(g_mime_message_get_from(parsed.get()));
    // From header first, then Sender, the same order as for the record.
    if (sender.empty()) sender = AddressListText(g_mime_message_get_sender(parsed.get()));
    // GMime gives no date for a missing Date header nor for one that is no
    // date; such a message is described without a date rather than with
    // the first second of 1970.
    std::wstring date;
    if (GDateTime* header = g_mime_message_get_date(parsed.get())) {
        // m_messageTime stays 0 when there is no usable Date header, and the From line is then
        // made from that 0.
        m_messageTime = g_date_time_to_unix(header);
        time_t when = static_cast<time_t>(m_messageTime);
        date = UTF8ToWide(FormatRFC822Date(when, nullptr));
    }
    const char* subjectText = g_mime_message_get_subject(parsed.get());
    std::wstring subject = subjectText ? UTF8ToWide(subjectText) : std::wstring();
    const char* messageId = g_mime_message_get_message_id(parsed.get());
    // The Message-ID is the item key, empty when absent; the record path leaves the key as it is.
    m_itemKey = messageId ? messageId : "";
    m_summary = MailSummary(sender, date, subject);
    m_name = MakeSafeFileName(subject);
    MakeFromLine();
}

void OLMEmailAsset::PrepareFromRecord(const std::wstring& recordSender) {
    std::wstring date;
    if (m_message) {
        // A 0 from the record means no date: the summary has an empty date, and the From line
        // takes the current time below.
        m_messageTime = m_message->GetMessageDate();
        if (m_messageTime != 0) {
            time_t shown = static_cast<time_t>(m_messageTime);
            date = FormatDisplayDate(shown, nullptr, true);
        }
        // Date notes are made only on this path; the source path reads its date from the headers.
        NoteInvalidDates(*m_message,
                         {{kTagSentTime, L"Sent date"},
                          {kTagDeliveryTime, L"Received date"},
                          {kTagModificationTime, L"Modification date"}},
                         m_reportNotes);
    }
    std::wstring subject;
    if (m_message) m_message->GetWideStringProperty(kTagSubject, subject);
    m_summary = MailSummary(recordSender, date, subject);
    m_name = MakeSafeFileName(subject);
    // An mbox From line needs a time, so a message without one gets the time of conversion, which
    // is also what m_messageTime then holds.
    if (m_messageTime == 0) m_messageTime = static_cast<int64_t>(time(nullptr));
    MakeFromLine();
}

void OLMEmailAsset::MakeFromLine() {
    // If formatting fails the line is just "From - " and a newline, still a separator.
    char buffer[256];
    time_t when = static_cast<time_t>(m_messageTime);
    if (!FormatMBOXFromLineDate(when, buffer, sizeof buffer, nullptr)) buffer[0] = '\0';
    m_fromLine = std::string("From - ") + buffer + "\n";
}

std::vector<std::wstring> OLMEmailAsset::GetLostParts() {
    std::vector<std::wstring> lost;
    // The damage note of the document, when there is one, comes before the parts lost by the last
    // conversion.
    if (!m_documentDamage.empty()) lost.push_back(m_documentDamage);
    lost.insert(lost.end(), m_lostParts.begin(), m_lostParts.end());
    return lost;
}

// 0 when there is no message.
int64_t OLMEmailAsset::GetSize() { return m_message ? static_cast<int64_t>(m_message->GetSize()) : 0; }

bool OLMEmailAsset::ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) {
    // Cleared first, so a call that fails or is refused leaves no lost parts from an earlier run.
    m_lostParts.clear();
    if (!context || !target) return false;
    OLMtoPSTMailConverter converter(context, m_proxy.get());
    // Only kPSTConvertDone counts as success, yet the lost parts are kept on failure as well.
    const bool done = converter.Convert(m_message.get(), target) == kPSTConvertDone;
    m_lostParts = converter.GetLostParts();
    return done;
}

OLMContactAsset::OLMContactAsset(boost::shared_ptr<OLMContact> contact, boost::shared_ptr<OLMFileProxy> proxy)
    : m_contact(contact), m_proxy(proxy) {
    std::wstring displayName;
    if (m_contact) {
        m_contact->GetWideStringProperty(kTagContactDisplayName, displayName);
        NoteInvalidDates(*m_contact, {{kTagBirthday, L"Birthday"}, {kTagAnniversary, L"Anniversary"}}, m_reportNotes);
        // Custom dates are read with kDayAsWritten; each one that fails is noted under its own
        // name.
        for (const auto& custom : m_contact->GetCustomDateTexts()) {
            time_t when = 0;
            if (!TryParseISODateTime(custom.second.c_str(), when, ISODateReading::kDayAsWritten))
                m_reportNotes.push_back(NotADate(UTF8ToWide(custom.first).c_str(), custom.second, L"it was left out"));
        }
        NoteMalformedText(*m_contact, m_reportNotes);
    }
    m_name = MakeSafeFileName(displayName);
    // The summary opens with a blank line, unlike the mail and event summaries.
    m_summary = L"\r\nContact\r\nName : " + Shown(displayName);
}

OLMContactAsset::~OLMContactAsset() = default;

std::vector<std::wstring> OLMContactAsset::GetReportNotes() { return Joined(m_reportNotes, m_conversionNotes); }

// Needs a non-null m_contact: it is used without a check.
std::vector<std::wstring> OLMContactAsset::ContactFileNotes() const {
    std::vector<std::wstring> notes;
    for (const std::string& name : m_contact->GetControlTextNames())
        notes.push_back(ControlTextNote(name, L"a contact file"));
    return notes;
}

bool OLMContactAsset::ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) {
    m_conversionNotes.clear();
    OLMtoPSTContactConverter converter(context);
    // This converter reports success as 0.
    return converter.Convert(m_contact.get(), target) == 0;
}

OLMCalendarAsset::OLMCalendarAsset(boost::shared_ptr<OLMAppointment> appointment, boost::shared_ptr<OLMFileProxy> proxy)
    : m_appointment(appointment), m_proxy(proxy) {
    std::wstring date;
    std::wstring subject;
    if (m_appointment) {
        int64_t start = 0;
        // The summary's start date is formatted in the event's own zone; it stays empty when there
        // is no start.
        if (m_appointment->GetDateProperty(kTagStartDate, start)) {
            time_t when = static_cast<time_t>(start);
            date = UTF8ToWide(FormatRFC822Date(when, m_appointment->GetTimeZone()));
        }
        m_appointment->GetWideStringProperty(kTagSubject, subject);
    }
    m_summary = L"Calendar Event\r\nSubject : " + Shown(subject) + L"\r\nStart Date : " + date;
    m_name = MakeSafeFileName(subject);
    // Notes are made only for an event record that exists.
    if (m_appointment) NoteUnusableValues();
}

OLMCalendarAsset::~OLMCalendarAsset() = default;

// Empty when the start is valid. Needs a non-null m_appointment. An absent start and an unreadable
// one get different notes.
std::wstring OLMCalendarAsset::WhyNotWritable() const {
    int64_t start = 0;
    switch (m_appointment->ReadDateProperty(kTagStartDate, start)) {
        case OLMDateValid: return std::wstring();
        case OLMDateAbsent: return L"The event has no start date; it was not written";
        default: break;
    }
    std::string text;
    m_appointment->GetStringProperty(kTagStartDate, text);
    // Any other result is classified from the stored text, so a start past the latest year names
    // the event's zone.
    return EventDateNote(*m_appointment, L"Start date", text, L"the event was not written");
}

// What the outputs of the event leave out, and why; an event that cannot be
// written gets only the reason for that.
void OLMCalendarAsset::NoteUnusableValues() {
    // An event that is not written gets only that reason, as any other note would describe an
    // output that does not exist.
    const std::wstring why = WhyNotWritable();
    if (!why.empty()) {
        m_reportNotes.push_back(why);
        return;
    }
    OLMAppointment& record = *m_appointment;
    NoteMalformedText(record, m_reportNotes);
    NoteUnknownZone(record, m_reportNotes);
    std::string text;
    bool allDayFlag = false;
    // A start that is a day alone, without an all-day flag read as 1, is written as an all-day
    // event of that day and noted.
    if (record.StartNamesDay() && !(record.GetEventFlag(OLMEventField::kAllDay, allDayFlag) && allDayFlag)) {
        record.GetStringProperty(kTagStartDate, text);
        m_reportNotes.push_back(
            NotADate(L"Start date", text, L"the event was written as an all-day event of that day"));
    }
    // The end is judged only when its text is present.
    if (record.GetStringProperty(kTagEndDate, text)) {
        const std::wstring note = EventDateNote(record, L"End date", text, L"it was left out");
        if (!note.empty()) m_reportNotes.push_back(note);
    }
    NoteInvalidDates(record, {{kTagModificationTime, L"Modification date"}}, m_reportNotes);
    int64_t start = 0, end = 0;
    // Both dates read, yet the end is earlier: the end is dropped.
    if (record.GetDateProperty(kTagStartDate, start) && record.GetDateProperty(kTagEndDate, end) && end < start) {
        std::string startText, endText;
        record.GetStringProperty(kTagStartDate, startText);
        record.GetStringProperty(kTagEndDate, endText);
        m_reportNotes.push_back(L"End date " + OLMShownValue(endText) + L" is before the start date " +
                                OLMShownValue(startText) + L"; it was left out");
    }
    // A recurrence id that cannot be read has an outcome that depends on whether the occurrence
    // has a UID to be written under.
    record.GetRecurrenceId(text);
    if (!text.empty()) {
        const std::wstring note =
            EventDateNote(record, L"Recurrence id", text, UnplacedOccurrenceOutcome(record).c_str());
        if (!note.empty()) m_reportNotes.push_back(note);
    }
    // One note per refused field; the all-day wording depends on whether the start is a date
    // alone.
    for (const OLMRefusedEventField& field : record.GetRefusedEventFields())
        m_reportNotes.push_back(RefusedEventFieldNote(field, record.StartNamesDay()));
    if (!record.IsRecurring()) return;
    // A recurring flag with no OPFCalendarEventCopyRecurrence child makes a single event.
    if (!record.GetItemNode().child("OPFCalendarEventCopyRecurrence")) {
        m_reportNotes.push_back(
            L"The event is marked recurring but has no recurrence; it was written as a single event");
        return;
    }
    // A start text that is no date at all is noted here; NoteUnusableSeriesDates does not note it
    // again.
    if (record.GetRecurrenceStartText(text) && ISODateFormOf(text.c_str()) == ISODateForm::kNoDate)
        m_reportNotes.push_back(
            NotADate(L"Recurrence start date", text, L"the event was written without its recurrence"));
    // The pattern must be checked first to know whether the series is written, but its notes are
    // added after the date notes.
    std::vector<std::wstring> patternNotes;
    const bool ruleless = NoteUnwrittenPattern(record, patternNotes);
    NoteUnusableSeriesDates(record, !ruleless, m_reportNotes);
    m_reportNotes.insert(m_reportNotes.end(), patternNotes.begin(), patternNotes.end());
    boost::shared_ptr<_AppointmentRecurrencePatternStruct> written;
    // Only a weekly pattern without a day is built here, to see whether it gets a rule at all;
    // only then is the weekday fallback noted.
    if (!ruleless && record.IsWeeklyWithoutDay()) written = record.GetRecurrencePattern(record.GetTimeZone());
    if (written && written->RecurrencePattern)
        m_reportNotes.push_back(
            L"The weekly recurrence has no day of the week set; the series was written on the weekday of its start");
}

std::vector<std::wstring> OLMCalendarAsset::GetReportNotes() { return Joined(m_reportNotes, m_conversionNotes); }

// A calendar file holds the event's text without the control characters no
// text value can hold, and a UID only where it can be written as it is.
std::vector<std::wstring> OLMCalendarAsset::CalendarFileNotes() const {
    std::vector<std::wstring> notes;
    OLMAppointment& record = *m_appointment;
    std::string archiveUID, uid;
    // An archive UID that cannot be written as it is gets replaced by one made from it, and both
    // are named.
    if (record.GetUnwritableUID(archiveUID)) {
        record.GetUUID(uid);
        notes.push_back(L"UID " + OLMShownValue(archiveUID) +
                        L" cannot be written in a calendar file as it is (it holds a line break or another control "
                        L"character, or only blanks); the UID " +
                        OLMShownValue(uid) + L", made from it, was written in its place");
    }
    for (const std::string& name : record.GetControlTextNames())
        if (name != "OPFCalendarEventCopyUUID") notes.push_back(ControlTextNote(name, L"a calendar file"));
    return notes;
}

boost::shared_ptr<const std::set<std::string>> OLMCalendarAsset::GetSourceUIDs() {
    // An empty pointer when there is no event record.
    return m_appointment ? m_appointment->GetDocumentUIDs() : boost::shared_ptr<const std::set<std::string>>();
}

bool OLMCalendarAsset::ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) {
    m_conversionNotes.clear();
    OLMtoPSTCalendarConverter converter(context, true);
    const int result = converter.Convert(m_appointment.get(), target);
    // A conversion refused for want of a start logs the same reason the report gives; other
    // failures log nothing here.
    if (result == kPSTConvertNoStart)
        ReportErrorLine("OLMCalendarAsset : ConvertToPST", "%s", WideToUTF8(WhyNotWritable()).c_str());
    return result == kPSTConvertDone;
}

}  // namespace KorvaneMIMEEngineCommon
