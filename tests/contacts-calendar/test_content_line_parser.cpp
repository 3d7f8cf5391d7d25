// Content-line parser: unfolding, heads, decoding and the refused inputs, each
// fed whole, one byte at a time and in odd-sized pieces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contacts-calendar/ContentLineParser.h"
#include "test_vcard_support.h"

namespace {

// Renders every reported line as NAME;param=value;bare:value| so a whole
// parse compares as one string.
struct Recorder {
    // Holds the rendered lines so far; a whole parse is compared as this one string.
    std::string out;
    // Collects one property's value across however many data calls it arrives in, until the end
    // call flushes it into out.
    std::string value;
    // Counts every OnValue call, data and end alike, so a test can check how many calls one line
    // produced.
    int valueCalls = 0;

    // The parameter array ends at the first entry whose name is null. An entry with a null value
    // is a bare parameter and is written without "=", so "NOTE;QUOTED-PRINTABLE:" renders as the
    // same text.
    static void OnProperty(void* user, const char* name, const ContentLineParameter* params) {
        Recorder* r = static_cast<Recorder*>(user);
        r->out += name;
        for (const ContentLineParameter* p = params; p->name != nullptr; ++p) {
            r->out += ";";
            r->out += p->name;
            if (p->value != nullptr) {
                r->out += "=";
                r->out += p->value;
            }
        }
        r->out += ":";
    }
    // A null data pointer marks the end of the current value: the buffered text and "|" are
    // appended to out and the buffer is emptied. Any other call appends its length bytes. A value
    // split over five calls therefore compares exactly like one whole call.
    static void OnValue(void* user, const char* data, int length) {
        Recorder* r = static_cast<Recorder*>(user);
        r->valueCalls++;
        if (data == nullptr) {
            r->out += r->value + "|";
            r->value.clear();
        } else {
            r->value.append(data, static_cast<std::size_t>(length));
        }
    }
};

// Pairs the last value returned by the feed with the rendered text. The tests expect 1 while input
// is accepted and 0 once a line is refused.
struct ParseOutcome {
    int result;
    std::string lines;
};

// Feeds the text in pieces of `piece` bytes (0: all at once), the last piece
// with the final flag.
ParseOutcome Parse(const std::string& text, std::size_t piece = 0) {
    // The parser only keeps a pointer to this stack Recorder through its user data, so the parser
    // is freed before the function returns.
    Recorder recorder;
    ContentLineParser* parser = ContentLineParserCreate();
    ContentLineParserSetUserData(parser, &recorder);
    ContentLineParserSetPropertyCallback(parser, &Recorder::OnProperty);
    ContentLineParserSetValueCallback(parser, &Recorder::OnValue);
    // A piece of 0 becomes size + 1, so the min below yields the whole text in one call. With
    // "FN:a" and a piece of 3, the feeds are 3 bytes, then 1 byte with the final flag.
    if (piece == 0) piece = text.size() + 1;
    int result = 1;
    std::size_t at = 0;
    // do/while makes at least one feed, so an empty input still gets one call with zero bytes and
    // the final flag.
    do {
        // The loop ends once at reaches the size, so this subtraction never wraps.
        std::size_t n = std::min(piece, text.size() - at);
        bool last = at + n == text.size();
        result = ContentLineParserFeed(parser, text.data() + at, static_cast<int>(n), last ? 1 : 0);
        at += n;
    } while (result == 1 && at < text.size());
    ContentLineParserFree(parser);
    return {result, recorder.out};
}

struct Case {
    const char* what;
    std::string input;
    std::string expected;
};

// Each input must return 1 and render exactly as expected, for every piece size used below.
const std::vector<Case> kAccepted = {
    {"plain line", "FN:John Doe\r\n", "FN:John Doe|"},
    {"missing final line end", "FN:John", "FN:John|"},
    {"LF and CR-only endings mix", "A:1\nB:2\r\nC:3", "A:1|B:2|C:3|"},
    {"fold with space", "NOTE:ab\r\n cd\r\n", "NOTE:abcd|"},
    {"fold with tab", "NOTE:ab\r\n\tcd\r\n", "NOTE:abcd|"},
    {"fold with two spaces keeps the second", "NOTE:ab\r\n  cd\r\n", "NOTE:ab cd|"},
    {"quoted-printable soft break", "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\n", "NOTE;ENCODING=QUOTED-PRINTABLE:ab|"},
    {"quoted-printable pairs", "NOTE;ENCODING=QUOTED-PRINTABLE:=41=42\r\n", "NOTE;ENCODING=QUOTED-PRINTABLE:AB|"},
    {"quoted-printable lone digit before break", "NOTE;QUOTED-PRINTABLE:x=4\r\ny\r\n", "NOTE;QUOTED-PRINTABLE:xy|"},
    {"quoted-printable soft break on the last line", "NOTE;QUOTED-PRINTABLE:abc=\r\n", "NOTE;QUOTED-PRINTABLE:abc|"},
    {"quoted-printable soft break before an empty line", "NOTE;QUOTED-PRINTABLE:abc=\r\n\r\nFN:x\r\n",
     "NOTE;QUOTED-PRINTABLE:abc|FN:x|"},
    {"blank inside a head is dropped", "TEL;TYPE=home, work:1\r\n", "TEL;TYPE=home,work:1|"},
    {"escaped semicolon and backslash in a parameter", "X;P=a\\;b\\\\c:v\r\n", "X;P=a;b\\c:v|"},
    {"escape stays armed after another character", "X;P=a\\bc;d:v\r\n", "X;P=abc;d:v|"},
    {"bare BASE64 parameter decodes", "PHOTO;BASE64:QUJD\r\n", "PHOTO;BASE64:ABC|"},
    {"ENCODING=b is not decoded", "PHOTO;ENCODING=b:QUJD\r\n", "PHOTO;ENCODING=b:QUJD|"},
    {"base64 folded, padded groups", "P;ENCODING=BASE64:QU\r\n JDRA==\r\n", "P;ENCODING=BASE64:ABCD|"},
    {"base64 group of three completed at line end", "P;ENCODING=BASE64:QUI\r\n", "P;ENCODING=BASE64:AB|"},
    {"lone base64 character is dropped, not looped on", "P;ENCODING=BASE64:QUJDR\r\nFN:x\r\n",
     "P;ENCODING=BASE64:ABC|FN:x|"},
    {"leading blanks skipped, trailing kept", "FN:   x  \r\n", "FN:x  |"},
    {"empty value", "FN:\r\nN:a\r\n", "FN:|N:a|"},
    {"line without colon is dropped", "BEGIN\r\nFN:a\r\n", "FN:a|"},
    {"quoted parameter keeps colon and semicolon", "ATTENDEE;CN=\"Doe: J; Sr\";ROLE=CHAIR:mailto:j@x\r\n",
     "ATTENDEE;CN=Doe: J; Sr;ROLE=CHAIR:mailto:j@x|"},
    {"quoted list items", "X;TYPE=\"a,b\",\"c\":v\r\n", "X;TYPE=a,b,c:v|"},
    {"empty quoted value", "X;P=\"\":v\r\n", "X;P=:v|"},
    {"quoted parameter folded", "X;CN=\"Do\r\n e\":v\r\n", "X;CN=Doe:v|"},
    {"head broken over two lines", "TEL;TYPE=\r\nWORK:1\r\n", "TEL;TYPE=WORK:1|"},
};

// Pieces of 1, 3 and 7 bytes cut folds, CR LF pairs, escapes, quoted-printable pairs and base64
// groups at different points. The rendering must still equal the whole-text feed.
TEST(ContentLineParserTest, AcceptedLinesWholeAndSplit) {
    velquist_test::ErrorCapture errors;
    for (const Case& c : kAccepted) {
        for (std::size_t piece : {0u, 1u, 3u, 7u}) {
            ParseOutcome got = Parse(c.input, piece);
            EXPECT_EQ(1, got.result) << c.what << " piece " << piece;
            EXPECT_EQ(c.expected, got.lines) << c.what << " piece " << piece;
        }
    }
    // The dropped base64 character is the only damage among these, and it is said.
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: ContentLineParser : PutChar - lone base64 character"));
}

// Each expected string holds what was reported before the refusal. "P;BASE64:" has no "|" because
// the property call for the refused line came first, but its value never ended.
const std::vector<Case> kRefused = {
    {"empty parameter name", "FN;:x\r\nN:y\r\n", ""},
    {"empty parameter value before colon", "FN;A=:x\r\n", ""},
    {"empty parameter value before semicolon", "FN;A=;B=1:x\r\n", ""},
    {"undecodable base64 group", "A:1\r\nP;BASE64:Q*JD\r\nB:2\r\n", "A:1|P;BASE64:"},
    {"undecodable base64 at line end", "P;BASE64:Q*\r\nB:2\r\n", "P;BASE64:"},
    {"unterminated quoted parameter", "X;CN=\"abc\r\nB:2\r\n", ""},
};

TEST(ContentLineParserTest, RefusedLinesStopTheFeed) {
    velquist_test::ErrorCapture errors;
    for (const Case& c : kRefused) {
        // Piece sizes 1 and 5 let the refusal be reached both mid-piece and at a piece boundary.
        for (std::size_t piece : {0u, 1u, 5u}) {
            ParseOutcome got = Parse(c.input, piece);
            EXPECT_EQ(0, got.result) << c.what << " piece " << piece;
            EXPECT_EQ(c.expected, got.lines) << c.what << " piece " << piece;
        }
    }
    const std::string reported = errors.Text();
    // Each reason must appear at least once with the fixed prefix and a closing newline, so a
    // longer message that merely starts with the same words does not match a shorter one only by
    // accident of position.
    for (const char* why : {"empty parameter name", "empty parameter value", "undecodable base64 group",
                            "unterminated quoted parameter value"}) {
        EXPECT_NE(std::string::npos, reported.find(std::string("ERROR: ContentLineParser : PutChar - ") + why + "\n"))
            << why;
    }
}

TEST(ContentLineParserTest, ValueCallbacksAndLongValues) {
    // A value larger than the 1 KiB the buffer keeps between lines, then a
    // short one: both arrive whole.
    std::string big(5000, 'x');
    // A piece of 1 makes every byte its own feed, so the 5000-byte value can only arrive in many
    // data calls, which the Recorder joins.
    ParseOutcome got = Parse("NOTE:" + big + "\r\nFN:a\r\n", 1);
    EXPECT_EQ(1, got.result);
    EXPECT_EQ("NOTE:" + big + "|FN:a|", got.lines);

    // An empty value gives only the end-of-line call.
    Recorder r;
    ContentLineParser* parser = ContentLineParserCreate();
    ContentLineParserSetUserData(parser, &r);
    ContentLineParserSetValueCallback(parser, &Recorder::OnValue);
    // Eight bytes with the final flag, so N's value ends at the end of input rather than at a line
    // break.
    EXPECT_EQ(1, ContentLineParserFeed(parser, "FN:\r\nN:x", 8, 1));
    EXPECT_EQ(3, r.valueCalls);  // end of FN, data of N, end of N
    ContentLineParserFree(parser);
}

// 300 parameters are given, and only the refusal result is checked. The error text is captured but
// not inspected here.
TEST(ContentLineParserTest, TooManyParametersAreRefused) {
    velquist_test::ErrorCapture errors;
    std::string head = "X";
    for (int i = 0; i < 300; ++i) head += ";P" + std::to_string(i) + "=1";
    EXPECT_EQ(0, Parse(head + ":v\r\n").result);
}

// Random lines built from the characters the grammar cares about: every
// feed ends (no endless loop on a leftover base64 character or an open
// quote), and how the bytes are split never changes the outcome.
TEST(ContentLineParserTest, RandomInputIsSplitIndependent) {
    // Some letters repeat across the words, which makes them likelier to be drawn and builds
    // fragments of the parameter names the parser reacts to.
    const std::string alphabet = ":;=\"\\,\r\n \tAQZaz09+/-BEGINQUOTED-PRINTABLEBASE64ENCODING";
    velquist_test::ErrorCapture errors;
    // A fixed seed draws the same 3000 inputs on every run, so a failure reproduces.
    unsigned state = 12345;
    auto next = [&state]() {
        // A linear congruential step; the 15 bits above the low 16 become the draw.
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        // Lengths run from 0 to 79, so empty input is among the cases.
        const unsigned length = next() % 80;
        for (unsigned i = 0; i < length; ++i) input += alphabet[next() % alphabet.size()];
        // The whole-text feed is the reference. ASSERT stops at the first mismatch and prints the
        // input that caused it.
        const ParseOutcome whole = Parse(input);
        for (std::size_t piece : {1u, 2u, 5u}) {
            const ParseOutcome split = Parse(input, piece);
            ASSERT_EQ(whole.result, split.result) << "input: " << input;
            ASSERT_EQ(whole.lines, split.lines) << "input: " << input;
        }
    }
}

TEST(ContentLineParserTest, TextHelpers) {
    struct Row {
        std::string in;
        std::string out;
    };
    // A trailing lone backslash is dropped ("end\" gives "end"), and an escaped letter other than
    // n or N is not among the rows. "\N" gives plain "N", while "\n" gives a newline.
    for (const Row& row :
         std::vector<Row>{{"a\\nb", "a\nb"}, {"a\\\\b", "a\\b"}, {"\\N", "N"}, {"a\\,b", "a,b"}, {"end\\", "end"}}) {
        EXPECT_EQ(row.out, UnescapeText(row.in)) << row.in;
    }
    // Splitting happens at unescaped ";" only. "\;" loses its backslash, while "\," keeps its
    // escape, as the next check shows.
    EXPECT_EQ((std::vector<std::string>{"Doe", "John;Jr", "X"}), SplitStructuredValue("Doe;John\\;Jr;X"));
    EXPECT_EQ((std::vector<std::string>{"A", "B\\,C"}), SplitStructuredValue("A;B\\,C"));
    // An empty input still yields one empty field, and "a;;b" keeps the empty middle field, so
    // field positions stay fixed.
    EXPECT_EQ((std::vector<std::string>{""}), SplitStructuredValue(""));
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), SplitStructuredValue("a;;b"));
    // Two backslashes escape each other, so the ";" after them splits.
    EXPECT_EQ((std::vector<std::string>{"a\\", "b"}), SplitStructuredValue("a\\\\;b"));
}

}  // namespace
