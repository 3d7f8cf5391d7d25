// Synthesized messages: every body structure, the headers, attachments and
// attached messages, read back by GMime and by Python's email package.
#include <cstdio>

#include <gtest/gtest.h>

#include "WriterFixtures.h"
#include "core/ErrorLogFile.h"
#include "core/TransferEncodings.h"
#include "core/error_capture_support.h"

using namespace velquist_test;

namespace {

// Taking sizeof minus one keeps every byte of the literal, including any embedded NUL, and drops
// only the terminator.
const char kPNGBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe binary \r\n\n tail";
const std::string kPNG(kPNGBytes, sizeof kPNGBytes - 1);

// Builds n bytes spread over the whole byte range, so base64 and binary handling get exercised.
// For example, i = 0, 1 and 2 give 7, 138 and 13, since 2*131+7 = 269 and 269 & 255 = 13.
std::string Binary(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

// Captures what the engine reports on the diagnostic stream.
typedef velquist_test::ErrorLogCapture ErrorCapture;

// Every synthesized message starts with a non-ASCII subject and sender name. Its plain body holds
// non-ASCII UTF-8 text and a line that begins "From ", so both header encoding and mbox escaping
// get exercised.
TestMessage BaseMessage(const std::string& id) {
    TestMessage m;
    m.subject =
        "Gr\xc3\xbc\xc3\x9f"
        "e " +
        id;
    m.messageID = id + "@example.com";
    m.sent = "2021-03-04T05:06:07";
    m.from = {{"J\xc3\xb6rg M\xc3\xbcller", "joerg@example.com"}};
    m.to = {{"Ana", "ana@example.com"}};
    m.plain = "Hallo Ana,\nFrom here on\n\xe2\x82\xac 5 = f\xc3\xbcnf\n";
    return m;
}

// The first Content-Type header is the top-level one. 14 is the length of "Content-Type: ", and
// the value ends at the first semicolon or line break. So "Content-Type: multipart/mixed;
// boundary=..." gives "multipart/mixed".
std::string TopType(const std::string& text) {
    const std::size_t at = text.find("Content-Type: ");
    return text.substr(at + 14, text.find_first_of(";\r\n", at) - at - 14);
}

// Both readers find no defect, the subject, the plain text (and HTML) and
// every attachment byte for byte.
void ExpectReadsBack(const TestMessage& m, const std::string& written, bool lfOnly) {
    // mbox output is turned back into message form first, so both forms face the same checks.
    const std::string text = lfOnly ? MboxToMessage(written) : written;
    for (const ReadMessage& read : {ReadWithPython(text), ReadWithGMime(text)}) {
        EXPECT_EQ("", Join(read.problems)) << text;
        EXPECT_EQ(m.subject, read.headers.at("subject"));
        ASSERT_TRUE(read.Find("text/plain")) << text;
        EXPECT_EQ(CRLF(m.plain), read.Find("text/plain")->content);
        if (m.hasHTML) {
            ASSERT_TRUE(read.Find("text/html"));
            EXPECT_EQ(CRLF(m.html), read.Find("text/html")->content);
        }
        for (const TestAttachment& a : m.attachments) {
            // Some parts are not compared here: those without an archive entry, those with an
            // empty URL, attached messages and parts with a damaged CRC. Other tests check
            // attached and damaged parts.
            if (!a.withEntry || a.url.empty() || a.contentType == "message/rfc822" || a.badCRC) continue;
            const ReadPart* part = read.FindFile(a.name);
            ASSERT_TRUE(part) << a.name << "\n" << text;
            EXPECT_EQ(a.data, part->content) << a.name;
        }
    }
}

}  // namespace

// Each row sets whether the message has HTML, inline images and file attachments, plus the
// top-level type expected for that mix. Inline parts form multipart/related only together with
// HTML; without HTML they join multipart/mixed.
TEST(WriterStructure, EveryBodyStructureReadsBack) {
    const struct {
        bool html, inlinePart, filePart;
        const char* top;
    } rows[] = {
        {false, false, false, "text/plain"},     {true, false, false, "multipart/alternative"},
        {false, false, true, "multipart/mixed"}, {true, false, true, "multipart/mixed"},
        {false, true, false, "multipart/mixed"}, {true, true, false, "multipart/related"},
        {false, true, true, "multipart/mixed"},  {true, true, true, "multipart/mixed"},
    };
    std::vector<TestMessage> messages;
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        TestMessage m = BaseMessage("shape" + std::to_string(i));
        if (rows[i].html) {
            m.hasHTML = true;
            m.html =
                "<html><body><p>Hallo <b>Ana</b></p><img src=\"cid:img1@x\"><img src=\"cid:img2@x\"></body></html>";
            m.plain.clear();  // read through the HTML, as archive messages with HTML are
        }
        if (rows[i].inlinePart) {
            m.attachments.push_back(
                {"bild.png", "att/shape" + std::to_string(i) + "_img", kPNG, "image/png", "img1@x", "", true});
            m.attachments.push_back({"zwei.png", "att/shape" + std::to_string(i) + "_img2", Binary(70), "image/png",
                                     "<img2@x>", "http://example.com/zwei.png", true});
        }
        if (rows[i].filePart) {
            // The PDF name holds non-ASCII text and double quotes, so the writer must encode and
            // quote the filename parameter.
            m.attachments.push_back({"Bericht \xc3\xbc \"final\".pdf", "att/shape" + std::to_string(i) + "_pdf",
                                     Binary(5000), "application/pdf", "", "", true});
            // These two parts have no archive entry, so the writer reports each as missing. The
            // error-log check for file rows relies on that.
            m.attachments.push_back(
                {"fehlt.txt", "att/shape" + std::to_string(i) + "_txt", "gone", "text/plain", "", "", false});
            m.attachments.push_back(
                {"leer.txt", "att/shape" + std::to_string(i) + "_empty", "", "text/plain", "", "", false});
        }
        messages.push_back(m);
    }
    // All eight messages go into one generated archive in row order, so document i is row i.
    Archive archive(MakeMessageArchive(messages, "structures"));
    ASSERT_EQ(messages.size(), archive.documents.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].subject);
        boost::shared_ptr<OLMEmailMessage> record = archive.Message(i);
        // The expected plain body is what the record itself derives from the HTML, since the
        // synthesized plain text was cleared.
        if (messages[i].hasHTML) record->GetPlainTextBody(messages[i].plain);
        for (bool lfOnly : {false, true}) {
            // A fresh capture for each pass, so errors from the EML pass cannot satisfy the mbox
            // pass.
            ErrorCapture errors;
            const std::string text = Convert(record.get(), archive.proxy.get(), lfOnly);
            EXPECT_EQ(rows[i].top, TopType(text));
            ExpectReadsBack(messages[i], text, lfOnly);
            if (lfOnly) {
                // mbox output has no CR anywhere, while EML output must already equal its CRLF
                // form.
                EXPECT_EQ(std::string::npos, text.find('\r'));
            } else {
                EXPECT_EQ(CRLF(text), text);
            }
            if (rows[i].filePart) {
                EXPECT_NE(std::string::npos, errors.Text().find("ERROR: Attachment entry not found: att/"));
            }
        }
    }
}

