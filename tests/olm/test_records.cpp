// The XML records read item values by MAPI tag the way real archives write
// them: scientific-notation numbers, split CDATA, missing attributes.
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "core/DateTimeUtilities.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMContact.h"
#include "olm/OLMEmailMessage.h"
#include "olm_test_support.h"

namespace {

// Builds a message record over a document whose root claims one element and holds one message made
// of `emailChildren`. `entries` is the attachment table listed with this document and `archive`
// the archive-wide one; the attachments test shows the first is consulted before the second. Both
// are empty by default.
boost::shared_ptr<OLMEmailMessage> Message(
    const std::string& emailChildren, const OLMAttachmentEntryMap& entries = OLMAttachmentEntryMap(),
    boost::shared_ptr<const OLMAttachmentEntryMap> archive = boost::shared_ptr<const OLMAttachmentEntryMap>()) {
    std::string xml = "<emails elementCount=\"1\"><email>" + emailChildren + "</email></emails>";
    return boost::shared_ptr<OLMEmailMessage>(new OLMEmailMessage(xml.data(), xml.size(), entries, archive));
}

// A parsed single-item document kept alive with the record made over it.
struct Item {
    // parse_full makes pugixml keep processing instructions, comments, the declaration and the
    // document type as nodes, on top of what a default parse keeps. The load result is not checked
    // here; each test's expectations show whether the item was read.
    explicit Item(const std::string& xml) { document.load_string(xml.c_str(), pugi::parse_full); }
    // Finds the root element by name and takes its first child node, the single item each document
    // here holds. When no root of that name exists, pugixml gives an empty node, and its first
    // child is empty too.
    pugi::xml_node First(const char* root) { return document.child(root).first_child(); }
    pugi::xml_document document;
};

// Reads the zone's id and turns it into UTF-8, so tests can compare it with plain literals such as
// "America/Denver". The zone is only borrowed here.
std::string UTF8ID(const icu::TimeZone* zone) {
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

// Pins both the C library's zone (TZ, then tzset so it takes effect) and ICU's process-wide
// default zone to UTC before each test, so no expectation depends on the machine running it. Tests
// that move ICU's default to other machine zones set it back to UTC at their end.
class OLMAppointmentInUTC : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
};

}  // namespace

// Four documents hold no complete message: an empty root, a message under another root, bytes that
// are no XML, and a document cut before any item ends. Every getter must report nothing, while
// GetSize still counts every byte given.
TEST(OLMEmailMessage, DocumentWithoutMessageFindsNothing) {
    for (const std::string& xml : {std::string("<emails/>"), std::string("<other><email/></other>"),
                                   std::string("not xml at all"), std::string("<emails><email>")}) {
        SCOPED_TRACE(xml);
        OLMEmailMessage message(xml.data(), xml.size(), OLMAttachmentEntryMap());
        std::string text = "preset";
        EXPECT_FALSE(message.GetSource(text));
        EXPECT_FALSE(message.HasHTML());
        EXPECT_FALSE(message.GetPlainTextBody(text));
        EXPECT_TRUE(message.RecipientsBegin() == message.RecipientsEnd());
        EXPECT_EQ(xml.size(), message.GetSize());
    }
    // This document is cut inside the body. The subject element closed before the cut must still
    // be read, the record must count as readable, and the damage must be logged.
    std::string broken = "<emails><email><OPFMessageCopySubject>kept</OPFMessageCopySubject><OPFMessageCopyBody>cut";
    // The capture is made before the record is built, so whatever construction logs ends up in
    // Text() for the check below.
    velquist_test::ErrorCapture errors;
    OLMEmailMessage damaged(broken.data(), broken.size(), OLMAttachmentEntryMap());
    std::string subject;
    EXPECT_TRUE(damaged.IsReadable());
    EXPECT_TRUE(damaged.GetStringProperty(0x0037001F, subject));
    EXPECT_EQ("kept", subject);
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: OLMEmailMessage")) << errors.Text();
}

TEST(OLMEmailMessage, TypedGettersByTag) {
    auto message = Message(
        "<OPFMessageCopySubject></OPFMessageCopySubject><OPFMessageGetPriority>3</OPFMessageGetPriority>"
        "<OPFMessageCopySentTime>2018-06-20T18:49:36</OPFMessageCopySentTime>"
        "<OPFMessageCopyBody><![CDATA[first half, ]]><![CDATA[second half]]></OPFMessageCopyBody>"
        "<OPFMessageCopyThreadTopic>Grüße</OPFMessageCopyThreadTopic>");
    // Starts as "x" so the check below shows that an empty element overwrites it with "".
    std::string text = "x";
    EXPECT_TRUE(message->GetStringProperty(0x0037001F, text));
    EXPECT_EQ("", text);
    // The same empty subject read as a number gives 0 and true: an element that is there is
    // reported present even though its text is no number.
    int number = -1;
    EXPECT_TRUE(message->GetIntProperty(0x0037001F, number));
    EXPECT_EQ(0, number);
    // A tag with no element returns false and leaves the output as it was, so -1 survives the
    // call.
    number = -1;
    EXPECT_FALSE(message->GetIntProperty(0x1035001F, number));  // absent
    EXPECT_EQ(-1, number);
    EXPECT_FALSE(message->GetStringProperty(0x007D001E, text));  // no element for this tag
    EXPECT_EQ("", text);
    EXPECT_TRUE(message->GetIntProperty(0x00170003, number));
    EXPECT_EQ(3, number);
    // The sent time carries no offset and is read as UTC. 2018-06-20 is 17702 days after 1970
    // (1529452800 s); adding 18:49:36 (67776 s) gives 1529520576.
    int64_t when = 0;
    EXPECT_TRUE(message->GetDateProperty(0x00390040, when));
    EXPECT_EQ(1529520576, when);
    // A value split over several CDATA sections comes out whole.
    EXPECT_TRUE(message->GetPlainTextBody(text));
    EXPECT_EQ("first half, second half", text);
    // The same tagged text through the wide getter comes back one wide character per letter, ü and
    // ß included.
    std::wstring wide;
    EXPECT_TRUE(message->GetWideStringProperty(0x0070001F, wide));
    EXPECT_EQ(L"Grüße", wide);
}

// Flags are read as numbers in any notation the archives use. Any nonzero value is set, so "2" and
// "1E0" are true. "0E0", a word and empty text are false.
TEST(OLMEmailMessage, FlagsReadNumbersInEveryNotation) {
    const struct {
        const char* text;
        bool expected;
    } flags[] = {{"0", false}, {"no", false}, {"2", true}, {"1", true}, {"1E0", true}, {"0E0", false}, {"", false}};
    for (const auto& f : flags) {
        SCOPED_TRACE(f.text);
        auto message = Message(std::string("<OPFMessageGetHasHTML>") + f.text + "</OPFMessageGetHasHTML>");
        EXPECT_EQ(f.expected, message->HasHTML());
    }
    // With no flag element at all, HasHTML is false.
    EXPECT_FALSE(Message("")->HasHTML());
    // ParseOLMNumber turns scientific notation into a whole number: 1.21789E5 is 121789 and 2.7E1
    // is 27. A negative number keeps its sign, and text that is no number gives 0.
    EXPECT_EQ(121789, ParseOLMNumber("1.21789E5"));
    EXPECT_EQ(27, ParseOLMNumber("2.7E1"));
    EXPECT_EQ(-1, ParseOLMNumber("-1"));
    EXPECT_EQ(0, ParseOLMNumber("word"));
}

// With the rich-text flag set and an HTML body present, the plain body is made from the HTML (its
// markup dropped, its words kept) rather than taken from the stored plain body. The HTML itself is
// not offered, because the HTML flag is not set.
TEST(OLMEmailMessage, PlainBodyFromHTMLOrRichTextFallsBackToTheStoredText) {
    std::string text;
    auto rich = Message(
        "<OPFMessageGetHasRichText>1</OPFMessageGetHasRichText>"
        "<OPFMessageCopyHTMLBody>&lt;p&gt;Hi &lt;b&gt;there&lt;/b&gt;&lt;/p&gt;</OPFMessageCopyHTMLBody>"
        "<OPFMessageCopyBody>stored</OPFMessageCopyBody>");
    EXPECT_TRUE(rich->GetPlainTextBody(text));
    EXPECT_NE(std::string::npos, text.find("Hi")) << text;
    EXPECT_NE(std::string::npos, text.find("there")) << text;
    EXPECT_FALSE(rich->GetHTMLBody(text));  // HTML only when flagged so

    // Flagged rich but without HTML: the stored plain body is all there is.
    auto richWithoutHTML = Message(
        "<OPFMessageGetHasRichText>1E0</OPFMessageGetHasRichText>"
        "<OPFMessageCopyBody>plain words</OPFMessageCopyBody>");
    // The rich-text flag written as "1E0" still counts as set. With no HTML body to derive from,
    // the stored plain body is given unchanged.
    EXPECT_TRUE(richWithoutHTML->GetPlainTextBody(text));
    EXPECT_EQ("plain words", text);
    // A message flagged as HTML but holding neither an HTML body nor a plain one gives no plain
    // body at all.
    EXPECT_FALSE(Message("<OPFMessageGetHasHTML>1</OPFMessageGetHasHTML>")->GetPlainTextBody(text));
}

// The lists appear in the document as Reply-To, BCC, CC, To, From. The expectations below require
// To, CC, BCC and then Reply-To whatever that order. In the To list, the second entry is an
// element named "other" and still counts, because it carries the address attribute.
TEST(OLMEmailMessage, AddressesComeInListOrder) {
    auto message = Message(
        "<OPFMessageCopyReplyToAddresses><emailAddress "
        "OPFContactEmailAddressAddress=\"r@x\"/></OPFMessageCopyReplyToAddresses>"
        "<OPFMessageCopyBCCAddresses><emailAddress OPFContactEmailAddressAddress=\"b@x\"/></OPFMessageCopyBCCAddresses>"
        "<OPFMessageCopyCCAddresses><emailAddress OPFContactEmailAddressAddress=\"c@x\"/></OPFMessageCopyCCAddresses>"
        "<OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressAddress=\"t1@x\" "
        "OPFContactEmailAddressName=\"T One\" OPFContactEmailAddressType=\"1E0\"/>"
        "<other OPFContactEmailAddressAddress=\"t2@x\"/></OPFMessageCopyToAddresses>"
        "<OPFMessageCopyFromAddresses><emailAddress OPFContactEmailAddressAddress=\"f1@x\"/>"
        "<emailAddress OPFContactEmailAddressAddress=\"f2@x\"/></OPFMessageCopyFromAddresses>");
    std::vector<std::pair<int, std::string>> seen;
    for (auto it = message->RecipientsBegin(); it != message->RecipientsEnd(); ++it)
        seen.push_back(std::make_pair(it->kind, it->address));
    // Kinds 1, 2, 3 and 6 mark To, CC, BCC and Reply-To. From entries are not among the
    // recipients.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "t1@x"}, {1, "t2@x"}, {2, "c@x"}, {3, "b@x"}, {6, "r@x"}};
    EXPECT_EQ(expected, seen);
    // The first recipient keeps its display name, and its address type written as "1E0" is read as
    // 1.
    EXPECT_EQ("T One", message->RecipientsBegin()->name);
    EXPECT_EQ(1, message->RecipientsBegin()->addressType);
    // Only the first From entry becomes the from address, with kind 5. The second From entry
    // appears nowhere.
    ASSERT_NE(nullptr, message->GetFromAddress());
    EXPECT_EQ("f1@x", message->GetFromAddress()->address);
    EXPECT_EQ(5, message->GetFromAddress()->kind);
    // With no sender element, GetSenderAddress gives null; it does not fall back to the From
    // address.
    EXPECT_EQ(nullptr, message->GetSenderAddress());
}

