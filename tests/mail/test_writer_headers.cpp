// Synthesized header sections and stored MIME sources.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "WriterFixtures.h"
#include "core/KVDataStream.h"
#include "core/KVUUID.h"
#include "core/error_capture_support.h"
#include "olm/OLMAssets.h"

using namespace velquist_test;

namespace {

// Both the C library (TZ plus tzset) and ICU's default zone are set to UTC, so synthesized dates
// come out the same on any host. For example, 2020-01-02T03:04:05 is written as "+0000".
struct UTCZone {
    UTCZone() {
        setenv("TZ", "UTC", 1);
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
};
// A namespace-scope object, so its constructor runs during static initialisation, before any test
// body.
const UTCZone utcZone;

// Serialises the test message with MessageXML and parses it into an archive record that has no
// attachment entries.
boost::shared_ptr<OLMEmailMessage> Record(const TestMessage& m) {
    const std::string xml = MessageXML(m);
    return boost::shared_ptr<OLMEmailMessage>(new OLMEmailMessage(xml.c_str(), xml.size(), OLMAttachmentEntryMap()));
}

// Searches for CR LF followed by the name, so only the start of a line matches and never the first
// line of text; callers prepend "\r\n" when the header may come first. Continuation lines are not
// part of the result. For example, in "A\r\nDate: x\r\n" the search finds the match at 1 and
// returns "Date: x". If no CR LF follows, the result runs to the end of the text.
std::string HeaderLine(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\r\n" + name);
    if (at == std::string::npos) return "";
    return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

// The header section as lines (line ends taken off), in the CR LF form.
std::vector<std::string> HeaderSectionLines(const std::string& text) {
    // Stops at the first empty line, which ends the header section, or at the end of the text.
    // Folded lines come back as separate entries and are checked one by one.
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find("\r\n", start);
        // end == start means an empty line, the blank line that separates the header section from
        // the body.
        if (end == std::string::npos || end == start) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Whether a header line could have been folded: white space inside its
// value, outside quoted strings (readers do not agree on a line end inside
// one).
bool HasFoldingPoint(const std::string& line) {
    // A field line, one that starts with no white space, is scanned only after its colon and the
    // spaces that follow it, so the space after "Subject:" is not counted. A continuation line is
    // scanned from its first non-blank character. Without a colon, npos + 1 wraps to 0 and the
    // whole line is scanned.
    std::size_t at = line.find_first_not_of(" \t");
    if (at == 0) at = line.find(':') + 1;
    at = line.find_first_not_of(" \t", at);
    bool quoted = false;
    for (; at < line.size(); ++at) {
        // Inside quotes, a backslash skips the character it escapes, so \" does not end the quoted
        // string.
        if (quoted && line[at] == '\\') {
            ++at;
        } else if (line[at] == '"') {
            quoted = !quoted;
        } else if ((line[at] == ' ' || line[at] == '\t') && !quoted) {
            return true;
        }
    }
    return false;
}

// Within RFC 5322's limits: no line past 998 characters, none past 78 that
// could have been folded, no encoded word past 75 characters and no control
// byte.
void ExpectHeaderLinesWithinLimits(const std::string& text) {
    // Matches =?charset?B|Q?text?= with no spaces or question marks inside its three parts.
    const std::regex encodedWord("=\\?[^? ]+\\?[BbQq]\\?[^? ]*\\?=");
    for (const std::string& line : HeaderSectionLines(text)) {
        EXPECT_LE(line.size(), 998u) << line.substr(0, 100);
        // A line with nowhere to fold is held only to the 998 limit. For example, "Subject: "
        // followed by 120 x characters (129 characters long) passes.
        if (HasFoldingPoint(line)) {
            EXPECT_LE(line.size(), 78u) << line;
        }
        // Only tab and printable ASCII may appear. A raw UTF-8 byte, CR, LF, BEL or ESC fails the
        // check.
        for (unsigned char c : line) EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << line;
        for (std::sregex_iterator it(line.begin(), line.end(), encodedWord), end; it != end; ++it)
            EXPECT_LE(it->length(), 75) << it->str();
    }
}

}  // namespace

TEST(WriterHeaders, EmptyRecordGetsOnlyIdentifierAndVersion) {
    TestMessage m;
    m.hasSubject = false;
    // The fourth argument gives a fixed seed, so the generated identifier can be predicted.
    const std::string text = Convert(Record(m).get(), nullptr, false, 1000);
    const std::string id = text.substr(0, text.find("\r\n"));
    EXPECT_EQ(0u, id.find("Message-ID:<" + GenerateSeededUUIDString(1000) + "."));
    // The identifier ends with "@1001>", one more than the seed of 1000.
    EXPECT_EQ("@1001>", id.substr(id.size() - 6));
    // With no subject, addresses or text, only the identifier, version and type headers remain.
    // The empty body is written as a single quoted-printable soft line break.
    EXPECT_EQ(id + "\r\nMIME-Version: 1.0 (Converted by Korvane MIME Engine Ver 2.0)\r\n"
                   "Content-Type: text/plain;charset=\"utf-8\"\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n=\r\n",
              text);
}

TEST(WriterHeaders, DatesFromSentOrModificationTime) {
    TestMessage m;
    m.modified = "2020-01-02T03:04:05";
    // The Received line comes first and folds over two lines, so the comparison below takes the
    // text up to the second CR LF.
    std::string text = Convert(Record(m).get(), nullptr, false);
    // Folded at a space: the line would be 126 characters long.
    EXPECT_EQ(
        "Received: (Synthesized by Korvane MIME Converter Same as Date. Ignore in case\r\n"
        " of forensic analysis.); Thu Jan 02 03:04:05 2020",
        text.substr(0, text.find("\r\n", text.find("\r\n") + 2)));
    // With no sent time, the modification time supplies the Date header.
    EXPECT_EQ("Date: Thu, 02 Jan 2020 03:04:05 +0000", HeaderLine(text, "Date: "));
    m.modified.clear();
    // A sent time at the Unix epoch, with no modification time, produces neither a Received nor a
    // Date header.
    m.sent = "1970-01-01T00:00:00";
    text = Convert(Record(m).get(), nullptr, false);
    EXPECT_EQ(std::string::npos, text.find("Received:"));
    EXPECT_EQ(std::string::npos, text.find("Date:"));
}

// An identifier that starts with eight digits and a dot gets "1001." put in front of it, with or
// without angle brackets around it. Other forms, including one with a percent sign among the
// digits, are written as they are, with the brackets added once.
TEST(WriterHeaders, MessageIDForms) {
    const struct {
        std::string element, written;
    } rows[] = {
        {"12345678.abc@example.com", "Message-ID:<1001.12345678.abc@example.com>"},
        {"abc@example.com", "Message-ID:<abc@example.com>"},
        {"1234%678.abc@example.com", "Message-ID:<1234%678.abc@example.com>"},
        {"<12345678.x@example.com>", "Message-ID:<1001.12345678.x@example.com>"},
        {"<kept@example.com>", "Message-ID:<kept@example.com>"},
    };
    for (const auto& row : rows) {
        TestMessage m;
        m.messageID = row.element;
        // "\r\n" is prepended because Message-ID can be the first line, which HeaderLine cannot
        // match on its own.
        EXPECT_EQ(row.written, HeaderLine("\r\n" + Convert(Record(m).get(), nullptr, false), "Message-ID:"));
    }
}

// The archive's priority runs from 1 (highest) to 5 (lowest); Python's email
// reads the header the writer made of each.
TEST(WriterHeaders, EveryPriorityHasItsImportance) {
    const struct {
        std::string priority, importance;
    } rows[] = {{"1", "High"}, {"2", "High"}, {"3", "Normal"}, {"4", "Low"}, {"5", "Low"}, {"0", "Normal"}, {"", ""}};
    for (const auto& row : rows) {
        TestMessage m;
        m.priority = row.priority;
        const ReadMessage read = ReadWithPython(Convert(Record(m).get(), nullptr, false));
        EXPECT_EQ("", Join(read.problems));
        const auto header = read.headers.find("importance");
        // A missing header counts as "", and each failure is labelled with its priority.
        EXPECT_EQ(row.importance, header == read.headers.end() ? "" : header->second) << row.priority;
    }
}

// Names and addresses decode to the archive's values in both readers, and
// no archive text can start a header of its own.
TEST(WriterHeaders, AddressHeadersReadBackExactly) {
    TestMessage m;
    // The non-ASCII text forces encoded words, and the 120 x characters force the subject past one
    // line.
    m.subject = "Re: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e and a long subject " + std::string(120, 'x');
    m.from = {
        {"J\xc3\xb6rg \"der Gro\xc3\x9f"
         "e\" M\xc3\xbcller",
         "joerg@example.com"}};
    m.sender = {{"", "sender@example.com"}};
    // The second name holds a comma, a quote and a backslash. The expected To line below escapes
    // both the quote and the backslash and folds after the comma.
    m.to = {{"Ana", "ana@example.com"}, {"Lee, Bob \"B\\\"", "bob@example.com"}};
    // The CR LF inside this name must not start a line of its own. It reads back as a single
    // space, as the expected cc entry shows.
    m.cc = {{"Evil\r\nBcc: victim@example.com", "evil@example.com"}};
    m.bcc = {{"\xc3\x89lodie", "elodie@example.com"}};
    m.replyTo = {{"List", "list@example.com\r\n"}};
    m.plain = "body";
    const std::string text = Convert(Record(m).get(), nullptr, false);
    EXPECT_EQ(std::string::npos, text.find("\r\nBcc: victim"));
    EXPECT_NE(std::string::npos,
              text.find("To: \"Ana\" <ana@example.com>,\r\n \"Lee, Bob \\\"B\\\\\\\"\" <bob@example.com>\r\n"));
    EXPECT_EQ(std::string::npos, text.find("\"=?")) << "encoded words stand unquoted";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"from", m.from[0].name + "|joerg@example.com"},
        {"sender", "|sender@example.com"},
        {"to", "Ana|ana@example.com"},
        {"to", m.to[1].name + "|bob@example.com"},
        {"cc", "Evil Bcc: victim@example.com|evil@example.com"},
        {"bcc", m.bcc[0].name + "|elodie@example.com"},
        {"reply-to", "List|list@example.com"},
    };
    const ReadMessage python = ReadWithPython(text);
    const ReadMessage gmime = ReadWithGMime(text);
    EXPECT_EQ("", Join(python.problems)) << text;
    EXPECT_EQ("", Join(gmime.problems)) << text;
    ASSERT_TRUE(python.headers.count("subject") && gmime.headers.count("subject")) << text;
    EXPECT_EQ(m.subject, python.headers.at("subject"));
    EXPECT_EQ(m.subject, gmime.headers.at("subject"));
    for (const auto& pair : expected) {
        // Each pair must be found in both readers. Order is not checked here, because std::find
        // searches the whole list.
        for (const ReadMessage* read : {&python, &gmime}) {
            EXPECT_NE(read->addresses.end(), std::find(read->addresses.begin(), read->addresses.end(), pair))
                << pair.first << " " << pair.second;
        }
    }
}

// A name without an address (meeting notices carry such senders) becomes a
// group without members: the name stays and neither reader finds a fault.
// A recipient with neither is left out.
TEST(WriterHeaders, NameOnlyAddressesAreEmptyGroups) {
    TestMessage m;
    m.subject = "Meeting notice";
    m.from = {{"Calendar Robot", ""}};
    m.sender = {{"Calendar Robot", ""}};
    m.to = {{"Mailing Desk", ""}};
    m.cc = {{"Copy Desk", ""}, {"Ann Lee", "ann@example.com"}, {"\xc3\x89lodie", ""}};
    m.bcc = {{"", ""}};
    m.plain = "notice";
    // The same message is checked as EML and as LF-only mbox output, which MboxToMessage turns
    // back before the checks.
    for (bool lfOnly : {false, true}) {
        const std::string written = Convert(Record(m).get(), nullptr, lfOnly);
        const std::string text = lfOnly ? MboxToMessage(written) : written;
        // "\r\n" is prepended so a header on the first line can still be found by searching for CR
        // LF.
        const std::string lines = "\r\n" + text;
        EXPECT_NE(std::string::npos, lines.find("\r\nFrom: \"Calendar Robot\": ;\r\n")) << text;
        EXPECT_NE(std::string::npos, lines.find("\r\nSender: \"Calendar Robot\": ;\r\n"));
        EXPECT_NE(std::string::npos, lines.find("\r\nTo: \"Mailing Desk\": ;\r\n"));
        EXPECT_NE(
            std::string::npos,
            text.find(
                "\r\nCc: \"Copy Desk\": ;,\r\n \"Ann Lee\" <ann@example.com>,\r\n =?utf-8?B?w4lsb2RpZQ==?= : ;\r\n"))
            << text;
        // The only Bcc entry has neither name nor address, so the whole header is left out.
        EXPECT_EQ(std::string::npos, text.find("Bcc:"));
        const ReadMessage python = ReadWithPython(text);
        EXPECT_EQ("", Join(python.problems)) << text;
        // Python's email renders an empty group as its name followed by ":;".
        EXPECT_EQ("Calendar Robot:;", python.headers.at("from"));
        EXPECT_EQ("Calendar Robot:;", python.headers.at("sender"));
        EXPECT_EQ("Mailing Desk:;", python.headers.at("to"));
        EXPECT_EQ("Copy Desk:;, Ann Lee <ann@example.com>, \xc3\x89lodie:;", python.headers.at("cc"));
        const ReadMessage gmime = ReadWithGMime(text);
        EXPECT_EQ("", Join(gmime.problems));
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"from", "Calendar Robot|"}, {"sender", "Calendar Robot|"},     {"to", "Mailing Desk|"},
            {"cc", "Copy Desk|"},        {"cc", "Ann Lee|ann@example.com"}, {"cc", "\xc3\x89lodie|"}};
        // GMime gives the addresses in header order, and each group shows up as its name with an
        // empty address.
        EXPECT_EQ(expected, gmime.addresses);
    }
}

