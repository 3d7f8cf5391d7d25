// Archive contacts as PST contact messages: records built from small XML
// fixtures, a generator archive and the real sample, converted into a
// seeded in-memory back end and read back from the saved nodes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/KVUtilities.h"
#include "core/TransferEncodings.h"
#include "olm/OLMAssets.h"
#include "olm/OLMContact.h"
#include "pst/OLMtoPSTConverters.h"
#include "pst/PSTExceptions.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTTable.h"
#include "pst_archive_support.h"
#include "pst_test_support.h"
#include "support/SampleArchive.h"

using namespace pstcore;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::bytes;
using velquist_test::message_store;
using velquist_test::saved_props;

namespace {

// Each tag keeps the property id in its high 16 bits and the MAPI property type in its low 16
// bits. 001F is a Unicode string, 0040 a FILETIME, 101F a multi-valued Unicode string and 000B a
// boolean. The reads below use the type that matches: text, u64, texts and u32.
constexpr prop_tag kTagBody = 0x1000001F;
constexpr prop_tag kTagSubject = 0x0037001F;
constexpr prop_tag kTagGivenName = 0x3A06001F;
constexpr prop_tag kTagSurname = 0x3A11001F;
constexpr prop_tag kTagBirthday = 0x3A420040;
constexpr prop_tag kTagHomeAddressCity = 0x3A59001F;
constexpr prop_tag kTagStreetAddress = 0x3A29001F;
constexpr prop_tag kTagCompanyName = 0x3A16001F;
// Multi-valued Unicode, so it is read back with texts(), which returns one entry per child name in
// input order.
constexpr prop_tag kTagChildrensNames = 0x3A58101F;
constexpr prop_tag kTagAttachFilename = 0x3704001F;
constexpr prop_tag kTagAttachLongFilename = 0x3707001F;
constexpr prop_tag kTagAttachExtension = 0x3703001F;
constexpr prop_tag kTagAttachmentContactPhoto = 0x7FFF000B;

// A 16 x 12 grey baseline JPEG.
const char kJpegBase64[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQ"
    "Ew8QEBD/wAALCAAMABABAREA/8QAFgABAQEAAAAAAAAAAAAAAAAAAAcJ/8QAHBAAAQMFAAAAAAAAAAAAAAAAAAEGVRcYoaLR/9oACAEBAAA/AL1e"
    "mstuL01ltzF6qr0k8L0VVeknhen/2Q==";

// One contact element built from children given as XML text.
struct ContactFixture {
    // Wraps the given children in a single contacts/contact element. The record is built from that
    // parsed contact node.
    explicit ContactFixture(const std::string& children) {
        const std::string xml = "<contacts><contact>" + children + "</contact></contacts>";
        // The document is a member, so the parsed tree lives as long as the fixture. The node
        // handed to OLMContact points into it. Because doc is declared before record, record is
        // destroyed first.
        doc.load_buffer(xml.data(), xml.size());
        record.reset(new OLMContact(doc.child("contacts").child("contact")));
    }
    pugi::xml_document doc;
    std::unique_ptr<OLMContact> record;
};

// Builds one self-closing address element. The type is written as a decimal attribute, so
// Address("a@b", 3) yields OPFContactEmailAddressType="3".
std::string Address(const std::string& address, int type) {
    return "<contactEmailAddress OPFContactEmailAddressAddress=\"" + address + "\" OPFContactEmailAddressType=\"" +
           std::to_string(type) + "\"/>";
}

// A contact converted into a new message of the store, saved by Convert.
saved_props Convert(message_store& store, OLMContact& record) {
    // The converter writes into a fresh message that the store has already allocated. Its id is
    // what lets the saved node be found again afterwards.
    message_ptr message = store.new_message();
    OLMtoPSTContactConverter converter(&store.context);
    // Zero is the success result. Any other value fails the test here but still lets the
    // properties be read.
    EXPECT_EQ(0, converter.Convert(&record, message));
    // Reads the node back from the database by message id rather than from the in-memory message.
    // Only what the converter actually saved can therefore be seen.
    return saved_props(store.db, message->get_id());
}

// Resolves a LID in the address property set to the id the name-to-id map assigned, then adds the
// type. If the converter never named that LID, the lookup throws key_not_found<named_prop>.
// Several tests use that throw to prove a property was never written at all.
prop_tag Named(message_store& store, std::uint32_t lid, std::uint16_t type) {
    return make_tag(name_id_map(store.db).lookup_by_id(psetid_address, lid), type);
}

// The four properties of an e-mail slot, read back.
void ExpectSlot(message_store& store, const saved_props& props, std::uint32_t firstLid, const std::wstring& address,
                const std::wstring& name) {
    SCOPED_TRACE(firstLid);
    // A slot is four consecutive LIDs starting one below firstLid. For firstLid 0x8083: 0x8082 is
    // the address type, 0x8083 the address, 0x8084 the original display name, and 0x8085 the
    // one-off EntryID.
    EXPECT_EQ(L"SMTP", props.text(Named(store, firstLid - 1, kPropTypeUnicode)));
    EXPECT_EQ(address, props.text(Named(store, firstLid, kPropTypeUnicode)));
    EXPECT_EQ(address, props.text(Named(store, firstLid + 1, kPropTypeUnicode)));
    // The EntryID must match the helper's SMTP one-off encoding byte for byte, built from the
    // contact's display name and the address.
    EXPECT_EQ(velquist_test::smtp_one_off(name, address), props.raw(Named(store, firstLid + 2, kPropTypeBinary)));
}

}  // namespace

// A full record checks the main mapping in one pass: names, addresses, dates, categories,
// children, e-mail slots and the overflow body.
TEST(PSTContactConverter, RecordValuesLandInTheirProperties) {
    message_store store;
    ContactFixture contact(
        "<OPFContactCopyDisplayName>Jane Doe</OPFContactCopyDisplayName>"
        "<OPFContactCopyFirstName>Jane</OPFContactCopyFirstName><OPFContactCopyLastName>Doe</OPFContactCopyLastName>"
        "<OPFContactCopyHomeCity>Springfield</OPFContactCopyHomeCity>"
        "<OPFContactCopyBusinessStreetAddress>1 Plant Road</OPFContactCopyBusinessStreetAddress>"
        "<OPFContactCopyBusinessCompany>Burns</OPFContactCopyBusinessCompany>"
        "<OPFContactCopyBirthday>2018-06-20T06:00:00</OPFContactCopyBirthday>"
        "<OPFContactCopyCategoryList><category OPFCategoryCopyName=\"Holiday\"/>"
        "<category OPFCategoryCopyName=\"Work\"/></OPFContactCopyCategoryList>"
        "<OPFContactCopyChildren><string>Bart</string><string>Lisa</string></OPFContactCopyChildren>"
        "<OPFContactCopyIMAddressList>" +
        Address("jane@im.example", 5) + Address("second@im.example", 5) +
        "</OPFContactCopyIMAddressList><OPFContactCopyEmailAddressList>" + Address("work@example.com", 0) +
        Address("home@example.com", 1) + Address("other@example.com", 3) + Address("work2@example.com", 0) +
        "</OPFContactCopyEmailAddressList>"
        "<OPFContactCopyNotesPlain>A note</OPFContactCopyNotesPlain>"
        "<OPFContactCopyBloodType>0</OPFContactCopyBloodType><OPFContactCopyCustom1Data>one</OPFContactCopyCustom1Data>"
        "<OPFContactCopyCustomPhone1>555</OPFContactCopyCustomPhone1>"
        "<OPFContactCopyCustomPhone2>556</OPFContactCopyCustomPhone2>");
    saved_props props = Convert(store, *contact.record);

    // Contacts are written with a message class of IPM.Contact. Their flags stay zero when there
    // is no picture attachment.
    EXPECT_EQ(L"IPM.Contact", props.text(kTagMessageClass));
    EXPECT_EQ(0u, props.u32(kTagMessageFlags));
    EXPECT_EQ(L"Jane Doe", props.text(kTagDisplayName));
    EXPECT_EQ(L"Jane Doe", props.text(kTagSubject));
    EXPECT_EQ(L"Jane", props.text(kTagGivenName));
    EXPECT_EQ(L"Doe", props.text(kTagSurname));
    // The display name is copied into FileUnder (LID 0x8005) as well as into the display name and
    // subject tags.
    EXPECT_EQ(L"Jane Doe", props.text(Named(store, 0x8005, kPropTypeUnicode)));  // PidLidFileUnder
    EXPECT_EQ(L"Springfield", props.text(kTagHomeAddressCity));
    EXPECT_EQ(L"1 Plant Road", props.text(kTagStreetAddress));
    // The business street is written both to the standard street tag and to the named work-address
    // street property.
    EXPECT_EQ(L"1 Plant Road", props.text(Named(store, 0x8045, kPropTypeUnicode)));  // PidLidWorkAddressStreet
    EXPECT_EQ(L"Burns", props.text(kTagCompanyName));
    // The birthday text carries no offset, and the expected FILETIME is the same instant counted
    // in UTC seconds. This means no local-time shift is applied.
    EXPECT_EQ(velquist_test::filetime(1529474400), props.u64(kTagBirthday));
    // Categories become the Keywords named property in the public-strings set, looked up by name
    // rather than by LID.
    const prop_id keywords = name_id_map(store.db).lookup_by_name(ps_public_strings, L"Keywords");
    EXPECT_EQ((std::vector<std::wstring>{L"Holiday", L"Work"}), props.texts(make_tag(keywords, kPropTypeMvUnicode)));
    EXPECT_EQ((std::vector<std::wstring>{L"Bart", L"Lisa"}), props.texts(kTagChildrensNames));

    // One slot per kind, the first address of each; the rest go to the body.
    ExpectSlot(store, props, 0x8083, L"work@example.com", L"Jane Doe");
    // Slots sit 16 LIDs apart: 0x8083, 0x8093 and 0x80A3. Type 0 fills the first slot, type 1 the
    // second and type 3 the third. The later type-0 address finds its slot already taken.
    ExpectSlot(store, props, 0x8093, L"home@example.com", L"Jane Doe");
    ExpectSlot(store, props, 0x80A3, L"other@example.com", L"Jane Doe");
    // Only the first instant-messaging entry gets LID 0x8062. The second one ends up in the body
    // below.
    EXPECT_EQ(L"jane@im.example", props.text(Named(store, 0x8062, kPropTypeUnicode)));
    // The notes come first. A dashed separator follows, then one "Label : value" line per leftover
    // value, each ended with CRLF. Overflow addresses come before the other unmapped fields.
    EXPECT_EQ(
        L"A note\r\n---------------------------\r\n"
        L"Instant Messaging Address : second@im.example\r\n"
        L"Business Email Address : work2@example.com\r\n"
        L"Blood Type : 0\r\nCustom 1 : one\r\n"
        L"Custom Phone Number 1 : 555\r\nCustom Phone Number 2 : 556\r\n",
        props.text(kTagBody));
    // There is no picture, so no attachment flag is written at all, rather than a false one.
    EXPECT_FALSE(props.has(kTagHasAttachments));
}

// The "other" address and phones reach their properties; values no property
// takes reach the body, the archive's bookkeeping does not.
TEST(PSTContactConverter, OtherAddressPhonesAndUnmappedValues) {
    // Other-address and phone fields have their own standard tags. A start date and a furigana
    // name have no property and so land in the body. CanDelete and ModDate are archive bookkeeping
    // and must appear nowhere.
    message_store store;
    ContactFixture contact(
        "<OPFContactCopyOtherStreetAddress>2 Side St</OPFContactCopyOtherStreetAddress>"
        "<OPFContactCopyOtherCity>Shelbyville</OPFContactCopyOtherCity>"
        "<OPFContactCopyOtherState>IL</OPFContactCopyOtherState><OPFContactCopyOtherZip>62565</OPFContactCopyOtherZip>"
        "<OPFContactCopyOtherCountry>USA</OPFContactCopyOtherCountry>"
        "<OPFContactCopyOtherPhone>555-1</OPFContactCopyOtherPhone><OPFContactCopyOtherFax>555-2</"
        "OPFContactCopyOtherFax>"
        "<OPFContactCopyRadioPhone>555-3</OPFContactCopyRadioPhone>"
        "<OPFContactCopyStartDateTime>2018-06-20T06:00:00</OPFContactCopyStartDateTime>"
        "<OPFContactCopyFuriganaFirstName>Jeen</OPFContactCopyFuriganaFirstName>"
        "<OPFContactCanDelete>1</OPFContactCanDelete><OPFContactCopyModDate>2018-06-21T04:30:20</"
        "OPFContactCopyModDate>");
    saved_props props = Convert(store, *contact.record);
    // Each row pairs a standard tag with the value the fixture gives for it. The hex tag is
    // streamed into the failure message so a failing row can be identified.
    const struct {
        prop_tag tag;
        const wchar_t* text;
    } rows[] = {{0x3A63001F, L"2 Side St"}, {0x3A5F001F, L"Shelbyville"}, {0x3A62001F, L"IL"},
                {0x3A61001F, L"62565"},     {0x3A60001F, L"USA"},         {0x3A1F001F, L"555-1"},
                {0x3A23001F, L"555-2"},     {0x3A1D001F, L"555-3"}};
    for (const auto& row : rows) EXPECT_EQ(row.text, props.text(row.tag)) << std::hex << row.tag;
    // With no notes, the body starts directly with the separator. The start date is written as a
    // date only, with the time part dropped.
    EXPECT_EQ(L"\r\n---------------------------\r\nFollow Up Start Date : 2018-06-20\r\nFurigana First Name : Jeen\r\n",
              props.text(kTagBody));
}

TEST(PSTContactConverter, SmallRecordsWriteOnlyWhatTheyHave) {
    {
        message_store store;
        // A record with only a display name gets class, flags and FileUnder. It gets no body,
        // because there is nothing left over.
        ContactFixture contact("<OPFContactCopyDisplayName>tom</OPFContactCopyDisplayName>");
        saved_props props = Convert(store, *contact.record);
        EXPECT_EQ(L"IPM.Contact", props.text(kTagMessageClass));
        EXPECT_EQ(0u, props.u32(kTagMessageFlags));
        EXPECT_EQ(L"tom", props.text(Named(store, 0x8005, kPropTypeUnicode)));
        EXPECT_FALSE(props.has(kTagBody));
        // Neither the first e-mail slot nor the has-picture LID was ever named in this store. This
        // shows the converter does not register named properties it leaves empty.
        EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_address, 0x8083), key_not_found<named_prop>);
        EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_address, 0x8015), key_not_found<named_prop>);
    }
    {
        message_store store;
        // With no display name, neither the display name tag nor FileUnder is written. FileUnder
        // is not even registered in the map.
        ContactFixture contact("<OPFContactCopyCustomPhone1>555</OPFContactCopyCustomPhone1>");
        saved_props props = Convert(store, *contact.record);
        EXPECT_EQ(L"\r\n---------------------------\r\nCustom Phone Number 1 : 555\r\n", props.text(kTagBody));
        EXPECT_FALSE(props.has(kTagDisplayName));
        EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_address, 0x8005), key_not_found<named_prop>);
    }
}

