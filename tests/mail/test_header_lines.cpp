// Header lines within RFC 5322's limits: folding at white space, texts that
// must be encoded to fold, and file names as parameters, read back by
// Python's email and by GMime.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"
#include "mail/GMimeStreamKVData.h"
#include "mail/HeaderLines.h"

using namespace velquist_test;
using namespace KorvaneMIMEEngineCommon;

namespace {

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::vector<std::string> Lines(const std::string& text, const std::string& lineEnd) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(lineEnd, start)) != std::string::npos; start = end + lineEnd.size())
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text ends with its line end";
    return lines;
}

// The name as the engine's own parser gives it (its loose options), which
// is how messages reach the PST converter's attachments.
std::string FileNameAsTheEngineReadsIt(const std::string& message) {
    InitializeGMimeForEngine();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, g_mime_parser_options_get_default());
    std::string name = "no message";
    if (parsed) {
        GMimeObject* part = g_mime_message_get_mime_part(parsed);
        const char* found = GMIME_IS_PART(part) ? g_mime_part_get_filename(GMIME_PART(part)) : nullptr;
        name = found ? found : "no name";
        g_object_unref(parsed);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return name;
}

// A one-part message whose part has the given Content-Disposition line.
std::string AttachmentWithHeader(const std::string& header) {
    return "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n" + header + "\r\neA==\r\n";
}

// Python's email (policy=default) and GMime read the part's name as written.
void ExpectReadBackName(const std::string& message, const std::string& name, const std::string& header) {
    for (const ReadMessage& read : {ReadWithPython(message), ReadWithGMime(message)}) {
        EXPECT_EQ("", Join(read.problems)) << header;
        ASSERT_EQ(1u, read.parts.size());
        EXPECT_EQ(name, read.parts[0].filename) << header;
    }
}

}  // namespace

// Long lines fold at white space into lines of at most 78 characters, and
// unfolding (taking the line ends out) gives the line back; a word no line
// can hold makes the header unwritable.
TEST(FoldHeaderLine, FoldsAtWhiteSpaceOnly) {
    std::string words = "Subject:";
    for (int i = 0; i < 220; ++i) words += " word" + std::to_string(i);
    std::string references = "References:";
    for (int i = 0; i < 25; ++i) references += " <CAF" + std::to_string(i) + "x7Yq.ordinary-id@mail.example.com>";
    const std::string received =
        "Received: (Synthesized by Korvane MIME Converter Same as Date. Ignore in case of forensic analysis.); Thu "
        "Jan 02 03:04:05 2020";
    for (bool lfOnly : {false, true}) {
        const std::string lineEnd = lfOnly ? "\n" : "\r\n";
        EXPECT_EQ("Subject: short" + lineEnd, FoldHeaderLine("Subject: short", lfOnly));
        EXPECT_EQ("Message-ID:<a@b>" + lineEnd, FoldHeaderLine("Message-ID:<a@b>", lfOnly));
        for (const std::string& line : {words, references, received}) {
            const std::string folded = FoldHeaderLine(line, lfOnly);
            const std::vector<std::string> lines = Lines(folded, lineEnd);
            EXPECT_GT(lines.size(), 1u);
            std::string unfolded;
            for (const std::string& part : lines) {
                EXPECT_LE(part.size(), kFoldedHeaderLineLength) << part;
                unfolded += part;
            }
            EXPECT_EQ(line, unfolded);
            if (lfOnly) {
                EXPECT_EQ(std::string::npos, folded.find('\r'));
            }
        }
        // An identifier is never cut: each line holds whole ones.
        for (const std::string& part : Lines(FoldHeaderLine(references, lfOnly), lineEnd)) {
            EXPECT_EQ('>', part.back()) << part;
        }
        EXPECT_EQ("", FoldHeaderLine("References: <" + std::string(1000, 'x') + "@example.com>", lfOnly));
        const std::string longWord = "Content-Type: application/" + std::string(100, 'x');
        EXPECT_EQ(longWord + lineEnd, FoldHeaderLine(longWord, lfOnly));
    }
}