TEST(OLMEmailMessage, AttachmentsKeepEveryEntryThatHasData) {
    // The same entry name is given offset 11 in the document's own table and 99 in the
    // archive-wide one, so the offset read back shows which table wins.
    OLMAttachmentEntryMap listed = {{"A/com.microsoft.__Attachments/m_0000", 11}};
    boost::shared_ptr<OLMAttachmentEntryMap> archive(new OLMAttachmentEntryMap{
        {"A/com.microsoft.__Attachments/m_0000", 99}, {"A/com.microsoft.__Attachments/late_0000", 22}});
    auto message = Message(
        "<OPFMessageCopyAttachmentList>"
        "<messageAttachment OPFAttachmentContentFileSize=\"5.0614E4\" OPFAttachmentName=\"a.docx\" "
        "OPFAttachmentURL=\"A/com.microsoft.__Attachments/m_0000\"/>"
        "<messageAttachment OPFAttachmentContentType=\"message/rfc822\" OPFAttachmentContentFileSize=\"0\"/>"
        "<messageAttachment OPFAttachmentContentType=\"Message/RFC822\" OPFAttachmentContentFileSize=\"12\"/>"
        "<messageAttachment OPFAttachmentURL=\"A/com.microsoft.__Attachments/late_0000\"/>"
        "<messageAttachment OPFAttachmentContentType=\"message/rfc822\" "
        "OPFAttachmentURL=\"A/com.microsoft.__Attachments/late_0000\"/>"
        "</OPFMessageCopyAttachmentList>",
        listed, archive);
    // Five attachment elements give five attachments. None is dropped, not even the embedded
    // message that has neither a URL nor a size.
    std::vector<OLMAttachment> attachments(message->AttachmentsBegin(), message->AttachmentsEnd());
    ASSERT_EQ(5u, attachments.size());
    // The size written as 5.0614E4 is 50614. An attachment with data gets method 1, and one with
    // no content type is given application/octet-stream.
    EXPECT_EQ(50614, attachments[0].fileSize);
    EXPECT_EQ(1, attachments[0].attachMethod);
    EXPECT_EQ("application/octet-stream", attachments[0].contentType);
    EXPECT_EQ(4, attachments[1].attachMethod);  // an embedded message without data
    EXPECT_EQ(1, attachments[2].attachMethod);  // the type compares case-sensitively
    // Size absent or 0, but the archive holds the data: kept.
    EXPECT_EQ(1, attachments[3].attachMethod);
    // An embedded message whose URL finds data in the archive-wide table gets method 5. The one
    // with neither URL nor size (index 1) gets 4.
    EXPECT_EQ(5, attachments[4].attachMethod);
    // The entry listed with the document wins; the archive-wide table finds
    // what was listed elsewhere; unknown names are 0.
    EXPECT_EQ(11u, message->GetAttachmentEntryOffset("A/com.microsoft.__Attachments/m_0000"));
    EXPECT_EQ(22u, message->GetAttachmentEntryOffset("A/com.microsoft.__Attachments/late_0000"));
    EXPECT_EQ(0u, message->GetAttachmentEntryOffset("nowhere"));
}

// Only category elements with a non-empty name count. The empty name, the category without the
// attribute and the element named "x" are skipped, and the order of the rest is kept. An address
// list, by contrast, accepted an element of another name.
TEST(OLMEmailMessage, CategoriesSkipEmptyNames) {
    auto message = Message(
        "<OPFMessageCopyCategoryList><category OPFCategoryCopyName=\"Red\"/>"
        "<category OPFCategoryCopyName=\"\"/><category/><x OPFCategoryCopyName=\"No\"/>"
        "<category OPFCategoryCopyName=\"Blue\"/></OPFMessageCopyCategoryList>");
    EXPECT_EQ((std::vector<std::string>{"Red", "Blue"}), message->GetCategories());
    // A message with no category list gives an empty vector.
    EXPECT_TRUE(Message("")->GetCategories().empty());
}

// An address record has no tag table of its own. Asking it for a tagged property throws
// std::runtime_error rather than returning false, so callers must only ask the item records.
TEST(OLMEmailMessage, SubRecordsHaveNoTagTable) {
    auto message = Message("<OPFMessageCopyFromAddresses><emailAddress/></OPFMessageCopyFromAddresses>");
    std::string text;
    EXPECT_THROW(message->GetFromAddress()->GetStringProperty(0x0037001F, text), std::runtime_error);
}

// A message document read in the encoding it declares or its bytes show;
// one whose encoding cannot be read finds nothing, and says why, rather
// than give text read as another encoding.
TEST(OLMEmailMessage, DocumentsInTheirDeclaredEncoding) {
    // `body` and `end` wrap a subject. `declared` puts an XML declaration naming the encoding in
    // front of the same document, so each row differs only in its declaration and its subject
    // bytes.
    const std::string body = "<emails><email><OPFMessageCopySubject>";
    const std::string end = "</OPFMessageCopySubject></email></emails>";
    auto declared = [&](const std::string& name, const std::string& subject) {
        return "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\n" + body + subject + end;
    };
    // UTF-16 bytes of an ASCII document, after a byte order mark.
    auto utf16 = [&](const std::string& ascii, bool bigEndian) {
        // FF FE marks little-endian and FE FF big-endian. Each ASCII character then gets a zero
        // byte after it in little-endian order and before it in big-endian order.
        std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
        for (char c : ascii) bytes += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        return bytes;
    };
    const struct {
        std::string xml;
        std::string subject;
    } readable[] = {
        {body + "Gr\xc3\xb6\xc3\x9f" + "e" + end, "Gr\xc3\xb6\xc3\x9f" + std::string("e")},
        {declared("utf-8", "Gr\xc3\xb6\xc3\x9f" + std::string("e")), "Gr\xc3\xb6\xc3\x9f" + std::string("e")},
        // ISO-8859-1 has a C1 control at 0x80; windows-1252 a euro sign,
        // and curly quotes at 0x93 and 0x94.
        {declared("ISO-8859-1", "Gr\xf6\xdf" + std::string("e \x80")),
         "Gr\xc3\xb6\xc3\x9f" + std::string("e \xc2\x80")},
        {declared("windows-1252", "\x80 \x93q\x94"), "\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d"},
        {"<?xml version='1.0' "
         "encoding='ISO-8859-15'?><emails><email><OPFMessageCopySubject>\xa4</OPFMessageCopySubject>"
         "</email></emails>",
         "\xe2\x82\xac"},
        {declared("Shift_JIS", "\x93\xfa\x96\x7b"), "\xe6\x97\xa5\xe6\x9c\xac"},
        // ASCII is read as UTF-8, which loses nothing of a mislabelled
        // document.
        {declared("US-ASCII", "Gr\xc3\xb6\xc3\x9f" + std::string("e")), "Gr\xc3\xb6\xc3\x9f" + std::string("e")},
        // The byte order mark decides, whatever the declaration names.
        {utf16(declared("ISO-8859-1", "UTF-16"), false), "UTF-16"},
        {utf16(body + "big" + end, true), "big"},
    };
    // Every readable row must give its subject as UTF-8 and leave no refusal. The second-to-last
    // row shows that a UTF-16 byte order mark overrides a declaration naming ISO-8859-1.
    for (const auto& row : readable) {
        SCOPED_TRACE(row.xml);
        OLMEmailMessage message(row.xml.data(), row.xml.size(), OLMAttachmentEntryMap());
        std::string subject;
        EXPECT_TRUE(message.GetStringProperty(0x0037001F, subject));
        EXPECT_EQ(row.subject, subject);
        EXPECT_EQ("", message.GetRefusal());
    }
    const struct {
        std::string name, shown;
    } unreadable[] = {
        {"x-velquist-unknown", "x-velquist-unknown"},
        {"UTF-16", "UTF-16"},  // but the bytes are single bytes
        {"", ""},
        {"ISO-8859-1,swaplfnl", "ISO-8859-1,swaplfnl"},  // no converter options from an archive
        {"bad\x1b[31m", "bad\\x1B[31m"},
        {"caf\xe9", "caf\xef\xbf\xbd"},  // not UTF-8: shown with a replacement character
    };
    // An unreadable declaration leaves the record unreadable, and the same sentence appears both
    // as GetRefusal and in the error log. "UTF-16" is refused here because the bytes carry no byte
    // order mark. A name with converter options after a comma is refused as well. The escape
    // character is shown as \x1B, and a byte that is not UTF-8 is shown as U+FFFD.
    for (const auto& row : unreadable) {
        SCOPED_TRACE(row.name);
        // The subject is always "text", so only the declared name changes from row to row.
        const std::string xml = declared(row.name, "text");
        velquist_test::ErrorCapture errors;
        OLMEmailMessage message(xml.data(), xml.size(), OLMAttachmentEntryMap());
        EXPECT_FALSE(message.IsReadable());
        const std::string failure = "declares the encoding \"" + row.shown + "\", which cannot be read";
        EXPECT_EQ(failure, message.GetRefusal());
        EXPECT_NE(std::string::npos, errors.Text().find(failure)) << errors.Text();
    }
}

// The dates here carry no offset, so the birthday is read as UTC.
TEST(OLMContact, TagsAliasesAndAbsentValues) {
    Item item(
        "<contacts><contact><OPFContactCopyDisplayName>Zoë</OPFContactCopyDisplayName>"
        "<OPFContactCopyBusinessTitle>Engineer</OPFContactCopyBusinessTitle>"
        "<OPFContactCopyBusinessStreetAddress>1 Main St; Suite 2</OPFContactCopyBusinessStreetAddress>"
        "<OPFContactCopyBirthday>2018-06-20T06:00:00</OPFContactCopyBirthday></contact></contacts>");
    OLMContact contact(item.First("contacts"));
    const struct {
        uint32_t tag;
        uint32_t alias;
    } aliases[] = {{0x3A46001F, 0x3A17001F}, {0x0037001F, 0x3001001F}, {0x8045, 0x3A29001F}};
    for (const auto& a : aliases) {
        std::string one, other;
        EXPECT_TRUE(contact.GetStringProperty(a.tag, one));
        EXPECT_TRUE(contact.GetStringProperty(a.alias, other));
        EXPECT_EQ(one, other);
        EXPECT_FALSE(one.empty());
    }
    std::string text;
    // No element answers 0x3A5E001F, so the getter returns false.
    EXPECT_FALSE(contact.GetStringProperty(0x3A5E001F, text));
    int64_t birthday = 0;
    // 2018-06-20 at midnight UTC is 1529452800; adding six hours (21600 s) gives 1529474400.
    EXPECT_TRUE(contact.GetDateProperty(0x3A420040, birthday));
    EXPECT_EQ(1529474400, birthday);
    // With escaping off the stored text comes back as it is. With escaping on, the semicolon gets
    // a backslash, as vCard text values need. An absent tag leaves "" even with escaping on.
    contact.GetEscapedStringProperty(0x3A29001F, text, false);
    EXPECT_EQ("1 Main St; Suite 2", text);
    contact.GetEscapedStringProperty(0x3A29001F, text, true);
    EXPECT_EQ("1 Main St\\; Suite 2", text);
    contact.GetEscapedStringProperty(0x3A5E001F, text, true);
    EXPECT_EQ("", text);
    // A contact built over a node reports size 0; a message reports the size of its document.
    EXPECT_EQ(0, contact.GetSize());
}