// Long and hostile texts: every header line within the limits in both line
// forms, and the subject, the references and the names read back unchanged.
TEST(WriterHeaders, LongHeadersFoldWithinTheLimits) {
    std::string words, references, umlauts;
    // 220 words make a subject many times longer than 78 characters, which must fold at spaces.
    for (int i = 0; i < 220; ++i) words += (i ? " word" : "word") + std::to_string(i);
    for (int i = 0; i < 25; ++i)
        references += (i ? " <CAF" : "<CAF") + std::to_string(i) + "x7Yq.ordinary-id@mail.example.com>";
    // 300 copies of a two-byte character and a space, which must be split over many encoded words
    // of at most 75 characters.
    for (int i = 0; i < 300; ++i) umlauts += "\xc3\xbc ";
    std::string longName;
    // 30 copies of a six-byte UTF-8 sequence, 180 bytes with no space, which must still be split
    // over several encoded words.
    for (int i = 0; i < 30; ++i) longName += "\xea\xb0\x80\xeb\x82\x98";
    const std::string subjects[] = {
        words,
        umlauts,
        "[ubuntu-ko] \xec\x9a\xb0\xeb\xb6\x84\xed\x88\xac \xec\x8b\x9c\xec\x9e\x91 \xec\x95\x88\xeb\x82\xb4\xec\x84"
        "\x9c\xec\x9d\x98 10. Tips & Trick \xec\x9d\x98 \xeb\xb2\x88\xec\x97\xad\xec\x9d\xb4 \xec\x9d\xbc\xeb\x8b"
        "\xa8\xeb\x9d\xbd\xeb\x90\x98\xec\x97\x88\xec\x8a\xb5\xeb\x8b\x88\xeb\x8b\xa4.",
        "ring\x07 \x1b[31mred\x1b[0m",
        std::string(120, 'x'),
    };
    for (const std::string& subject : subjects) {
        TestMessage m;
        m.subject = subject;
        m.sent = "2021-03-04T05:06:07";
        m.from = {{"A very long display name that goes on and on and on until the line is full", "a@example.com"}};
        m.to = {{"Ana", "ana@example.com"}, {longName, "k@example.com"}, {"Bo", "bo@example.com"}};
        m.plain = "body";
        const boost::shared_ptr<OLMEmailMessage> record = Record(m);
        std::string xml = MessageXML(m);
        // The References and In-Reply-To elements are added just before the closing email tag of
        // the XML.
        xml.insert(xml.find("</email>"),
                   Element("OPFMessageCopyReferences", references) +
                       Element("OPFMessageCopyInReplyTo", "<CAF24x7Yq.ordinary-id@mail.example.com>"));
        OLMEmailMessage withReferences(xml.c_str(), xml.size(), OLMAttachmentEntryMap());
        for (bool lfOnly : {false, true}) {
            const std::string written = Convert(&withReferences, nullptr, lfOnly);
            const std::string text = lfOnly ? MboxToMessage(written) : written;
            ExpectHeaderLinesWithinLimits(text);
            const ReadMessage python = ReadWithPython(text);
            EXPECT_EQ("", Join(python.problems)) << text.substr(0, 2000);
            EXPECT_EQ(subject, python.headers.at("subject"));
            EXPECT_EQ(references, python.headers.at("references"));
            // Addresses are indexed in header order: 0 is the sender, 1 is Ana and 2 is the long
            // name.
            EXPECT_EQ(m.from[0].name + "|a@example.com", python.addresses.at(0).second);
            // Python's email keeps the space between two encoded words of a
            // display name, which RFC 2047 tells readers to drop (GMime does).
            std::string pythonName = python.addresses.at(2).second;
            // longName and the address contain no spaces, so removing every space only undoes
            // Python's extra spaces between encoded words.
            pythonName.erase(std::remove(pythonName.begin(), pythonName.end(), ' '), pythonName.end());
            EXPECT_EQ(longName + "|k@example.com", pythonName);
            const ReadMessage gmime = ReadWithGMime(text);
            EXPECT_EQ("", Join(gmime.problems));
            EXPECT_EQ(subject, gmime.headers.at("subject"));
            EXPECT_EQ(m.from[0].name + "|a@example.com", gmime.addresses.at(0).second);
            EXPECT_EQ(longName + "|k@example.com", gmime.addresses.at(2).second);
        }
    }
}

