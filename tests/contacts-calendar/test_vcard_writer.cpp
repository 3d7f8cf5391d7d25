// vCard writer: the property order and style-specific lines, hostile archive
// text, date-only values under zones west and east of UTC, and every card
// read back by an independent reader (vobject).
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "contacts-calendar/VCardWriter.h"
#include "olm/OLMContact.h"
#include "test_vcard_support.h"

namespace {

using velquist_test::ReadWithVobject;

// A contact record over its own little document.
struct ContactFixture {
    // Declared before `contact`, so it is destroyed after it: the contact reads nodes that this
    // document owns.
    pugi::xml_document document;
    boost::shared_ptr<OLMContact> contact;

    // Wraps the given fields in a contacts/contact pair so the record is the root's first child. A
    // failed parse is only a non-fatal expectation, so construction goes on and the contact is
    // built over whatever node lookup returns.
    explicit ContactFixture(const std::string& inner) {
        const std::string xml = "<contacts><contact>" + inner + "</contact></contacts>";
        // parse_full includes the escape handling, so character references such as the hostile
        // test's &#13;&#10; arrive in the contact as real CR and LF characters.
        EXPECT_TRUE(document.load_buffer(xml.data(), xml.size(), pugi::parse_full, pugi::encoding_utf8));
        contact.reset(new OLMContact(document.child("contacts").child("contact")));
    }
};

// The text goes in unescaped, so callers can pass nested markup or character references.
std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

// Builds one self-closing entry for either the mail list or the instant-messaging list: the
// address as given, the default flag as "1" or "0", and the numeric type.
std::string Address(const std::string& address, int type, bool isDefault) {
    return "<contactEmailAddress OPFContactEmailAddressAddress=\"" + address + "\" OPFContactEmailAddressIsDefault=\"" +
           (isDefault ? "1" : "0") + "\" OPFContactEmailAddressType=\"" + std::to_string(type) + "\"/>";
}

// Runs one conversion in the given style and returns the card text. A non-zero result counts as a
// failure but the output is still returned.
std::string Write(const ContactFixture& fixture, int style) {
    std::stringstream out;
    OLMContactToVCFConverter converter(style);
    EXPECT_EQ(0, converter.Convert(out, fixture.contact.get()));
    return out.str();
}

// The card's lines without the UID line (its value is random).
std::vector<std::string> Lines(const std::string& card) {
    // Splits on CRLF. For "A\r\nB\r\n" (6 bytes) it yields "A" and "B" and no empty third line,
    // because `at` jumps to 6. A last line without CRLF runs to the end, and folded continuation
    // lines come out as separate entries.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < card.size()) {
        std::size_t end = card.find("\r\n", at);
        if (end == std::string::npos) end = card.size();
        std::string line = card.substr(at, end - at);
        // Any line starting with UID: is dropped, so whole cards can be compared even though each
        // has a fresh UUID.
        if (line.compare(0, 4, "UID:") != 0) lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(VCardWriterTest, EmptyContactIsFourLines) {
    ContactFixture empty("");
    const std::string card = Write(empty, VCardStyleStandard);
    // ASSERT rather than EXPECT: the next two checks measure offsets from this prefix.
    ASSERT_EQ(0u, card.find("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:"));
    // UID: and a 36-character UUID are all that stands between.
    EXPECT_EQ(std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:").size() + 36, card.find("\r\nEND:VCARD\r\n"));
    // "\r\nEND:VCARD\r\n" is 13 bytes, so this proves nothing follows the END line.
    EXPECT_EQ(card.size() - 13, card.find("\r\nEND:VCARD\r\n"));
}

TEST(VCardWriterTest, StructuredValuesAndOrder) {
    struct Row {
        const char* what;
        std::string fields;
        // Lines already removed UID, and the loop below cuts off BEGIN, VERSION and END, leaving
        // only these.
        std::vector<std::string> expected;  // the lines between UID and END
    } rows[] = {
        {"company only", Element("OPFContactCopyBusinessCompany", "Acme"), {"ORG;CHARSET=UTF-8:Acme;"}},
        {"department only", Element("OPFContactCopyBusinessDepartment", "Sales"), {"ORG;CHARSET=UTF-8:;Sales"}},
        {"home city only", Element("OPFContactCopyHomeCity", "Town"), {"ADR;CHARSET=UTF-8;TYPE=HOME:;;;Town;;;"}},
        {"work city only",
         Element("OPFContactCopyBusinessCity", "Calgary"),
         {"ADR;CHARSET=UTF-8;TYPE=WORK:;;;Calgary;;;"}},
        {"job title twice",
         Element("OPFContactCopyBusinessTitle", "Boss"),
         {"TITLE;CHARSET=UTF-8:Boss", "ROLE;CHARSET=UTF-8:Boss"}},
        {"given name only", Element("OPFContactCopyFirstName", "Ann"), {"N;CHARSET=UTF-8:;Ann;;;"}},
        {"phones in table order",
         Element("OPFContactCopyBusinessFax", "9") + Element("OPFContactMainPhone", "1") +
             Element("OPFContactCopyCellPhone", "4"),
         {"TEL;TYPE=PREF;CHARSET=UTF-8:1", "TEL;TYPE=CELL;CHARSET=UTF-8:4", "TEL;TYPE=FAX,WORK;CHARSET=UTF-8:9"}},
        {"addresses, default and not",
         "<OPFContactCopyEmailAddressList>" + Address("w@x.y", 0, true) + Address("o@x.y", 2, false) +
             "</OPFContactCopyEmailAddressList>",
         {"EMAIL;TYPE=WORK;TYPE=PREF;CHARSET=UTF-8:w@x.y", "EMAIL;TYPE=OTHER;CHARSET=UTF-8:o@x.y"}},
    };
    // Each row gets its own fixture, so fields never leak from one case into the next. The rows
    // show that empty ORG and ADR components still produce their separators, and that phones
    // follow a fixed order rather than the order of the elements: main, cell, then business fax.
    for (const Row& row : rows) {
        ContactFixture fixture(row.fields);
        std::vector<std::string> lines = Lines(Write(fixture, VCardStyleStandard));
        // Skips BEGIN and VERSION at the front and END at the back.
        std::vector<std::string> middle(lines.begin() + 2, lines.end() - 1);
        EXPECT_EQ(row.expected, middle) << row.what;
    }
}

// In the address-book style each labelled property sits in a group itemN. One counter runs across
// phones, mail addresses and dates, so the anniversary is item4 here. Its date-time is cut down to
// the date.
TEST(VCardWriterTest, AddressBookItemsAreNumberedAcrossKinds) {
    ContactFixture fixture(Element("OPFContactCopyCustomPhone1", "111") + Element("OPFContactCopyCustomPhone2", "222") +
                           "<OPFContactCopyEmailAddressList>" + Address("o@x.y", 2, false) +
                           "</OPFContactCopyEmailAddressList>" +
                           Element("OPFContactCopyAnniversary", "2010-05-04T00:00:00"));
    std::vector<std::string> lines = Lines(Write(fixture, VCardStyleAddressBook));
    std::vector<std::string> expected = {"item1.TEL:111",
                                         "item1.X-ABLabel:Phone 1",
                                         "item2.TEL:222",
                                         "item2.X-ABLabel:Phone 2",
                                         "item3.EMAIL;TYPE=INTERNET;TYPE=PREF:o@x.y",
                                         "item3.X-ABLabel:_$!<Other>!$_",
                                         "item4.X-ABDATE:2010-05-04",
                                         "item4.X-ABLabel:_$!<Anniversary>!$_"};
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + 2, lines.end() - 1));
}

// Writes the fixture in every style and reads the cards back with vobject.
std::string ReadEveryStyle(const ContactFixture& fixture) {
    // The directory lives until the function returns, which is after the reader has finished with
    // the files.
    velquist_test::ScratchDirectory dir;
    std::vector<std::string> files;
    for (int style : {VCardStyleStandard, VCardStyleAddressBook, VCardStyleEntourage}) {
        // Files are named after the numeric style values. The tests below expect style0, style1
        // and style2 for the standard, address-book and Entourage styles.
        files.push_back(dir / ("style" + std::to_string(style) + ".vcf"));
        velquist_test::WriteFile(files.back(), Write(fixture, style));
    }
    bool ok = false;
    const std::string read = ReadWithVobject(files, ok);
    // When the reader fails, its Python error is printed with the failure.
    EXPECT_TRUE(ok) << read;
    return read;
}

// Handles of the instant-messaging list are never mail addresses: IMPP
// (RFC 4770) in the standard and address-book cards, Entourage's own
// property in its card. The first mail address is the preferred one when the
// archive marks none.
TEST(VCardWriterTest, InstantMessagingHandlesAreNoMailAddresses) {
    // The handles are a plain one marked default with type 5, one that is already a URI, and one
    // with a space and a semicolon. The mail addresses are both non-default, so the work address
    // must become the preferred one.
    ContactFixture fixture(
        "<OPFContactCopyIMAddressList>" + Address("echo123", 5, true) + Address("xmpp:ann@example.com", 0, false) +
        Address("a b;c", 2, false) + "</OPFContactCopyIMAddressList><OPFContactCopyEmailAddressList>" +
        Address("work@x.y", 0, false) + Address("home@x.y", 1, false) + "</OPFContactCopyEmailAddressList>");
    const std::string read = ReadEveryStyle(fixture);
    for (const char* file : {"style0.vcf", "style1.vcf", "style2.vcf"}) {
        const std::string prefix = std::string(file) + "|0|";
        EXPECT_TRUE(Contains(read, prefix + "EMAIL|CHARSET=UTF-8;TYPE=WORK,PREF|work@x.y\n")) << read;
        EXPECT_TRUE(Contains(read, prefix + "EMAIL|CHARSET=UTF-8;TYPE=HOME|home@x.y\n")) << read;
    }
    for (const char* file : {"style0.vcf", "style1.vcf"}) {
        const std::string prefix = std::string(file) + "|0|";
        // A bare handle gets the x-apple: scheme and keeps its PREF mark. A handle that is already
        // a URI passes unchanged, and a space or semicolon is percent-encoded.
        EXPECT_TRUE(Contains(read, prefix + "IMPP|TYPE=PREF|x-apple:echo123\n")) << read;
        EXPECT_TRUE(Contains(read, prefix + "IMPP||xmpp:ann@example.com\n")) << read;
        EXPECT_TRUE(Contains(read, prefix + "IMPP||x-apple:a%20b%3Bc\n")) << read;
    }
    EXPECT_TRUE(Contains(read, "style2.vcf|0|X-MS-IMADDRESS|CHARSET=UTF-8;TYPE=HOME|echo123\n")) << read;
    EXPECT_TRUE(Contains(read, "style2.vcf|0|X-MS-IMADDRESS|CHARSET=UTF-8;TYPE=HOME|a b;c\n")) << read;
    // No EMAIL line in any file may carry one of the handles.
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);) {
        if (!Contains(line, "|EMAIL|")) continue;
        EXPECT_TRUE(Contains(line, "|work@x.y") || Contains(line, "|home@x.y")) << line;
    }
}