// An unmapped element holding others gives their attribute values and texts
// in document order, however deep the archive nests them (a recursive walk
// ran out of stack on a contact nested 200,000 levels deep).
TEST(OLMContact, NestedUnmappedValuesAtAnyDepth) {
    // 200,000 nested elements around the word "bottom", inside an element no tag maps, so reading
    // it must not exhaust the stack.
    const int kDeep = 200000;
    std::string deep;
    for (int i = 0; i < kDeep; ++i) deep += "<n>";
    deep += "bottom";
    for (int i = 0; i < kDeep; ++i) deep += "</n>";
    Item item(
        "<contacts><contact><OPFContactCopyHobbyList><a kind=\"k1\" xml:space=\"preserve\"><b>one</b><c/>"
        "<d x=\"two\"><e> </e><e>three</e></d></a><f>four</f></OPFContactCopyHobbyList>"
        "<OPFContactCopyDeepThing>" +
        deep + "</OPFContactCopyDeepThing></contact></contacts>");
    OLMContact contact(item.First("contacts"));
    // The label is the element name after "OPFContactCopy", with a space before each inner capital
    // (HobbyList becomes "Hobby List"). Values come in document order, joined by ", ": the
    // attribute k1 (xml:space is not taken), then one, two, three and four. The empty element c
    // and the blank-only e add nothing.
    const std::vector<std::pair<std::string, std::string>> expected = {{"Hobby List", "k1, one, two, three, four"},
                                                                       {"Deep Thing", "bottom"}};
    EXPECT_EQ(expected, contact.GetUnmappedFields());
}

TEST(OLMContact, AddressListsKindsAndOrder) {
    Item item(
        "<contacts><contact><OPFContactCopyEmailAddressList>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"A\" OPFContactEmailAddressType=\"0\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"B\" OPFContactEmailAddressType=\"1\" "
        "OPFContactEmailAddressIsDefault=\"true\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"D\" OPFContactEmailAddressType=\"7\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"E\" OPFContactEmailAddressType=\"-1\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"F\"/>"
        "<contactEmailAddress OPFContactEmailAddressType=\"1\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"\"/>"
        "</OPFContactCopyEmailAddressList><OPFContactCopyIMAddressList>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"C\" OPFContactEmailAddressType=\"5\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"echo123\" OPFContactEmailAddressType=\"0\" "
        "OPFContactEmailAddressIsDefault=\"true\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"G\" OPFContactEmailAddressType=\"1\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"H\"/>"
        "</OPFContactCopyIMAddressList></contact></contacts>");
    // The document holds an email list of seven entries, then an instant-messaging list of four.
    OLMContact contact(item.First("contacts"));
    std::vector<std::string> addresses;
    std::vector<int> kinds;
    std::vector<bool> defaults;
    for (auto it = contact.EmailAddressesBegin(); it != contact.EmailAddressesEnd(); ++it) {
        addresses.push_back(it->address);
        kinds.push_back(it->kind);
        defaults.push_back(it->isDefault);
    }
    // Every entry of the instant-messaging list is a handle, whatever its type says.
    EXPECT_EQ((std::vector<std::string>{"C", "echo123", "G", "H", "A", "B", "D", "E", "F", ""}), addresses);
    // Email entries take their kind from the type: 0 gives 0, 1 gives 1, and both 7 and -1 give 2.
    // A missing type gives 0. The entry with a type but no address attribute is dropped; the empty
    // address is kept. The instant-messaging list comes first, with kind 3 throughout.
    EXPECT_EQ((std::vector<int>{3, 3, 3, 3, 0, 1, 2, 2, 0, 0}), kinds);
    // IsDefault is set where the attribute's text is "true", once in each list.
    EXPECT_EQ((std::vector<bool>{false, true, false, false, false, true, false, false, false, false}), defaults);
}

TEST(OLMContact, ListsPictureAndCustomFields) {
    // Exactly 72 characters, the width at which the expectations below fold the picture's lines.
    std::string picture72(72, 'P');
    Item item(
        "<contacts><contact>"
        "<OPFContactCopyCustomPhone1>111</OPFContactCopyCustomPhone1>"
        "<OPFContactCopyCustomPhone2></OPFContactCopyCustomPhone2>"
        "<OPFContactCopyCustomPhone4>444</OPFContactCopyCustomPhone4>"
        "<OPFContactCopyCategoryList><category OPFCategoryCopyName=\"Work\"/><category/>"
        "<category OPFCategoryCopyName=\"\"/></OPFContactCopyCategoryList>"
        "<OPFContactCopyChildren><string>Ann</string><string></string></OPFContactCopyChildren>"
        "<OPFContactAddPicture>" +
        picture72 +
        "Q</OPFContactAddPicture>"
        "<OPFContactCopyNotesPlain>notes</OPFContactCopyNotesPlain>"
        "<OPFContactCopyCustom1Data>one</OPFContactCopyCustom1Data>"
        "<OPFContactCopyCustom5Data>wrong spelling</OPFContactCopyCustom5Data>"
        "<OPFContactCustomData5>five</OPFContactCustomData5>"
        "<OPFContactCopyBloodType>G</OPFContactCopyBloodType>"
        "<OPFContactCopyCustomDate2>2020-01-02T03:04:05</OPFContactCopyCustomDate2>"
        "</contact></contacts>");
    OLMContact contact(item.First("contacts"));
    // Phones 1 and 2 are kept, the empty one included. The test expects phone 4 to be left out
    // when phone 3 is missing before it.
    EXPECT_EQ((std::vector<std::string>{"111", ""}), contact.GetCustomPhones());
    // Categories drop both the element without a name and the one with an empty name; children,
    // below, keep their empty string.
    EXPECT_EQ((std::vector<std::string>{"Work"}), contact.GetCategories());
    EXPECT_EQ((std::vector<std::string>{"Ann", ""}), contact.GetChildren());
    std::ostringstream folded;
    EXPECT_TRUE(contact.WritePictureFolded(folded));
    // The text is folded after 72 characters with CRLF and a space, the remaining "Q" goes on the
    // next line, and a CRLF plus space follows the last line too.
    EXPECT_EQ(picture72 + "\r\n Q\r\n ", folded.str());
    std::vector<unsigned char> raw;
    EXPECT_TRUE(contact.GetPictureData(raw));
    // 73 bytes, one for each character of the element's text (72 P then Q).
    EXPECT_EQ(73u, raw.size());
    EXPECT_EQ("notes", contact.GetNotesPlain());
    std::map<std::string, std::string> fields = contact.GetCustomFields();
    // There are three fields. OPFContactCopyCustom1Data gives "Custom 1" and OPFContactCustomData5
    // gives "Custom 5", while OPFContactCopyCustom5Data is not counted. The unmapped BloodType
    // becomes "Blood Type", which sorts first in the map.
    ASSERT_EQ(3u, fields.size());
    EXPECT_EQ("Blood Type", fields.begin()->first);
    EXPECT_EQ("one", fields["Custom 1"]);
    EXPECT_EQ("five", fields["Custom 5"]);
    std::map<std::string, time_t> dates = contact.GetCustomDates();
    ASSERT_EQ(1u, dates.size());
    // 2020-01-02 is 18263 days after 1970 (1577923200 s); adding 03:04:05 (11045 s) gives
    // 1577934245.
    EXPECT_EQ(1577934245, dates["Date 2"]);

    // A picture of exactly 72 characters is one line. The fold must add only the terminator, with
    // no empty continuation line.
    Item bare("<contacts><contact><OPFContactAddPicture>" + picture72 + "</OPFContactAddPicture></contact></contacts>");
    std::ostringstream exact;
    OLMContact(bare.First("contacts")).WritePictureFolded(exact);
    EXPECT_EQ(picture72 + "\r\n ", exact.str());
    Item none("<contacts><contact/></contacts>");
    std::ostringstream nothing;
    // A contact with no picture element writes nothing and returns false.
    EXPECT_FALSE(OLMContact(none.First("contacts")).WritePictureFolded(nothing));
}

namespace {

std::string Appointment(const std::string& children) {
    return "<appointments><appointment>" + children + "</appointment></appointments>";
}

// `more` goes inside the recurrence element ahead of the pattern (start date, end flags, counts).
// `interval` holds the pattern's own fields after its type.
std::string Recurrence(const std::string& type, const std::string& interval, const std::string& more) {
    return "<OPFCalendarEventCopyRecurrence>" + more + "<OPFRecurrencePattern><OPFRecurrencePatternType>" + type +
           "</OPFRecurrencePatternType>" + interval + "</OPFRecurrencePattern></OPFCalendarEventCopyRecurrence>";
}

// Reads the series with GMT as its zone, so wall-clock minutes equal UTC ones. A null result means
// the series has no pattern.
boost::shared_ptr<_RecurrencePatternStruct> PatternOf(const std::string& recurrence) {
    Item item(Appointment(recurrence));
    return OLMAppointment::XMLToRecurrencePatternStruct(item.First("appointments"), icu::TimeZone::getGMT());
}

// An ISO date as the 32-bit minutes since 1601 that the pattern's dates are kept in.
uint32_t Minutes(const char* iso) { return UnixTimeToMinutesSince1601(ParseISODateTime(iso)); }

}  // namespace

