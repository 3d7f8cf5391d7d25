// MIME messages parsed by GMime into PST messages: header, address and
// recipient properties, bodies, attachments, attached and S/MIME messages.
// Expected values are worked out by hand (dates checked with Python's email
// parser; EntryIDs and FlatEntryLists byte by byte).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/error_capture_support.h"
#include "mail/EMLMessage.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/PSTMailTags.h"
#include "pst/PSTNameIdMap.h"
#include "pst/PSTTable.h"
#include "pst_message_support.h"
#include "pst_test_support.h"

using namespace pstcore;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::bytes;
using velquist_test::filetime;
using velquist_test::message_store;
using velquist_test::saved_props;

namespace {

// Copies the text into a shared byte vector, the form ParseMessageBytes takes, so every test
// starts from the same bytes a file read would give.
boost::shared_ptr<GMimeMessage> Parse(const std::string& text) {
    return ParseMessageBytes(boost::make_shared<std::vector<unsigned char>>(text.begin(), text.end()));
}

// Converts the text into a new message of the store and saves it.
message_ptr ConvertText(message_store& store, const std::string& text, std::uint32_t initialFlags = 0) {
    // The flags are written before conversion so a test can see which bits the converter changes
    // and which it leaves; the message is saved afterwards because saved_props reads what the
    // store holds, not the unsaved message.
    boost::shared_ptr<GMimeMessage> parsed = Parse(text);
    message_ptr target = store.new_message();
    if (initialFlags) target->write_prop(kTagMessageFlags, initialFlags);
    EXPECT_EQ(0, GMimeToPSTMessageConverter(&store.context).Convert(parsed.get(), target, true));
    target->save();
    return target;
}

// Resolves a named property (property set plus numeric id) through the store's name-to-id map and
// joins it with a type to give a tag that saved_props can read.
prop_tag Named(message_store& store, const guid& set, std::uint32_t lid, std::uint16_t type) {
    return make_tag(name_id_map(store.db).lookup_by_id(set, lid), type);
}

// Opens the recipient table kept as a subnode of the saved message node; the message must have
// been saved first, as ConvertText does.
table Recipients(message_store& store, const message_ptr& m) {
    return table(store.db->lookup_node(m->get_id())->lookup(kNidRecipientTable));
}

// The Date header, 10:00 at +0200, is 08:00 UTC, 1622534400 seconds after the Unix epoch. The body
// lines end in bare LF and hold one ISO-8859-1 byte, so the test sees both line-ending and charset
// conversion. The subject is an RFC 2047 encoded word.
const char* const kEnvelope =
    "Return-Path: <bounce@example.org>\r\n"
    "Delivered-To: inbox@example.net\r\n"
    "From: Alice Example <alice@example.org>\r\n"
    "To: A <a@example.net>, b@example.net\r\n"
    "Cc: Carol <carol@example.net>\r\n"
    "Reply-To: R1 <r1@example.org>, xy@example.org\r\n"
    "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
    "Date: Tue, 01 Jun 2021 10:00:00 +0200\r\n"
    "Message-ID: <m1@example.org>\r\n"
    "In-Reply-To: <m0@example.org>\r\n"
    "References: <m-1@example.org> <m0@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=ISO-8859-1\r\n"
    "\r\n"
    "Line one\n"
    "Caf\xE9\n";

}  // namespace

