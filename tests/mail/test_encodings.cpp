// Base64, quoted-printable, encoded words, mbox "From " quoting, line-end
// normalisation and the archive-entry encoders.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryBytesStream.h"
#include "PythonCheck.h"
#include "WriterTestSupport.h"
#include "core/TransferEncodings.h"
#include "mail/GMimeStreamKVData.h"
#include "mail/StreamEncodings.h"

namespace {

// Base64Decode appends to its output vector, which starts empty here, so the result holds only the
// bytes decoded from text.
std::string Decode64(const std::string& text) {
    std::vector<std::uint8_t> in(text.begin(), text.end()), out;
    Base64Decode(in, out);
    return std::string(out.begin(), out.end());
}

// Runs the string form of the quoted-printable encoder; LinesStayWithinSeventySixCharacters checks
// that the stream form gives the same bytes.
std::string QP(const std::string& in) {
    std::string out;
    QuotedPrintableEncode(in, out);
    return out;
}

// Feeds the chunks in order through one shared FromEscapeState and flags only the last one as
// final, so a "From " line or a line end split across chunks must come out as if the text were one
// piece.
std::string Escape(const std::vector<std::string>& chunks) {
    std::ostringstream out;
    FromEscapeState state;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        WriteFromEscapedChunk(chunks[i].data(), chunks[i].size(), i + 1 == chunks.size(), state, out);
    }
    return out.str();
}

// Byte i is (i*37+11) mod 256; 37 is odd, so any 256 consecutive bytes hold each value once, zero
// and bytes over 0x7F included. For example, i=0 gives 11, i=1 gives 48 and i=7 gives 270&0xFF =
// 14.
std::string BinarySample(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

}  // namespace