// The zone an element names: a Windows display name through the table, a
// zone id the zone database knows as such (an Olson id, a Windows id);
// never the machine's. Any other text is a zone the converter does not
// know, said so, and the event keeps its start's offset, or UTC.
TEST_F(OLMAppointmentInUTC, AppointmentZoneComesFromTheFirstZoneElementThatIsThere) {
    // The start's +05:30 is what an event falls back on when no zone element names a zone that can
    // be read.
    const char* const kStartAtOffset =
        "<OPFCalendarEventCopyStartTime>2021-03-05T09:00:00+05:30</OPFCalendarEventCopyStartTime>";
    const struct {
        std::string children;
        const char* zone;
        const char* unknown;  // the text said to be no zone, if any
    } cases[] = {
        {"<OPFCalendarEventCopyEndTimeZone>(UTC-07:00) Mountain Time (US &amp; "
         "Canada)</OPFCalendarEventCopyEndTimeZone>",
         "America/Denver", nullptr},
        {"<OPFCalendarEventCopyTimeZone>(UTC-07:00) Mountain Time (US &amp; Canada)</OPFCalendarEventCopyTimeZone>"
         "<OPFCalendarEventCopyStartTimeZone>Nowhere</OPFCalendarEventCopyStartTimeZone>",
         "America/Denver", nullptr},
        {"<OPFCalendarEventCopyTimeZone>America/New_York</OPFCalendarEventCopyTimeZone>", "America/New_York", nullptr},
        {"<OPFCalendarEventCopyTimeZone>Eastern Standard Time</OPFCalendarEventCopyTimeZone>", "America/New_York",
         nullptr},
        {"<OPFCalendarEventCopyTimeZone>UTC</OPFCalendarEventCopyTimeZone>", "UTC", nullptr},
        {"<OPFCalendarEventCopyStartTimeZone>(UTC+13:37) Nowhere Land</OPFCalendarEventCopyStartTimeZone>", "GMT",
         "(UTC+13:37) Nowhere Land"},
        {std::string("<OPFCalendarEventCopyTimeZone>Mars/Olympus</OPFCalendarEventCopyTimeZone>") + kStartAtOffset,
         "GMT+05:30", "Mars/Olympus"},
        {kStartAtOffset, "GMT+05:30", nullptr},
        {"", "GMT", nullptr},
        // Zone ids of no place, which would read as UTC.
        {std::string("<OPFCalendarEventCopyTimeZone>Factory</OPFCalendarEventCopyTimeZone>") + kStartAtOffset,
         "GMT+05:30", "Factory"},
        {"<OPFCalendarEventCopyTimeZone>Etc/Unknown</OPFCalendarEventCopyTimeZone>", "GMT", "Etc/Unknown"},
    };
    // Two machine zones with different offsets, neither of them UTC, so a zone taken from the
    // machine would show in the expected ids.
    for (const char* machine : {"Europe/Berlin", "Australia/Sydney"}) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(machine));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(machine) + " " + c.children);
            Item item(Appointment(c.children));
            OLMAppointment appointment(item.First("appointments"));
            EXPECT_EQ(c.zone, UTF8ID(appointment.GetTimeZone()));
            std::string text = "stale";
            bool atStartOffset = false;
            // The output is preset to "stale"; when a zone is unknown it must be replaced by that
            // zone's text.
            EXPECT_EQ(c.unknown != nullptr, appointment.GetUnknownTimeZone(text, atStartOffset));
            if (c.unknown) {
                EXPECT_EQ(c.unknown, text);
                // When the text names no zone, atStartOffset is true exactly when the event fell
                // back on its start's offset rather than on GMT.
                EXPECT_EQ(std::string(c.zone) != "GMT", atStartOffset);
            }
        }
    }
    // ICU's default zone is process-wide, so it is set back to UTC for the tests that follow.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

TEST_F(OLMAppointmentInUTC, RecurrencePatternKinds) {
    // 3 March 2021 was a Wednesday.
    const uint32_t wednesday = Minutes("2021-03-03T09:00:00");  // a Wednesday
    auto weekly = PatternOf(Recurrence("OPFRecurrencePatternWeekly",
                                       "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"
                                       "<OPFRecurrencePatternDaysOfWeek><wednesday>1</wednesday><friday>0</friday>"
                                       "</OPFRecurrencePatternDaysOfWeek>",
                                       "<OPFRecurrenceCopyStartDate>2021-03-03T09:00:00</OPFRecurrenceCopyStartDate>"
                                       "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>"
                                       "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"));
    ASSERT_TRUE(weekly);
    // 0x200B is the weekly frequency with pattern type 1, and Period counts weeks, so an interval
    // of 2 gives 2.
    EXPECT_EQ(0x200B, weekly->RecurFrequency);
    EXPECT_EQ(1, weekly->PatternType);
    EXPECT_EQ(2u, weekly->Period);
    // The Sunday that opens the start's week, three days of minutes before Wednesday, taken modulo
    // the period of two weeks (20160 minutes).
    EXPECT_EQ((wednesday - 3 * 1440) % 20160, weekly->FirstDateTime);
    // Wednesday alone sets bit 3, counting Sunday as bit 0; Friday's 0 sets nothing.
    EXPECT_EQ(0x08u, weekly->PatternTypeSpecific[0]);
    EXPECT_EQ(0x2023u, weekly->EndType);  // no end wins over numbered
    // The end date of a series without end is the kNever value the end-date test below names.
    EXPECT_EQ(0x5AE980DFu, weekly->EndDate);
    EXPECT_EQ(wednesday, weekly->StartDate);

    const struct {
        const char* start;
        uint32_t firstDateTime;
    } yearly[] = {{"2021-03-03T09:00:00", (31 + 28) * 1440}, {"2022-03-03T09:00:00", (365 + 31 + 28) * 1440}};
    for (const auto& y : yearly) {
        SCOPED_TRACE(y.start);
        auto pattern = PatternOf(
            Recurrence("OPFRecurrencePatternAbsoluteYearly",
                       "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"
                       "<OPFRecurrencePatternDayOfMonth>3</OPFRecurrencePatternDayOfMonth>",
                       std::string("<OPFRecurrenceCopyStartDate>") + y.start + "</OPFRecurrenceCopyStartDate>"));
        ASSERT_TRUE(pattern);
        EXPECT_EQ(0x200D, pattern->RecurFrequency);
        // A yearly interval of 2 is kept as 24 months.
        EXPECT_EQ(24u, pattern->Period);
        EXPECT_EQ(3u, pattern->PatternTypeSpecific[0]);
        EXPECT_EQ(y.firstDateTime, pattern->FirstDateTime);
    }

    auto relative =
        PatternOf(Recurrence("OPFRecurrencePatternRelativeMonthly",
                             "<OPFRecurrencePatternWeek>5</OPFRecurrencePatternWeek>"
                             "<OPFRecurrencePatternDaysOfWeek><allDays>1</allDays></OPFRecurrencePatternDaysOfWeek>",
                             "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                             "<OPFRecurrenceGetOccurenceCount>2.7E1</OPFRecurrenceGetOccurenceCount>"));
    ASSERT_TRUE(relative);
    EXPECT_EQ(3, relative->PatternType);
    // allDays sets all seven day bits (0x7F), and the week number 5 goes into the second slot.
    EXPECT_EQ(0x7Fu, relative->PatternTypeSpecific[0]);
    EXPECT_EQ(5u, relative->PatternTypeSpecific[1]);
    // A numbered series ends after its count (0x2022), and "2.7E1" is read as 27 occurrences.
    EXPECT_EQ(0x2022u, relative->EndType);
    EXPECT_EQ(27u, relative->OccurrenceCount);

    // A type no table knows still gives a pattern, but with frequency 0 and a period of 1, so it
    // names no rule.
    auto unknown = PatternOf(Recurrence("Fortnightly", "", ""));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(0, unknown->RecurFrequency);
    EXPECT_EQ(1u, unknown->Period);
}

TEST_F(OLMAppointmentInUTC, RecurrenceEndAndIntervalRules) {
    const struct {
        const char* interval;
        uint32_t period;
    } intervals[] = {{"", 1440},
                     {"<OPFRecurrencePatternInterval>3</OPFRecurrencePatternInterval>", 4320},
                     {"<OPFRecurrencePatternInterval>3E0</OPFRecurrencePatternInterval>", 4320},
                     {"<OPFRecurrencePatternInterval>999</OPFRecurrencePatternInterval>", 999 * 1440}};
    for (const auto& i : intervals) {
        SCOPED_TRACE(i.interval);
        velquist_test::ErrorCapture errors;
        auto daily = PatternOf(Recurrence("OPFRecurrencePatternDaily", i.interval,
                                          "<OPFRecurrenceCopyStartDate>2021-03-03T09:00:00</OPFRecurrenceCopyStartDate>"
                                          "<OPFRecurrenceCopyEndDate>2021-03-01T09:00:00</OPFRecurrenceCopyEndDate>"));
        ASSERT_TRUE(daily);
        EXPECT_EQ(0x200A, daily->RecurFrequency);
        EXPECT_EQ(i.period, daily->Period);
        // FirstDateTime is the start's minutes modulo the period, whatever the interval.
        EXPECT_EQ(daily->StartDate % i.period, daily->FirstDateTime);
        EXPECT_EQ(0u, daily->EndType);  // an end date the series does not claim is no end
        EXPECT_EQ(0u, daily->EndDate);
        // Nothing may be logged, not even for the end date the series ignores.
        EXPECT_EQ("", errors.Text());
    }
}

// A field of the pattern that cannot be read as the archive wrote it, or
// that its kind needs and it lacks, leaves the series without a rule (as one
// of no known kind): never the 2nd Monday as every Monday, an interval of 0
// or "abc" as 1, "2x" as 2, 99999999999 as 999, a count cut to 32 bits.
TEST_F(OLMAppointmentInUTC, PatternFieldsAreReadAsWrittenOrRefused) {
    // Builds one element with its text; the lambdas below use it for each field the cases vary.
    const auto element = [](const char* name, const char* text) {
        return std::string("<") + name + ">" + text + "</" + name + ">";
    };
    const auto interval = [&](const char* text) { return element("OPFRecurrencePatternInterval", text); };
    const auto day = [&](const char* text) { return element("OPFRecurrencePatternDayOfMonth", text); };
    const auto week = [&](const char* text) { return element("OPFRecurrencePatternWeek", text); };
    const std::string monday = "<OPFRecurrencePatternDaysOfWeek><monday>1</monday></OPFRecurrencePatternDaysOfWeek>";
    const std::string numbered = "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>";
    const auto count = [&](const char* text) { return numbered + element("OPFRecurrenceGetOccurenceCount", text); };
    const char* const kDaily = "OPFRecurrencePatternDaily";
    const char* const kWeekly = "OPFRecurrencePatternWeekly";
    const char* const kAbsolute = "OPFRecurrencePatternAbsoluteMonthly";
    const char* const kAbsoluteYearly = "OPFRecurrencePatternAbsoluteYearly";
    const char* const kRelative = "OPFRecurrencePatternRelativeMonthly";
    const char* const kRelativeYearly = "OPFRecurrencePatternRelativeYearly";
    const struct {
        const char* type;
        std::string fields;
        std::string more;  // beside the pattern
        // The fields expected refused, in the order GetRefusedPatternFields lists them. `present`
        // and `text` describe the first of them.
        std::vector<OLMPatternField> refused;
        bool present;  // of the refused field
        const char* text;
    } cases[] = {
        // Read as written: a missing interval is 1, a missing day of month the start's.
        {kDaily, "", "", {}, true, ""},
        {kWeekly, interval("2") + monday, "", {}, true, ""},
        {kAbsolute, interval("1") + day("31"), "", {}, true, ""},
        {kAbsolute, interval("1"), "", {}, true, ""},
        {kRelative, interval("1") + week("5") + monday, "", {}, true, ""},
        {kRelativeYearly, week("2.0E0") + monday, count("4294967295"), {}, true, ""},
        {kWeekly, monday, count("1.84E2"), {}, true, ""},
        // Intervals.
        {kDaily, interval("0"), "", {OLMPatternField::kInterval}, true, "0"},
        {kWeekly, interval("-1") + monday, "", {OLMPatternField::kInterval}, true, "-1"},
        {kWeekly, interval("abc") + monday, "", {OLMPatternField::kInterval}, true, "abc"},
        {kWeekly, interval("2x") + monday, "", {OLMPatternField::kInterval}, true, "2x"},
        {kDaily, interval("1.5"), "", {OLMPatternField::kInterval}, true, "1.5"},
        {kDaily, interval(""), "", {OLMPatternField::kInterval}, true, ""},
        {kDaily, interval("1000"), "", {OLMPatternField::kInterval}, true, "1000"},
        {kAbsoluteYearly, interval("99999999999") + day("3"), "", {OLMPatternField::kInterval}, true, "99999999999"},
        // Days of the month.
        {kAbsolute, day("0"), "", {OLMPatternField::kDayOfMonth}, true, "0"},
        {kAbsolute, day("32"), "", {OLMPatternField::kDayOfMonth}, true, "32"},
        {kAbsoluteYearly, day("x"), "", {OLMPatternField::kDayOfMonth}, true, "x"},
        // Weeks of the month: one the pattern needs.
        {kRelative, week("0") + monday, "", {OLMPatternField::kWeek}, true, "0"},
        {kRelative, week("6") + monday, "", {OLMPatternField::kWeek}, true, "6"},
        {kRelativeYearly, week("x2") + monday, "", {OLMPatternField::kWeek}, true, "x2"},
        {kRelative, monday, "", {OLMPatternField::kWeek}, false, ""},
        // Counts past 32 bits, where the count ends the series.
        {kWeekly, monday, count("4294967297"), {OLMPatternField::kOccurrenceCount}, true, "4294967297"},
        {kWeekly, monday, count("1E300"), {OLMPatternField::kOccurrenceCount}, true, "1E300"},
        {kWeekly, monday, "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>" + count("4294967297"), {}, true, ""},
        // Fields the kind does not read are not its.
        {kWeekly, day("32") + week("9") + monday, "", {}, true, ""},
        {kRelative,
         interval("0") + week("0") + monday,
         "",
         {OLMPatternField::kInterval, OLMPatternField::kWeek},
         true,
         "0"},
    };
    // In each case a pattern comes back. Its frequency is nonzero exactly when no field is
    // refused, and nothing is logged, because refusals are reported only through the record's
    // list. Among the cases, 999 passes as an interval while 1000 is refused, and a count of
    // 4294967295 passes while 4294967297 is refused. A count is not checked at all once IsNoEnd
    // makes the count no end.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.fields + " " + c.more);
        const std::string recurrence = Recurrence(
            c.type, c.fields, "<OPFRecurrenceCopyStartDate>2021-03-01T09:00:00</OPFRecurrenceCopyStartDate>" + c.more);
        velquist_test::ErrorCapture errors;
        auto pattern = PatternOf(recurrence);
        ASSERT_TRUE(pattern);
        // A refused field leaves the series as one of no known kind (frequency 0), rather than a
        // rule guessed from the bad text.
        EXPECT_EQ(c.refused.empty(), pattern->RecurFrequency != 0);
        EXPECT_EQ("", errors.Text());

        Item item(Appointment(recurrence));
        const std::vector<OLMRefusedPatternField> refused =
            OLMAppointment(item.First("appointments")).GetRefusedPatternFields();
        ASSERT_EQ(c.refused.size(), refused.size());
        // The refusals must come in the listed order, so the case with both a bad interval and a
        // bad week reports the interval first.
        for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(c.refused[i], refused[i].field) << i;
        if (!refused.empty()) {
            EXPECT_EQ(c.present, refused[0].present);
            EXPECT_EQ(c.text, refused[0].text);
        }
    }
}

// A series with an end date (neither endless nor counted) from 2021-03-03
// 09:00: the end counts by days; an end on an earlier day is no series, one
// past the record's minutes a series without end.
TEST_F(OLMAppointmentInUTC, RecurrenceEndDateRules) {
    // kNever is the end date of a series without end. kAsRead marks rows whose EndDate is the
    // written end's own minutes.
    const uint32_t kNever = 0x5AE980DF;
    const uint32_t kAsRead = UINT32_MAX;  // the minutes of the end date
    const struct {
        const char* end;
        const char* flags;
        bool hasPattern;
        uint32_t endType;
        uint32_t endDate;
        uint32_t count;
        OLMSeriesDate state;
    } cases[] = {
        {"2021-04-01T09:00:00", "", true, 0x2021, kAsRead, 0, OLMSeriesDate::kUsable},
        {"2021-03-04T00:00:00", "", true, 0x2021, kAsRead, 0, OLMSeriesDate::kUsable},
        {"2021-03-03T09:00:00", "", true, 0x2021, kAsRead, 1, OLMSeriesDate::kUsable},
        {"2021-03-03T00:00:00", "", true, 0x2021, kAsRead, 1, OLMSeriesDate::kUsable},
        {"2021-03-03T23:59:59", "", true, 0x2021, kAsRead, 1, OLMSeriesDate::kUsable},
        {"2021-03-02T23:59:59", "", false, 0, 0, 0, OLMSeriesDate::kBeforeStart},
        {"1601-01-01T00:00:00", "", false, 0, 0, 0, OLMSeriesDate::kBeforeStart},
        {"9500-01-01T00:00:00", "", true, 0x2021, kAsRead, 0, OLMSeriesDate::kUsable},
        {"9771-01-01T00:00:00", "", true, 0x2023, kNever, 0, OLMSeriesDate::kOutOfRange},
        {"9999-12-31T00:00:00", "", true, 0x2023, kNever, 0, OLMSeriesDate::kOutOfRange},
        // The flags end the series otherwise; its end date is not what ends it.
        {"2021-03-02T00:00:00", "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>", true, 0x2023, kNever, 0,
         OLMSeriesDate::kAbsent},
        {"9999-12-31T00:00:00", "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>", true, 0x2023, kNever, 0,
         OLMSeriesDate::kAbsent},
        {"9999-12-31T00:00:00",
         "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
         "<OPFRecurrenceGetOccurenceCount>4</OPFRecurrenceGetOccurenceCount>",
         true, 0x2022, 0, 4, OLMSeriesDate::kAbsent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.end) + " " + c.flags);
        const std::string recurrence =
            Recurrence("OPFRecurrencePatternWeekly", "",
                       std::string("<OPFRecurrenceCopyStartDate>2021-03-03T09:00:00</OPFRecurrenceCopyStartDate>"
                                   "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate><OPFRecurrenceCopyEndDate>") +
                           c.end + "</OPFRecurrenceCopyEndDate>" + c.flags);
        velquist_test::ErrorCapture errors;
        auto pattern = PatternOf(recurrence);
        ASSERT_EQ(c.hasPattern, static_cast<bool>(pattern));
        if (pattern) {
            EXPECT_EQ(c.endType, pattern->EndType);
            // Rows marked kAsRead compare EndDate against the written end converted to minutes.
            EXPECT_EQ(c.endDate == kAsRead ? Minutes(c.end) : c.endDate, pattern->EndDate);
            EXPECT_EQ(c.count, pattern->OccurrenceCount);
            EXPECT_EQ(Minutes("2021-03-03T09:00:00"), pattern->StartDate);
        }
        EXPECT_EQ("", errors.Text());

        Item item(Appointment(recurrence));
        // Both states are preset to kNotADate, so the check must set each of them itself.
        OLMSeriesDate start = OLMSeriesDate::kNotADate, end = OLMSeriesDate::kNotADate;
        bool endsOtherwise = false;
        OLMAppointment(item.First("appointments")).CheckRecurrenceDates(start, end, endsOtherwise);
        // The start, 2021-03-03 09:00, is a valid date in every row, so only the end's state
        // changes.
        EXPECT_EQ(OLMSeriesDate::kUsable, start);
        EXPECT_EQ(c.state, end);
        // endsOtherwise is true exactly when a flag, not the end date, ends the series.
        EXPECT_EQ(c.state == OLMSeriesDate::kAbsent, endsOtherwise);
    }
}