// Checks one header-rich message field by field: identifiers, times, body, raw headers, named
// headers, sender and received-by entries, Reply-To, and the To and Cc recipients.
TEST(GMimeToPST, HeadersAddressesAndRecipients) {
    message_store store;
    message_ptr m = ConvertText(store, kEnvelope);
    saved_props p(store.db, m->get_id());

    EXPECT_EQ(L"Gr\u00FC\u00DFe", p.text(kTagSubject));
    // The Message-ID, In-Reply-To, References and Return-Path values are stored with their angle
    // brackets, as they appear in the headers.
    EXPECT_EQ(L"<m1@example.org>", p.text(0x1035001F));
    EXPECT_EQ(L"<m0@example.org>", p.text(0x1042001F));
    EXPECT_EQ(L"<m-1@example.org> <m0@example.org>", p.text(0x1039001F));
    EXPECT_EQ(L"<bounce@example.org>", p.text(0x1046001F));
    // With no Delivery-Date, the submit, last-modification and delivery times all come from Date.
    // The hex tag is streamed so that a failure names the property.
    for (prop_tag tag : {kTagClientSubmitTime, kTagLastModificationTime, kTagMessageDeliveryTime})
        EXPECT_EQ(filetime(1622534400), p.u64(tag)) << std::hex << tag;
    // Bare LF line ends come back as CRLF, and the ISO-8859-1 byte comes back as the matching
    // Unicode character.
    EXPECT_EQ(L"Line one\r\nCaf\u00E9\r\n", p.text(kTagBody));
    // The source part is ISO-8859-1, yet 65001 (the UTF-8 code page) is stored. The HTML-only and
    // no-body messages below expect the same value.
    EXPECT_EQ(65001u, p.u32(0x3FDE0003));
    EXPECT_EQ(0u, p.u32(0x0E1F000B));
    EXPECT_FALSE(p.has(kTagHtml));
    // The whole header block in its order, Content-* headers included.
    const std::wstring headers = p.text(0x007D001F);
    // Position 0 proves the header block starts with the first header in its original order. It is
    // not rebuilt from parsed fields.
    EXPECT_EQ(0u, headers.find(L"Return-Path: <bounce@example.org>\r\nDelivered-To:"));
    EXPECT_NE(std::wstring::npos,
              headers.find(L"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"));

    // Internet headers are looked up in the name map by lower-case header name. The value keeps
    // the charset parameter.
    EXPECT_EQ(
        L"text/plain; charset=ISO-8859-1",
        p.text(make_tag(name_id_map(store.db).lookup_by_name(ps_internet_headers, L"content-type"), kPropTypeUnicode)));
    EXPECT_EQ(0x4000u, p.u32(Named(store, psetid_common, 0x8510, kPropTypeLong)));
    EXPECT_EQ(146131u, p.u32(Named(store, psetid_common, 0x8552, kPropTypeLong)));

    // From, and the sender repeating it; Delivered-To as received-by.
    EXPECT_EQ(velquist_test::smtp_one_off(L"Alice Example", L"alice@example.org"), p.raw(0x00410102));
    EXPECT_EQ(L"Alice Example", p.text(0x0042001F));
    EXPECT_EQ(L"SMTP", p.text(0x0064001F));
    EXPECT_EQ(L"alice@example.org", p.text(0x0065001F));
    EXPECT_EQ(p.raw(0x00410102), p.raw(0x0C190102));
    EXPECT_EQ(L"alice@example.org", p.text(0x0C1F001F));
    // Delivered-To has no display name, so its address fills both the name and the address of the
    // one-off entry.
    EXPECT_EQ(velquist_test::smtp_one_off(L"inbox@example.net", L"inbox@example.net"), p.raw(0x003F0102));

    // Reply-To: names and addresses joined by ";", the FlatEntryList with
    // each entry padded to 4 bytes.
    EXPECT_EQ(L"R1;xy@example.org", p.text(0x0050001F));
    EXPECT_EQ(L"r1@example.org;xy@example.org", p.text(0x3FFC001F));
    bytes flat;
    velquist_test::append_le32(flat, 2);
    const bytes first = velquist_test::smtp_one_off(L"R1", L"r1@example.org");  // 24 + 6 + 10 + 30 = 70 bytes
    const bytes second =
        velquist_test::smtp_one_off(L"xy@example.org", L"xy@example.org");  // 24 + 30 + 10 + 30 = 94 bytes
    ASSERT_EQ(70u, first.size());
    ASSERT_EQ(94u, second.size());
    // The FlatEntryList starts with the count (2) and the total size. Each entry is a 4-byte
    // length plus its bytes padded to a multiple of 4: 4 + 72 + 4 + 96 = 176.
    velquist_test::append_le32(flat, 4 + 72 + 4 + 96);
    velquist_test::append_le32(flat, 70);
    flat.insert(flat.end(), first.begin(), first.end());
    // Two zero bytes pad the 70-byte entry to 72. The same two bytes at 272 pad 94 to 96.
    flat.insert(flat.end(), 2, 0);
    velquist_test::append_le32(flat, 94);
    flat.insert(flat.end(), second.begin(), second.end());
    flat.insert(flat.end(), 2, 0);
    EXPECT_EQ(flat, p.raw(0x004F0102));

    // The To and Cc display lists end with a trailing ";", unlike Reply-To. There is no Bcc
    // header, so that property is absent rather than empty.
    EXPECT_EQ(L"A;b@example.net;", p.text(0x0E04001F));
    EXPECT_EQ(L"Carol;", p.text(0x0E03001F));
    EXPECT_FALSE(p.has(0x0E02001F));
    table recipients = Recipients(store, m);
    ASSERT_EQ(3u, recipients->size());
    // Rows follow header order: the two To recipients (type 1), then the Cc recipient (type 2).
    const std::uint32_t types[] = {1, 1, 2};
    for (std::uint64_t row = 0; row < 3; ++row) EXPECT_EQ(types[row], recipients->get_cell_value(row, 0x0C150003));
    EXPECT_EQ(velquist_test::utf16(L"b@example.net"), recipients->read_cell(1, 0x3001001F));
    EXPECT_EQ(velquist_test::smtp_one_off(L"Carol", L"carol@example.net"), recipients->read_cell(2, 0x0FFF0102));
}