// A single word no header line can hold: an identifier longer than 998
// characters is replaced (Message-ID) or left out (References), with a line
// on the diagnostic stream, and the message stays within the limits.
TEST(WriterHeaders, OverlongIdentifiersAreLeftOut) {
    TestMessage m;
    // 2012 characters with no place to fold, more than a header line of 998 can hold.
    m.messageID = std::string(2000, 'i') + "@example.com";
    m.plain = "body";
    std::string xml = MessageXML(m);
    // One word is too long, and the whole References header is left out, including the valid
    // <ok@x>.
    xml.insert(xml.find("</email>"), Element("OPFMessageCopyReferences", "<" + std::string(2000, 'r') + "@x> <ok@x>"));
    OLMEmailMessage record(xml.c_str(), xml.size(), OLMAttachmentEntryMap());
    // Captures the diagnostic stream from here to the end of the test, so it must exist before
    // Convert runs.
    ErrorLogCapture errors;
    const std::string text = Convert(&record, nullptr, false, 1000);
    ExpectHeaderLinesWithinLimits(text);
    // The replacement identifier is built from the seed of 1000, the same way as for a record that
    // has no identifier.
    EXPECT_NE(std::string::npos, text.find("Message-ID:<" + GenerateSeededUUIDString(1000) + "."));
    EXPECT_EQ(std::string::npos, text.find("References:"));
    EXPECT_NE(std::string::npos, errors.Text().find("a new one was made"));
    EXPECT_NE(std::string::npos, errors.Text().find("the References header holds a word longer than"));
    EXPECT_EQ("", Join(ReadWithPython(text).problems));
}