TEST(Base64, EncodeAndDecodeTable) {
    // Rows cover zero to three input bytes: one byte becomes four characters ending "==", two
    // bytes end in "=", and three need no padding. The last row makes a zero byte and high bytes
    // go both ways.
    const struct {
        std::string plain, encoded;
    } rows[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xff\x00\x80", 3), "/wCA"}};
    for (const auto& row : rows) {
        EXPECT_EQ(row.encoded, Base64Encode(row.plain.data(), row.plain.size())) << row.plain;
        EXPECT_EQ(row.plain, Decode64(row.encoded)) << row.encoded;
    }
}

TEST(Base64, DecodeSkipsWhiteSpaceAndStopsAtPaddingOrJunk) {
    const struct {
        std::string encoded, plain;
    } rows[] = {
        {"YW\r\nJj", "abc"},
        {"YWJj YWJj", "abcabc"},  // folded or spaced data decodes whole
        {"YWJj\tYW\n Jj", "abcabc"},
        {"YQ", "a"},
        {"Y", ""},
        {"YQ==YWJj", "a"},     // "=" ends the data
        {"YWJj*YWJj", "abc"},  // so does a byte outside the alphabet
    };
    // "Y" alone carries six bits, less than a byte, so it decodes to nothing; "YQ" without padding
    // still yields its one byte.
    for (const auto& row : rows) EXPECT_EQ(row.plain, Decode64(row.encoded)) << row.encoded;
}

TEST(Base64, DecodeAppendsAndAnswersSize) {
    // out already holds 'x'. The three decoded bytes are appended, and the answer 4 is the whole
    // size of out afterwards, not the 3 bytes decoded.
    std::vector<std::uint8_t> in{'Y', 'W', 'J', 'j'}, out{'x'};
    EXPECT_EQ(4u, Base64Decode(in, out));
}

TEST(EncodedWord, EncodesOnlyNonAsciiOrLineBreaks) {
    const struct {
        std::string in, out;
        bool unchanged;
    } rows[] = {
        {"Hello", "Hello", true},
        {"", "", true},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "=?utf-8?B?R3LDvMOfZQ==?=", false},
        {"a\r\nBcc: x", "=?utf-8?B?YQ0KQmNjOiB4?=", false},
        {"tab\tx", "=?utf-8?B?dGFiCXg=?=", false},
        {"esc\x1b[31m", "=?utf-8?B?ZXNjG1szMW0=?=", false},
    };
    // EncodeHeaderWordUTF8 rewrites text in place and answers true when it left it alone.
    // Printable ASCII is kept. Any non-ASCII or control byte (CR, LF, tab, escape) turns the whole
    // text into one base64 word, so the text cannot break its header line.
    for (const auto& row : rows) {
        std::string text = row.in;
        EXPECT_EQ(row.unchanged, EncodeHeaderWordUTF8(text));
        EXPECT_EQ(row.out, text);
    }
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Texts that need more than one word: every word within the limit, cut
// between characters (each decodes to whole characters on its own), and the
// text back exactly from GMime's decoder and from Python's email.
TEST(EncodedWord, LongTextsSplitBetweenCharacters) {
    // Rows mix UTF-8 sequences of different lengths with one row that starts with a single ASCII
    // byte, which shifts every cut point by one. One ASCII row carries control bytes and the "_",
    // "=" and "?" that Q encoding must escape.
    const std::string rows[] = {
        Repeat("\xc3\xbc ", 300),
        Repeat("\xea\xb0\x80", 100),
        Repeat("\xf0\x9f\x98\x80", 60),
        "a" + Repeat("\xea\xb0\x80", 40),
        Repeat("ring\x07 \x1b[31mred_=?x?= ", 8),
    };
    // GMime must be set up before g_mime_utils_header_decode_text is called below.
    KorvaneMIMEEngineCommon::InitializeGMimeForEngine();
    std::string input;
    for (const std::string& text : rows) {
        const std::string encoded = EncodeHeaderWordsUTF8(text);
        std::istringstream words(encoded);
        std::string word;
        int count = 0;
        // Words are separated by white space, so extracting with >> yields one encoded word at a
        // time.
        while (words >> word) {
            ++count;
            EXPECT_LE(word.size(), 68u) << word;
            EXPECT_EQ(0u, word.find("=?utf-8?Q?")) << word;
            // One word alone decodes to valid UTF-8: no character was cut.
            char* alone = g_mime_utils_header_decode_text(g_mime_parser_options_get_default(), word.c_str());
            EXPECT_TRUE(g_utf8_validate(alone, -1, nullptr)) << word;
            g_free(alone);
        }
        EXPECT_GT(count, 1);
        EXPECT_EQ(std::string::npos, encoded.find("  "));
        char* decoded = g_mime_utils_header_decode_text(g_mime_parser_options_get_default(), encoded.c_str());
        EXPECT_EQ(text, decoded);
        g_free(decoded);
        // Each encoded text goes to Python on its own line, so the script sees one Subject per
        // row, in row order.
        input += encoded + "\n";
    }
    // Parses each line as a Subject header under the default policy and prints the decoded subject
    // as UTF-8 hex plus its defect count, one pair per row.
    const std::string script =
        "import sys, email, email.policy\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    m = email.message_from_string('Subject: ' + line + '\\n\\n', policy=email.policy.default)\n"
        "    print(str(m['subject']).encode('utf-8').hex(), len(m['subject'].defects))\n";
    std::istringstream lines(RunPythonCheck(script, input));
    for (const std::string& text : rows) {
        std::string hex;
        // Starts at -1 so that a missing output pair fails the defect check instead of passing as
        // 0.
        int defects = -1;
        lines >> hex >> defects;
        EXPECT_EQ(velquist_test::Hex(text), hex);
        EXPECT_EQ(0, defects);
    }
}

TEST(QuotedPrintable, Table) {
    // LF, CRLF and a bare CR all come out as "=0D=0A", so the encoded text has no hard line
    // breaks. "=" and a trailing space or tab are escaped. The 80-byte row breaks after 75
    // characters, so the line with its "=" is 76 long.
    const struct {
        std::string in, out;
    } rows[] = {
        {"a=b\n", "a=3Db=0D=0A"},
        {"a\r\nb", "a=0D=0Ab"},
        {"a\rb\r", "a=0D=0Ab=0D=0A"},
        {"x ", "x=20"},
        {"x y", "x y"},
        {"tab\t", "tab=09"},
        {"\xc3\xa9", "=C3=A9"},
        {std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
        // No encoded line begins with "From " or ">From ", at the start or
        // after a soft break; elsewhere the text stays as it is.
        {"From me", "=46rom me"},
        {">>From me", "=3E>From me"},
        {std::string(75, 'a') + "From me", std::string(75, 'a') + "=\r\n=46rom me"},
        {std::string(75, 'a') + ">From me", std::string(75, 'a') + "=\r\n=3EFrom me"},
        {"a From me\nFrom", "a From me=0D=0AFrom"},
        {"Fromage", "Fromage"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.out, QP(row.in)) << row.in;
}

TEST(QuotedPrintable, LinesStayWithinSeventySixCharacters) {
    std::string text;
    // Two-byte sequences (six encoded characters each) and "=" (three) are mixed with plain bytes,
    // so escapes fall across line limits. The lines of 0 to 39 'z' then put hard line ends at many
    // columns.
    for (int i = 0; i < 300; ++i) text += (i % 7 == 0) ? "\xc3\xa9" : (i % 11 == 0 ? "=" : "b");
    for (int i = 0; i < 40; ++i) text += std::string(i, 'z') + "\n";
    const std::string encoded = QP(text);
    std::size_t start = 0;
    // Splits on CRLF; the last piece has none, so its end falls back to the size. Each piece,
    // without its CRLF, must be at most 76 characters.
    while (start < encoded.size()) {
        std::size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) end = encoded.size();
        EXPECT_LE(end - start, 76u);
        start = end + 2;
    }
    std::ostringstream stream;
    QuotedPrintableEncodeToStream(text, stream);
    EXPECT_EQ(encoded, stream.str());
}

TEST(QuotedPrintable, PythonDecodesToTheTextWithCRLFLineEnds) {
    std::string text =
        "Gr\xc3\xbc\xc3\x9f"
        "e = hi \t\nline two\r\nFrom x \n";
    for (int i = 0; i < 50; ++i) text += "word=" + std::to_string(i) + " \xe2\x82\xac ";
    // Every CR is dropped and each LF becomes CRLF, because the encoder writes each line end as
    // "=0D=0A", which quopri turns back into CRLF. The input has CR only inside "\r\n", so
    // dropping it loses nothing else.
    std::string expected;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            expected += "\r\n";
        else
            expected += c;
    }
    const std::string decoded = RunPythonCheck(
        "import sys, quopri\nsys.stdout.buffer.write(quopri.decodestring(sys.stdin.buffer.read()))\n", QP(text));
    EXPECT_EQ(expected, decoded);
}

TEST(FromEscaping, QuotesFromLinesAndNormalisesLineEnds) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"From me\n>From you\nFrom\n", ">From me\n>>From you\nFrom"},
        {"Fromage\n", "Fromage"},
        {" From x\n", " From x"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\r\rb", "a\n\nb"},
        {"x\rFrom y\r", "x\n>From y"},
        {"aFrom b\nFro m\n", "aFrom b\nFro m"},
    };
    // A line starting "From " gets one more ">", even when it is already quoted; other lines stay
    // as they are. CRLF, a lone CR and LF all become LF, so in "x\rFrom y" the bare CR starts a
    // new line and that From is quoted.
    for (const auto& row : rows) EXPECT_EQ(row.out, Escape({row.in})) << row.in;
}

