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
constexpr uint32_t kTagSentTime = 0x00390040;
constexpr uint32_t kTagModificationTime = 0x30080040;
constexpr uint32_t kTagDeliveryTime = 0x0E060040;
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

std::wstring MailSummary(const std::wstring& sender, const std::wstring& date, const std::wstring& subject) {
    return L"From : " + sender + L"\r\nDate : " + date + L"\r\nSubject : " + subject;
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
    : message_(message), proxy_(proxy), messageTime_(0) {
    OLMRecipient* recipient = nullptr;
    if (message_) {
        recipient = message_->GetFromAddress();
        if (!recipient) recipient = message_->GetSenderAddress();
    }
    std::wstring sender = SenderTextOf(recipient);
    std::string source;
    if (message_ && message_->GetSource(source) && !source.empty()) {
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
        ReportErrorLine(
            "ERROR: OLMEmailAsset::OLMEmailAsset - the stored message source has no readable "
            "header block; describing the message from its record\n");
        PrepareFromRecord(recordSender);
        return;
    }
    std::wstring sender = AddressListText(g_mime_message_get_from(parsed.get()));
    if (sender.empty()) sender = AddressListText(g_mime_message_get_sender(parsed.get()));
    if (GDateTime* date = g_mime_message_get_date(parsed.get())) messageTime_ = g_date_time_to_unix(date);
    const char* subjectText = g_mime_message_get_subject(parsed.get());
    std::wstring subject = subjectText ? UTF8ToWide(subjectText) : std::wstring();
    time_t when = static_cast<time_t>(messageTime_);
    std::wstring date = UTF8ToWide(FormatRFC822Date(when, nullptr));
    const char* messageId = g_mime_message_get_message_id(parsed.get());
    m_itemKey = messageId ? messageId : "";
    m_summary = MailSummary(sender, date, subject);
    m_name = MakeSafeFileName(subject);
    MakeFromLine();
}

void OLMEmailAsset::PrepareFromRecord(const std::wstring& recordSender) {
    std::wstring date;
    if (message_) {
        for (uint32_t tag : {kTagSentTime, kTagModificationTime, kTagDeliveryTime}) {
            int64_t when = 0;
            if (message_->GetDateProperty(tag, when)) {
                messageTime_ = when;
                time_t shown = static_cast<time_t>(when);
                date = FormatDisplayDate(shown, nullptr, true);
                break;
            }
        }
    }
    std::wstring subject;
    if (message_) message_->GetWideStringProperty(kTagSubject, subject);
    m_summary = MailSummary(recordSender, date, subject);
    m_name = MakeSafeFileName(subject);
    if (messageTime_ == 0) messageTime_ = static_cast<int64_t>(time(nullptr));
    MakeFromLine();
}

void OLMEmailAsset::MakeFromLine() {
    char buffer[256];
    time_t when = static_cast<time_t>(messageTime_);
    if (!FormatMBOXFromLineDate(when, buffer, sizeof buffer, nullptr)) buffer[0] = '\0';
    fromLine_ = std::string("From - ") + buffer + "\n";
}

int64_t OLMEmailAsset::GetSize() { return message_ ? static_cast<int64_t>(message_->GetSize()) : 0; }

bool OLMEmailAsset::ConvertToPST(pstcore::name_id_map* context, boost::shared_ptr<pstcore::message> target) {
    OLMtoPSTMailConverter converter(context, proxy_.get());
    return converter.Convert(message_.get(), target) == 0;
}

OLMContactAsset::OLMContactAsset(boost::shared_ptr<OLMContact> contact, boost::shared_ptr<OLMFileProxy> proxy)
    : contact_(contact), proxy_(proxy) {
    std::wstring displayName;
    if (contact_) contact_->GetWideStringProperty(kTagContactDisplayName, displayName);
    m_name = MakeSafeFileName(displayName);
    m_summary = L"\r\nContact\r\nName : " + displayName;
}

OLMContactAsset::~OLMContactAsset() = default;

bool OLMContactAsset::ConvertToPST(pstcore::name_id_map* context, boost::shared_ptr<pstcore::message> target) {
    OLMtoPSTContactConverter converter(context, proxy_.get());
    return converter.Convert(contact_.get(), target) == 0;
}

OLMCalendarAsset::OLMCalendarAsset(boost::shared_ptr<OLMAppointment> appointment, boost::shared_ptr<OLMFileProxy> proxy)
    : appointment_(appointment), proxy_(proxy) {
    std::wstring date;
    std::wstring subject;
    if (appointment_) {
        int64_t start = 0;
        if (appointment_->GetDateProperty(kTagStartDate, start)) {
            time_t when = static_cast<time_t>(start);
            date = UTF8ToWide(FormatRFC822Date(when, appointment_->GetTimeZone()));
        }
        appointment_->GetWideStringProperty(kTagSubject, subject);
    }
    m_summary = L"Calendar Event\r\nSubject : " + subject + L"\r\nStart Date : " + date;
    m_name = MakeSafeFileName(subject);
}

OLMCalendarAsset::~OLMCalendarAsset() = default;

bool OLMCalendarAsset::ConvertToPST(pstcore::name_id_map* context, boost::shared_ptr<pstcore::message> target) {
    OLMtoPSTCalendarConverter converter(context, true);
    return converter.Convert(appointment_.get(), target) == 0;
}

}  // namespace KorvaneMIMEEngineCommon