// A birthday or anniversary that is no date is left out, not written as
// 1970 or as the day it would roll over to.
TEST(PSTContactConverter, DatesThatAreNoDateAreLeftOut) {
    // Standard FILETIME tag for the anniversary. Both date fields get the same bad text in each
    // pass.
    constexpr prop_tag kTagWeddingAnniversary = 0x3A410040;
    // The cases cover empty text, text that is not a date, a negative year, a bare huge number,
    // fields out of range, and a day the month does not have. None of these may produce a
    // FILETIME.
    for (const char* text :
         {"", "garbage", "-0001-01-01T00:00:00", "1E300", "2021-13-45T99:99:99", "2021-02-30T00:00:00"}) {
        SCOPED_TRACE(text);
        message_store store;
        ContactFixture contact(
            std::string("<OPFContactCopyDisplayName>tom</OPFContactCopyDisplayName>") + "<OPFContactCopyBirthday>" +
            text + "</OPFContactCopyBirthday><OPFContactCopyAnniversary>" + text + "</OPFContactCopyAnniversary>");
        saved_props props = Convert(store, *contact.record);
        // A bad date drops only that property. The rest of the record is still converted.
        EXPECT_EQ(L"tom", props.text(kTagDisplayName));
        EXPECT_FALSE(props.has(kTagBirthday));
        EXPECT_FALSE(props.has(kTagWeddingAnniversary));
    }
}