// A series' dates as wall clocks of its zone: one in the archives' UTC form
// at the zone's offset on that date (a series from standard into daylight
// time keeps its last day), one written with an offset of its own as the day
// written there (an end east of the zone keeps that day).
TEST_F(OLMAppointmentInUTC, SeriesDatesAreWallClocksOfTheirZoneOnEachDate) {
    const struct {
        const char* zone;
        const char* start;
        const char* end;
        const char* startWallClock;
        const char* endWallClock;
    } cases[] = {
        // Local midnights, the second in daylight time.
        {"America/Denver", "2021-03-03T07:00:00", "2021-06-16T06:00:00", "2021-03-03T00:00:00", "2021-06-16T00:00:00"},
        {"Europe/Berlin", "2021-03-02T23:00:00", "2021-06-15T22:00:00", "2021-03-03T00:00:00", "2021-06-16T00:00:00"},
        // Days written with an offset, east and west of the zone.
        {"America/Denver", "2021-03-03T07:00:00", "2021-03-17T00:00:00+01:00", "2021-03-03T00:00:00",
         "2021-03-17T00:00:00"},
        {"America/Denver", "2021-03-03T07:00:00", "2021-03-17T00:00:00+14:00", "2021-03-03T00:00:00",
         "2021-03-17T00:00:00"},
        {"America/Denver", "2021-03-03T09:30:00+01:00", "2021-03-17T23:30:00-12:00", "2021-03-03T00:00:00",
         "2021-03-17T00:00:00"},
        // UTC, however written, is the archives' own form.
        {"America/Denver", "2021-03-03T07:00:00Z", "2021-03-17T07:00:00+00:00", "2021-03-03T00:00:00",
         "2021-03-17T01:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.start + " " + c.end);
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(c.zone));
        Item item(Appointment(Recurrence("OPFRecurrencePatternWeekly", "",
                                         std::string("<OPFRecurrenceCopyStartDate>") + c.start +
                                             "</OPFRecurrenceCopyStartDate><OPFRecurrenceHasEndDate>1"
                                             "</OPFRecurrenceHasEndDate><OPFRecurrenceCopyEndDate>" +
                                             c.end + "</OPFRecurrenceCopyEndDate>")));
        // The series is read in the case's own zone instead of GMT.
        auto pattern = OLMAppointment::XMLToRecurrencePatternStruct(item.First("appointments"), zone.get());
        ASSERT_TRUE(pattern);
        EXPECT_EQ(0x2021u, pattern->EndType);
        EXPECT_EQ(Minutes(c.startWallClock), pattern->StartDate);
        EXPECT_EQ(Minutes(c.endWallClock), pattern->EndDate);
    }
    // A yearly series from 1 July in daylight time counts from July.
    std::unique_ptr<icu::TimeZone> denver(icu::TimeZone::createTimeZone("America/Denver"));
    Item yearly(Appointment(Recurrence("OPFRecurrencePatternAbsoluteYearly", "",
                                       "<OPFRecurrenceCopyStartDate>2021-07-01T06:00:00</OPFRecurrenceCopyStartDate>"
                                       "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>")));
    auto pattern = OLMAppointment::XMLToRecurrencePatternStruct(yearly.First("appointments"), denver.get());
    ASSERT_TRUE(pattern);
    // 06:00 UTC on 1 July 2021 is midnight in Denver's daylight time. With the default interval
    // the cycle is 12 months, and July is six months into it (5046 months since 1601, 6 past a
    // multiple of 12). January through June is 181 days of minutes, not the 180 that counting from
    // 30 June would give.
    EXPECT_EQ((31u + 28 + 31 + 30 + 31 + 30) * 1440, pattern->FirstDateTime);
}