TEST(WriterStructure, InlinePartsComeFirstInReverseOrder) {
    TestMessage m = BaseMessage("order");
    m.hasHTML = true;
    m.html = "<img src=\"cid:a@x\"><img src=\"cid:b@x\">";
    m.plain.clear();
    // The records come in the order a, file, b. The expected output puts inline b before a, then
    // the file part. The file part has no content type, so it is written as
    // application/octet-stream.
    m.attachments = {{"a.png", "att/a", "A", "image/png", "a@x", "", true},
                     {"file.bin", "att/f", "F", "", "", "", true},
                     {"b.png", "att/b", "B", "image/png", "b@x", "", true}};
    Archive archive(MakeMessageArchive({m}, "order"));
    archive.Message(0)->GetPlainTextBody(m.plain);
    const std::string text = Convert(archive.Message(0).get(), archive.proxy.get(), false);
    // Positions are found by the filename parameter as the writer spells it. A missing one gives
    // npos, which fails the ordering checks.
    const std::size_t a = text.find("filename= \"a.png\""), b = text.find("filename= \"b.png\"");
    const std::size_t f = text.find("filename= \"file.bin\"");
    EXPECT_LT(b, a);
    EXPECT_LT(a, f);
    EXPECT_NE(std::string::npos, text.find("Content-Type: application/octet-stream\r\n"));
    ExpectReadsBack(m, text, false);
}

