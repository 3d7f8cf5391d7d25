#include "contacts-calendar/VCardWriter.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>

#include <unicode/timezone.h>

#include "core/DateTimeUtilities.h"
#include "core/KVUUID.h"
#include "core/StringUtilities.h"
#include "olm/OLMContact.h"

namespace {

// MAPI property tags of the contact fields the card carries.
enum : uint32_t {
    kTagDisplayName = 0x3001001F,
    kTagNameSuffix = 0x3A05001F,
    kTagGivenName = 0x3A06001F,
    kTagBusinessPhone = 0x3A08001F,
    kTagHomePhone = 0x3A09001F,
    kTagFamilyName = 0x3A11001F,
    kTagCompany = 0x3A16001F,
    kTagJobTitle = 0x3A17001F,
    kTagDepartment = 0x3A18001F,
    kTagOfficeLocation = 0x3A19001F,
    kTagPrimaryPhone = 0x3A1A001F,
    kTagBusinessPhone2 = 0x3A1B001F,
    kTagMobilePhone = 0x3A1C001F,
    kTagPager = 0x3A21001F,
    kTagBusinessFax = 0x3A24001F,
    kTagHomeFax = 0x3A25001F,
    kTagAssistantPhone = 0x3A2E001F,
    kTagHomePhone2 = 0x3A2F001F,
    kTagAnniversary = 0x3A410040,
    kTagBirthday = 0x3A420040,
    kTagHobbies = 0x3A43001F,
    kTagMiddleName = 0x3A44001F,
    kTagNamePrefix = 0x3A45001F,
    kTagProfession = 0x3A46001F,
    kTagSpouse = 0x3A48001F,
    kTagNickname = 0x3A4F001F,
    kTagHomeWebPage = 0x3A50001F,
    kTagBusinessWebPage = 0x3A51001F,
    kTagHomeCity = 0x3A59001F,
    kTagHomeCountry = 0x3A5A001F,
    kTagHomeZip = 0x3A5B001F,
    kTagHomeState = 0x3A5C001F,
    kTagHomeStreet = 0x3A5D001F,
    kTagWorkStreet = 0x8045,
    kTagWorkCity = 0x8046,
    kTagWorkState = 0x8047,
    kTagWorkZip = 0x8048,
    kTagWorkCountry = 0x8049,
    kTagOtherStreet = 0x3A63001F,
    kTagOtherCity = 0x3A5F001F,
    kTagOtherState = 0x3A62001F,
    kTagOtherZip = 0x3A61001F,
    kTagOtherCountry = 0x3A60001F,
    kTagOtherPhone = 0x3A1F001F,
    kTagOtherFax = 0x3A23001F,
    kTagRadioPhone = 0x3A1D001F,
};

// The label Apple's address book gives an "other" value of any kind.
const char kOtherLabel[] = "_$!<Other>!$_";

const char kCharset[] = "UTF-8";

// State of one card: the group counter and the NOTE appendix.
struct CardState {
    int item = 1;
    std::string appendix;

