#pragma once
// Fuzz entry: the bytes as one archive XML document, read as a message and
// as a contacts and a calendar document; every record's getters, the
// recurrence, and the conversions to EML, mbox, vCard and iCalendar; and
// the bytes as a file of a mail folder, told whole and a byte at a time.
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <pugixml.hpp>
#include <unicode/timezone.h>

#include "core/DateTimeUtilities.h"
#include "core/StringUtilities.h"
#include "fuzz-entries/AssetWalk.h"
#include "fuzz-entries/FuzzSupport.h"
#include "olm/OLMAssets.h"
#include "olm/OLMMessageFileScan.h"
#include "olm/XMLPropertyContainer.h"

namespace velquist_test {

// What the typed getters do with an element's text, for every child of the
// record: the getters differ only in the parse applied to OLMElementText.
inline void ReadEveryChild(const pugi::xml_node& record) {
    int children = 0;
    for (pugi::xml_node child : record.children()) {
        if (++children > 4096) break;
        std::string text = OLMElementText(child);
        ParseOLMInt(text.c_str());
        ParseOLMNumber(text.c_str());
        ParseISODateTime(text.c_str());
        UTF8ToWide(text);
        OLMChildFlag(record, child.name());
    }
}

inline void FuzzEmailRecord(const std::uint8_t* data, std::size_t size) {
    using namespace KorvaneMIMEEngineCommon;
    boost::shared_ptr<OLMEmailMessage> message(
        new OLMEmailMessage(reinterpret_cast<const char*>(data), size, OLMAttachmentEntryMap()));
    if (!message->IsReadable()) return;
    std::string text;
    message->IsRead();
    message->HasHTML();
    message->HasRichText();
    message->GetHTMLBody(text);
    message->GetSource(text);
    message->GetPlainTextBody(text);
    message->GetFromAddress();
    message->GetSenderAddress();
    for (auto it = message->RecipientsBegin(); it != message->RecipientsEnd(); ++it) {}
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it)
        message->GetAttachmentEntryOffset(it->entryName);
    message->GetCategories();
    ReadEveryChild(message->GetItemNode());
    ConvertAsset(boost::shared_ptr<IAsset>(new OLMEmailAsset(message, boost::shared_ptr<OLMFileProxy>())));
}

inline void FuzzContactRecord(const pugi::xml_node& node, const boost::shared_ptr<const void>& document) {
    using namespace KorvaneMIMEEngineCommon;
    boost::shared_ptr<OLMContact> contact(new OLMContact(node, document));
    for (auto it = contact->EmailAddressesBegin(); it != contact->EmailAddressesEnd(); ++it) {}
    contact->GetCustomPhones();
    contact->GetCategories();
    contact->GetChildren();
    std::vector<unsigned char> picture;
    contact->GetPictureData(picture);
    std::ostringstream folded;
    contact->WritePictureFolded(folded);
    contact->GetNotesPlain();
    contact->GetCustomFields();
    contact->GetCustomDates();
    ReadEveryChild(node);
    ConvertAsset(boost::shared_ptr<IAsset>(new OLMContactAsset(contact, boost::shared_ptr<OLMFileProxy>())));
}

inline void FuzzAppointmentRecord(const pugi::xml_node& node, const boost::shared_ptr<const void>& document) {
    using namespace KorvaneMIMEEngineCommon;
    boost::shared_ptr<OLMAppointment> appointment(new OLMAppointment(node, document));
    std::string text;
    appointment->GetCategories();
    for (auto it = appointment->AttendeesBegin(); it != appointment->AttendeesEnd(); ++it) {}
    appointment->GetDescriptionPlain(text);
    appointment->GetUUID(text);
    appointment->GetRecurrenceId(text);
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    appointment->GetRecurrencePattern(utc.get());
    appointment->GetRecurrencePattern(appointment->GetTimeZone());
    ReadEveryChild(node);
    ConvertAsset(boost::shared_ptr<IAsset>(new OLMCalendarAsset(appointment, boost::shared_ptr<OLMFileProxy>())));
}

// However a file's bytes are cut into pieces, it tells the same.
inline void FuzzMessageFileScan(const std::uint8_t* data, std::size_t size) {
    OLMMessageFileScan whole, bytewise;
    whole.Take(data, size);
    for (std::size_t i = 0; i < size && bytewise.Take(data + i, 1); ++i) {}
    if (whole.Tells() != bytewise.Tells()) std::abort();
}

inline void FuzzOlmRecords(const std::uint8_t* data, std::size_t size) {
    FuzzMessageFileScan(data, size);
    FuzzEmailRecord(data, size);
    boost::shared_ptr<pugi::xml_document> document = boost::make_shared<pugi::xml_document>();
    // Loaded as the store loads a folder document, so that a declared
    // encoding or UTF-16 reaches the readers as it does in a run; a
    // document damaged part-way still gives the records before the damage.
    LoadOLMDocument(*document, data, size);
    int records = 0;
    for (pugi::xml_node node : document->child("contacts").children("contact")) {
        if (++records > 64) break;
        FuzzContactRecord(node, document);
    }
    records = 0;
    for (pugi::xml_node node : document->child("appointments").children("appointment")) {
        if (++records > 64) break;
        FuzzAppointmentRecord(node, document);
    }
}

}  // namespace velquist_test
