// The archive contact as a PST "IPM.Contact" message.
#include <cstdio>
#include <string>
#include <vector>

#include "core/ErrorLogFile.h"
#include "core/KVUtilities.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/TransferEncodings.h"
#include "mail/EmailAddress.h"
#include "olm/OLMContact.h"
#include "pst/OLMtoPSTConverters.h"
#include "pst/PSTPropertySetters.h"

namespace KorvaneMIMEEngineCommon {

namespace {

using pstcore::prop_tag;

// The display name also serves as the file-under text and as the name in each e-mail slot's
// EntryID.
constexpr prop_tag kTagDisplayName = 0x3001001F;
constexpr prop_tag kTagBody = 0x1000001F;
constexpr prop_tag kTagChildrensNames = 0x3A58101F;

// Named-property ids written with pstcore::psetid_address.
constexpr std::uint32_t kLidFileUnder = 0x8005;
constexpr std::uint32_t kLidHasPicture = 0x8015;
constexpr std::uint32_t kLidInstantMessagingAddress = 0x8062;

// Used for several of the name arguments of the picture attachment.
const wchar_t kPictureName[] = L"ContactPicture.jpg";
// Placed between the notes and the extra lines, and only when there are extra lines.
const wchar_t kNotesSeparator[] = L"\r\n---------------------------\r\n";

// Steps 2, 4, 6 (without the birthday), 7, 9 and 11 of the contact: plain
// copies of the record's text by tag, in the order they are written.
const prop_tag kNameTags[] = {0x3A11001F, 0x3A06001F, 0x3A44001F, 0x3A45001F,
                              0x3A05001F, 0x0037001F, 0x3001001F, 0x3A4F001F};
// Copied in array order, each only when the record has it, like every table passed to CopyStrings.
const prop_tag kPostalAddressTags[] = {0x3A5E001F, 0x3A5D001F, 0x3A59001F, 0x3A5C001F, 0x3A5B001F, 0x3A5A001F,
                                       0x3A2B001F, 0x3A29001F, 0x3A27001F, 0x3A28001F, 0x3A2A001F, 0x3A26001F};
// Work address parts, kept as named properties in the address set rather than as tags.
const std::uint32_t kWorkAddressLids[] = {0x804A, 0x8045, 0x8046, 0x8047, 0x8048, 0x8049};
const prop_tag kOtherAddressAndCompanyTags[] = {0x3A64001F, 0x3A63001F, 0x3A5F001F, 0x3A62001F, 0x3A61001F,
                                                0x3A60001F, 0x3A16001F, 0x3A18001F, 0x3A17001F, 0x3A46001F};
const prop_tag kTelephoneAndWebTags[] = {0x3A1A001F, 0x3A09001F, 0x3A2F001F, 0x3A1C001F, 0x3A1E001F,
                                         0x3A21001F, 0x3A2D001F, 0x3A25001F, 0x3A57001F, 0x3A08001F,
                                         0x3A1B001F, 0x3A23001F, 0x3A24001F, 0x3A50001F, 0x3A51001F};
const prop_tag kFurtherTags[] = {0x3A4E001F, 0x3A00001F, 0x3A2E001F, 0x3A4A001F, 0x3A4C001F,
                                 0x3A07001F, 0x3A0C001F, 0x3A0D001F, 0x3A19001F, 0x3A10001F,
                                 0x3A02001F, 0x3A1D001F, 0x3A1F001F, 0x3A47001F, 0x3A2C001F};

// N is deduced from the array, so one template serves every tag table whatever its length.
template <std::size_t N>
void CopyStrings(OLMContact& record, const pstcore::message_ptr& target, const prop_tag (&tags)[N]) {
    for (prop_tag tag : tags) CopyStringPropertyIfPresent(record, target, tag);
}

// One of the three e-mail slots: the named properties of the address, its
// original display name, its type and its one-off EntryID.
struct EmailSlot {
    std::uint32_t address;
    std::uint32_t originalDisplayName;
    std::uint32_t addressType;
    std::uint32_t originalEntryId;
};

// Indexed by address kind, in the same order as kSurplusAddressLabels; the instant-messaging kind
// has no slot and leaves the loop before this table is read.
const EmailSlot kEmailSlots[] = {
    {0x8083, 0x8084, 0x8082, 0x8085},  // business
    {0x8093, 0x8094, 0x8092, 0x8095},  // home
    {0x80A3, 0x80A4, 0x80A2, 0x80A5},  // other
};

// The body line an address gets once its kind's slot is taken.
const wchar_t* const kSurplusAddressLabels[] = {L"Business Email Address : ", L"Home Email Address : ",
                                                L"Other Email Address : ", L"Instant Messaging Address : "};

// Converts each UTF-8 text in order, keeping empty entries, for the multi-valued children
// property.
std::vector<std::wstring> WideList(const std::vector<std::string>& texts) {
    std::vector<std::wstring> wide;
    wide.reserve(texts.size());
    for (const std::string& text : texts) wide.push_back(UTF8ToWide(text));
    return wide;
}

// n is 1-based, so the third custom phone gets "Custom Phone Number 3"; snprintf cuts the label to
// fit the 48-byte buffer.
std::wstring CustomPhoneLabel(std::size_t n) {
    char label[48];
    std::snprintf(label, sizeof label, "Custom Phone Number %zu", n);
    return UTF8ToWide(label);
}

}  // namespace

// Returns kPSTConvertNoItem for a null record; otherwise writes the properties in a fixed order,
// builds the body from the notes and the lines no property takes, adds the picture and saves
// target.
int OLMtoPSTContactConverter::Convert(OLMContact* record, boost::shared_ptr<pstcore::message> target) {
    if (!record) return kPSTConvertNoItem;
    pstcore::pst_write_context& context = *m_context;
    target->write_prop(pstcore::kTagMessageClass, L"IPM.Contact");
    target->write_prop(pstcore::kTagMessageFlags, 0);

    CopyStrings(*record, target, kNameTags);
    // displayName stays empty when the record has none; no file-under is written then, and the
    // slot EntryIDs carry an empty name.
    std::wstring displayName;
    if (record->GetWideStringProperty(kTagDisplayName, displayName))
        SetNamedStringProperty(target, context, kLidFileUnder, pstcore::psetid_address, displayName);

    CopyStrings(*record, target, kPostalAddressTags);
    for (std::uint32_t lid : kWorkAddressLids)
        CopyNamedStringPropertyIfPresent(*record, target, lid, pstcore::psetid_address, context);
    CopyStrings(*record, target, kOtherAddressAndCompanyTags);
    CopyDatePropertyIfPresent(*record, target, 0x3A420040);  // PidTagBirthday
    CopyStrings(*record, target, kTelephoneAndWebTags);

    SetCategoriesProperty(target, context, record->GetCategories());

    CopyStringPropertyIfPresent(*record, target, 0x3A43001F);  // PidTagHobbies
    CopyStringPropertyIfPresent(*record, target, 0x3A30001F);  // PidTagAssistant
    CopyLongPropertyIfPresent(*record, target, 0x3A4D0002);    // PidTagGender
    CopyDatePropertyIfPresent(*record, target, 0x3A410040);    // PidTagWeddingAnniversary
    CopyStringPropertyIfPresent(*record, target, 0x3A48001F);  // PidTagSpouseName

    const std::vector<std::string> children = record->GetChildren();
    // An empty list writes no property rather than an empty multi-value.
    if (!children.empty()) target->write_prop(kTagChildrensNames, WideList(children));

    CopyStrings(*record, target, kFurtherTags);

    // extra gathers "label : value" lines ending in CRLF, in this order: surplus addresses, custom
    // fields, custom phones, unmapped fields; ConvertNotes appends it to the body.
    std::wstring extra;
    ConvertEmailAddresses(*record, target, extra, displayName);
    for (const auto& field : record->GetCustomFields())
        extra += UTF8ToWide(field.first) + L" : " + UTF8ToWide(field.second) + L"\r\n";
    const std::vector<std::string> phones = record->GetCustomPhones();
    for (std::size_t n = 0; n < phones.size(); ++n)
        extra += CustomPhoneLabel(n + 1) + L" : " + UTF8ToWide(phones[n]) + L"\r\n";
    // What the message has no property for still reaches the reader.
    for (const auto& field : record->GetUnmappedFields())
        extra += UTF8ToWide(field.first) + L" : " + UTF8ToWide(field.second) + L"\r\n";

    ConvertNotes(*record, extra, target);
    ConvertExtra(*record, target);
    ConvertPicture(*record, target);
    // The save comes after ConvertPicture, so the attachment is added before the save.
    target->save();
    return kPSTConvertDone;
}

void OLMtoPSTContactConverter::ConvertEmailAddresses(OLMContact& record,
                                                     const boost::shared_ptr<pstcore::message>& target,
                                                     std::wstring& extra, const std::wstring& displayName) {
    pstcore::pst_write_context& context = *m_context;
    // used marks the kinds whose place is taken: the first address of a kind fills its property,
    // and each later one of that kind becomes a body line, e.g. a second home address becomes
    // "Home Email Address : " followed by the address.
    bool used[4] = {false, false, false, false};
    for (auto it = record.EmailAddressesBegin(); it != record.EmailAddressesEnd(); ++it) {
        // Kinds outside AddressKindWork to AddressKindInstantMessaging are skipped, and nothing
        // about them reaches the body.
        if (it->kind < AddressKindWork || it->kind > AddressKindInstantMessaging) continue;
        const std::wstring address = UTF8ToWide(it->address);
        if (used[it->kind]) {
            extra += kSurplusAddressLabels[it->kind] + address + L"\r\n";
            continue;
        }
        used[it->kind] = true;
        // Instant messaging has one named property and no display name, type or EntryID.
        if (it->kind == AddressKindInstantMessaging) {
            SetNamedStringProperty(target, context, kLidInstantMessagingAddress, pstcore::psetid_address, address);
            continue;
        }
        const EmailSlot& slot = kEmailSlots[it->kind];
        SetNamedStringProperty(target, context, slot.address, pstcore::psetid_address, address);
        // The original display name is the address itself, not the contact's name.
        SetNamedStringProperty(target, context, slot.originalDisplayName, pstcore::psetid_address, address);
        SetNamedStringProperty(target, context, slot.addressType, pstcore::psetid_address, L"SMTP");
        // An empty address would give an EntryID that names the contact as
        // its address; the slot keeps no EntryID then.
        if (address.empty()) continue;
        std::wstring entryName = displayName;
        std::wstring entryAddress = address;
        // The EntryID names the contact by its display name, with both name and address passed
        // through FixNameAndAddress first.
        FixNameAndAddress(entryName, entryAddress, false);
        SetNamedBinaryProperty(target, context, slot.originalEntryId, pstcore::psetid_address,
                               pstcore::MakeOneOffEntryId(entryName, L"SMTP", entryAddress));
    }
}

void OLMtoPSTContactConverter::ConvertNotes(OLMContact& record, const std::wstring& extra,
                                            const boost::shared_ptr<pstcore::message>& target) {
    std::string body = record.GetNotesPlain();
    // With extra empty, the body is the notes alone; otherwise it is notes, separator, then extra,
    // and it is written even when both are empty.
    if (!extra.empty()) body += WideToUTF8(kNotesSeparator + extra);
    target->write_prop_utf8(kTagBody, body);
}

void OLMtoPSTContactConverter::ConvertExtra(OLMContact&, const boost::shared_ptr<pstcore::message>&) {}

void OLMtoPSTContactConverter::ConvertPicture(OLMContact& record, const boost::shared_ptr<pstcore::message>& target) {
    std::vector<unsigned char> text;
    // A missing picture, a failed read or empty text ends here with nothing written.
    if (!record.GetPictureData(text) || text.empty()) return;
    // Four base64 characters carry three bytes: the text bounds what
    // decoding it can make, before anything is allocated for it.
    if (text.size() / 4 * 3 > VelquistLimits::kMaxContactPictureBytes) {
        ReportErrorLine("OLMtoPSTContactConverter : ConvertPicture",
                        "the picture's %zu bytes of base64 text exceed the limit of %llu decoded bytes; "
                        "the contact is written without it",
                        text.size(), static_cast<unsigned long long>(VelquistLimits::kMaxContactPictureBytes));
        return;
    }
    std::vector<unsigned char> picture;
    Base64Decode(text, picture);
    // Frees the base64 text before re-encoding, so it is not held alongside both images.
    text = std::vector<unsigned char>();
    if (picture.empty()) return;
    std::vector<unsigned char> jpeg;
    // The attachment is always the re-encoded JPEG, whatever the decoded format; an empty result
    // leaves the contact without a picture.
    ReencodeImageAsJPEG(picture, jpeg);
    if (jpeg.empty()) return;
    target->add_attachment(kPictureName, L"", L"", kPictureName, kPictureName, L"", jpeg, L".jpg", true);
    // Set only after the attachment is added, so the flag never claims a picture that was skipped.
    SetNamedBoolProperty(target, *m_context, kLidHasPicture, pstcore::psetid_address, true);
}

}  // namespace KorvaneMIMEEngineCommon