// Without a display name the EntryID names the address itself; an entry
// with an empty address fills the slot with its type only.
TEST(PSTContactConverter, EntryIdNamesOfUnnamedContacts) {
    message_store store;
    // The first address has surrounding spaces. The second has an empty address with type 1, which
    // claims the second slot before the real type-1 address does.
    ContactFixture contact("<OPFContactCopyEmailAddressList>" + Address(" x ", 0) + Address("", 1) +
                           Address("y@example.com", 1) + "</OPFContactCopyEmailAddressList>");
    saved_props props = Convert(store, *contact.record);
    // Surrounding spaces are trimmed. With no display name, the one-off EntryID uses the address
    // as its name too.
    EXPECT_EQ(velquist_test::smtp_one_off(L"x", L"x"), props.raw(Named(store, 0x8085, kPropTypeBinary)));
    // The empty entry still writes the address type "SMTP" into the second slot (0x8092).
    EXPECT_EQ(L"SMTP", props.text(Named(store, 0x8092, kPropTypeUnicode)));
    // It writes no EntryID, so 0x8095 is never named.
    EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_address, 0x8095), key_not_found<named_prop>);
    // The real type-1 address finds the second slot occupied by the empty entry and is moved to
    // the body under the home label.
    EXPECT_EQ(L"\r\n---------------------------\r\nHome Email Address : y@example.com\r\n", props.text(kTagBody));
}

