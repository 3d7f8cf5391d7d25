#include "olm/OLMContact.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <unicode/timezone.h>

#include "core/DateTimeUtilities.h"
#include "core/StringUtilities.h"
#include "mail/BodyFormat.h"

namespace {

constexpr uint32_t kTagAnniversary = 0x3A410040;
constexpr uint32_t kTagBirthday = 0x3A420040;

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
    {0x3A63001F, "OPFContactCopyOtherStreetAddress"},
    {0x3A5F001F, "OPFContactCopyOtherCity"},
    {0x3A62001F, "OPFContactCopyOtherState"},
    {0x3A61001F, "OPFContactCopyOtherZip"},
    {0x3A60001F, "OPFContactCopyOtherCountry"},
    {0x3A1F001F, "OPFContactCopyOtherPhone"},
    // MAPI has no "other fax": Outlook keeps it as the primary fax number.
    {0x3A23001F, "OPFContactCopyOtherFax"},
    {0x3A1D001F, "OPFContactCopyRadioPhone"},
};

// Elements a writer takes through a reader of its own (lists, numbered
// fields, the picture and the notes).
const char* const kElementsReadWhole[] = {
    "OPFContactCopyIMAddressList", "OPFContactCopyEmailAddressList", "OPFContactCopyCategoryList",
    "OPFContactCopyChildren",      "OPFContactAddPicture",           "OPFContactCopyNotesPlain",
    "OPFContactCopyNotes",         "OPFContactCopyBloodType",        "OPFContactCopyAstrologySign",
    "OPFContactCopyCustomDate1",   "OPFContactCopyCustomDate2",
};

// Elements that hold no value of the contact's own: the archive's
// bookkeeping (flags, the modification time, an age worked out from the
// birthday) and second copies of values read elsewhere (the default and
// numbered address lists repeat entries of the address lists, the primary
// category repeats the first category).
const char* const kElementsWithoutValues[] = {
    "OPFContactCanDelete",
    "OPFContactCanEdit",
    "OPFContactIsJapaneseContact",
    "OPFContactType",
    "OPFContactGetFlagStatus",
    "OPFContactCopyContactImage",
    "OPFContactCopyModDate",
    "OPFContactCopyAge",
    "OPFContactCopyDefaultEmailAddress",
    "OPFContactCopyDefaultIMAddress",
    "OPFContactCopyPrimaryCategory",
};

// Elements that a writer may not take but whose label the notes should say
// better than their name does.
const struct {
    const char* element;
    const char* label;
    bool date;
} kNoteLabels[] = {
    {"OPFContactCopyStartDateTime", "Follow Up Start Date", true},
    {"OPFContactCopyDueDateTime", "Follow Up Due Date", true},
    {"OPFContactCopyFuriganaChildrensNames", "Children (Furigana)", false},
};