// The "other" address and phones get properties of their own; values no
// property takes go to the note in every style, the archive's bookkeeping
// does not.
TEST(VCardWriterTest, OtherAddressPhonesAndUnmappedValues) {
    // The fixture mixes the other address and phones, values that only fit the note, and
    // bookkeeping fields that must vanish.
    ContactFixture fixture(
        Element("OPFContactCopyOtherStreetAddress", "2 Side St") + Element("OPFContactCopyOtherCity", "Shelbyville") +
        Element("OPFContactCopyOtherState", "IL") + Element("OPFContactCopyOtherZip", "62565") +
        Element("OPFContactCopyOtherCountry", "USA") + Element("OPFContactCopyOtherPhone", "555-1") +
        Element("OPFContactCopyOtherFax", "555-2") + Element("OPFContactCopyRadioPhone", "555-3") +
        Element("OPFContactCopyStartDateTime", "2018-06-20T06:00:00") +
        Element("OPFContactCopyDueDateTime", "2018-06-29T06:00:00") +
        Element("OPFContactCopyFuriganaFirstName", "Jeen") +
        "<OPFContactCopyFuriganaChildrensNames><string>Baato</string><string/></OPFContactCopyFuriganaChildrensNames>" +
        Element("OPFContactCanDelete", "1") + Element("OPFContactCopyAge", "0E0") +
        Element("OPFContactCopyModDate", "2018-06-21T04:30:20"));
    const std::string read = ReadEveryStyle(fixture);
    // The reader prints ADR components as box;extended;street;city;region;code;country, so the
    // first two components are empty.
    const std::string adr = ";;2 Side St;Shelbyville;IL;62565;USA\n";
    EXPECT_TRUE(Contains(read, "style0.vcf|0|ADR|CHARSET=UTF-8;TYPE=OTHER|" + adr)) << read;
    EXPECT_TRUE(Contains(read, "style2.vcf|0|ADR|CHARSET=UTF-8;TYPE=OTHER|" + adr)) << read;
    // The address-book style replaces TYPE with a group and a label. The reader prints names in
    // upper case, so X-ABLabel shows as X-ABLABEL.
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item1.ADR|CHARSET=UTF-8|" + adr)) << read;
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item1.X-ABLABEL||_$!<Other>!$_\n")) << read;
    for (const char* file : {"style0.vcf", "style1.vcf", "style2.vcf"}) {
        const std::string prefix = std::string(file) + "|0|";
        EXPECT_TRUE(Contains(read, prefix + "TEL|CHARSET=UTF-8;TYPE=OTHER,VOICE|555-1\n")) << read;
        EXPECT_TRUE(Contains(read, prefix + "TEL|CHARSET=UTF-8;TYPE=OTHER,FAX|555-2\n")) << read;
        // The reader prints the note's line breaks as \n. The follow-up date-times are cut down to
        // days, and the empty furigana child adds no entry and no separator.
        EXPECT_TRUE(Contains(read, prefix + "NOTE|CHARSET=UTF-8|Additional Notes:\\n---------------------------\\n"
                                            "Follow Up Start Date: 2018-06-20\\nFollow Up Due Date: 2018-06-29\\n"
                                            "Furigana First Name: Jeen\\nChildren (Furigana): Baato\n"))
            << read;
    }
    // The radio phone has no standard type: X-RADIO in the standard style, and a group with a
    // Radio label in the address-book style.
    EXPECT_TRUE(Contains(read, "style0.vcf|0|TEL|CHARSET=UTF-8;TYPE=X-RADIO|555-3\n")) << read;
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item2.TEL||555-3\n")) << read;
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item2.X-ABLABEL||Radio\n")) << read;
    // Checked against the whole output, note included, so even the modification date's value may
    // not appear.
    for (const char* bookkeeping : {"Can Delete", "Age", "Mod Date", "2018-06-21"}) {
        EXPECT_FALSE(Contains(read, bookkeeping)) << bookkeeping;
    }
}