TEST(WriterStructure, RelatedPartClosesWhenItsInlinePartsAreMissing) {
    TestMessage m = BaseMessage("related");
    m.hasHTML = true;
    m.html = "<p>x</p><img src=\"cid:gone@x\"><img src=\"cid:e@x\">";
    // gone.png has no archive entry and empty-url.png has an empty URL. So the related part keeps
    // no inline part, yet it must still be closed before kept.txt follows.
    m.attachments = {{"gone.png", "att/gone", "G", "image/png", "gone@x", "", false},
                     {"empty-url.png", "", "E", "image/png", "e@x", "", true},
                     {"kept.txt", "att/kept", "kept\n", "text/plain", "", "", true}};
    Archive archive(MakeMessageArchive({m}, "related"));
    boost::shared_ptr<OLMEmailMessage> record = archive.Message(0);
    record->GetPlainTextBody(m.plain);
    ErrorCapture errors;
    const std::string text = Convert(record.get(), archive.proxy.get(), false);
    const std::size_t open = text.find("Content-Type: multipart/related;");
    ASSERT_NE(std::string::npos, open);
    const std::size_t quote = text.find('"', open);
    // The boundary is the first quoted value after the related header, taken from between its two
    // quotes.
    const std::string boundary = text.substr(quote + 1, text.find('"', quote + 1) - quote - 1);
    EXPECT_NE(std::string::npos, text.find("--" + boundary + "--"));
    EXPECT_LT(text.find("--" + boundary + "--"), text.find("kept.txt"));
    ExpectReadsBack(m, text, false);
    EXPECT_NE(std::string::npos, errors.Text().find("att/gone"));
    EXPECT_NE(std::string::npos, errors.Text().find("empty-url.png"));
}

namespace {

// Where each part lands as Python's email sees it: the multipart that holds
// it, its disposition, file name and Content-ID.
std::vector<std::string> PartPlaces(const std::string& text) {
    // The script prints one PROBLEM line per defect and one line per named leaf part, as
    // name|parent type|disposition|Content-ID. Last comes the count of attachments Python sees.
    static const char kScript[] = R"PY(
import sys, email
from email import policy
msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
def visit(part, parent):
    for d in part.defects:
        print('PROBLEM', type(d).__name__)
    if part.is_multipart():
        for sub in part.get_payload():
            visit(sub, part.get_content_type())
    elif part.get_filename():
        print('|'.join([part.get_filename(), parent, part.get_content_disposition() or '',
                        str(part.get('Content-ID', ''))]))
visit(msg, '')
print('ATTACHMENTS', len(list(msg.iter_attachments())))
)PY";
    std::vector<std::string> places;
    std::istringstream lines(RunPythonCheck(kScript, text));
    for (std::string line; std::getline(lines, line);) places.push_back(line);
    return places;
}

}  // namespace