    void AddToAppendix(const std::string& label, const std::string& value) {
        if (!appendix.empty()) appendix += "\r\n";
        appendix += label;
        appendix += value;
    }
};

std::string Escaped(OLMContact* contact, uint32_t tag) {
    std::string value;
    contact->GetEscapedStringProperty(tag, value, true);
    return value;
}

std::string Raw(OLMContact* contact, uint32_t tag) {
    std::string value;
    contact->GetEscapedStringProperty(tag, value, false);
    return value;
}

// Writes "\r\n<head>CHARSET=UTF-8<tail>:<value>" when the value is long
// enough to carry something (structured values are made of separators alone
// when every component is empty).
void WriteCharsetProperty(std::ostream& out, const char* head, const char* tail, const std::string& value,
                          std::size_t minimumLength = 1) {
    if (value.size() < minimumLength) return;
    out << "\r\n" << head << "CHARSET=" << kCharset << tail << ":" << value;
}

// "\r\nitem<n>.<property>:<value>\r\nitem<n>.X-ABLabel:<label>", then the
// next group number. Value and label are escaped already.
void WriteItem(std::ostream& out, CardState& state, const char* property, const std::string& value,
               const std::string& label) {
    out << "\r\nitem" << state.item << "." << property << ":" << value << "\r\nitem" << state.item
        << ".X-ABLabel:" << label;
    state.item++;
}

// The seven components of an address (post-office box and extended address
// have no element in the archive).
std::string AddressValue(OLMContact* contact, uint32_t street, uint32_t city, uint32_t state, uint32_t zip,
                         uint32_t country) {
    return ";;" + Escaped(contact, street) + ";" + Escaped(contact, city) + ";" + Escaped(contact, state) + ";" +
           Escaped(contact, zip) + ";" + Escaped(contact, country);
}

void WriteNameAndOrganization(std::ostream& out, OLMContact* contact, int style, CardState& state) {
    const std::string n = Escaped(contact, kTagFamilyName) + ";" + Escaped(contact, kTagGivenName) + ";" +
                          Escaped(contact, kTagMiddleName) + ";" + Escaped(contact, kTagNamePrefix) + ";" +
                          Escaped(contact, kTagNameSuffix);
    WriteCharsetProperty(out, "N;", "", n, 5);
    WriteCharsetProperty(out, "FN;", "", Escaped(contact, kTagDisplayName));
    WriteCharsetProperty(out, "NICKNAME;", "", Escaped(contact, kTagNickname));

    WriteCharsetProperty(
        out, "ADR;", ";TYPE=HOME",
        AddressValue(contact, kTagHomeStreet, kTagHomeCity, kTagHomeState, kTagHomeZip, kTagHomeCountry), 7);
    WriteCharsetProperty(
        out, "ADR;", ";TYPE=WORK",
        AddressValue(contact, kTagWorkStreet, kTagWorkCity, kTagWorkState, kTagWorkZip, kTagWorkCountry), 7);
    const std::string other =
        AddressValue(contact, kTagOtherStreet, kTagOtherCity, kTagOtherState, kTagOtherZip, kTagOtherCountry);
    if (other.size() >= 7) {
        if (style == VCardStyleAddressBook) {
            WriteItem(out, state, (std::string("ADR;CHARSET=") + kCharset).c_str(), other, kOtherLabel);
        } else {
            WriteCharsetProperty(out, "ADR;", ";TYPE=OTHER", other, 7);
        }
    }

    WriteCharsetProperty(out, "ORG;", "", Escaped(contact, kTagCompany) + ";" + Escaped(contact, kTagDepartment), 2);
    WriteCharsetProperty(out, "TITLE;", "", Escaped(contact, kTagJobTitle));
    WriteCharsetProperty(out, "ROLE;", "", Escaped(contact, kTagProfession));
}

void WritePhones(std::ostream& out, OLMContact* contact, int style, CardState& state) {
    static const struct {
        uint32_t tag;
        const char* head;
    } kPhones[] = {
        {kTagPrimaryPhone, "TEL;TYPE=PREF;"},
        {kTagHomePhone, "TEL;TYPE=HOME,PREF;"},
        {kTagHomePhone2, "TEL;TYPE=HOME;"},
        {kTagMobilePhone, "TEL;TYPE=CELL;"},
        {kTagPager, "TEL;TYPE=PAGER;"},
        {kTagHomeFax, "TEL;TYPE=FAX,HOME,PREF;"},
        {kTagBusinessPhone, "TEL;TYPE=WORK,PREF;"},
        {kTagBusinessPhone2, "TEL;TYPE=WORK;"},
        {kTagBusinessFax, "TEL;TYPE=FAX,WORK;"},
        {kTagOtherPhone, "TEL;TYPE=OTHER,VOICE;"},
        {kTagOtherFax, "TEL;TYPE=OTHER,FAX;"},
    };
    for (const auto& phone : kPhones) WriteCharsetProperty(out, phone.head, "", Escaped(contact, phone.tag));
    // vCard has no type for a radio telephone.
    const std::string radio = Escaped(contact, kTagRadioPhone);
    if (!radio.empty()) {
        if (style == VCardStyleAddressBook) {
            WriteItem(out, state, "TEL", radio, "Radio");
        } else {
            WriteCharsetProperty(out, "TEL;TYPE=X-RADIO;", "", radio);
        }
    }

    int k = 1;
    for (const std::string& number : contact->GetCustomPhones()) {
        const std::string value = EscapeAndFoldText(number);
        if (style == VCardStyleAddressBook) {
            WriteItem(out, state, "TEL", value, "Phone " + std::to_string(k));
        } else {
            out << "\r\nTEL;TYPE=CUSTOM;CHARSET=" << kCharset << ":" << value;
        }
        ++k;
    }
}

// An instant-messaging handle as the URI of an IMPP property (RFC 4770). The
// archive does not say which service a handle belongs to: a handle that is
// already a URI ("xmpp:ann@example.com") keeps its scheme, any other gets
// "x-apple:", the scheme address books use for a handle of no known service.
// The rest is percent-encoded, so no handle can end the value or the line;
// "@" stays as it is, as people read handles with it.
std::string InstantMessagingURI(const std::string& handle) {
    std::string scheme = "x-apple";
    std::string rest = handle;
    const std::size_t colon = handle.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(handle[0])) &&
        handle.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") >= colon) {
        scheme = handle.substr(0, colon);
        rest = handle.substr(colon + 1);
    }
    std::string escaped = URLEscape(rest);
    for (std::size_t at = escaped.find("%40"); at != std::string::npos; at = escaped.find("%40", at + 1))
        escaped.replace(at, 3, "@");
    return scheme + ":" + escaped;
}