// A picture becomes a single by-value attachment marked as the contact photo. Both the flags and
// the has-picture property record it.
TEST(PSTContactConverter, PictureBecomesTheContactPhoto) {
    message_store store;
    ContactFixture contact(std::string("<OPFContactCopyDisplayName>pic</OPFContactCopyDisplayName>"
                                       "<OPFContactAddPicture>") +
                           kJpegBase64 + "</OPFContactAddPicture>");
    saved_props props = Convert(store, *contact.record);

    // HasPicture (LID 0x8015) is a boolean and is read back as 1.
    EXPECT_EQ(1u, props.u32(Named(store, 0x8015, kPropTypeBoolean)));  // PidLidHasPicture
    EXPECT_EQ(1u, props.u32(kTagHasAttachments));
    // The attachment flag replaces the zero flags seen on contacts without a picture.
    EXPECT_EQ(kMessageFlagHasAttach, props.u32(kTagMessageFlags));
    // The attachment table is a subnode of the message node. Its row ids name the attachment
    // subnodes.
    table attachments(props.node->lookup(kNidAttachmentTable));
    ASSERT_EQ(1u, attachments->size());
    saved_props attachment(props.node->lookup(attachments->get_row_id(0)));
    EXPECT_EQ(L"ContactPicture.jpg", attachment.text(kTagAttachFilename));
    EXPECT_EQ(L"ContactPicture.jpg", attachment.text(kTagAttachLongFilename));
    EXPECT_EQ(L"ContactPicture.jpg", attachment.text(kTagDisplayName));
    EXPECT_EQ(L".jpg", attachment.text(kTagAttachExtension));
    EXPECT_EQ(1u, attachment.u32(kTagAttachmentContactPhoto));
    EXPECT_EQ(kAttachByValue, attachment.u32(kTagAttachMethod));

    // What the re-encoder makes of the picture is what the contact holds.
    std::vector<unsigned char> text(kJpegBase64, kJpegBase64 + sizeof kJpegBase64 - 1);
    // Repeats the converter's path, decoding the base64 text and then re-encoding it as JPEG. The
    // stored bytes can then be compared exactly. sizeof minus one drops the terminating NUL.
    std::vector<unsigned char> decoded;
    Base64Decode(text, decoded);
    std::vector<unsigned char> jpeg;
    ReencodeImageAsJPEG(decoded, jpeg);
    // At least four bytes are needed so that the start-marker and end-marker slices below stay in
    // range.
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg, attachment.raw(kTagAttachDataBinary));
    const bytes data = attachment.raw(kTagAttachDataBinary);
    // FF D8 and FF D9 are the JPEG start-of-image and end-of-image markers. They show the stored
    // data is a whole JPEG stream.
    EXPECT_EQ(velquist_test::b({0xFF, 0xD8}), velquist_test::slice(data, 0, 2));
    EXPECT_EQ(velquist_test::b({0xFF, 0xD9}), velquist_test::slice(data, data.size() - 2, 2));
}

