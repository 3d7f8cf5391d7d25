// The GMime stream type over engine streams, and taking parsed messages apart.
#include <string>

#include <gtest/gtest.h>

#include "core/Limits.h"
#include "mail/GMimeObjectPtr.h"
#include "mail/GMimeStreamKVData.h"
#include "mail/MIMEPartWalker.h"
#include "mailstores_test_util.h"

using namespace KorvaneMIMEEngineCommon;
using namespace velquist_test;

namespace {

// GMime must be set up before any GMime stream, parser or message is built; SetUp does this for
// each test.
class GMimeBridge : public ::testing::Test {
protected:
    void SetUp() override { InitGMime(); }
};

// Wraps an engine stream in the GMime stream type; AdoptGObject puts the new object in a
// shared_ptr, so tests do not unref it by hand.
boost::shared_ptr<GMimeStream> Over(const boost::shared_ptr<KVLockable>& stream) {
    return AdoptGObject(CreateGMimeStreamKVData(stream));
}

// Copies text into a shared byte vector exposed as an engine stream; the seek and substream tests
// use this form because it can seek.
boost::shared_ptr<KVLockable> Memory(const std::string& text) {
    return MakeMemoryDataStream(boost::make_shared<std::vector<unsigned char>>(text.begin(), text.end()));
}

// Builds a GMime stream and a parser over source and constructs the message with the default
// options. A null result means parsing failed, which tests catch with ASSERT_TRUE.
boost::shared_ptr<GMimeMessage> Parse(const boost::shared_ptr<KVLockable>& source) {
    boost::shared_ptr<GMimeStream> stream = Over(source);
    boost::shared_ptr<GMimeParser> parser = AdoptGObject(g_mime_parser_new_with_stream(stream.get()));
    return AdoptGObject(g_mime_parser_construct_message(parser.get(), g_mime_parser_options_get_default()));
}

// Copies stream from its current position into a write-only string sink, so the answer is whatever
// remained to be read.
std::string ReadAllOf(GMimeStream* stream) {
    std::string text;
    boost::shared_ptr<GMimeStream> sink = Over(boost::shared_ptr<KVLockable>(new KVStringData(&text)));
    g_mime_stream_write_to_stream(stream, sink.get());
    return text;
}

// Seven parts, in order: quoted-printable Latin-1 text, a second plain text, two HTML parts, a
// plain text marked as attachment, a 7-byte base64 attachment and an embedded message. The
// classification test expects each of them in a set group.
const char kMixedMessage[] =
    "From: A <a@example.com>\r\n"
    "Subject: parts\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Caf=E9 line one\r\n"
    "line two\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "second inline text\r\n"
    "--b1\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>first html</p>\r\n"
    "--b1\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>second html</p>\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
    "\r\n"
    "attached text\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQF/w==\r\n"
    "--b1\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "\r\n"
    "inner body\r\n"
    "--b1--\r\n";

}  // namespace

// A KVStringData stream only takes writes: a read gives 0 bytes, the length is 0 and tell is -1.
// Each write is appended after what text already held.
TEST_F(GMimeBridge, WriteOnlyStringStreamReadsNothingAndAppendsWrites) {
    std::string text = "start:";
    boost::shared_ptr<GMimeStream> stream = Over(boost::shared_ptr<KVLockable>(new KVStringData(&text)));
    char buffer[8];
    EXPECT_EQ(0, g_mime_stream_read(stream.get(), buffer, sizeof buffer));
    EXPECT_EQ(0, g_mime_stream_length(stream.get()));
    EXPECT_EQ(-1, g_mime_stream_tell(stream.get()));  // not seekable
    EXPECT_EQ(3, g_mime_stream_write(stream.get(), "abc", 3));
    EXPECT_EQ("start:abc", text);
    // A null engine stream gives no GMime stream at all.
    EXPECT_EQ(nullptr, CreateGMimeStreamKVData(boost::shared_ptr<KVLockable>()));
}