// A numbered series whose count is none (0, below 1, or no count element)
// ends as a series that is not numbered: by its end date when it has one,
// else never; the record says so, for the report.
TEST_F(OLMAppointmentInUTC, NumberedSeriesWithoutACountEndsAsOneNotNumbered) {
    // The end date's minutes, expected wherever the series falls back to ending by date.
    const uint32_t kEnd = Minutes("2021-03-24T00:00:00");
    const std::string kEndDate =
        "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
        "<OPFRecurrenceCopyEndDate>2021-03-24T00:00:00</OPFRecurrenceCopyEndDate>";
    const std::string kNumbered = "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>";
    const auto count = [](const char* text) {
        return std::string("<OPFRecurrenceGetOccurenceCount>") + text + "</OPFRecurrenceGetOccurenceCount>";
    };
    const struct {
        std::string flags;
        uint32_t endType;
        uint32_t occurrences;
        uint32_t endDate;
        bool unusable;
        bool present;
        const char* text;
    } cases[] = {
        {kNumbered + count("0E0") + kEndDate, 0x2021, 0, kEnd, true, true, "0E0"},
        {kNumbered + count("0") + kEndDate, 0x2021, 0, kEnd, true, true, "0"},
        {kNumbered + count("-3") + kEndDate, 0x2021, 0, kEnd, true, true, "-3"},
        {kNumbered + count("0.5") + kEndDate, 0x2021, 0, kEnd, true, true, "0.5"},
        {kNumbered + count("2x") + kEndDate, 0x2021, 0, kEnd, true, true, "2x"},
        {kNumbered + count("abc") + kEndDate, 0x2021, 0, kEnd, true, true, "abc"},
        {kNumbered + count("") + kEndDate, 0x2021, 0, kEnd, true, true, ""},
        {kNumbered + kEndDate, 0x2021, 0, kEnd, true, false, ""},
        {kNumbered + count("0E0"), 0, 0, 0, true, true, "0E0"},
        {kNumbered + count("1") + kEndDate, 0x2022, 1, kEnd, false, true, "1"},
        {kNumbered + count("2.7E1") + kEndDate, 0x2022, 27, kEnd, false, true, "2.7E1"},
        {kNumbered + count("0") + "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>", 0x2023, 0, 0x5AE980DF, false, true,
         "0"},
        {count("0") + kEndDate, 0x2021, 0, kEnd, false, true, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string recurrence =
            Recurrence("OPFRecurrencePatternWeekly", "",
                       "<OPFRecurrenceCopyStartDate>2021-03-03T00:00:00</OPFRecurrenceCopyStartDate>" + c.flags);
        auto pattern = PatternOf(recurrence);
        ASSERT_TRUE(pattern);
        EXPECT_EQ(c.endType, pattern->EndType);
        EXPECT_EQ(c.occurrences, pattern->OccurrenceCount);
        EXPECT_EQ(c.endDate, pattern->EndDate);

        Item item(Appointment(recurrence));
        // Both outputs are preset to values the call must overwrite, so stale values cannot pass.
        std::string text = "stale";
        bool present = !c.present;
        EXPECT_EQ(c.unusable, OLMAppointment(item.First("appointments")).GetUnusableOccurrenceCount(text, present));
        EXPECT_EQ(c.present, present);
        EXPECT_EQ(c.text, text);
    }
}

// An event's days are those of its zone: without a zone of its own, a start
// written with an offset makes that offset its zone (an id every calendar
// program knows for whole hours, ICU's custom one otherwise), all-day or
// timed, so its days are the ones written whatever the machine's zone. A
// zone element keeps its zone; a start in the archives' UTC form without one
// is UTC's, never the machine's.
TEST_F(OLMAppointmentInUTC, EventWithoutZoneKeepsTheOffsetItsStartIsWrittenWith) {
    const char* const kMountain =
        "<OPFCalendarEventCopyTimeZone>(UTC-07:00) Mountain Time (US &amp; Canada)</OPFCalendarEventCopyTimeZone>";
    const char* const kNowhere =
        "<OPFCalendarEventCopyTimeZone>(UTC+13:37) Nowhere Land</OPFCalendarEventCopyTimeZone>";
    const struct {
        const char* start;
        const char* more;
        bool allDay;
        const char* zone;
        const char* day;  // in the item's zone
    } cases[] = {
        {"2021-07-05T00:00:00+02:00", "", true, "Etc/GMT-2", "20210705"},
        {"2021-07-05T00:00:00-12:00", "", true, "Etc/GMT+12", "20210705"},
        {"2021-07-05T00:00:00+14:00", "", true, "Etc/GMT-14", "20210705"},
        {"2021-07-05T00:00:00+0530", "", true, "GMT+05:30", "20210705"},
        {"2021-07-05T00:00:00-09:30", "", true, "GMT-09:30", "20210705"},
        {"2021-07-05T00:00:00+02:00", kNowhere, true, "Etc/GMT-2", "20210705"},
        {"2018-06-19T06:00:00", kMountain, true, "America/Denver", "20180619"},
        {"2021-07-05T00:00:00+02:00", kMountain, true, "America/Denver", "20210704"},
        {"2021-03-11T09:00:00-07:00", "", false, "Etc/GMT+7", "20210311"},
        {"2021-03-11T23:30:00+05:45", "", false, "GMT+05:45", "20210311"},
        {"2021-03-11T09:00:00-07:00", kMountain, false, "America/Denver", "20210311"},
        {"2021-07-05T00:00:00", "", true, "GMT", "20210705"},
        {"2021-07-05T00:00:00Z", "", true, "GMT", "20210705"},
        {"2021-07-05T00:00:00+00:00", "", false, "GMT", "20210705"},
    };
    // Machine zones spread from UTC-7 to UTC+14, so a day taken from the machine's zone would
    // differ in some row.
    for (const char* machine : {"UTC", "Australia/Sydney", "America/Denver", "Pacific/Kiritimati"}) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(machine));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(machine) + " " + c.start + " " + c.more + (c.allDay ? " all-day" : ""));
            Item item(Appointment(std::string("<OPFCalendarEventCopyStartTime>") + c.start +
                                  "</OPFCalendarEventCopyStartTime><OPFCalendarEventGetIsAllDayEvent>" +
                                  (c.allDay ? "1" : "0") + "</OPFCalendarEventGetIsAllDayEvent>" + c.more));
            OLMAppointment record(item.First("appointments"));
            EXPECT_EQ(c.zone, UTF8ID(record.GetTimeZone()));
            int64_t start = 0, end = 0;
            bool hasEnd = false;
            ASSERT_TRUE(record.GetEventTimes(start, end, hasEnd));
            EXPECT_EQ(ParseISODateTime(c.start), start);  // the instant is the one written
            char day[16];
            // Passing true asks for the date alone, formatted in the record's own zone.
            ASSERT_TRUE(FormatICalDateTime(static_cast<time_t>(start), day, sizeof day, record.GetTimeZone(), true));
            EXPECT_STREQ(c.day, day);
        }
    }
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

// The day a date names: one written with an offset of its own the day
// written there, even where the item's zone has another offset (an end after
// a clock change); one in the archives' UTC form its day in the item's zone.
TEST_F(OLMAppointmentInUTC, DatesNameTheDayWrittenAtTheirOwnOffset) {
    const char* const kSydney =
        "<OPFCalendarEventCopyTimeZone>(UTC+10:00) Canberra, Melbourne, Sydney</OPFCalendarEventCopyTimeZone>";
    const struct {
        const char* start;
        const char* end;
        const char* more;
        const char* startDay;
        const char* endDay;
    } cases[] = {
        {"2021-10-01T00:00:00+10:00", "2021-10-05T00:00:00+11:00", "", "2021-10-01", "2021-10-05"},
        {"2021-03-12T00:00:00-07:00", "2021-03-15T00:00:00-06:00", "", "2021-03-12", "2021-03-15"},
        {"2021-09-30T14:00:00", "2021-10-04T13:00:00", kSydney, "2021-10-01", "2021-10-05"},
        {"2021-10-01T00:00:00+10:00", "2021-10-04T13:00:00", "", "2021-10-01", "2021-10-04"},
    };
    for (const char* machine : {"UTC", "Australia/Sydney", "America/Denver", "Pacific/Kiritimati"}) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(machine));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(machine) + " " + c.start + " " + c.end);
            Item item(Appointment(std::string("<OPFCalendarEventCopyStartTime>") + c.start +
                                  "</OPFCalendarEventCopyStartTime><OPFCalendarEventCopyEndTime>" + c.end +
                                  "</OPFCalendarEventCopyEndTime>" + c.more));
            OLMAppointment record(item.First("appointments"));
            // Preset to 1 so a call that failed to set the day would be caught.
            time_t startDay = 1, endDay = 1;
            // 0x00600040 is read as the event's start date and 0x00610040 as its end date.
            ASSERT_TRUE(record.GetNamedDay(0x00600040, startDay));
            ASSERT_TRUE(record.GetNamedDay(0x00610040, endDay));
            EXPECT_EQ(ParseISODateTime(c.startDay), startDay);
            EXPECT_EQ(ParseISODateTime(c.endDay), endDay);
            // NamedDayOf gives the same day straight from the date text.
            ASSERT_TRUE(record.NamedDayOf(c.end, endDay));
            EXPECT_EQ(ParseISODateTime(c.endDay), endDay);
        }
    }
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    // With no valid start, neither day is named (the end element is absent), and the output keeps
    // its preset 7.
    Item none(Appointment("<OPFCalendarEventCopyStartTime>garbage</OPFCalendarEventCopyStartTime>"));
    time_t day = 7;
    EXPECT_FALSE(OLMAppointment(none.First("appointments")).GetNamedDay(0x00600040, day));
    EXPECT_FALSE(OLMAppointment(none.First("appointments")).GetNamedDay(0x00610040, day));
    EXPECT_EQ(7, day);
}