TEST(FromEscaping, LineSplitAcrossChunks) {
    // "Fro" ends the first chunk, so the state must hold the line open until "m y" shows it starts
    // with "From ". The second call splits a CRLF across chunks, and it must still count as one
    // line end.
    EXPECT_EQ("x\n>From y", Escape({"x\nFro", "m y"}));
    EXPECT_EQ("x\n>From y\nz", Escape({"x\r", "\nFrom", " y\n", "z"}));
    std::string oneByOne;
    const std::string text = "a\r\n>>From b\r\nFromage\nFrom\n";
    std::vector<std::string> chunks;
    // One chunk per byte is the finest split possible; its output must match the single-chunk run.
    for (char c : text) chunks.push_back(std::string(1, c));
    EXPECT_EQ(Escape({text}), Escape(chunks));
}

TEST(CRLFNormalize, EveryLineEndBecomesOneCRLF) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"a\nb", "a\r\nb"},         {"a\r\nb\r\n", "a\r\nb\r\n"}, {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb"}, {"a\n\r\n", "a\r\n\r\n"},
    };
    // "a\r\r\nb" holds two line ends, a lone CR and then a CRLF, so it gives two CRLFs; "a\n\r\n"
    // likewise gives two.
    for (const auto& row : rows) {
        std::ostringstream whole;
        CRLFNormalizeState state;
        WriteCRLFNormalizedChunk(row.in.data(), row.in.size(), state, whole);
        EXPECT_EQ(row.out, whole.str());
        std::ostringstream bytewise;
        CRLFNormalizeState state2;
        // Fed byte by byte, a CR ends its chunk with nothing after it, so state2 must hold it
        // until the next byte shows whether an LF follows.
        for (char c : row.in) WriteCRLFNormalizedChunk(&c, 1, state2, bytewise);
        EXPECT_EQ(row.out, bytewise.str());
    }
}

