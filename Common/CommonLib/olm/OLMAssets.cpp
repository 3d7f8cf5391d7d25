#include "olm/OLMAssets.h"

#include <cstdlib>
#include <ctime>

#include <gmime/gmime.h>

#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/KVLineReader.h"
#include "core/StringUtilities.h"
#include "mail/GMimeObjectPtr.h"
#include "mail/GMimeStreamKVData.h"
#include "pst/OLMtoPSTConverters.h"

namespace KorvaneMIMEEngineCommon {

namespace {

constexpr uint32_t kTagSubject = 0x0037001F;
constexpr uint32_t kTagContactDisplayName = 0x3001001F;
constexpr uint32_t kTagStartDate = 0x00600040;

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
    return L"From : " + Shown(sender) + L"\r\nDate : " + date + L"\r\nSubject : " + Shown(subject);
}

std::wstring AddressListText(InternetAddressList* list) {
    if (!list || internet_address_list_length(list) == 0) return std::wstring();
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    if (!text) return std::wstring();
    std::wstring result = UTF8ToWide(text);
    g_free(text);
    return result;
}

}  // namespace

OLMEmailAsset::OLMEmailAsset(boost::shared_ptr<OLMEmailMessage> message, boost::shared_ptr<OLMFileProxy> proxy)
    : m_message(message), m_proxy(proxy), m_messageTime(0) {
    OLMRecipient* recipient = nullptr;
    if (m_message) {
        recipient = m_message->GetFromAddress();
        if (!recipient) recipient = m_message->GetSenderAddress();
    }
    std::wstring sender = SenderTextOf(recipient);
    std::string source;
    if (m_message && m_message->GetSource(source) && !source.empty()) {
        PrepareFromSource(source, sender);
    } else {
        PrepareFromRecord(sender);
    }
}

OLMEmailAsset::~OLMEmailAsset() = default;

void OLMEmailAsset::PrepareFromSource(const std::string& source, const std::wstring& recordSender) {
    // Engine users without the front ends' start-up (tools, tests) are
    // covered here.
    InitializeGMimeForEngine();
    std::string headers;
    NormalizeHeaderBlock(source, headers);
    boost::shared_ptr<GMimeStream> stream =
        AdoptGObject(g_mime_stream_mem_new_with_buffer(headers.data(), headers.size()));
    boost::shared_ptr<GMimeParser> parser = AdoptGObject(g_mime_parser_new_with_stream(stream.get()));
    boost::shared_ptr<GMimeMessage> parsed = AdoptGObject(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed) {
        ReportErrorLine("OLMEmailAsset : OLMEmailAsset",
                        "the stored message source has no readable "
                        "header block; describing the message from its record");
        PrepareFromRecord(recordSender);
        return;
    }
    std::wstring sender = AddressListText(g_mime_message_get_from(parsed.get()));
    if (sender.empty()) sender = AddressListText(g_mime_message_get_sender(parsed.get()));
    if (GDateTime* date = g_mime_message_get_date(parsed.get())) m_messageTime = g_date_time_to_unix(date);
    const char* subjectText = g_mime_message_get_subject(parsed.get());
    std::wstring subject = subjectText ? UTF8ToWide(subjectText) : std::wstring();
    time_t when = static_cast<time_t>(m_messageTime);
    std::wstring date = UTF8ToWide(FormatRFC822Date(when, nullptr));
    const char* messageId = g_mime_message_get_message_id(parsed.get());
    m_itemKey = messageId ? messageId : "";
    m_summary = MailSummary(sender, date, subject);
    m_name = MakeSafeFileName(subject);
    MakeFromLine();
}

void OLMEmailAsset::PrepareFromRecord(const std::wstring& recordSender) {
    std::wstring date;
    if (m_message) {
        m_messageTime = m_message->GetMessageDate();
        if (m_messageTime != 0) {
            time_t shown = static_cast<time_t>(m_messageTime);
            date = FormatDisplayDate(shown, nullptr, true);
        }
    }
    std::wstring subject;
    if (m_message) m_message->GetWideStringProperty(kTagSubject, subject);
    m_summary = MailSummary(recordSender, date, subject);
    m_name = MakeSafeFileName(subject);
    if (m_messageTime == 0) m_messageTime = static_cast<int64_t>(time(nullptr));
    MakeFromLine();
}

void OLMEmailAsset::MakeFromLine() {
    char buffer[256];
    time_t when = static_cast<time_t>(m_messageTime);
    if (!FormatMBOXFromLineDate(when, buffer, sizeof buffer, nullptr)) buffer[0] = '\0';
    m_fromLine = std::string("From - ") + buffer + "\n";
}

int64_t OLMEmailAsset::GetSize() { return m_message ? static_cast<int64_t>(m_message->GetSize()) : 0; }

bool OLMEmailAsset::ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) {
    m_lostParts.clear();
    if (!context || !target) return false;
    OLMtoPSTMailConverter converter(context, m_proxy.get());
    const bool done = converter.Convert(m_message.get(), target) == kPSTConvertDone;
    m_lostParts = converter.GetLostParts();
    return done;
}

OLMContactAsset::OLMContactAsset(boost::shared_ptr<OLMContact> contact, boost::shared_ptr<OLMFileProxy> proxy)
    : m_contact(contact), m_proxy(proxy) {
    std::wstring displayName;
    if (m_contact) m_contact->GetWideStringProperty(kTagContactDisplayName, displayName);
    m_name = MakeSafeFileName(displayName);
    m_summary = L"\r\nContact\r\nName : " + Shown(displayName);
}

OLMContactAsset::~OLMContactAsset() = default;

bool OLMContactAsset::ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) {
    OLMtoPSTContactConverter converter(context);
    return converter.Convert(m_contact.get(), target) == 0;
}

OLMCalendarAsset::OLMCalendarAsset(boost::shared_ptr<OLMAppointment> appointment, boost::shared_ptr<OLMFileProxy> proxy)
    : m_appointment(appointment), m_proxy(proxy) {
    std::wstring date;
    std::wstring subject;
    if (m_appointment) {
        int64_t start = 0;
        if (m_appointment->GetDateProperty(kTagStartDate, start)) {
            time_t when = static_cast<time_t>(start);
            date = UTF8ToWide(FormatRFC822Date(when, m_appointment->GetTimeZone()));
        }
        m_appointment->GetWideStringProperty(kTagSubject, subject);
    }
    m_summary = L"Calendar Event\r\nSubject : " + Shown(subject) + L"\r\nStart Date : " + date;
    m_name = MakeSafeFileName(subject);
}

OLMCalendarAsset::~OLMCalendarAsset() = default;

bool OLMCalendarAsset::ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) {
    OLMtoPSTCalendarConverter converter(context, true);
    return converter.Convert(m_appointment.get(), target) == 0;
}

}  // namespace KorvaneMIMEEngineCommon