// A spouse and two children, shared by the appendix and Entourage tests.
const std::string kFamily =
    Element("OPFContactCopySpousesName", "Marge") +
    "<OPFContactCopyChildren><string>Bart</string><string>Lisa</string></OPFContactCopyChildren>";

// The standard style has no spouse or child property, so both go into the note's appendix with the
// children joined by ", ".
TEST(VCardWriterTest, StandardStyleAppendix) {
    ContactFixture fixture(kFamily);
    const std::string card = Write(fixture, VCardStyleStandard);
    EXPECT_TRUE(Contains(card, "\r\nNOTE;CHARSET=UTF-8:Additional Notes:\\n")) << card;
    velquist_test::ScratchDirectory dir;
    velquist_test::WriteFile(dir / "a.vcf", card);
    bool ok = false;
    const std::string read = ReadWithVobject({dir / "a.vcf"}, ok);
    ASSERT_TRUE(ok) << read;
    EXPECT_TRUE(Contains(read,
                         "|NOTE|CHARSET=UTF-8|Additional Notes:\\n"
                         "---------------------------\\nSpouse Name: Marge\\nChildren: Bart, Lisa\n"))
        << read;
}

// Entourage has its own properties: one X-MS-SPOUSE, then one X-CHILD per child, in order and at
// the end of the card.
TEST(VCardWriterTest, EntourageStyleUsesProperties) {
    ContactFixture fixture(kFamily);
    const std::string card = Write(fixture, VCardStyleEntourage);
    EXPECT_TRUE(Contains(card,
                         "\r\nX-MS-SPOUSE;CHARSET=UTF-8:Marge\r\nX-CHILD;CHARSET=UTF-8:Bart\r\n"
                         "X-CHILD;CHARSET=UTF-8:Lisa\r\nEND:VCARD"))
        << card;
    EXPECT_FALSE(Contains(card, "NOTE"));
    // An office location still makes an appendix.
    ContactFixture office(kFamily + Element("OPFContactCopyBusinessOffice", "B-12"));
    // The office location has no Entourage property, so it alone brings the note back.
    EXPECT_TRUE(Contains(Write(office, VCardStyleEntourage), "NOTE;CHARSET=UTF-8:Additional Notes:"));
}