// Mail addresses come first and are only mail addresses: an instant-messaging
// handle written as EMAIL becomes a place readers send mail to (often the
// first one). The archive's default address is preferred, or, where none is
// marked, the first one. Addresses are archive text like any other: escaped,
// so a comma, semicolon or line break in one cannot end the value or start a
// property.
void WriteAddresses(std::ostream& out, OLMContact* contact, int style, CardState& state) {
    bool anyDefault = false;
    for (auto it = contact->EmailAddressesBegin(); it != contact->EmailAddressesEnd(); ++it)
        anyDefault = anyDefault || (it->kind != AddressKindInstantMessaging && it->isDefault);
    bool first = true;
    for (auto it = contact->EmailAddressesBegin(); it != contact->EmailAddressesEnd(); ++it) {
        if (it->kind == AddressKindInstantMessaging) continue;
        const bool preferred = it->isDefault || (!anyDefault && first);
        first = false;
        const std::string address = EscapeAndFoldText(it->address);
        if (it->kind == AddressKindOther && style == VCardStyleAddressBook) {
            WriteItem(out, state, preferred ? "EMAIL;TYPE=INTERNET;TYPE=PREF" : "EMAIL;TYPE=INTERNET", address,
                      kOtherLabel);
            continue;
        }
        const char* type = it->kind == AddressKindWork ? "WORK" : it->kind == AddressKindHome ? "HOME" : "OTHER";
        out << "\r\nEMAIL;TYPE=" << type << ";" << (preferred ? "TYPE=PREF;" : "") << "CHARSET=" << kCharset << ":"
            << address;
    }
    for (auto it = contact->EmailAddressesBegin(); it != contact->EmailAddressesEnd(); ++it) {
        if (it->kind != AddressKindInstantMessaging) continue;
        if (style == VCardStyleEntourage) {
            out << "\r\nX-MS-IMADDRESS;CHARSET=" << kCharset << ";TYPE=HOME:" << EscapeAndFoldText(it->address);
        } else {
            out << "\r\nIMPP" << (it->isDefault ? ";TYPE=PREF" : "") << ":" << InstantMessagingURI(it->address);
        }
    }
}

// A list of text values: the commas between names separate them, the
// commas inside a name are escaped, so every name comes back as it was.
void WriteCategories(std::ostream& out, OLMContact* contact) {
    const std::vector<std::string> names = contact->GetCategories();
    if (names.empty()) return;
    out << "\r\nCATEGORIES;CHARSET=" << kCharset << ":";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out << ",";
        out << EscapeAndFoldText(names[i]);
    }
}