// Every entry encoder gives the same output whatever sizes the archive hands
// out per read.
TEST(EntryEncoders, HostileReadSizesGiveTheSameOutput) {
    // 5700*2+58 = 11458 binary bytes, then a "From " line between an LF and a CRLF, and a last
    // line with no line end.
    const std::string data = BinarySample(5700 * 2 + 58) + "\nFrom here\r\nx";
    // 0xFFFFFFFF leaves reads unlimited, while 1 and 7 give tiny reads. 5699 = 57*99+56 gives
    // reads that never line up with the 57-byte input of a base64 line.
    for (std::uint32_t maxRead : {0xFFFFFFFFu, 1u, 7u, 5699u}) {
        MemoryBytesStream stream(data, maxRead);
        std::ostringstream b64, copy, escaped, crlf;
        std::uint64_t count = 0;
        // All four encoders read the same stream object in turn, and each one must still see all
        // of data.
        EXPECT_TRUE(Base64EncodeBytesStream(stream, b64, "\r\n", &count));
        EXPECT_EQ(data.size(), count);
        EXPECT_TRUE(CopyBytesStreamToOStream(stream, copy));
        EXPECT_TRUE(WriteFromEscapedStream(stream, escaped));
        EXPECT_TRUE(WriteCRLFNormalizedStream(stream, crlf));
        EXPECT_EQ(data, copy.str()) << maxRead;
        EXPECT_EQ(data, Decode64(b64.str())) << maxRead;
        EXPECT_EQ(Escape({data}), escaped.str()) << maxRead;
        EXPECT_NE(std::string::npos, escaped.str().find("\n>From here\n"));
        const std::string lines = b64.str();
        // Each full 78-character stride must have CRLF at offset 76: a line is 76 encoded
        // characters from 57 input bytes.
        for (std::size_t at = 0; at + 78 <= lines.size(); at += 78) {
            ASSERT_EQ("\r\n", lines.substr(at + 76, 2)) << maxRead;
        }
    }
}

TEST(EntryEncoders, Base64LineLayout) {
    const struct {
        std::size_t size;
        std::string expectedTail;
        std::size_t length;
    } rows[] = {{57, "\r\n", 78}, {58, "==", 82}, {114, "\r\n", 156}, {0, "", 0}};
    for (const auto& row : rows) {
        MemoryBytesStream stream(BinarySample(row.size));
        std::ostringstream out;
        Base64EncodeBytesStream(stream, out, "\r\n");
        EXPECT_EQ(row.length, out.str().size()) << row.size;
        if (row.length) {
            EXPECT_EQ(row.expectedTail, out.str().substr(out.str().size() - 2));
        }
    }
}

TEST(EntryEncoders, ArchiveDamageIsReportedAndTheReadBytesKept) {
    // As the checks show, this stream hands over 300 bytes and then fails. The copy answers false
    // but still writes and counts those 300 bytes.
    MemoryBytesStream stream(BinarySample(1000), 0xFFFFFFFFu, 300);
    std::ostringstream out;
    std::uint64_t count = 0;
    EXPECT_FALSE(CopyBytesStreamToOStream(stream, out, &count));
    EXPECT_EQ(300u, count);
    EXPECT_EQ(BinarySample(300), out.str());
}