// Only the parts the HTML shows (it names their Content-ID in a "cid:" URL,
// compared as RFC 2392 says) go into multipart/related; every other part is
// an attachment of the mixed part and keeps its Content-ID.
TEST(WriterStructure, OnlyPartsTheHTMLShowsAreRelated) {
    TestMessage m = BaseMessage("cid");
    m.hasHTML = true;
    m.html = "<p>Bild:</p><img src=\"cid:bild%201@Example.COM\"><img src='CID:logo@x'> acid:report@x";
    m.attachments = {{"bild.png", "att/cid1", kPNG, "image/png", "<bild 1@example.com>", "", true},
                     {"logo.png", "att/cid2", "L", "image/png", "logo@x", "", true},
                     {"report.doc", "att/cid3", Binary(300), "application/msword", "report@x", "", true},
                     {"LOGO.png", "att/cid4", "U", "image/png", "LOGO@x", "", true},
                     {"card.vcf", "att/cid5", "BEGIN:VCARD\r\nEND:VCARD\r\n", "text/x-vcard", "c@x", "", true}};
    TestMessage plainOnly = m;
    plainOnly.hasHTML = false;
    plainOnly.html.clear();
    plainOnly.subject += " plain";
    Archive archive(MakeMessageArchive({m, plainOnly}, "cid"));
    archive.Message(0)->GetPlainTextBody(m.plain);
    for (bool lfOnly : {false, true}) {
        std::string text = Convert(archive.Message(0).get(), archive.proxy.get(), lfOnly);
        if (lfOnly) text = MboxToMessage(text);
        EXPECT_EQ("multipart/mixed", TopType(text));
        // Related parts come in reverse record order, so logo comes before bild. The other three
        // stay attachments of the mixed part and keep their Content-ID, which is why Python counts
        // three attachments.
        EXPECT_EQ(
            (std::vector<std::string>{
                "logo.png|multipart/related|inline|<logo@x>", "bild.png|multipart/related|inline|<bild 1@example.com>",
                "report.doc|multipart/mixed|attachment|<report@x>", "LOGO.png|multipart/mixed|attachment|<LOGO@x>",
                "card.vcf|multipart/mixed|attachment|<c@x>", "ATTACHMENTS 3"}),
            PartPlaces(text));
        ExpectReadsBack(m, text, false);
    }
    // Without HTML nothing is shown inline: every part is an attachment.
    const std::string text = Convert(archive.Message(1).get(), archive.proxy.get(), false);
    EXPECT_EQ(std::string::npos, text.find("multipart/related"));
    // Five file-name lines plus the ATTACHMENTS line give six.
    EXPECT_EQ(6u, PartPlaces(text).size());
    EXPECT_EQ("ATTACHMENTS 5", PartPlaces(text).back());
    ExpectReadsBack(plainOnly, text, false);
}

TEST(WriterStructure, AttachmentPartLayout) {
    TestMessage m = BaseMessage("layout");
    // The declared type is a multipart one, which a leaf part cannot carry; the check below
    // expects application/octet-stream instead.
    m.attachments = {{"114.bin", "att/114", Binary(114), "MULTIPART/APPLEDOUBLE", "", "", true}};
    Archive archive(MakeMessageArchive({m}, "layout"));
    const std::string text = Convert(archive.Message(0).get(), archive.proxy.get(), false);
    const std::size_t start = text.find("Content-Type: application/octet-stream\r\n");
    ASSERT_NE(std::string::npos, start);
    const std::size_t body = text.find("\r\n\r\n", start) + 4;
    const std::string encoded = Base64Encode(Binary(114).data(), 114);
    // 114 bytes are 38 groups of three, so base64 gives 152 characters with no padding. That is
    // two full 76-character lines, each ended by CR LF, followed by the CR LF pairs that close the
    // part.
    EXPECT_EQ(encoded.substr(0, 76) + "\r\n" + encoded.substr(76) + "\r\n\r\n\r\n", text.substr(body, 76 + 2 + 76 + 6));
}