// 73 bytes of picture data: the PHOTO line carries an empty value, then a folded line of 72 bytes,
// then " A", then a line with a single space before END.
TEST(VCardWriterTest, PhotoIsTheLastProperty) {
    ContactFixture fixture(Element("OPFContactAddPicture", std::string(73, 'A')) +
                           Element("OPFContactCopyNotesPlain", "hello"));
    const std::string card = Write(fixture, VCardStyleAddressBook);
    EXPECT_TRUE(
        Contains(card, "\r\nPHOTO;ENCODING=B;TYPE=JPEG:\r\n " + std::string(72, 'A') + "\r\n A\r\n \r\nEND:VCARD\r\n"))
        << card;
    // The photo comes after every other property, the note included.
    EXPECT_LT(card.find("NOTE"), card.find("PHOTO"));
}

// Archive text with every character that could break a content line, in
// every field that goes into a property, in all three styles: the reader
// gets back exactly the archive's text.
TEST(VCardWriterTest, HostileTextReadsBackUnchanged) {
    // Covers every character that could break a content line: comma, semicolon, quote, colon,
    // backslash, CR and LF.
    const std::string hostile = "a,b;c\"d:e\\f&#13;&#10;g";  // CR LF as XML character references
    // Written as the reader prints it: the backslash shows doubled because the reader's own
    // escaping doubles it, and the LF shows as \n.
    const std::string expected = "a,b;c\"d:e\\\\f\\ng";      // CR dropped, LF kept as a line break
    ContactFixture fixture(
        Element("OPFContactCopyDisplayName", hostile) + Element("OPFContactCopyHomeStreetAddress", hostile) +
        Element("OPFContactCopySpousesName", hostile) + Element("OPFContactCopyAssistantPhone", hostile) +
        "<OPFContactCopyChildren><string>" + hostile + "</string></OPFContactCopyChildren>" +
        "<OPFContactCopyCategoryList><category OPFCategoryCopyName=\"x,y\"/><category OPFCategoryCopyName=\"z\"/>"
        "</OPFContactCopyCategoryList>" +
        "<OPFContactCopyEmailAddressList>" + Address("ev,il;x@y&#13;&#10;FN:injected", 2, false) +
        "</OPFContactCopyEmailAddressList>" + Element("OPFContactCopyCustomDate1", "2001-02-03T00:00:00"));
    const std::string read = ReadEveryStyle(fixture);
    // The text "injected" may only appear as a value, the last field. It must never show up in the
    // field of a name or parameters.
    EXPECT_FALSE(Contains(read, "injected|")) << read;
    for (const char* file : {"style0.vcf", "style1.vcf", "style2.vcf"}) {
        const std::string prefix = std::string(file) + "|0|";
        EXPECT_TRUE(Contains(read, prefix + "FN|CHARSET=UTF-8|" + expected + "\n")) << read;
        EXPECT_TRUE(Contains(read, prefix + "ADR|CHARSET=UTF-8;TYPE=HOME|;;" + expected + ";;;;\n")) << read;
        EXPECT_TRUE(Contains(read, prefix + "CATEGORIES|CHARSET=UTF-8|x,y + z\n")) << read;
    }
    EXPECT_TRUE(Contains(read, "style2.vcf|0|X-MS-SPOUSE|CHARSET=UTF-8|" + expected + "\n")) << read;
    EXPECT_TRUE(Contains(read, "style2.vcf|0|TEL|CHARSET=UTF-8;TYPE=ASSISTANT|" + expected + "\n")) << read;
    EXPECT_TRUE(Contains(read, "style2.vcf|0|X-CHILD|CHARSET=UTF-8|" + expected + "\n")) << read;
    // The comma, semicolon and line break stay inside one EMAIL value. The reader merges the
    // repeated TYPE parameters into one list, and PREF is set because the address is the first
    // one.
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item1.EMAIL|TYPE=INTERNET,PREF|ev,il;x@y\\nFN:injected\n")) << read;
    // Spouse and child become related names, items 2 and 3, after the mail address; the assistant
    // phone and the custom date follow as items 4 and 5.
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item2.X-ABRELATEDNAMES||" + expected + "\n")) << read;
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item3.X-ABRELATEDNAMES||" + expected + "\n")) << read;
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item4.TEL||" + expected + "\n")) << read;
    EXPECT_TRUE(Contains(read, "style1.vcf|0|item5.X-ABLABEL||Date 1\n")) << read;
    // In the standard style these go to the note.
    EXPECT_TRUE(Contains(read, "\\nAssistant Telephone Number: " + expected + "\\n")) << read;
}

