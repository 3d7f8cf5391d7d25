#pragma once
// The archive's items as assets: a message, a contact, a calendar event.
// Each keeps its record and the archive reader (so the archive stays open
// while it lives) and prepares at construction what the run shows and names.
#include <cstdint>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "assets/AssetBases.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMContact.h"
#include "olm/OLMEmailMessage.h"
#include "olm/zip/OLMFileProxy.h"

namespace KorvaneMIMEEngineCommon {

class OLMEmailAsset : public EmailAssetBase {
public:
    OLMEmailAsset(boost::shared_ptr<OLMEmailMessage> message, boost::shared_ptr<OLMFileProxy> proxy);
    ~OLMEmailAsset() override;

    bool ConvertToMBOX(std::ostream& out) override;
    bool ConvertToEML(boost::shared_ptr<KVDataStreamOut> stream) override;
    bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) override;
    int64_t GetSize() override;
    std::vector<std::wstring> GetLostParts() override;
    std::vector<std::wstring> GetReportNotes() override { return m_reportNotes; }
    // What of the message its document lost to damage, said with every
    // conversion: "The item's document "…" is damaged (…): what follows the
    // damage was not read".
    void SetDocumentDamage(const std::wstring& text) { m_documentDamage = text; }
    // Damage of its document that took nothing of the message, said as a
    // note with every conversion.
    void AddReportNote(const std::wstring& text) { m_reportNotes.push_back(text); }

    boost::shared_ptr<OLMEmailMessage> GetMessage() const { return m_message; }
    boost::shared_ptr<OLMFileProxy> GetFileProxy() const { return m_proxy; }
    const std::string& GetFromLine() const { return m_fromLine; }
    int64_t GetMessageTime() const { return m_messageTime; }

private:
    void PrepareFromSource(const std::string& source, const std::wstring& recordSender);
    void PrepareFromRecord(const std::wstring& recordSender);
    void MakeFromLine();

    boost::shared_ptr<OLMEmailMessage> m_message;
    boost::shared_ptr<OLMFileProxy> m_proxy;
    std::string m_fromLine;
    int64_t m_messageTime;
    std::vector<std::wstring> m_lostParts;  // of the last conversion
    std::wstring m_documentDamage;
    std::vector<std::wstring> m_reportNotes;
};

class OLMContactAsset : public ContactAssetBase {
public:
    OLMContactAsset(boost::shared_ptr<OLMContact> contact, boost::shared_ptr<OLMFileProxy> proxy);
    ~OLMContactAsset() override;

    bool ConvertToVCF(std::ostream& out, int style) override;
    bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) override;
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }
    // What every output leaves out of the contact, then what the last
    // conversion's own form left out.
    std::vector<std::wstring> GetReportNotes() override;
    std::vector<std::wstring> GetLostParts() override { return m_lostParts; }
    // The damage of its document that cut the contact short: what was read
    // is written, and the contact is named incomplete with every conversion.
    void SetDocumentDamage(const std::wstring& text) { m_lostParts.assign(1, text); }
    // Damage of its document that took nothing of the contact.
    void AddReportNote(const std::wstring& text) { m_reportNotes.push_back(text); }

    boost::shared_ptr<OLMContact> GetContact() const { return m_contact; }

private:
    // What a vCard file leaves out of the contact.
    std::vector<std::wstring> ContactFileNotes() const;

    boost::shared_ptr<OLMContact> m_contact;
    boost::shared_ptr<OLMFileProxy> m_proxy;
    std::vector<std::wstring> m_reportNotes;
    std::vector<std::wstring> m_conversionNotes;  // of the last conversion
    std::vector<std::wstring> m_lostParts;
};

class OLMCalendarAsset : public CalendarAssetBase {
public:
    OLMCalendarAsset(boost::shared_ptr<OLMAppointment> appointment, boost::shared_ptr<OLMFileProxy> proxy);
    ~OLMCalendarAsset() override;

    bool ConvertToICS(std::ostream& out, int option, int reserved) override;
    bool ConvertToPST(pstcore::pst_write_context* context, boost::shared_ptr<pstcore::message> target) override;
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }
    // What every output leaves out of the event, then what the last
    // conversion's own form left out.
    std::vector<std::wstring> GetReportNotes() override;
    std::vector<std::wstring> GetLostParts() override { return m_lostParts; }
    boost::shared_ptr<const std::set<std::string>> GetSourceUIDs() override;
    // The damage of its document that cut the event short: what was read is
    // written, and the event is named incomplete with every conversion.
    void SetDocumentDamage(const std::wstring& text) { m_lostParts.assign(1, text); }
    // Damage of its document that took nothing of the event.
    void AddReportNote(const std::wstring& text) { m_reportNotes.push_back(text); }

    boost::shared_ptr<OLMAppointment> GetAppointment() const { return m_appointment; }

private:
    // Why the event cannot be written, or empty when it can: it needs a
    // valid start.
    std::wstring WhyNotWritable() const;
    void NoteUnusableValues();
    // What an iCalendar file leaves out of the event, or writes otherwise.
    std::vector<std::wstring> CalendarFileNotes() const;

    boost::shared_ptr<OLMAppointment> m_appointment;
    boost::shared_ptr<OLMFileProxy> m_proxy;
    std::vector<std::wstring> m_reportNotes;
    std::vector<std::wstring> m_conversionNotes;  // of the last conversion
    std::vector<std::wstring> m_lostParts;
};

}  // namespace KorvaneMIMEEngineCommon