// Structured headers fold only outside quoted strings: GMime keeps a line
// end inside a quoted name in the name it reads. A quoted name too long for
// a line stays whole.
TEST(FoldStructuredHeaderLine, NeverInsideAQuotedString) {
    const std::string longName = "\"A very long display name, that goes on and on and on and on until it ends\"";
    const std::string line = "To: \"Ana\" <ana@example.com>, " + longName +
                             " <a@example.com>, \"Lee, \\\"B\\\" Jr\" <b@example.com>, "
                             "=?utf-8?B?w4lsb2RpZQ==?= : ;";
    const std::string folded = FoldStructuredHeaderLine(line, false);
    std::string unfolded;
    for (const std::string& part : Lines(folded, "\r\n")) {
        unfolded += part;
        if (part.find(longName) == std::string::npos) {
            EXPECT_LE(part.size(), kFoldedHeaderLineLength) << part;
        }
    }
    EXPECT_EQ(line, unfolded);
    EXPECT_NE(std::string::npos, folded.find("\r\n " + longName + "\r\n <a@example.com>, ")) << folded;
    EXPECT_EQ("", Join(ReadWithPython(folded + "\r\nbody").problems));
    const ReadMessage read = ReadWithGMime(folded + "\r\nbody");
    EXPECT_EQ("", Join(read.problems));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"to", "Ana|ana@example.com"},
        {"to", longName.substr(1, longName.size() - 2) + "|a@example.com"},
        {"to", "Lee, \"B\" Jr|b@example.com"},
        {"to", "\xc3\x89lodie|"}};
    EXPECT_EQ(expected, read.addresses);
    EXPECT_EQ("Subject: x\n", FoldStructuredHeaderLine("Subject: x", true));
}

TEST(EncodeHeaderText, EncodesWhatCouldNotBeReadBackOrFolded) {
    const struct {
        std::string text;
        bool unchanged;
    } rows[] = {
        {"Plain subject", true},
        {std::string(68, 'x') + " tail", true},
        {std::string(69, 'x') + " tail", false},  // no line could hold the word
        {"Looks =?utf-8?q?encoded?= but is not", false},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         false},
        {"ring\x07", false},
    };
    for (const auto& row : rows) {
        std::string text = row.text;
        EXPECT_EQ(row.unchanged, EncodeHeaderText(text)) << row.text;
        if (row.unchanged) {
            EXPECT_EQ(row.text, text);
        }
        const ReadMessage read = ReadWithPython(FoldHeaderLine("Subject: " + text, false) + "\r\nbody");
        EXPECT_EQ("", Join(read.problems)) << text;
        EXPECT_EQ(row.text, read.headers.at("subject"));
    }
}

// Whatever the name, the parameter reads back as that name in both readers,
// without a defect; no line passes 78 characters and none holds a control
// byte.
TEST(FormatContentDisposition, EveryNameReadsBack) {
    const std::string names[] = {
        "report.pdf",
        "a \"quoted\\\" name.txt",
        Repeat("\xc3\xa9", 200),
        "bad\x01name\x1b[31m.txt",
        Repeat("\xea\xb0\x80\xeb\x82\x98", 50) + ".txt",
        Repeat("long name ", 12) + ".pdf",
        "it's 100% *.txt",
        "\xf0\x9f\x98\x80 tab\there.txt",
    };
    EXPECT_EQ("Content-Disposition: attachment; filename= \"report.pdf\"\r\n",
              FormatContentDisposition("attachment", "report.pdf", false));
    EXPECT_EQ("Content-Disposition: inline\n", FormatContentDisposition("inline", "", true));
    for (const std::string& name : names) {
        const std::string header = FormatContentDisposition("attachment", name, false);
        for (const std::string& line : Lines(header, "\r\n")) {
            EXPECT_LE(line.size(), kFoldedHeaderLineLength) << line;
            for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
        }
        const std::string message = AttachmentWithHeader(header);
        ExpectReadBackName(message, name, header);
    }
}

// A name that holds encoded-word text comes back as it is, not decoded, in
// both of Python's policies and in GMime; a plain name stays a quoted string
// even beside an "=" or a "?".
TEST(FormatContentDisposition, EncodedWordTextIsNotDecoded) {
    const std::string names[] = {
        "=?utf-8?B?SGk=?= literal",
        "=?utf-8?q?x?=",
        "report =?iso-8859-1?Q?=E9?=.pdf",
        "half =? open.txt",
    };
    for (const std::string& name : names) {
        const std::string header = FormatContentDisposition("attachment", name, false);
        EXPECT_EQ(std::string::npos, header.find("=?")) << header;
        const std::string message = AttachmentWithHeader(header);
        ExpectReadBackName(message, name, header);
        const std::string compat = RunPythonCheck(
            "import sys, email\n"
            "from email import policy\n"
            "msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.compat32)\n"
            "sys.stdout.buffer.write(msg.get_filename().encode('utf-8'))\n",
            message);
        EXPECT_EQ(name, compat) << header;
        EXPECT_EQ(name, FileNameAsTheEngineReadsIt("MIME-Version: 1.0\r\n" + message)) << header;
    }
    for (const std::string plain : {"a=b?.txt", "why?=.txt", "x = ? y"}) {
        EXPECT_EQ("Content-Disposition: attachment; filename= \"" + plain + "\"\n",
                  FormatContentDisposition("attachment", plain, true));
    }
}