// Attached messages: labelled for what they hold, lines ended like the
// message around them, delimiters that their text cannot contain.
TEST(WriterStructure, AttachedMessages) {
    // The inner message ends its lines in bare CR and carries 8-bit text. Its body line that
    // begins "From " must come out as ">From" in mbox.
    const std::string inner8bit =
        "From: a@example.com\rSubject: Inneres \xc3\xa9\rMIME-Version: 1.0\r"
        "Content-Type: text/plain; charset=utf-8\rContent-Transfer-Encoding: 8bit\r\r"
        "caf\xc3\xa9\rFrom the inside\r";
    const std::string inner7bit = "From: b@example.com\nSubject: plain inner\n\nhello\n";
    TestMessage m = BaseMessage("embedded");
    m.attachments = {{"inner.eml", "att/inner8", inner8bit, "message/rfc822", "", "", true},
                     {"plain.eml", "att/inner7", inner7bit, "message/rfc822", "", "", true}};
    Archive archive(MakeMessageArchive({m}, "embedded"));
    boost::shared_ptr<OLMEmailMessage> record = archive.Message(0);
    for (bool lfOnly : {false, true}) {
        std::string text = Convert(record.get(), archive.proxy.get(), lfOnly);
        if (lfOnly) {
            EXPECT_NE(std::string::npos, text.find("\n>From the inside\n"));
            text = MboxToMessage(text);
        }
        // Each attached message is labelled 8bit or 7bit by what it holds. After mbox text is
        // turned back, the whole text, inner messages included, must use CR LF.
        EXPECT_NE(std::string::npos, text.find("message/rfc822\r\nContent-Transfer-Encoding: 8bit\r\n"));
        EXPECT_NE(std::string::npos, text.find("message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n"));
        EXPECT_EQ(CRLF(text), text);
        for (const ReadMessage& read : {ReadWithPython(text), ReadWithGMime(text)}) {
            EXPECT_EQ("", Join(read.problems)) << text;
            ASSERT_EQ(2u, read.embeddedSubjects.size());
            EXPECT_EQ("Inneres \xc3\xa9", read.embeddedSubjects[0]);
            EXPECT_EQ("plain inner", read.embeddedSubjects[1]);
            const ReadPart* inner = read.Find("text/plain", 1);
            ASSERT_TRUE(inner);
            // The text/plain part that Find picks with index 1 must hold the inner body, with its
            // bare CR ends now read as CR LF.
            EXPECT_EQ("caf\xc3\xa9\r\nFrom the inside\r\n", CRLF(inner->content));
        }
    }
}

TEST(WriterStructure, BoundariesAvoidTextOfAttachedMessages) {
    // An attached message of the same size holding the delimiter the writer
    // chooses when nothing clashes (the size is part of what the choice sees).
    const auto trap = [](const std::string& boundary) {
        return "Subject: trap\r\n\r\n--" + boundary + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + boundary +
               "--\r\n";
    };
    // The placeholder has the length of the boundary the writer would pick: the 26-character
    // prefix plus 16. So the first run already sees an attachment of the final size.
    const std::string placeholder(std::string("----=_NEXTPART_MIXED_1001.").size() + 16, 'X');
    TestMessage m = BaseMessage("clash");
    m.attachments = {{"x.eml", "att/clash", trap(placeholder), "message/rfc822", "", "", true},
                     {"y.bin", "att/y", "data", "", "", "", true}};
    // The first run learns the boundary the writer picks. The second run plants that exact
    // delimiter in the attached message, so the writer must pick another while the trap text still
    // appears as written.
    Archive first(MakeMessageArchive({m}, "clash0"));
    const std::string plain = Convert(first.Message(0).get(), first.proxy.get(), false);
    const std::size_t at = plain.find("boundary=\"") + 10;
    const std::string boundary = plain.substr(at, plain.find('"', at) - at);
    ASSERT_EQ(placeholder.size(), boundary.size());
    m.attachments[0].data = trap(boundary);
    Archive archive(MakeMessageArchive({m}, "clash1"));
    const std::string text = Convert(archive.Message(0).get(), archive.proxy.get(), false);
    const std::size_t at2 = text.find("boundary=\"") + 10;
    EXPECT_NE(boundary, text.substr(at2, text.find('"', at2) - at2));
    EXPECT_NE(std::string::npos, text.find("\r\n--" + boundary + "\r\n")) << "the trap is in the output";
    ExpectReadsBack(m, text, false);
    const ReadMessage python = ReadWithPython(text);
    ASSERT_EQ(1u, python.embeddedSubjects.size());
    EXPECT_EQ("trap", python.embeddedSubjects[0]);
}