// A stored source that begins with its body has no header to give: the
// message is written from its record (subject, sender, text), the source
// standing in for a text the record lacks.
TEST(WriterStoredSource, WithoutHeaderBlockTheRecordIsWritten) {
    const std::string source = "Only the body of the message.\nSecond line.\n";
    for (bool recordHasText : {true, false}) {
        TestMessage m;
        m.subject = "Headerless source";
        m.from = {{"B", "b@example.com"}};
        m.source = source;
        if (recordHasText) m.plain = "record body";
        for (bool lfOnly : {false, true}) {
            const std::string written = Convert(Record(m).get(), nullptr, lfOnly);
            const std::string text = lfOnly ? MboxToMessage(written) : written;
            for (const ReadMessage& read : {ReadWithPython(text), ReadWithGMime(text)}) {
                EXPECT_EQ("", Join(read.problems)) << text;
                EXPECT_EQ("Headerless source", read.headers.at("subject"));
                ASSERT_TRUE(read.Find("text/plain"));
                // The record's text wins when it has one. Otherwise the source, with its line ends
                // turned into CR LF, becomes the text/plain body.
                EXPECT_EQ(CRLF(recordHasText ? m.plain : source), read.Find("text/plain")->content);
            }
            // The output begins with the From line and then the Subject line built from the
            // record.
            EXPECT_EQ(0u, text.find("From: \"B\" <b@example.com>\r\nSubject: Headerless source\r\n")) << text;
        }
    }
}