// Picture texts that give no picture: nothing decodes, or the bytes are no
// image. The rest of the contact is written.
TEST(PSTContactConverter, UnreadablePicturesAddNothing) {
    // These strings decode either to no bytes or to bytes that are not an image, and the last one
    // is empty. Each case is checked in a fresh store.
    for (const char* picture : {"====", "aGVsbG8gd29ybGQ=", ""}) {
        SCOPED_TRACE(picture);
        message_store store;
        ContactFixture contact(std::string("<OPFContactCopyDisplayName>n</OPFContactCopyDisplayName>"
                                           "<OPFContactAddPicture>") +
                               picture + "</OPFContactAddPicture>");
        saved_props props = Convert(store, *contact.record);
        EXPECT_EQ(L"n", props.text(kTagDisplayName));
        EXPECT_FALSE(props.has(kTagHasAttachments));
        // No attachment table subnode is created. The lookup throws on the missing node id.
        EXPECT_THROW(props.node->lookup(kNidAttachmentTable), key_not_found<std::uint32_t>);
        // HasPicture is not even registered, so a failed picture leaves no trace in the name map.
        EXPECT_THROW(name_id_map(store.db).lookup_by_id(psetid_address, 0x8015), key_not_found<named_prop>);
    }
}

// A null record gives result 2 and no properties are checked. Success is 0.
TEST(PSTContactConverter, NoRecordIsNoItem) {
    message_store store;
    OLMtoPSTContactConverter converter(&store.context);
    EXPECT_EQ(2, converter.Convert(nullptr, store.new_message()));
}

