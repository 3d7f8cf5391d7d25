#include "olm/OLMContact.h"

#include <cstdio>
#include <cstring>

#include "core/DateTimeUtilities.h"
#include "core/StringUtilities.h"

namespace {

struct TagRow {
    uint32_t tag;
    const char* element;
};

const TagRow kContactTags[] = {
    {0x0037001F, "OPFContactCopyDisplayName"},
    {0x3001001F, "OPFContactCopyDisplayName"},
    {0x3A05001F, "OPFContactCopySetNameSuffix"},
    {0x3A06001F, "OPFContactCopyFirstName"},
    {0x3A08001F, "OPFContactCopyBusinessPhone"},
    {0x3A09001F, "OPFContactCopyHomePhone"},
    {0x3A11001F, "OPFContactCopyLastName"},
    {0x3A16001F, "OPFContactCopyBusinessCompany"},
    {0x3A17001F, "OPFContactCopyBusinessTitle"},
    {0x3A46001F, "OPFContactCopyBusinessTitle"},
    {0x3A18001F, "OPFContactCopyBusinessDepartment"},
    {0x3A19001F, "OPFContactCopyBusinessOffice"},
    {0x3A1A001F, "OPFContactMainPhone"},
    {0x3A1B001F, "OPFContactCopyBusinessPhone2"},
    {0x3A1C001F, "OPFContactCopyCellPhone"},
    {0x3A21001F, "OPFContactCopyPager"},
    {0x3A24001F, "OPFContactCopyBusinessFax"},
    {0x3A25001F, "OPFContactCopyHomeFax"},
    {0x3A2E001F, "OPFContactCopyAssistantPhone"},
    {0x3A2F001F, "OPFContactCopyHomePhone2"},
    {0x3A410040, "OPFContactCopyAnniversary"},
    {0x3A420040, "OPFContactCopyBirthday"},
    {0x3A43001F, "OPFContactCopyInterests"},
    {0x3A44001F, "OPFContactCopyMiddleName"},
    {0x3A45001F, "OPFContactCopyTitle"},
    {0x3A48001F, "OPFContactCopySpousesName"},
    {0x3A4F001F, "OPFContactCopyNickName"},
    {0x3A50001F, "OPFContactCopyHomeWebPage"},
    {0x3A51001F, "OPFContactCopyBusinessHomePage"},
    {0x3A59001F, "OPFContactCopyHomeCity"},
    {0x3A5A001F, "OPFContactCopyHomeCountry"},
    {0x3A5B001F, "OPFContactCopyHomeZip"},
    {0x3A5C001F, "OPFContactCopyHomeState"},
    {0x3A5D001F, "OPFContactCopyHomeStreetAddress"},
    {0x8045, "OPFContactCopyBusinessStreetAddress"},
    {0x3A29001F, "OPFContactCopyBusinessStreetAddress"},
    {0x8046, "OPFContactCopyBusinessCity"},
    {0x3A27001F, "OPFContactCopyBusinessCity"},
    {0x8047, "OPFContactCopyBusinessState"},
    {0x3A28001F, "OPFContactCopyBusinessState"},
    {0x8048, "OPFContactCopyBusinessZip"},
    {0x3A2A001F, "OPFContactCopyBusinessZip"},
    {0x8049, "OPFContactCopyBusinessCountry"},
    {0x3A26001F, "OPFContactCopyBusinessCountry"},
};

int AddressKindOfType(int type) {
    switch (type) {
        case 0: return AddressKindWork;
        case 1: return AddressKindHome;
        case 5: return AddressKindInstantMessaging;
        default: return AddressKindOther;
    }
}

std::string Numbered(const char* format, int n) {
    char name[64];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

}  // namespace

OLMContact::OLMContact(pugi::xml_node node, boost::shared_ptr<const void> document)
    : IXMLPropertyContainer(node), m_document(document) {}

const char* OLMContact::GetTagName(uint32_t tag) {
    for (const TagRow& row : kContactTags)
        if (row.tag == tag) return row.element;
    return nullptr;
}

void OLMContact::LoadEmailAddresses() {
    if (m_emailAddresses) return;
    m_emailAddresses.reset(new std::vector<OLMContactEmailAddress>);
    // The instant-messaging list holds handles ("echo123"), never mail addresses, whatever
    // type its entries carry: reading one as an e-mail address would make it a place to send mail.
    for (const char* listName : {"OPFContactCopyIMAddressList", "OPFContactCopyEmailAddressList"}) {
        const bool instantMessagingList = std::strcmp(listName, "OPFContactCopyIMAddressList") == 0;
        for (pugi::xml_node entry : m_itemNode.child(listName).children()) {
            if (entry.type() != pugi::node_element) continue;
            pugi::xml_attribute address = entry.attribute("OPFContactEmailAddressAddress");
            if (!address) continue;
            OLMContactEmailAddress item;
            item.address = address.value();
            item.isDefault = entry.attribute("OPFContactEmailAddressIsDefault").as_bool();
            item.kind = instantMessagingList ? int(AddressKindInstantMessaging)
                                             : AddressKindOfType(entry.attribute("OPFContactEmailAddressType").as_int());
            m_emailAddresses->push_back(item);
        }
    }
}

std::vector<OLMContactEmailAddress>::iterator OLMContact::EmailAddressesBegin() {
    LoadEmailAddresses();
    return m_emailAddresses->begin();
}

std::vector<OLMContactEmailAddress>::iterator OLMContact::EmailAddressesEnd() {
    LoadEmailAddresses();
    return m_emailAddresses->end();
}

std::vector<std::string> OLMContact::GetCustomPhones() const {
    std::vector<std::string> phones;
    for (int n = 1;; ++n) {
        pugi::xml_node phone = m_itemNode.child(Numbered("OPFContactCopyCustomPhone%i", n).c_str());
        if (!phone) break;
        phones.push_back(OLMElementText(phone));
    }
    return phones;
}

std::vector<std::string> OLMContact::GetCategories() const {
    return OLMCategoryNames(m_itemNode.child("OPFContactCopyCategoryList"));
}

std::vector<std::string> OLMContact::GetChildren() const {
    std::vector<std::string> children;
    pugi::xml_node list = m_itemNode.child("OPFContactCopyChildren");
    for (pugi::xml_node c = list.child("string"); c; c = c.next_sibling("string"))
        children.push_back(OLMElementText(c));
    return children;
}

bool OLMContact::GetPictureData(std::vector<unsigned char>& out) const {
    pugi::xml_node picture = m_itemNode.child("OPFContactAddPicture");
    if (!picture) return false;
    std::string text = OLMElementText(picture);
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

bool OLMContact::WritePictureFolded(std::ostream& out) const {
    pugi::xml_node picture = m_itemNode.child("OPFContactAddPicture");
    if (!picture) return false;
    const std::string text = OLMElementText(picture);
    const size_t kPiece = 72;
    for (size_t pos = 0; pos < text.size(); pos += kPiece) {
        out.write(text.data() + pos, static_cast<std::streamsize>(std::min(kPiece, text.size() - pos)));
        out << "\r\n ";
    }
    return true;
}

std::string OLMContact::GetNotesPlain() const { return OLMChildText(m_itemNode, "OPFContactCopyNotesPlain"); }

std::map<std::string, std::string> OLMContact::GetCustomFields() const {
    std::map<std::string, std::string> fields;
    if (pugi::xml_node e = m_itemNode.child("OPFContactCopyBloodType")) fields["Blood Type"] = OLMElementText(e);
    if (pugi::xml_node e = m_itemNode.child("OPFContactCopyAstrologySign"))
        fields["Astrological Sign"] = OLMElementText(e);
    for (int n = 1; n <= 8; ++n) {
        const char* format = n <= 4 ? "OPFContactCopyCustom%iData" : "OPFContactCustomData%i";
        if (pugi::xml_node e = m_itemNode.child(Numbered(format, n).c_str()))
            fields[Numbered("Custom %i", n)] = OLMElementText(e);
    }
    return fields;
}

std::map<std::string, time_t> OLMContact::GetCustomDates() const {
    std::map<std::string, time_t> dates;
    for (int n = 1; n <= 2; ++n) {
        if (pugi::xml_node e = m_itemNode.child(Numbered("OPFContactCopyCustomDate%i", n).c_str()))
            dates[Numbered("Date %i", n)] = ParseISODateTime(OLMElementText(e).c_str());
    }
    return dates;
}