TEST(WriterHeaders, SynthesizedIdentifiersDifferPerMessage) {
    TestMessage a, b;
    a.sent = b.sent = "2022-05-06T07:08:09";
    a.subject = "first";
    b.subject = "second";
    // 1651820889 is 2022-05-06 07:08:09 UTC in Unix seconds, the same instant as the sent time.
    const std::time_t when = 1651820889;
    const std::string ta = Convert(Record(a).get(), nullptr, false, static_cast<int>(when));
    const std::string tb = Convert(Record(b).get(), nullptr, false, static_cast<int>(when));
    EXPECT_NE(HeaderLine("\r\n" + ta, "Message-ID:"), HeaderLine("\r\n" + tb, "Message-ID:"));
    // The same record and seed give the same output byte for byte, so the difference above comes
    // from the message and not from chance.
    EXPECT_EQ(ta, Convert(Record(a).get(), nullptr, false, static_cast<int>(when)));
    b.hasHTML = true;
    b.html = "<p>x</p>";
    a.hasHTML = true;
    a.html = "<p>x</p>";
    // HTML makes the messages multipart. With the same seed of 5, the two boundaries, written on a
    // continuation line indented by four spaces, must still differ.
    const std::string ha = Convert(Record(a).get(), nullptr, false, 5);
    const std::string hb = Convert(Record(b).get(), nullptr, false, 5);
    EXPECT_NE(HeaderLine(ha, "    boundary="), HeaderLine(hb, "    boundary="));
}