TEST_F(GMimeBridge, ShortReadAtTheEndSetsEndAndResetClearsIt) {
    boost::shared_ptr<GMimeStream> stream = Over(Memory("0123456789"));
    char buffer[16];
    EXPECT_FALSE(g_mime_stream_eos(stream.get()));
    // Ten bytes into a 16-byte buffer is a short read at the end, which sets end-of-stream; the
    // reset below clears it.
    EXPECT_EQ(10, g_mime_stream_read(stream.get(), buffer, sizeof buffer));
    EXPECT_TRUE(g_mime_stream_eos(stream.get()));
    EXPECT_EQ(0, g_mime_stream_reset(stream.get()) == 1 ? 0 : 1);
    EXPECT_FALSE(g_mime_stream_eos(stream.get()));
    // The first seek is absolute (4) and the second relative (4+4 = 8), so the read from 8 returns
    // the last 2 of the 10 bytes, "89".
    EXPECT_EQ(4, g_mime_stream_seek(stream.get(), 4, GMIME_STREAM_SEEK_SET));
    EXPECT_EQ(8, g_mime_stream_seek(stream.get(), 4, GMIME_STREAM_SEEK_CUR));
    EXPECT_EQ(8, g_mime_stream_tell(stream.get()));
    EXPECT_EQ(2, g_mime_stream_read(stream.get(), buffer, sizeof buffer));
    EXPECT_EQ(std::string("89"), std::string(buffer, 2));
}

TEST_F(GMimeBridge, ShortReadsInTheMiddleDoNotEndACopy) {
    // A source that hands over three bytes per read: GMime's copy loop stops
    // at the first end it is told of, so a short read must not be taken for one.
    std::string text(1000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    // 1000 bytes at 3 per read take 334 reads, the last holding 1 byte, and the copy must still
    // get all 1000.
    boost::shared_ptr<GMimeStream> stream = Over(boost::shared_ptr<KVLockable>(new ChunkedStream(text, 3)));
    EXPECT_EQ(text, ReadAllOf(stream.get()));
}

TEST_F(GMimeBridge, SubstreamIsAWindowOntoTheEngineStream) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    boost::shared_ptr<GMimeStream> stream = Over(Memory(hundred));
    // Start 40 and end -1 cover offset 40 to the end, which is 60 of the 100 bytes.
    boost::shared_ptr<GMimeStream> window = AdoptGObject(g_mime_stream_substream(stream.get(), 40, -1));
    ASSERT_TRUE(window);
    EXPECT_EQ(60, g_mime_stream_length(window.get()));
    // ReadAllOf reads from the current position, so the window is reset to its own start first.
    g_mime_stream_reset(window.get());
    EXPECT_EQ(hundred.substr(40), ReadAllOf(window.get()));
    // End 30 lies before start 40; this gives a window of length 0, not a failure.
    boost::shared_ptr<GMimeStream> empty = AdoptGObject(g_mime_stream_substream(stream.get(), 40, 30));
    ASSERT_TRUE(empty);
    EXPECT_EQ(0, g_mime_stream_length(empty.get()));

    std::string text;
    boost::shared_ptr<GMimeStream> writeOnly = Over(boost::shared_ptr<KVLockable>(new KVStringData(&text)));
    // A stream that can only be written cannot be windowed, so substream answers null.
    EXPECT_EQ(nullptr, g_mime_stream_substream(writeOnly.get(), 0, -1));
}