// Each case gives the headers, the expected priority, importance and message flags, and the flags
// written before conversion. Non-Urgent gives 0xFFFFFFFF. An unmatched Priority such as "urgentx"
// gives 0, and an unmatched Importance gives 1. Values are matched regardless of case.
TEST(GMimeToPST, PriorityImportanceAndReadStatus) {
    struct Case {
        const char* headers;
        std::uint32_t priority, importance, flags;
        std::uint32_t initialFlags;
    };
    // In the fourth case, 0x18 plus the read bit 0x1 gives 0x19. In the fifth, the unreadable
    // status "zz" clears the read bit, so 0x9 becomes 0x8. The third case reads a status with an
    // extra leading space and an "0x" prefix as read.
    const Case cases[] = {
        {"Priority: Non-Urgent\r\nImportance: LOW\r\nX-Mozilla-Status: 0001\r\n", 0xFFFFFFFF, 0, 1, 0},
        {"Priority: urgent\r\nImportance: high\r\nX-Mozilla-Status: 0010\r\n", 1, 2, 0, 0},
        {"Priority: urgentx\r\nImportance: medium\r\nX-Mozilla-Status:  0x8001\r\n", 0, 1, 1, 0},
        // Only the read bit moves: flags already set stay.
        {"Priority: normal\r\nImportance: x\r\nX-Mozilla-Status: 0001\r\n", 0, 1, 0x19, 0x18},
        {"Priority: normal\r\nImportance: x\r\nX-Mozilla-Status: zz\r\n", 0, 1, 0x8, 0x9},
    };
    for (const Case& c : cases) {
        message_store store;
        message_ptr m = ConvertText(store, std::string(c.headers) + "Subject: s\r\n\r\nbody\r\n", c.initialFlags);
        saved_props p(store.db, m->get_id());
        EXPECT_EQ(c.priority, p.u32(kTagPriority)) << c.headers;
        EXPECT_EQ(c.importance, p.u32(kTagImportance)) << c.headers;
        EXPECT_EQ(c.flags, p.u32(kTagMessageFlags)) << c.headers;
    }
}