// [MS-OXOCAL]: EndTimeOffset is StartTimeOffset plus the length of an
// occurrence in minutes, past 1440 for one that runs into the next day. An
// all-day occurrence lasts the whole days its dates name (at their own
// offsets), at least one; a timed one the minutes from start to end, none
// when the end comes first.
TEST_F(OLMAppointmentInUTC, EndTimeOffsetIsTheStartOffsetPlusTheLength) {
    const char* const kAllDay = "<OPFCalendarEventGetIsAllDayEvent>1</OPFCalendarEventGetIsAllDayEvent>";
    const char* const kMountain =
        "<OPFCalendarEventCopyTimeZone>(UTC-07:00) Mountain Time (US &amp; Canada)</OPFCalendarEventCopyTimeZone>";
    const struct {
        const char* name;
        const char* start;
        const char* end;
        std::string more;
        uint32_t startOffset;
        uint32_t endOffset;
    } cases[] = {
        {"23:30 to 00:30", "2021-03-03T23:30:00+01:00", "2021-03-04T00:30:00+01:00", "", 1410, 1470},
        {"09:00 to 10:00 in Denver", "2021-03-03T16:00:00", "2021-03-03T17:00:00", kMountain, 540, 600},
        {"09:00 to 10:00, the end after the clock change", "2021-03-11T09:00:00-07:00", "2021-03-11T11:00:00-06:00", "",
         540, 600},
        {"an end before the start", "2021-03-03T16:00:00", "2021-03-03T15:00:00", kMountain, 540, 540},
        {"all day", "2021-07-05T00:00:00+02:00", "2021-07-06T00:00:00+02:00", kAllDay, 0, 1440},
        {"all day in Denver", "2018-06-19T06:00:00", "2018-06-20T06:00:00", std::string(kAllDay) + kMountain, 0, 1440},
        {"four days across a clock change", "2021-10-01T00:00:00+10:00", "2021-10-05T00:00:00+11:00", kAllDay, 0,
         4 * 1440},
        {"all day, ending where it starts", "2021-07-05T00:00:00+02:00", "2021-07-05T00:00:00+02:00", kAllDay, 0, 1440},
    };
    for (const char* machine : {"UTC", "Australia/Sydney", "America/Denver", "Pacific/Kiritimati"}) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(machine));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(machine) + ": " + c.name);
            Item item(Appointment(std::string("<OPFCalendarEventCopyStartTime>") + c.start +
                                  "</OPFCalendarEventCopyStartTime><OPFCalendarEventCopyEndTime>" + c.end +
                                  "</OPFCalendarEventCopyEndTime>" + c.more +
                                  Recurrence("OPFRecurrencePatternDaily", "", "")));
            OLMAppointment record(item.First("appointments"));
            // The pattern is built in the zone the record itself chose.
            auto pattern = record.GetRecurrencePattern(record.GetTimeZone());
            ASSERT_TRUE(pattern);
            EXPECT_EQ(c.startOffset, pattern->StartTimeOffset);
            EXPECT_EQ(c.endOffset, pattern->EndTimeOffset);
        }
    }
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

TEST_F(OLMAppointmentInUTC, RecurrenceNeedsAStartAndTheRecurrenceElement) {
    std::string start = "<OPFCalendarEventCopyStartTime>2021-03-03T09:30:00</OPFCalendarEventCopyStartTime>";
    std::string end = "<OPFCalendarEventCopyEndTime>2021-03-03T10:45:00</OPFCalendarEventCopyEndTime>";
    std::string recurrence = Recurrence("OPFRecurrencePatternDaily", "", "");
    // Without an end (or with one that is no date) the series keeps its
    // rule, its occurrences as long as the start alone says.
    for (const std::string& noEnd :
         {std::string(), std::string("<OPFCalendarEventCopyEndTime>abc</OPFCalendarEventCopyEndTime>")}) {
        Item onlyStart(Appointment(start + noEnd + recurrence));
        auto pattern = OLMAppointment(onlyStart.First("appointments")).GetRecurrencePattern(nullptr);
        ASSERT_TRUE(pattern);
        EXPECT_EQ(9u * 60 + 30, pattern->EndTimeOffset);
    }
    Item complete(
        Appointment(start + end + recurrence +
                    "<OPFCalendarEventCopyTimeZone>(UTC) Coordinated Universal Time</OPFCalendarEventCopyTimeZone>"));
    auto pattern = OLMAppointment(complete.First("appointments")).GetRecurrencePattern(nullptr);
    ASSERT_TRUE(pattern);
    ASSERT_TRUE(pattern->RecurrencePattern);
    // 9:30 and 10:45 in UTC give offsets 570 and 645. No exceptions are counted, and the reader
    // version is 0x3006.
    EXPECT_EQ(9u * 60 + 30, pattern->StartTimeOffset);
    EXPECT_EQ(10u * 60 + 45, pattern->EndTimeOffset);
    EXPECT_EQ(0x3006u, pattern->ReaderVersion2);
    EXPECT_EQ(0u, pattern->ExceptionCount);
    velquist_test::ErrorCapture errors;
    // The recurring flag alone, without a recurrence element, gives no pattern.
    Item flaggedOnly(Appointment(start + end + "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>"));
    EXPECT_FALSE(OLMAppointment(flaggedOnly.First("appointments")).GetRecurrencePattern(nullptr));
    // Said by the item's report notes, which name it, not by a line of
    // its own.
    EXPECT_EQ("", errors.Text());
}

// A date element whose text is no date reads as absent through the typed
// getter, whatever the record; ReadDateProperty tells it from a missing one.
TEST(OLMRecordDates, ValuesThatAreNoDateReadAsAbsent) {
    // Text that is empty, a word, a negative year, a number, fields out of range, or 30 February.
    const char* const broken[] = {
        "", "garbage", "-0001-01-01T00:00:00", "1E300", "2021-13-45T99:99:99", "2021-02-30T00:00:00"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        auto message = Message(std::string("<OPFMessageCopySentTime>") + text + "</OPFMessageCopySentTime>");
        // Preset to 777 so the check can show that a date that is no date leaves the output
        // untouched.
        int64_t when = 777;
        EXPECT_FALSE(message->GetDateProperty(0x00390040, when));
        // ReadDateProperty tells a text that is there but no date (OLMDateInvalid) apart from an
        // element that is missing (OLMDateAbsent, further below).
        EXPECT_EQ(OLMDateInvalid, message->ReadDateProperty(0x00390040, when));
        EXPECT_EQ(777, when);
        // The test expects a message whose sent time is broken to give 0 as its date.
        EXPECT_EQ(0, message->GetMessageDate());

        Item contact(std::string("<contacts><contact><OPFContactCopyBirthday>") + text +
                     "</OPFContactCopyBirthday><OPFContactCopyCustomDate1>" + text +
                     "</OPFContactCopyCustomDate1><OPFContactCopyCustomDate2>2020-02-29</OPFContactCopyCustomDate2>"
                     "</contact></contacts>");
        OLMContact record(contact.First("contacts"));
        EXPECT_FALSE(record.GetDateProperty(0x3A420040, when));
        EXPECT_EQ(OLMDateInvalid, record.ReadDateProperty(0x3A420040, when));
        // Only Date 2 survives. The date-only 2020-02-29 is read as that midnight in UTC: 18321
        // days after 1970, which is 1582934400.
        EXPECT_EQ((std::map<std::string, time_t>{{"Date 2", 1582934400}}), record.GetCustomDates());
        // The broken text of Date 1 is kept as written, so a report can show it.
        EXPECT_EQ(text, record.GetCustomDateTexts().at("Date 1"));
    }
    auto dated = Message("<OPFMessageCopySentTime>2020-02-29T12:00:00</OPFMessageCopySentTime>");
    int64_t when = 0;
    EXPECT_EQ(OLMDateValid, dated->ReadDateProperty(0x00390040, when));
    // Noon on 2020-02-29 adds 43200 s to that midnight: 1582977600.
    EXPECT_EQ(1582977600, when);
    EXPECT_EQ(OLMDateAbsent, dated->ReadDateProperty(0x0E060040, when));
}

// An event needs a valid start; an end before it is no end, an end at it is.
TEST_F(OLMAppointmentInUTC, EventTimesNeedAValidStart) {
    const struct {
        const char* start;
        const char* end;
        bool hasStart;
        bool hasEnd;
    } cases[] = {
        {"2021-03-01T10:00:00", "2021-03-01T11:00:00", true, true},
        {"2021-03-01T10:00:00", "2021-03-01T10:00:00", true, true},
        {"2021-03-01T10:00:00", "2021-03-01T09:59:59", true, false},
        {"2021-03-01T10:00:00", "2021-02-30T11:00:00", true, false},
        {"2021-03-01T10:00:00", nullptr, true, false},
        {"2021-02-30T10:00:00", "2021-03-01T11:00:00", false, false},
        {"", "2021-03-01T11:00:00", false, false},
        {nullptr, "2021-03-01T11:00:00", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start ? c.start : "(none)") + " " + (c.end ? c.end : "(none)"));
        std::string children;
        if (c.start)
            children += std::string("<OPFCalendarEventCopyStartTime>") + c.start + "</OPFCalendarEventCopyStartTime>";
        if (c.end) children += std::string("<OPFCalendarEventCopyEndTime>") + c.end + "</OPFCalendarEventCopyEndTime>";
        Item item(Appointment(children));
        OLMAppointment record(item.First("appointments"));
        // The outputs are preset to -1 and true, so the call must clear hasEnd itself when there
        // is no end.
        int64_t start = -1, end = -1;
        bool hasEnd = true;
        EXPECT_EQ(c.hasStart, record.GetEventTimes(start, end, hasEnd));
        EXPECT_EQ(c.hasEnd, hasEnd);
        if (c.hasStart) {
            EXPECT_EQ(ParseISODateTime(c.start), start);
        }
        if (c.hasEnd) {
            EXPECT_EQ(ParseISODateTime(c.end), end);
        }
    }
}

// A series whose start or end date is no date has no recurrence, rather
// than one counted from 1970 or one that never ends.
TEST_F(OLMAppointmentInUTC, RecurrenceWithADateThatIsNoDateIsNoRecurrence) {
    const char* const dates[] = {"", "garbage", "2021-02-30T00:00:00"};
    for (const char* date : dates) {
        SCOPED_TRACE(date);
        // A start that is no date gives no pattern, even for a series without end.
        EXPECT_FALSE(
            PatternOf(Recurrence("OPFRecurrencePatternDaily", "",
                                 std::string("<OPFRecurrenceCopyStartDate>") + date +
                                     "</OPFRecurrenceCopyStartDate><OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>")));
        // When the series claims an end date that is no date, it gives no pattern either.
        EXPECT_FALSE(PatternOf(
            Recurrence("OPFRecurrencePatternDaily", "",
                       std::string("<OPFRecurrenceCopyStartDate>2021-03-03T09:00:00</OPFRecurrenceCopyStartDate>"
                                   "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate><OPFRecurrenceCopyEndDate>") +
                           date + "</OPFRecurrenceCopyEndDate>")));
    }
    // A start past what the record's minutes hold cannot be placed either.
    EXPECT_FALSE(PatternOf(Recurrence("OPFRecurrencePatternDaily", "",
                                      "<OPFRecurrenceCopyStartDate>9999-12-31T00:00:00</OPFRecurrenceCopyStartDate>"
                                      "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>")));
    // An end date the series does not read is not looked at.
    auto counted = PatternOf(Recurrence("OPFRecurrencePatternDaily", "",
                                        "<OPFRecurrenceCopyStartDate>2021-03-03T09:00:00</OPFRecurrenceCopyStartDate>"
                                        "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                                        "<OPFRecurrenceGetOccurenceCount>3</OPFRecurrenceGetOccurenceCount>"
                                        "<OPFRecurrenceCopyEndDate>garbage</OPFRecurrenceCopyEndDate>"));
    // A numbered series ends by its count, so its broken end date does not stop the pattern.
    ASSERT_TRUE(counted);
    EXPECT_EQ(0x2022u, counted->EndType);
}