TEST_F(GMimeBridge, ClassifiesBodiesInlinePartsAttachmentsAndEmbeddedMessages) {
    boost::shared_ptr<GMimeMessage> message = Parse(Memory(kMixedMessage));
    ASSERT_TRUE(message);
    GMimeMessageParts parts;
    // ClassifyMessagePart runs for each part and sorts it into parts. For this message, the first
    // text/plain becomes the body and the first text/html the alternative body. Later ones go to
    // inline parts, parts with an attachment disposition to attachments, and message/rfc822 parts
    // to embedded messages.
    g_mime_message_foreach(message.get(), ClassifyMessagePart, &parts);

    ASSERT_TRUE(parts.bodyTextPart);
    // The quoted-printable Latin-1 text comes back decoded and converted to UTF-8. The CRLF before
    // "--b1" belongs to the boundary, so the text ends at "line two".
    EXPECT_EQ("Caf\xC3\xA9 line one\r\nline two", GetPartTextUTF8(parts.bodyTextPart.get(), false));
    ASSERT_TRUE(parts.alternativeBodyPart);
    EXPECT_EQ("<p>first html</p>", GetPartTextUTF8(parts.alternativeBodyPart.get(), false));

    // The second text/plain and the second text/html are inline parts.
    ASSERT_EQ(2u, parts.inlineParts.size());
    EXPECT_EQ("second inline text", GetPartTextUTF8(GMIME_OBJECT(parts.inlineParts[0].get()), false));
    EXPECT_EQ("<p>second html</p>", GetPartTextUTF8(GMIME_OBJECT(parts.inlineParts[1].get()), false));

    // A text/plain part marked as attachment is no body.
    ASSERT_EQ(2u, parts.attachmentParts.size());
    EXPECT_STREQ("notes.txt", g_mime_part_get_filename(parts.attachmentParts[0].get()));
    // The second attachment is declared base64; GetDecodedPartStream yields its decoded bytes,
    // including zero and 0xFF, not the encoded text.
    boost::shared_ptr<GMimeStream> decoded = AdoptGObject(GetDecodedPartStream(parts.attachmentParts[1].get()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string("\x00\x01\x02\x03\x04\x05\xFF", 7), ReadAllOf(decoded.get()));

    ASSERT_EQ(1u, parts.embeddedMessages.size());
    GMimeMessage* inner = g_mime_message_part_get_message(parts.embeddedMessages[0].get());
    ASSERT_TRUE(inner);
    EXPECT_STREQ("inner", g_mime_message_get_subject(inner));
}

// A forward of a forward of ... `levels` deep: each message has a text body
// and the next one attached; the innermost says "innermost body".
std::string NestedForwards(int levels) {
    // Level `levels` is the innermost message. Each pass wraps the current message as the
    // attachment of level `level`, from levels-1 down to 0, each level with its own boundary
    // "b<level>" so that an inner boundary never ends an outer part. For levels = 2: level 1 wraps
    // level 2, and level 0 wraps level 1.
    std::string message = "Subject: level " + std::to_string(levels) + "\r\n\r\ninnermost body\r\n";
    for (int level = levels - 1; level >= 0; --level) {
        const std::string boundary = "b" + std::to_string(level);
        message = "Subject: level " + std::to_string(level) + "\r\nMIME-Version: 1.0\r\n" +
                  "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
                  "\r\nContent-Type: text/plain\r\n\r\nbody " + std::to_string(level) + "\r\n--" + boundary +
                  "\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" + message + "\r\n--" +
                  boundary + "--\r\n";
    }
    return message;
}

TEST_F(GMimeBridge, EmbeddedMessagesAreTakenApartDownToTheNestingLimitAndKeptWholeBelowIt) {
    const int limit = VelquistLimits::kMaxMIMENestingDepth;
    // limit+20 levels leaves wrapper levels below the limit plus the innermost message.
    boost::shared_ptr<GMimeMessage> outer = Parse(Memory(NestedForwards(limit + 20)));
    ASSERT_TRUE(outer);
    GMimeMessage* message = outer.get();
    int depth = 0;
    boost::shared_ptr<GMimeMessagePart> keptWhole;
    for (;;) {
        GMimeMessageParts parts;
        g_mime_message_foreach(message, ClassifyMessagePart, &parts);
        ASSERT_TRUE(parts.bodyTextPart) << depth;
        EXPECT_EQ("body " + std::to_string(depth), GetPartTextUTF8(parts.bodyTextPart.get(), false));
        ASSERT_EQ(1u, parts.embeddedMessages.size()) << depth;
        // The second argument is the depth the inner message would sit at. For depth+1 = limit+1
        // it answers null and the loop stops, leaving depth equal to limit.
        GMimeMessage* inner = GetEmbeddedMessage(parts.embeddedMessages[0].get(), depth + 1);
        if (!inner) {
            keptWhole = parts.embeddedMessages[0];
            break;
        }
        message = inner;
        ++depth;
    }
    EXPECT_EQ(limit, depth);

    // The part past the limit still holds every level below it, to the
    // innermost body, ready to be written out as it is.
    std::string text;
    boost::shared_ptr<GMimeStream> sink = Over(boost::shared_ptr<KVLockable>(new KVStringData(&text)));
    // Writing the kept part out gives its raw text: the wrapper levels limit+1 to limit+19 and the
    // innermost message, none of them taken apart.
    g_mime_object_write_to_stream(GMIME_OBJECT(keptWhole.get()), nullptr, sink.get());
    EXPECT_NE(std::string::npos, text.find("Subject: level " + std::to_string(limit + 1)));
    EXPECT_NE(std::string::npos, text.find("body " + std::to_string(limit + 19)));
    EXPECT_NE(std::string::npos, text.find("innermost body"));
    // A null part gives no message.
    EXPECT_EQ(nullptr, GetEmbeddedMessage(nullptr, 1));
}

TEST_F(GMimeBridge, QuotedPrintableTextWithLFLinesComesOutWithCRLF) {
    const char text[] =
        "Subject: x\nContent-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n\n"
        "Caf=E9 line one\nline two is soft=\n-wrapped\nlast\n";
    boost::shared_ptr<GMimeMessage> message = Parse(Memory(text));
    ASSERT_TRUE(message);
    GMimeObject* part = g_mime_message_get_mime_part(message.get());
    // "=\n" is a soft break that joins the two halves of line two. true turns each LF line end
    // into CRLF, and false leaves them as LF.
    EXPECT_EQ("Caf\xC3\xA9 line one\r\nline two is soft-wrapped\r\nlast\r\n", GetPartTextUTF8(part, true));
    EXPECT_EQ("Caf\xC3\xA9 line one\nline two is soft-wrapped\nlast\n", GetPartTextUTF8(part, false));
}

TEST_F(GMimeBridge, CharsetSpellingsDecideTheConversion) {
    struct Case {
        const char* charset;
        const char* body;
        const char* expected;
    } cases[] = {
        {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"utf8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
    };
    // The body is declared 8bit, so its bytes reach the charset step unchanged. "utf-8" and "utf8"
    // both pass UTF-8 through, and the other charsets are converted to UTF-8.
    for (const Case& c : cases) {
        const std::string text = std::string("Subject: x\r\nContent-Type: text/plain; charset=") + c.charset +
                                 "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.body;
        boost::shared_ptr<GMimeMessage> message = Parse(Memory(text));
        ASSERT_TRUE(message) << c.charset;
        EXPECT_EQ(c.expected, GetPartTextUTF8(g_mime_message_get_mime_part(message.get()), false)) << c.charset;
    }
}

TEST_F(GMimeBridge, ParsesFromStreamsThatCannotSeekOrHandOverOneByteAtATime) {
    // Without seeking GMime keeps the parts' contents itself; with a seekable
    // stream it reads them through windows. Both give the same attachment.
    boost::shared_ptr<KVLockable> shapes[] = {
        boost::shared_ptr<KVLockable>(new OneByteInput(kMixedMessage)),
        boost::shared_ptr<KVLockable>(new ChunkedStream(kMixedMessage, 1)),
        boost::shared_ptr<KVLockable>(new ChunkedStream(kMixedMessage, 7)),
    };
    // Each shape must parse to the same body text and the same attachment bytes as the seekable
    // memory stream.
    for (const boost::shared_ptr<KVLockable>& shape : shapes) {
        boost::shared_ptr<GMimeMessage> message = Parse(shape);
        ASSERT_TRUE(message);
        GMimeMessageParts parts;
        g_mime_message_foreach(message.get(), ClassifyMessagePart, &parts);
        ASSERT_EQ(2u, parts.attachmentParts.size());
        boost::shared_ptr<GMimeStream> decoded = AdoptGObject(GetDecodedPartStream(parts.attachmentParts[1].get()));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::string("\x00\x01\x02\x03\x04\x05\xFF", 7), ReadAllOf(decoded.get()));
        ASSERT_TRUE(parts.bodyTextPart);
        EXPECT_EQ("Caf\xC3\xA9 line one\r\nline two", GetPartTextUTF8(parts.bodyTextPart.get(), false));
    }
}

TEST_F(GMimeBridge, PartWithoutContentGivesNothing) {
    // A new part has no content set. It is not wrapped by AdoptGObject, so the test unrefs it
    // itself.
    GMimePart* part = g_mime_part_new();
    EXPECT_EQ(nullptr, GetDecodedPartStream(part));
    EXPECT_EQ("", GetPartTextUTF8(GMIME_OBJECT(part), true));
    g_object_unref(part);
}