// A stored source is the message as sent: only its line ends change, so a
// signature over it still verifies.
TEST(WriterStoredSource, LineEndsOnlyChange) {
    const std::string body =
        "This is a multi-part message.\r\n--sig\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "From the start\r\ncaf\xc3\xa9\r\n--sig\r\nContent-Type: application/pkcs7-signature; name=s.p7s\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHAqCAMIACAQEx\r\n--sig--\r\n";
    const std::string crlfSource =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: signed\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
        "micalg=sha-256; boundary=\"sig\"\r\n\r\n" +
        body;
    std::string crSource, lfSource;
    // Each CR LF pair becomes a lone CR in one copy and a lone LF in the other. ++i skips the LF
    // of the pair.
    for (std::size_t i = 0; i < crlfSource.size(); ++i) {
        if (crlfSource.compare(i, 2, "\r\n") == 0) {
            crSource += '\r';
            lfSource += '\n';
            ++i;
        } else {
            crSource += crlfSource[i];
            lfSource += crlfSource[i];
        }
    }
    for (const std::string& source : {crSource, lfSource, crlfSource}) {
        TestMessage m;
        m.source = source;
        m.subject = "ignored";
        const boost::shared_ptr<OLMEmailMessage> record = Record(m);
        const std::string eml = Convert(record.get(), nullptr, false);
        // All three line-end forms come out byte-equal to the CR LF source. The record's subject,
        // "ignored", is not used.
        EXPECT_EQ(crlfSource, eml);
        const ReadMessage python = ReadWithPython(eml);
        EXPECT_EQ("", Join(python.problems));
        EXPECT_EQ("signed", python.headers.at("subject"));
        EXPECT_EQ("", Join(ReadWithGMime(eml).problems));

        const std::string mbox = Convert(record.get(), nullptr, true);
        EXPECT_EQ(std::string::npos, mbox.find('\r'));
        // The body line that starts with "From " gets a '>' in front of it in mbox form.
        EXPECT_NE(std::string::npos, mbox.find("\n>From the start\n"));
        // MboxToMessage takes that '>' off again and restores CR LF, giving the source exactly.
        EXPECT_EQ(crlfSource, MboxToMessage(mbox));
    }
}

