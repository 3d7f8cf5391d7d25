#pragma once
// The contact record: one "contact" element of an archive's contacts
// document, read by MAPI property tag, with the readers for the parts of a
// contact that are not single values.
#include <cstdint>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <pugixml.hpp>

#include "olm/XMLPropertyContainer.h"

enum OLMContactAddressKind {
    AddressKindWork = 0,
    AddressKindHome = 1,
    AddressKindOther = 2,
    AddressKindInstantMessaging = 3,
};

struct OLMContactEmailAddress {
    std::string address;
    bool isDefault = false;
    int kind = AddressKindWork;
};

class OLMContact : public IXMLPropertyContainer {
public:
    // The node lies in the contacts folder's document; document, when given, keeps
    // that document alive as long as the record.
    explicit OLMContact(pugi::xml_node node, boost::shared_ptr<const void> document = boost::shared_ptr<const void>());
    virtual ~OLMContact() = default;

    const char* GetTagName(uint32_t tag) override;
    bool IsDayTag(uint32_t tag) const override;
    int64_t GetSize() const { return 0; }

    std::vector<OLMContactEmailAddress>::iterator EmailAddressesBegin();
    std::vector<OLMContactEmailAddress>::iterator EmailAddressesEnd();
    std::vector<std::string> GetCustomPhones() const;
    std::vector<std::string> GetCategories() const;
    std::vector<std::string> GetChildren() const;
    // Appends the picture's base64 text as stored; false when there is none.
    bool GetPictureData(std::vector<unsigned char>& out) const;
    // The picture's base64 text in 72-character pieces, each followed by CR LF
    // space; its blanks, line breaks and other controls left out.
    bool WritePictureFolded(std::ostream& out) const;
    // The plain notes, or the text of the formatted ones when only those exist.
    std::string GetNotesPlain() const;
    // Values no property of any output takes, each with the label the notes
    // give it, in document order: the follow-up dates and any element the
    // record does not know. Elements that hold nothing of the contact (the
    // archive's flags, copies of values read elsewhere) are left out.
    std::vector<std::pair<std::string, std::string>> GetUnmappedFields() const;
    std::map<std::string, std::string> GetCustomFields() const;
    // The custom dates by label ("Date 1", "Date 2"); one that is no date is
    // left out (GetCustomDateTexts still has it).
    std::map<std::string, time_t> GetCustomDates() const;
    std::map<std::string, std::string> GetCustomDateTexts() const;

private:
    void LoadEmailAddresses();

    boost::shared_ptr<const void> m_document;
    boost::shared_ptr<std::vector<OLMContactEmailAddress>> m_emailAddresses;
};