// A generator archive through the contact assets' ConvertToPST.
TEST(PSTContactConverter, GeneratorArchiveContactsThroughTheirAssets) {
    // The JSON describes one contacts file with two items. The first has a non-ASCII name, a
    // picture and one type-0 address. The second has only plain notes with bare line feeds.
    const velquist_test::generated_archive archive(
        std::string(R"({"contacts": [{"path": "Local/Address Book/Contacts.xml", "items": [
        {"OPFContactCopyDisplayName": "Zoë Ångström", "OPFContactCopyFirstName": "Zoë",
         "OPFContactAddPicture": ")") +
        kJpegBase64 +
        R"(",
         "OPFContactCopyEmailAddressList": [
            {"tag": "contactEmailAddress", "attrs": {"OPFContactEmailAddressAddress": "zoe@example.com",
                                                     "OPFContactEmailAddressType": "0"}}]},
        {"OPFContactCopyDisplayName": "Second", "OPFContactCopyNotesPlain": "Line 1\nLine 2"}]}]})");
    message_store store;
    // Runs the archive's contact assets and returns one entry per item, in archive order. Each
    // entry holds a converted flag and the saved message id.
    const auto items = velquist_test::ConvertArchiveItems(archive.path(), 2, store);
    ASSERT_EQ(2u, items.size());
    EXPECT_TRUE(items[0].converted);
    EXPECT_TRUE(items[1].converted);

    saved_props zoe(store.db, items[0].message_id);
    // Non-ASCII characters in the name survive into the Unicode properties and into the EntryID
    // name.
    EXPECT_EQ(L"Zo\u00EB \u00C5ngstr\u00F6m", zoe.text(kTagDisplayName));
    EXPECT_EQ(L"Zo\u00EB", zoe.text(kTagGivenName));
    ExpectSlot(store, zoe, 0x8083, L"zoe@example.com", L"Zo\u00EB \u00C5ngstr\u00F6m");
    EXPECT_EQ(1u, zoe.u32(Named(store, 0x8015, kPropTypeBoolean)));
    table attachments(zoe.node->lookup(kNidAttachmentTable));
    ASSERT_EQ(1u, attachments->size());
    // The filename is also a cell of the attachment table row, stored as UTF-16 bytes.
    EXPECT_EQ(velquist_test::utf16(L"ContactPicture.jpg"), attachments->read_cell(0, kTagAttachFilename));

    saved_props second(store.db, items[1].message_id);
    // Bare line feeds in the notes are kept as they are. With no leftover values, no separator is
    // appended.
    EXPECT_EQ(L"Line 1\nLine 2", second.text(kTagBody));
    EXPECT_FALSE(second.has(kTagHasAttachments));
    // Both contacts keep zero flags, so the store counts each one as unread.
    EXPECT_EQ(2, store.unread_count());  // contacts are saved unread
}