// The archive asset writes a stored source as EML and as one mbox entry.
TEST(WriterStoredSource, ThroughTheArchiveAsset) {
    TestMessage m;
    m.file = "message_00000.xml";
    // Mixed line ends, with a lone CR inside the body and another at its end. Each becomes a line
    // end of its own.
    m.source =
        "From: A <a@example.com>\nSubject: kept\nDate: Fri, 05 Mar 2021 10:00:00 +0000\r\n"
        "Message-ID: <k@example.com>\n\nFrom line\rend\r";
    Archive archive(MakeMessageArchive({m}, "stored"));
    KorvaneMIMEEngineCommon::OLMEmailAsset asset(archive.Message(0), archive.proxy);
    std::string eml;
    ASSERT_TRUE(asset.ConvertToEML(boost::make_shared<KVStringData>(&eml)));
    EXPECT_EQ(CRLF(std::string("From: A <a@example.com>\nSubject: kept\nDate: Fri, 05 Mar 2021 10:00:00 +0000\n"
                               "Message-ID: <k@example.com>\n\nFrom line\nend\n")),
              eml);
    std::ostringstream mbox;
    ASSERT_TRUE(asset.ConvertToMBOX(mbox));
    // The entry starts with a "From - " line carrying the Date header's time, escapes the body's
    // "From " line and ends with an empty line.
    EXPECT_EQ(
        "From - Fri Mar 05 10:00:00 2021\nFrom: A <a@example.com>\nSubject: kept\n"
        "Date: Fri, 05 Mar 2021 10:00:00 +0000\nMessage-ID: <k@example.com>\n\n"
        ">From line\nend\n\n",
        mbox.str());
}