int AddressKindOfType(int type) {
    switch (type) {
        case 0: return AddressKindWork;
        case 1: return AddressKindHome;
        case 5: return AddressKindInstantMessaging;
        default: return AddressKindOther;
    }
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

bool HasPrefix(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Whether a writer takes the element or it holds nothing of the contact.
bool IsTakenOrBookkeeping(const char* name) {
    for (const TagRow& row : kContactTags)
        if (std::strcmp(row.element, name) == 0) return true;
    for (const char* element : kElementsReadWhole)
        if (std::strcmp(element, name) == 0) return true;
    for (const char* element : kElementsWithoutValues)
        if (std::strcmp(element, name) == 0) return true;
    // Numbered custom phones and fields, and numbered copies of the address list.
    for (const char* prefix : {"OPFContactCopyCustomPhone", "OPFContactCustomData", "OPFContactCopyEmailAddressList"})
        if (HasPrefix(name, prefix)) return true;
    return HasPrefix(name, "OPFContactCopyCustom") && std::strstr(name, "Data") != nullptr;
}

// "OPFContactCopyOtherPager" -> "Other Pager": the element's name without
// its prefix, a space before every word. A name is the archive's text too,
// made UTF-8 as its values are.
std::string LabelOfElement(const char* name) {
    for (const char* prefix : {"OPFContactCopy", "OPFContactGet", "OPFContact"}) {
        if (HasPrefix(name, prefix)) {
            name += std::strlen(prefix);
            break;
        }
    }
    std::string label;
    for (const char* c = name; *c; ++c) {
        if (c != name && std::isupper(static_cast<unsigned char>(*c)) &&
            !std::isupper(static_cast<unsigned char>(c[-1])))
            label += ' ';
        label += *c;
    }
    ReplaceMalformedUTF8(label);
    return label;
}

void AppendPiece(std::string& value, const std::string& piece) {
    if (IsBlank(piece)) return;
    if (!value.empty()) value += ", ";
    value += piece;
}

// The element's text, or, for an element holding others, the texts and
// attribute values found inside it, joined by ", ". Walked in document order
// without recursion: an archive may nest elements as deep as it likes.
std::string ValueOfElement(pugi::xml_node element) {
    std::string value = OLMElementText(element);
    if (!IsBlank(value)) return value;
    value.clear();
    pugi::xml_node inner = element.first_child();
    while (inner && inner != element) {
        bool descend = false;
        if (inner.type() == pugi::node_element) {
            for (pugi::xml_attribute attribute : inner.attributes())
                if (std::strcmp(attribute.name(), "xml:space") != 0) AppendPiece(value, OLMAttributeText(attribute));
            const std::string text = OLMElementText(inner);
            descend = IsBlank(text) && inner.first_child();
            AppendPiece(value, text);
        }
        if (descend) {
            inner = inner.first_child();
            continue;
        }
        while (inner != element && !inner.next_sibling()) inner = inner.parent();
        if (inner != element) inner = inner.next_sibling();
    }
    return value;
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

// Birthdays and anniversaries are days of the year; an offset written with
// them must not move them to the day before.
bool OLMContact::IsDayTag(uint32_t tag) const { return tag == kTagAnniversary || tag == kTagBirthday; }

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
            item.address = OLMAttributeText(address);
            item.isDefault = entry.attribute("OPFContactEmailAddressIsDefault").as_bool();
            item.kind = instantMessagingList
                            ? int(AddressKindInstantMessaging)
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
    // Base64 text in a document is often broken into lines: its line breaks,
    // blanks and other controls are no part of the data, and written as
    // they are they would end the vCard's line.
    std::string text = OLMElementText(picture);
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || IsTextValueControl(c); }),
        text.end());
    const size_t kPiece = 72;
    for (size_t pos = 0; pos < text.size(); pos += kPiece) {
        out.write(text.data() + pos, static_cast<std::streamsize>(std::min(kPiece, text.size() - pos)));
        out << "\r\n ";
    }
    return true;
}

std::string OLMContact::GetNotesPlain() const {
    if (m_itemNode.child("OPFContactCopyNotesPlain")) return OLMChildText(m_itemNode, "OPFContactCopyNotesPlain");
    // Only the formatted notes: their text is all the notes there are.
    std::string text;
    const std::string html = OLMChildText(m_itemNode, "OPFContactCopyNotes");
    if (html.empty() || !KorvaneMIMEEngineCommon::ConvertHTMLToText(html, text)) return std::string();
    return text;
}

std::vector<std::pair<std::string, std::string>> OLMContact::GetUnmappedFields() const {
    std::vector<std::pair<std::string, std::string>> fields;
    for (pugi::xml_node element : m_itemNode.children()) {
        if (element.type() != pugi::node_element || IsTakenOrBookkeeping(element.name())) continue;
        std::string value = ValueOfElement(element);
        if (IsBlank(value)) continue;
        std::string label = LabelOfElement(element.name());
        for (const auto& row : kNoteLabels) {
            if (std::strcmp(row.element, element.name()) != 0) continue;
            label = row.label;
            time_t when = 0;
            char date[32];
            if (row.date && TryParseISODateTime(value.c_str(), when, ISODateReading::kDayAsWritten) &&
                FormatVCardDate(when, date, sizeof date, icu::TimeZone::getGMT()))
                value = date;
        }
        fields.emplace_back(label, value);
    }
    return fields;
}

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
    for (const auto& text : GetCustomDateTexts()) {
        time_t when = 0;
        if (TryParseISODateTime(text.second.c_str(), when, ISODateReading::kDayAsWritten)) dates[text.first] = when;
    }
    return dates;
}

std::map<std::string, std::string> OLMContact::GetCustomDateTexts() const {
    std::map<std::string, std::string> texts;
    for (int n = 1; n <= 2; ++n) {
        if (pugi::xml_node e = m_itemNode.child(Numbered("OPFContactCopyCustomDate%i", n).c_str()))
            texts[Numbered("Date %i", n)] = OLMElementText(e);
    }
    return texts;
}