TEST(WriterStructure, MissingAndDamagedAttachmentsAreReportedAndTheRestKept) {
    TestMessage m = BaseMessage("damaged");
    m.attachments = {{"missing.bin", "att/missing", "M", "", "", "", false},
                     {"good.bin", "att/good", Binary(300), "", "", "", true},
                     {"crc.bin", "att/crc", Binary(200), "", "", "", true}};
    // The damaged part is kept as far as it reads. Together with missing.bin it makes two failed
    // attachments, while Convert still returns 0.
    m.attachments[2].badCRC = true;
    Archive archive(MakeMessageArchive({m}, "damaged"));
    ErrorCapture errors;
    KorvaneMIMEEngineCommon::OLMMessageToRFCConverter converter(false, 1000);
    std::ostringstream out;
    EXPECT_EQ(0, converter.Convert(out, archive.Message(0).get(), archive.proxy.get()));
    EXPECT_EQ(2, converter.GetFailedAttachmentCount());
    const std::string reported = errors.Text();
    // The missing-entry error must be the very first thing written to the log.
    EXPECT_EQ(0u, reported.find("ERROR: Attachment entry not found: att/missing\n"));
    EXPECT_NE(std::string::npos, reported.find("ERROR: OLMMessageToRFCConverter : WriteAttachmentPart - attachment "
                                               "\"crc.bin\" (att/crc) is damaged in the archive; the readable part "
                                               "was kept\n"));
    ExpectReadsBack(m, out.str(), false);
}

// Attachment texts from the archive never start a header of their own and
// never break the quoting of a parameter.
TEST(WriterStructure, HostileAttachmentFieldsStayInTheirHeaders) {
    TestMessage m = BaseMessage("hostile");
    // The content type, file name, location and Content-ID each carry a CR LF followed by a header
    // line, and none of them may start a line of the output. The quoted name with a backslash and
    // the non-ASCII name must still read back.
    m.attachments = {{"a \"quoted\\\" name.txt", "att/h1", "one", "text/plain\r\nX-Evil: 1", "", "", true},
                     {"line\r\nX-Evil: 2.txt", "att/h2", "two", "no type", "", "loc\r\nX-Evil: 3", true},
                     {"\xe6\x97\xa5\xe6\x9c\xac.txt", "att/h3", "three", "image/png", "cid\r\nX-Evil: 4@x", "", true}};
    Archive archive(MakeMessageArchive({m}, "hostile"));
    const std::string text = Convert(archive.Message(0).get(), archive.proxy.get(), false);
    EXPECT_EQ(std::string::npos, text.find("\nX-Evil")) << text;
    const ReadMessage python = ReadWithPython(text);
    const ReadMessage gmime = ReadWithGMime(text);
    for (const ReadMessage* read : {&python, &gmime}) {
        for (const std::string& name :
             {std::string("a \"quoted\\\" name.txt"), std::string("\xe6\x97\xa5\xe6\x9c\xac.txt")}) {
            ASSERT_TRUE(read->FindFile(name)) << name << "\n" << text;
        }
        EXPECT_EQ("one", read->FindFile("a \"quoted\\\" name.txt")->content);
        EXPECT_EQ("", Join(read->problems));
    }
}