// Entries of the archive's instant-messaging list are instant-messaging
// handles whatever their type attribute says (here the e-mail types 0 and 2,
// and none): the first becomes PidLidInstantMessagingAddress, the others
// go to the body, and no e-mail slot is filled.
TEST(PSTContactConverter, InstantMessagingHandlesStayOutOfTheEmailSlots) {
    // The three entries have types 0 and 2 and no type at all. None of them may reach an e-mail
    // slot, because the list they sit in decides their kind.
    const velquist_test::generated_archive archive(R"({"contacts": [{"path": "Local/Address Book/Contacts.xml",
        "items": [{"OPFContactCopyDisplayName": "Echo", "OPFContactCopyIMAddressList": [
            {"tag": "contactEmailAddress", "attrs": {"OPFContactEmailAddressAddress": "echo123",
                                                     "OPFContactEmailAddressType": "0"}},
            {"tag": "contactEmailAddress", "attrs": {"OPFContactEmailAddressAddress": "echo456",
                                                     "OPFContactEmailAddressType": "2"}},
            {"tag": "contactEmailAddress", "attrs": {"OPFContactEmailAddressAddress": "echo789"}}]}]}]})");
    message_store store;
    const auto items = velquist_test::ConvertArchiveItems(archive.path(), 2, store);
    ASSERT_EQ(1u, items.size());
    ASSERT_TRUE(items[0].converted);
    saved_props echo(store.db, items[0].message_id);
    // The first entry takes the instant-messaging address whatever its type says.
    EXPECT_EQ(L"echo123", echo.text(Named(store, 0x8062, kPropTypeUnicode)));
    // PidLidEmail1-3 EmailAddress, OriginalDisplayName and AddressType.
    for (std::uint32_t lid : {0x8082u, 0x8083u, 0x8084u, 0x8092u, 0x8093u, 0x8094u, 0x80A2u, 0x80A3u, 0x80A4u}) {
        bool present = false;
        // has() must resolve the LID first. A LID the map never saw throws, and that is counted as
        // absent.
        try {
            present = echo.has(Named(store, lid, kPropTypeUnicode));
        } catch (const key_not_found<named_prop>&) {  // never named in the map
        }
        EXPECT_FALSE(present) << std::hex << lid;
    }
    // The second and third entries keep their list order in the body, both under the
    // instant-messaging label.
    EXPECT_EQ(
        L"\r\n---------------------------\r\n"
        L"Instant Messaging Address : echo456\r\nInstant Messaging Address : echo789\r\n",
        echo.text(kTagBody));
}