// Whatever the header order, delivery time comes from Delivery-Date (11:30 UTC the next day,
// 1622633400) and submit time from Date. Neither header overwrites the other.
TEST(GMimeToPST, DeliveryDateAndDateInEitherOrder) {
    const std::string delivery = "Delivery-Date: Wed, 02 Jun 2021 11:30:00 +0000\r\n";
    const std::string date = "Date: Tue, 01 Jun 2021 10:00:00 +0200\r\n";
    for (const std::string& headers : {delivery + date, date + delivery}) {
        message_store store;
        saved_props p(store.db, ConvertText(store, headers + "\r\nx\r\n")->get_id());
        EXPECT_EQ(filetime(1622633400), p.u64(kTagMessageDeliveryTime));
        EXPECT_EQ(filetime(1622534400), p.u64(kTagClientSubmitTime));
    }
}

// An unparsable Date is logged with its text and both times are left unset, while the rest of the
// conversion, such as the subject, still goes through.
TEST(GMimeToPST, UnreadableDateIsReportedAndSkipped) {
    message_store store;
    velquist_test::ErrorLogCapture errors;
    saved_props p(store.db, ConvertText(store, "Date: yesterday\r\nSubject: s\r\n\r\nx\r\n")->get_id());
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: MIME : Invalid date format : yesterday\n"));
    EXPECT_FALSE(p.has(kTagClientSubmitTime));
    EXPECT_FALSE(p.has(kTagMessageDeliveryTime));
    EXPECT_EQ(L"s", p.text(kTagSubject));
}

// From HTML alone, a plain body is derived in which each paragraph gives a new line, and only its
// start is compared. The HTML property keeps the source bytes unchanged, CRLF included.
TEST(GMimeToPST, HtmlOnlyAndNoBody) {
    message_store store;
    saved_props html(store.db, ConvertText(store,
                                           "Content-Type: text/html; charset=UTF-8\r\n\r\n"
                                           "<html><body><p>Hello</p><p>World</p></body></html>\r\n")
                                   ->get_id());
    EXPECT_EQ(L"Hello\nWorld", html.text(kTagBody).substr(0, 11));
    EXPECT_EQ(velquist_test::text_bytes("<html><body><p>Hello</p><p>World</p></body></html>\r\n"), html.raw(kTagHtml));
    EXPECT_EQ(65001u, html.u32(0x3FDE0003));

    // A message whose only part is an attachment gets no body of either kind, yet still gets the
    // code page and the false flag.
    saved_props none(store.db, ConvertText(store,
                                           "Subject: only\r\nContent-Type: image/png\r\n"
                                           "Content-Disposition: attachment\r\n\r\nxx\r\n")
                                   ->get_id());
    EXPECT_FALSE(none.has(kTagBody));
    EXPECT_FALSE(none.has(kTagHtml));
    EXPECT_EQ(65001u, none.u32(0x3FDE0003));
    EXPECT_EQ(0u, none.u32(0x0E1F000B));
}