// Long values are folded; the reader decodes the file as strict UTF-8, so a
// fold may not split a character.
TEST(VCardWriterTest, LongNonASCIIValuesFoldCleanly) {
    // 60 repetitions of a 2-byte and a 3-byte character make 300 bytes, enough for many folds at
    // byte positions that may fall inside a character.
    std::string name;
    for (int i = 0; i < 60; ++i) name += "\xC3\xA9\xE2\x82\xAC";  // e-acute, euro sign
    ContactFixture fixture(Element("OPFContactCopyDisplayName", name) + Element("OPFContactCopyNotesPlain", name));
    velquist_test::ScratchDirectory dir;
    velquist_test::WriteFile(dir / "long.vcf", Write(fixture, VCardStyleStandard));
    bool ok = false;
    const std::string read = ReadWithVobject({dir / "long.vcf"}, ok);
    ASSERT_TRUE(ok) << read;
    EXPECT_TRUE(Contains(read, "|FN|CHARSET=UTF-8|" + name + "\n")) << read;
    EXPECT_TRUE(Contains(read, "|NOTE|CHARSET=UTF-8|" + name + "\n")) << read;
}

// Birthdays and the other dates are calendar dates: the archive's
// "2018-06-20T06:00:00" is 20 June wherever the conversion runs.
TEST(VCardWriterTest, DateOnlyValuesKeepTheirDateInEveryZone) {
    // A date before 1970 gives a negative time value.
    ContactFixture early(Element("OPFContactCopyBirthday", "1950-03-04T00:00:00"));
    // Read as UTC and shown in local time, 2018-06-20T06:00 would become 19 June 23:00 in Los
    // Angeles. Likewise, 1999-12-31T00:00 would become 30 December in Honolulu.
    ContactFixture fixture(Element("OPFContactCopyBirthday", "2018-06-20T06:00:00") +
                           Element("OPFContactCopyAnniversary", "1999-12-31T00:00:00") +
                           Element("OPFContactCopyCustomDate2", "2020-01-01T00:00:00"));
    // An offset written with a day does not move it to the day before or after.
    ContactFixture offset(Element("OPFContactCopyBirthday", "2018-06-20T00:00:00+14:00") +
                          Element("OPFContactCopyAnniversary", "1999-12-31T23:00:00-12:00") +
                          Element("OPFContactCopyCustomDate2", "2020-01-01T00:00:00+02:00"));
    // Zones both west and east of UTC, including UTC-10 and UTC+14, plus UTC itself.
    for (const char* zone : {"America/Los_Angeles", "Pacific/Honolulu", "Asia/Tokyo", "Pacific/Kiritimati", "UTC"}) {
        // Each pass sets TZ and ICU's default, and the scope restores both at the end of the pass.
        velquist_test::ZoneScope scope(zone);
        // The offset fixture must give the same days as written, even though
        // 2018-06-20T00:00:00+14:00 is 19 June in UTC.
        for (const ContactFixture* days : {&fixture, &offset}) {
            const std::string standard = Write(*days, VCardStyleStandard);
            EXPECT_TRUE(Contains(standard, "\r\nBDAY:2018-06-20\r\n")) << zone << standard;
            const std::string book = Write(*days, VCardStyleAddressBook);
            EXPECT_TRUE(Contains(book, "X-ABDATE:1999-12-31\r\n")) << zone << book;
            EXPECT_TRUE(Contains(book, "X-ABDATE:2020-01-01\r\n")) << zone << book;
            EXPECT_TRUE(Contains(Write(*days, VCardStyleEntourage), "\r\nX-MS-ANNIVERSARY:1999-12-31\r\n")) << zone;
        }
        EXPECT_TRUE(Contains(Write(early, VCardStyleStandard), "\r\nBDAY:1950-03-04\r\n")) << zone;
    }
}

// A birthday, anniversary or custom date that is no date is left out of
// every style: no 1970, no rolled-over day, and the card is the card of a
// contact without that date.
TEST(VCardWriterTest, DatesThatAreNoDateAreLeftOut) {
    // Empty text, no date at all, a negative year, a number in exponent form, fields out of range,
    // and a 30 February that a lenient calendar would roll into March.
    const char* const broken[] = {
        "", "garbage", "-0001-01-01T00:00:00", "1E300", "2021-13-45T99:99:99", "2021-02-30T00:00:00"};
    ContactFixture bare(Element("OPFContactCopyDisplayName", "Ann"));
    for (const char* text : broken) {
        ContactFixture fixture(Element("OPFContactCopyDisplayName", "Ann") + Element("OPFContactCopyBirthday", text) +
                               Element("OPFContactCopyAnniversary", text) + Element("OPFContactCopyCustomDate1", text));
        for (int style : {VCardStyleStandard, VCardStyleAddressBook, VCardStyleEntourage}) {
            // Line for line, without UIDs, the card must match the card of the bare contact in
            // every style.
            EXPECT_EQ(Lines(Write(bare, style)), Lines(Write(fixture, style))) << text << " style " << style;
        }
    }
}

}  // namespace