// The personal details: card properties in the Entourage and address-book
// styles, appendix lines where the style has no property for them. Text bound
// for the appendix stays raw (the note is escaped as a whole); text bound for
// a property is escaped here.
void WritePersonalDetails(std::ostream& out, OLMContact* contact, int style, CardState& state) {
    const std::string hobbies = Raw(contact, kTagHobbies);
    if (!hobbies.empty()) {
        if (style == VCardStyleEntourage) {
            out << "\r\nX-INTERESTS;CHARSET=" << kCharset << ":" << EscapeAndFoldText(hobbies);
        } else {
            state.AddToAppendix("Hobbies: ", hobbies);
        }
    }

    int64_t anniversary = 0;
    const std::string d =
        contact->GetDateProperty(kTagAnniversary, anniversary) ? FormatVCardDateOnly(anniversary) : std::string();
    if (!d.empty()) {
        if (style == VCardStyleAddressBook) {
            WriteItem(out, state, "X-ABDATE", d, "_$!<Anniversary>!$_");
        } else if (style == VCardStyleEntourage) {
            out << "\r\nX-MS-ANNIVERSARY:" << d;
        } else {
            state.AddToAppendix("Anniversary: ", d);
        }
    }

    const std::string spouse = Raw(contact, kTagSpouse);
    if (!spouse.empty()) {
        if (style == VCardStyleEntourage) {
            out << "\r\nX-MS-SPOUSE;CHARSET=" << kCharset << ":" << EscapeAndFoldText(spouse);
        } else if (style == VCardStyleAddressBook) {
            WriteItem(out, state, "X-ABRELATEDNAMES", EscapeAndFoldText(spouse), "_$!<Spouse>!$_");
        } else {
            state.AddToAppendix("Spouse Name: ", spouse);
        }
    }

    std::string joinedChildren;
    for (const std::string& child : contact->GetChildren()) {
        if (style == VCardStyleEntourage) {
            out << "\r\nX-CHILD;CHARSET=" << kCharset << ":" << EscapeAndFoldText(child);
        } else if (style == VCardStyleAddressBook) {
            WriteItem(out, state, "X-ABRELATEDNAMES", EscapeAndFoldText(child), "_$!<Child>!$_");
        } else {
            if (!joinedChildren.empty()) joinedChildren += ", ";
            joinedChildren += child;
        }
    }
    if (!joinedChildren.empty()) state.AddToAppendix("Children: ", joinedChildren);

    const std::string assistant = Raw(contact, kTagAssistantPhone);
    if (!assistant.empty()) {
        if (style == VCardStyleEntourage) {
            out << "\r\nTEL;CHARSET=" << kCharset << ";TYPE=ASSISTANT:" << EscapeAndFoldText(assistant);
        } else if (style == VCardStyleAddressBook) {
            WriteItem(out, state, "TEL", EscapeAndFoldText(assistant), "Assistant Phone");
        } else {
            state.AddToAppendix("Assistant Telephone Number: ", assistant);
        }
    }

    const std::string office = Raw(contact, kTagOfficeLocation);
    if (!office.empty()) state.AddToAppendix("Office Location: ", office);

    for (const auto& field : contact->GetCustomFields()) state.AddToAppendix(field.first + ": ", field.second);

    for (const auto& date : contact->GetCustomDates()) {
        const std::string d = FormatVCardDateOnly(date.second);
        if (d.empty()) continue;
        if (style == VCardStyleAddressBook) {
            WriteItem(out, state, "X-ABDATE", d, EscapeAndFoldText(date.first));
        } else {
            state.AddToAppendix(date.first + ": ", d);
        }
    }

    // What the card has no property for still reaches the reader.
    for (const auto& field : contact->GetUnmappedFields()) state.AddToAppendix(field.first + ": ", field.second);
}

}  // namespace

std::string FormatVCardDateOnly(long long when) {
    // A year past four digits is no vCard date.
    char date[32];
    if (!FormatVCardDate(static_cast<time_t>(when), date, sizeof date, icu::TimeZone::getGMT()) ||
        std::strlen(date) != 10) {
        return std::string();
    }
    return date;
}

int OLMContactToVCFConverter::Convert(std::iostream& stream, OLMContact* contact) {
    if (contact == nullptr) return 2;
    CardState state;
    stream << "BEGIN:VCARD\r\nVERSION:3.0";
    stream << "\r\nUID:" << GenerateUUIDString();

    WriteNameAndOrganization(stream, contact, m_style, state);

    int64_t birthday = 0;
    if (contact->GetDateProperty(kTagBirthday, birthday)) {
        const std::string d = FormatVCardDateOnly(birthday);
        if (!d.empty()) stream << "\r\nBDAY:" << d;
    }

    WritePhones(stream, contact, m_style, state);
    WriteCharsetProperty(stream, "URL;TYPE=HOME;", "", Escaped(contact, kTagHomeWebPage));
    WriteCharsetProperty(stream, "URL;TYPE=WORK;", "", Escaped(contact, kTagBusinessWebPage));
    WriteAddresses(stream, contact, m_style, state);
    WriteCategories(stream, contact);
    WritePersonalDetails(stream, contact, m_style, state);

    WriteNote(stream, contact, state.appendix, kCharset);
    WriteExtraProperties(stream, contact);
    WritePhoto(stream, contact);
    stream << "\r\nEND:VCARD\r\n";
    return 0;
}

// The note is a vCard 3.0 text value, escaped and folded like every other
// one: quoted-printable with soft line breaks is not vCard 3.0, and readers
// of 3.0 refuse the card at the first soft break.
void OLMContactToVCFConverter::WriteNote(std::iostream& stream, OLMContact* contact, const std::string& appendix,
                                         const char* charset) {
    std::string notes = contact->GetNotesPlain();
    if (notes.empty() && appendix.empty()) return;
    if (!appendix.empty()) {
        if (!notes.empty()) notes += "\r\n";
        notes += "Additional Notes:\r\n---------------------------\r\n";
        notes += appendix;
    }
    stream << "\r\nNOTE;CHARSET=" << charset << ":" << EscapeAndFoldText(notes);
}

void OLMContactToVCFConverter::WriteExtraProperties(std::iostream&, OLMContact*) {}

void OLMContactToVCFConverter::WritePhoto(std::iostream& stream, OLMContact* contact) {
    std::stringstream folded;
    if (contact->WritePictureFolded(folded)) stream << "\r\nPHOTO;ENCODING=B;TYPE=JPEG:\r\n " << folded.str();
    stream.flush();
}