// The MIME order is text, rfc822, pdf, image. The stored order is the inline image first, then the
// file attachment, then the attached message.
TEST(GMimeToPST, InlinePartsThenAttachmentsThenMessages) {
    const std::string text =
        "From: a@example.org\r\nSubject: outer\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
        "--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--B\r\nContent-Type: message/rfc822\r\n\r\n"
        "From: b@example.org\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\ninner body\r\n"
        "--B\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; "
        "filename=\"r.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n"
        "--B\r\nContent-Type: image/png\r\nContent-ID: <img1>\r\nContent-Location: http://x/i.png\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
        "--B--\r\n";
    message_store store;
    message_ptr m = ConvertText(store, text);
    node saved = store.db->lookup_node(m->get_id());
    saved_props p(saved);
    // The has-attachments property and the has-attach bit in the message flags are both set. The
    // flags are masked because other bits may be present too.
    EXPECT_EQ(1u, p.u32(kTagHasAttachments));
    EXPECT_EQ(kMessageFlagHasAttach, p.u32(kTagMessageFlags) & kMessageFlagHasAttach);
    const std::vector<saved_props> attachments = velquist_test::attachments_of(saved);
    ASSERT_EQ(3u, attachments.size());

    const saved_props& image = attachments[0];
    // The Content-ID loses its angle brackets. The base64 bodies are stored decoded.
    EXPECT_EQ(L"img1", image.text(0x3712001F));
    EXPECT_EQ(L"http://x/i.png", image.text(0x3713001F));
    EXPECT_EQ(L"image/png", image.text(0x370E001F));
    EXPECT_EQ(velquist_test::b({0x89, 'P', 'N', 'G'}), image.raw(kTagAttachDataBinary));

    const saved_props& pdf = attachments[1];
    EXPECT_EQ(L"r.pdf", pdf.text(0x3704001F));
    EXPECT_EQ(L"r.pdf", pdf.text(0x3707001F));
    EXPECT_EQ(L"r.pdf", pdf.text(0x3001001F));
    EXPECT_EQ(velquist_test::text_bytes("%PDF-"), pdf.raw(kTagAttachDataBinary));
    // File attachments use method 1. The attached message at 388 uses method 5, with a rendering
    // position of 0xFFFFFFFF.
    EXPECT_EQ(1u, pdf.u32(kTagAttachMethod));

    const node& attached = attachments[2].node;
    const saved_props& embedded_attachment = attachments[2];
    EXPECT_EQ(5u, embedded_attachment.u32(kTagAttachMethod));
    EXPECT_EQ(0xFFFFFFFFu, embedded_attachment.u32(kTagRenderingPosition));
    const bytes object = embedded_attachment.raw(kTagAttachDataObject);
    ASSERT_EQ(8u, object.size());
    // The first four bytes of the 8-byte object value, read little-endian, give the inner
    // message's subnode id under the attachment node.
    saved_props inner(attached->lookup(load_le32(object.data())));
    EXPECT_EQ(L"IPM.Note", inner.text(kTagMessageClass));
    EXPECT_EQ(16u, inner.raw(kTagSearchKey).size());
    EXPECT_EQ(L"inner", inner.text(kTagSubject));
    EXPECT_EQ(L"inner body", inner.text(kTagBody));
    EXPECT_EQ(L"b@example.org", inner.text(0x0065001F));
}

// A multipart/signed message becomes one attachment holding the signed MIME entity. Its class is
// set to the S/MIME signed class and it gets no body of its own, while recipients still come from
// the outer To.
TEST(GMimeToPST, SignedMessageIsOneAttachment) {
    const std::string text =
        "From: a@example.org\r\nTo: b@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\"S\"\r\n"
        "Content-Description: hidden\r\n\r\n"
        "--S\nContent-Type: text/plain\n\nsigned text\n"
        "--S\nContent-Type: application/pkcs7-signature; name=smime.p7s\nContent-Transfer-Encoding: base64\n\n"
        "AAEC\n--S--\n";
    message_store store;
    message_ptr m = ConvertText(store, text);
    node saved = store.db->lookup_node(m->get_id());
    saved_props p(saved);
    EXPECT_EQ(L"IPM.Note.SMIME.MultipartSigned", p.text(kTagMessageClass));
    EXPECT_FALSE(p.has(kTagBody));
    EXPECT_EQ(L"signed", p.text(kTagSubject));
    EXPECT_EQ(1u, Recipients(store, m)->size());
    const std::vector<saved_props> attachments = velquist_test::attachments_of(saved);
    ASSERT_EQ(1u, attachments.size());
    const saved_props& a = attachments[0];
    EXPECT_EQ(L"SMIME.p7m", a.text(0x3704001F));
    EXPECT_EQ(L"multipart/signed", a.text(0x370E001F));
    const bytes data = a.raw(kTagAttachDataBinary);
    const std::string written(data.begin(), data.end());
    // The stored entity starts at its Content-Type. Outer-only headers such as Subject and
    // Content-Description are left out, and the bare-LF parts are rewritten with CRLF, which is
    // why no "t\n-" may remain.
    EXPECT_EQ(0u, written.find("Content-Type: multipart/signed"));
    EXPECT_EQ(std::string::npos, written.find("Content-Description"));
    EXPECT_EQ(std::string::npos, written.find("Subject"));
    EXPECT_NE(std::string::npos, written.find("\r\n--S\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"));
    EXPECT_EQ(std::string::npos, written.find("t\n-"));
}