TEST_F(OLMAppointmentInUTC, AppointmentTagsCategoriesAndAttendees) {
    Item item(
        Appointment("<OPFCalendarEventCopySummary>Review</OPFCalendarEventCopySummary>"
                    "<OPFCalendarEventCopyLocation>Room 1</OPFCalendarEventCopyLocation>"
                    "<OPFCalendarEventCopyReminderDelta>900</OPFCalendarEventCopyReminderDelta>"
                    "<OPFCalendarEventCopyCategoryList><category "
                    "OPFCategoryCopyName=\"A\"/><category/></OPFCalendarEventCopyCategoryList>"
                    "<OPFCalendarEventCopyAttendeeList>"
                    "<appointmentAttendee OPFCalendarAttendeeAddress=\"a@x\" OPFCalendarAttendeeName=\"A\" "
                    "OPFCalendarAttendeeType=\"2\" OPFCalendarAttendeeResponseRequested=\"1\"/>"
                    "<appointmentAttendee OPFCalendarAttendeeName=\"nobody\"/>"
                    "<appointmentAttendee OPFCalendarAttendeeAddress=\"b@x\"/></OPFCalendarEventCopyAttendeeList>"
                    "<OPFCalendarEventCopyUUID>U-1</OPFCalendarEventCopyUUID>"));
    OLMAppointment appointment(item.First("appointments"));
    std::string text;
    // The bare id 0x0037 reads the summary, and 0x8208 reads the location.
    EXPECT_TRUE(appointment.GetStringProperty(0x0037, text));
    EXPECT_EQ("Review", text);
    EXPECT_TRUE(appointment.GetStringProperty(0x8208, text));
    EXPECT_FALSE(appointment.GetStringProperty(0x82080003, text));  // only the bare id selects it
    EXPECT_FALSE(appointment.GetStringProperty(0x8209, text));
    int delta = 0;
    // The reminder delta of 900 is read under 0x8501.
    EXPECT_TRUE(appointment.GetIntProperty(0x8501, delta));
    EXPECT_EQ(900, delta);
    EXPECT_EQ((std::vector<std::string>{"A"}), appointment.GetCategories());
    // The attendee named "nobody" has no address and is dropped, so two of the three remain.
    std::vector<OLMAppointmentAttendee> attendees(appointment.AttendeesBegin(), appointment.AttendeesEnd());
    ASSERT_EQ(2u, attendees.size());
    EXPECT_EQ("a@x", attendees[0].address);
    EXPECT_TRUE(attendees[0].responseRequested);
    // The first attendee reads status 2 and role 1; the one given only an address reads role 0.
    EXPECT_EQ(2, attendees[0].status);
    EXPECT_EQ(1, attendees[0].role);
    EXPECT_EQ(0, attendees[1].role);
    appointment.GetUUID(text);
    EXPECT_EQ("U-1", text);
    // With no recurrence-id element the output becomes "", overwriting "U-1" from the previous
    // call.
    appointment.GetRecurrenceId(text);
    EXPECT_EQ("", text);
}

// A series of no pattern type the recurrence reads (a damaged name, or none)
// is one the asset names, with the type's text.
TEST_F(OLMAppointmentInUTC, SeriesOfNoKnownPatternType) {
    const struct {
        std::string recurrence;
        bool unknown;
        bool present;
        const char* text;
    } cases[] = {
        {Recurrence("OPFRecurrencePatternWe&amp;kly", "", ""), true, true, "OPFRecurrencePatternWe&kly"},
        {Recurrence("", "", ""), true, true, ""},
        {"<OPFCalendarEventCopyRecurrence><OPFRecurrencePattern/></OPFCalendarEventCopyRecurrence>", true, false, ""},
        {Recurrence("OPFRecurrencePatternWeekly", "", ""), false, true, "OPFRecurrencePatternWeekly"},
        {Recurrence("OPFRecurrencePatternRelativeYearly", "", ""), false, true, "OPFRecurrencePatternRelativeYearly"},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recurrence);
        Item item(Appointment(c.recurrence));
        OLMAppointment appointment(item.First("appointments"));
        // Both outputs are preset to values the call must overwrite.
        std::string text = "preset";
        bool present = !c.present;
        EXPECT_EQ(c.unknown, appointment.GetUnknownPatternType(text, present));
        EXPECT_EQ(c.present, present);
        EXPECT_EQ(c.text, text);
    }
}

// Text a document read as UTF-8 holds in bytes that are not UTF-8 reads with
// U+FFFD for each malformed sequence wherever a record reads it (element
// text, attribute values, a note label made of an element's name), and the
// record names each such field once; a message's own MIME source and an
// attachment's entry name are bytes, and stay as they are.
TEST(OLMRecordText, TextThatIsNotUTF8ReadsWithReplacementCharacters) {
    // U+FFFD in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    OLMAttachmentEntryMap entries;
    // The entry name holds a 0xFF byte; the attachment URL must find it byte for byte.
    entries["Local/a\xFF"] = 100;
    auto message = Message(
        "<OPFMessageCopySubject>Sub\xFFject</OPFMessageCopySubject>"
        "<OPFMessageCopyFromAddresses><emailAddress OPFContactEmailAddressAddress=\"a@example.com\" "
        "OPFContactEmailAddressName=\"Ann\xFF\"/></OPFMessageCopyFromAddresses>"
        "<OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressAddress=\"b@example.com\" "
        "OPFContactEmailAddressName=\"Ben\xFF\"/></OPFMessageCopyToAddresses>"
        "<OPFMessageCopyCategoryList><category OPFCategoryCopyName=\"Work\xFF\"/></OPFMessageCopyCategoryList>"
        "<OPFMessageCopyAttachmentList><messageAttachment OPFAttachmentName=\"a\xFF.txt\" "
        "OPFAttachmentURL=\"Local/a\xFF\" OPFAttachmentContentFileSize=\"1\"/></OPFMessageCopyAttachmentList>"
        "<OPFMessageCopyBody><![CDATA[split \xC3]]><![CDATA[\xA9 whole]]></OPFMessageCopyBody>"
        "<OPFMessageCopySource>Subject: raw \xFF\n\nbody\xFF</OPFMessageCopySource>",
        entries);
    std::string text;
    EXPECT_TRUE(message->GetStringProperty(0x0037001F, text));
    EXPECT_EQ("Sub" + fffd + "ject", text);
    std::wstring wide;
    EXPECT_TRUE(message->GetWideStringProperty(0x0037001F, wide));
    EXPECT_EQ(L"Sub\uFFFDject", wide);
    ASSERT_NE(nullptr, message->GetFromAddress());
    EXPECT_EQ("Ann" + fffd, message->GetFromAddress()->name);
    ASSERT_EQ(1, message->RecipientsEnd() - message->RecipientsBegin());
    EXPECT_EQ("Ben" + fffd, message->RecipientsBegin()->name);
    EXPECT_EQ(std::vector<std::string>{"Work" + fffd}, message->GetCategories());
    ASSERT_EQ(1, message->AttachmentsEnd() - message->AttachmentsBegin());
    EXPECT_EQ("a" + fffd + ".txt", message->AttachmentsBegin()->name);
    EXPECT_EQ("Local/a\xFF", message->AttachmentsBegin()->entryName);
    EXPECT_EQ(100u, message->GetAttachmentEntryOffset(message->AttachmentsBegin()->entryName));
    // The two CDATA sections split the bytes C3 A9 between them. The value must be joined before
    // it is checked, giving é rather than two replacements.
    EXPECT_TRUE(message->GetPlainTextBody(text));
    EXPECT_EQ("split \xC3\xA9 whole", text);
    // The message's MIME source is returned as raw bytes, 0xFF included.
    EXPECT_TRUE(message->GetSource(text));
    EXPECT_EQ("Subject: raw \xFF\n\nbody\xFF", text);
    // Each field is named once, in the order first met. OPFContactEmailAddressName covers both the
    // From name and the To name.
    EXPECT_EQ((std::vector<std::string>{"OPFMessageCopySubject", "OPFContactEmailAddressName", "OPFCategoryCopyName",
                                        "OPFAttachmentName"}),
              message->GetMalformedTextNames());

    Item contactItem(
        "<contacts><contact><OPFContactCopyDisplayName>Zo\xFF</OPFContactCopyDisplayName>"
        "<OPFContactCopyEmailAddressList><contactEmailAddress OPFContactEmailAddressAddress=\"z\xFF@example.com\" "
        "OPFContactEmailAddressType=\"0\"/></OPFContactCopyEmailAddressList>"
        "<OPFContactCopyHobby\xFF>chess</OPFContactCopyHobby\xFF>"
        "<OPFContactCopyFavoriteThing>Hi \xE2\x82</OPFContactCopyFavoriteThing></contact></contacts>");
    OLMContact contact(contactItem.First("contacts"));
    EXPECT_TRUE(contact.GetStringProperty(0x3001001F, text));
    EXPECT_EQ("Zo" + fffd, text);
    ASSERT_EQ(1, contact.EmailAddressesEnd() - contact.EmailAddressesBegin());
    EXPECT_EQ("z" + fffd + "@example.com", contact.EmailAddressesBegin()->address);
    // The label keeps the replacement from the element's name. The cut sequence E2 82 is one
    // malformed sequence, so "Hi " gains a single U+FFFD.
    const std::vector<std::pair<std::string, std::string>> unmapped = {{"Hobby" + fffd, "chess"},
                                                                       {"Favorite Thing", "Hi " + fffd}};
    EXPECT_EQ(unmapped, contact.GetUnmappedFields());
    // The element whose name is malformed is listed under its name with the replacement in it.
    EXPECT_EQ((std::vector<std::string>{"OPFContactCopyDisplayName", "OPFContactEmailAddressAddress",
                                        "OPFContactCopyHobby" + fffd, "OPFContactCopyFavoriteThing"}),
              contact.GetMalformedTextNames());

    Item event(Appointment(
        "<OPFCalendarEventCopySummary>Meet\xFF</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyAttendeeList><appointmentAttendee OPFCalendarAttendeeAddress=\"c@example.com\" "
        "OPFCalendarAttendeeName=\"Cy\xFF\"/></OPFCalendarEventCopyAttendeeList>"
        "<OPFCalendarEventCopyDescriptionPlain>Agenda \xFF\xFF</OPFCalendarEventCopyDescriptionPlain>"));
    OLMAppointment appointment(event.First("appointments"));
    EXPECT_TRUE(appointment.GetStringProperty(0x0037, text));
    EXPECT_EQ("Meet" + fffd, text);
    // Escaping leaves the replacement character as it is.
    appointment.GetEscapedStringProperty(0x0037, text, true);
    EXPECT_EQ("Meet" + fffd, text);
    ASSERT_EQ(1, appointment.AttendeesEnd() - appointment.AttendeesBegin());
    EXPECT_EQ("Cy" + fffd, appointment.AttendeesBegin()->name);
    appointment.GetDescriptionPlain(text);
    // Each lone 0xFF byte is its own malformed sequence, so the description gets two replacements.
    EXPECT_EQ("Agenda " + fffd + fffd, text);
    EXPECT_EQ((std::vector<std::string>{"OPFCalendarEventCopySummary", "OPFCalendarAttendeeName",
                                        "OPFCalendarEventCopyDescriptionPlain"}),
              appointment.GetMalformedTextNames());

    auto clean = Message(
        "<OPFMessageCopySubject>Gr\xC3\xBC\xC3\x9F"
        "e</OPFMessageCopySubject>");
    // Well-formed UTF-8 leaves the list of malformed fields empty.
    EXPECT_TRUE(clean->GetMalformedTextNames().empty());
}