// Skipped when the sample archive is not available. It expects exactly five contacts, in the
// archive's order.
TEST(PSTContactConverter, SampleArchiveContacts) {
    REQUIRE_SAMPLE_ARCHIVE();
    message_store store;
    const auto items = velquist_test::ConvertArchiveItems(velquist_test::SampleArchivePath(), 2, store);
    ASSERT_EQ(5u, items.size());
    std::vector<std::wstring> names;
    for (const auto& item : items) {
        EXPECT_TRUE(item.converted);
        saved_props props(store.db, item.message_id);
        EXPECT_EQ(L"IPM.Contact", props.text(kTagMessageClass));
        names.push_back(props.text(kTagDisplayName));
    }
    // Display names in conversion order. The items index below depends on this order, with
    // items[1] being Jane and items[2] Bart.
    EXPECT_EQ((std::vector<std::wstring>{L"tom", L"Jane Doe", L"Bart Simpson", L"Test Followup", L"privatw contact"}),
              names);

    saved_props jane(store.db, items[1].message_id);
    EXPECT_EQ(L"Clarence", jane.text(0x3A44001F));                // PidTagMiddleName
    EXPECT_EQ(L"Mr", jane.text(0x3A45001F));                      // PidTagDisplayNamePrefix
    EXPECT_EQ(L"Esq", jane.text(0x3A05001F));                     // PidTagGeneration
    // The trailing space is kept. Streets are not trimmed, unlike e-mail addresses.
    EXPECT_EQ(L"742 Evergreen Terrace ", jane.text(0x3A5D001F));  // PidTagHomeAddressStreet, as the archive has it
    // The business city goes both to the named work-address city and to PidTagLocality.
    EXPECT_EQ(L"Calgary", jane.text(Named(store, 0x8046, kPropTypeUnicode)));  // PidLidWorkAddressCity
    EXPECT_EQ(L"Calgary", jane.text(0x3A27001F));                              // PidTagLocality
    EXPECT_EQ(L"Burns Nuclear Plant", jane.text(kTagCompanyName));
    EXPECT_EQ(L"123-123-1234", jane.text(0x3A1C001F));  // PidTagMobileTelephoneNumber
    EXPECT_EQ(L"Marge", jane.text(0x3A48001F));         // PidTagSpouseName
    EXPECT_EQ(velquist_test::filetime(1529474400), jane.u64(kTagBirthday));
    EXPECT_EQ(velquist_test::filetime(1529474400), jane.u64(0x3A410040));  // PidTagWeddingAnniversary
    ExpectSlot(store, jane, 0x8083, L"jane@not.mail", L"Jane Doe");
    ExpectSlot(store, jane, 0x8093, L"home@not.mail", L"Jane Doe");
    ExpectSlot(store, jane, 0x80A3, L"other@not.mail", L"Jane Doe");
    EXPECT_EQ(L"jane@nosuch.mail", jane.text(Named(store, 0x8062, kPropTypeUnicode)));
    const std::wstring body = jane.text(kTagBody);
    // The notes start at offset 0 of the body. The separator and leftover lines follow them.
    EXPECT_EQ(0u, body.find(L"This is a note about jane doe"));
    EXPECT_NE(std::wstring::npos, body.find(L"\r\n---------------------------\r\nAstrological Sign : Pices\r\n"));
    // Leftover lines keep a fixed order: custom fields come before custom phone numbers.
    EXPECT_LT(body.find(L"Custom 8 : 8889\r\n"), body.find(L"Custom Phone Number 1 : 333\r\n"));
    EXPECT_NE(std::wstring::npos, body.find(L"Custom Phone Number 4 : 999\r\n"));

    saved_props bart(store.db, items[2].message_id);
    const prop_id keywords = name_id_map(store.db).lookup_by_name(ps_public_strings, L"Keywords");
    // A single category still becomes a one-entry multi-valued Keywords property.
    EXPECT_EQ(std::vector<std::wstring>{L"Holiday"}, bart.texts(make_tag(keywords, kPropTypeMvUnicode)));
    ExpectSlot(store, bart, 0x8083, L"bart@simpsonggggg.com", L"Bart Simpson");
}