// An S/MIME enveloped message becomes one attachment holding the base64-decoded payload. Its
// Content-Type header is still kept as a named property, and the attachment name is lower-case
// here, unlike the signed case.
TEST(GMimeToPST, EncryptedMessageIsOneAttachment) {
    const std::string text =
        "From: a@example.org\r\nSubject: secret\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n";
    message_store store;
    message_ptr m = ConvertText(store, text);
    node saved = store.db->lookup_node(m->get_id());
    saved_props p(saved);
    EXPECT_EQ(L"IPM.Note.SMIME", p.text(kTagMessageClass));
    EXPECT_EQ(
        L"application/x-pkcs7-mime; smime-type=enveloped-data",
        p.text(make_tag(name_id_map(store.db).lookup_by_name(ps_internet_headers, L"content-type"), kPropTypeUnicode)));
    const std::vector<saved_props> attachments = velquist_test::attachments_of(saved);
    ASSERT_EQ(1u, attachments.size());
    const saved_props& a = attachments[0];
    EXPECT_EQ(L"smime.p7m", a.text(0x3704001F));
    EXPECT_EQ(L"application/x-pkcs7-mime", a.text(0x370E001F));
    EXPECT_EQ(velquist_test::b({0, 1, 2, 3}), a.raw(kTagAttachDataBinary));
}

// In multipart/encrypted, the first part's text becomes the body with its trailing CRLF dropped,
// and the encrypted octet-stream part is the only attachment.
TEST(GMimeToPST, PgpEncryptedPartIsTheBody) {
    const std::string text =
        "Subject: pgp\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"E\"\r\n\r\n"
        "--E\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
        "--E\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
        "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n"
        "--E--\r\n";
    message_store store;
    message_ptr m = ConvertText(store, text);
    node saved = store.db->lookup_node(m->get_id());
    EXPECT_EQ(L"Version: 1", saved_props(saved).text(kTagBody));
    const std::vector<saved_props> attachments = velquist_test::attachments_of(saved);
    ASSERT_EQ(1u, attachments.size());
    EXPECT_EQ(L"encrypted.asc", attachments[0].text(0x3704001F));
}

// Messages attached inside attached messages past the engine's nesting
// limit: the conversion ends, and the innermost message taken apart keeps
// the rest as one message/rfc822 attachment.
TEST(GMimeToPST, DeepNestingStopsAtTheLimit) {
    // Wraps the level-80 leaf in 80 message/rfc822 layers, levels 79 down to 0, so level 0 is
    // outermost.
    std::string text = "Subject: level 80\r\n\r\nbottom\r\n";
    for (int level = 79; level >= 0; --level)
        text = "Subject: level " + std::to_string(level) + "\r\nContent-Type: message/rfc822\r\n\r\n" + text;
    message_store store;
    message_ptr m = ConvertText(store, text);
    node current = store.db->lookup_node(m->get_id());
    int depth = 0;
    // Walks down one embedded message per pass. The first attachment that is not method 5 must be
    // the raw message/rfc822 remainder that still contains the leaf's "bottom".
    for (;;) {
        const std::vector<saved_props> attachments = velquist_test::attachments_of(current);
        ASSERT_EQ(1u, attachments.size());
        const node attachment = attachments[0].node;
        const saved_props& a = attachments[0];
        if (a.u32(kTagAttachMethod) != 5) {
            EXPECT_EQ(L"message/rfc822", a.text(0x370E001F));
            const bytes data = a.raw(kTagAttachDataBinary);
            EXPECT_NE(std::string::npos, std::string(data.begin(), data.end()).find("bottom"));
            break;
        }
        // The same little-endian subnode id as at 392 leads to the next inner message.
        current = attachment->lookup(load_le32(a.raw(kTagAttachDataObject).data()));
        ++depth;
    }
    // 64 embedded levels are converted before the remaining nesting is kept as one raw attachment.
    EXPECT_EQ(64, depth);
}
