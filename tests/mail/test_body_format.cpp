// HTML to text, text/enriched to HTML and the RTF reader.
#include <string>

#include <gtest/gtest.h>

#include "mail/BodyFormat.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// Runs the HTML conversion, records a test failure if it reports false, and returns whatever text
// it produced.
std::string Text(const std::string& html) {
    std::string text;
    EXPECT_TRUE(ConvertHTMLToText(html, text));
    return text;
}

// Follows the same pattern for text/enriched input, returning the HTML.
std::string Enriched(const std::string& in) {
    std::string html;
    EXPECT_TRUE(ConvertEnrichedToHTML(in, html));
    return html;
}

// The text of the RTF's HTML, so the tests read what a user would see
// (without the invisible spaces the text conversion leaves before a break).
std::string RTFText(const std::string& rtf) {
    std::string html;
    EXPECT_TRUE(ConvertRTFToHTML(rtf, html)) << rtf;
    // The RTF goes to HTML and then through Text, so RTF cases are read with the same rules as the
    // HTML table.
    std::string text = Text(html), trimmed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A space directly before a newline is dropped. For example, the HTML converter's "line
        // one \nline two" for a break becomes "line one\nline two".
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        trimmed += text[i];
    }
    return trimmed;
}

}  // namespace

// Block elements end a line and adjacent inline elements are separated by a space. Head, style,
// script and comments give no text. Entities are decoded, and empty HTML gives empty text.
TEST(HTMLToText, Table) {
    const struct {
        std::string html, text;
    } rows[] = {
        {"<p>One</p><p>Two</p>", "One\nTwo\n"},
        {"a<b>b</b><i>c</i>", "a b c\n"},
        {"<html><head><title>T</title><style>p{}</style><script>x()</script></head>"
         "<body><!-- c -->Hi</body></html>",
         "Hi\n"},
        {"<p>line one<br>line two</p>", "line one \nline two\n"},
        {"", ""},
        {"<div>Caf&eacute; &amp; &lt;tea&gt;</div>", "Caf\xc3\xa9 & <tea>\n"},
        {"<ul><li>x</li><li>y</li></ul>", "x\ny\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.text, Text(row.html)) << row.html;
}

// Tag names ignore case. One newline becomes CRLF, and each further newline in a run adds a br, so
// three newlines give two. Inside nofill every newline is kept. Unknown tags are written in the
// <?name> form, << is a literal less-than, and an unfinished tag at the end is still opened or
// else dropped.
TEST(EnrichedToHTML, Table) {
    const struct {
        std::string in, html;
    } rows[] = {
        {"<bold>word</bold>", "<b>word</b>"},
        {"<BOLD>word</Bold>", "<b>word</b>"},
        {"a\nb", "a\r\nb"},
        {"a\n\nb", "a<br>\r\nb"},
        {"a\n\n\nb", "a<br><br>\r\nb"},
        {"a\n\n", "a<br>"},
        {"<nofill>a\n\nb</nofill>", "<pre>a\r\n\r\nb</pre>"},
        {"<underline>u</underline>", "<?underline>u<?/underline>"},
        {"<<", "&lt;"},
        {"a & b > c", "a &amp; b &gt; c"},
        {"<x-color><param>red</param>t</x-color>", "<?x-color><?param &gt;red>t<?/x-color>"},
        {"a<bold", "a<b>"},
        {"a<", "a"},
        {"a\r\nb", "a\r\nb"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.html, Enriched(row.in)) << row.in;
}

// Font, colour, info and starred groups give no text. \par, \line and \tab give line ends and a
// tab. \bin3 takes the next three bytes "}{}" as data, so only a and b are printed.
TEST(RTFToHTML, TextParagraphsAndSkippedGroups) {
    const struct {
        std::string rtf, text;
    } rows[] = {
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
         "{\\*\\generator Writer;}{\\info{\\title T}}\\f0 Hello\\par World}",
         "Hello\nWorld\n"},
        {"{\\rtf1 a\\line b\\tab c}", "a\nb\tc\n"},
        {"{\\rtf1 x {\\*\\htmltag <p>} y{\\pict\\pngblip 89504e47}z}", "x  yz\n"},
        {"{\\rtf1 \\{braces\\} \\\\ and <tags> & amp}", "{braces} \\ and <tags> & amp\n"},
        {"{\\rtf1 a\\bin3 }{}b}", "ab\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.text, RTFText(row.rtf)) << row.rtf;
}

TEST(RTFToHTML, CodePagesAndUnicode) {
    const struct {
        std::string rtf, text;
    } rows[] = {
        {"{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", "caf\xc3\xa9 \xe2\x82\xac\n"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\xd0\x9f\xd1\x80\xd0\xb8\n"},
        {"{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}", "\xe3\x81\x82\n"},
        {"{\\rtf1 \\u8364?x}",
         "\xe2\x82\xac"
         "x\n"},
        {"{\\rtf1\\uc2 \\u8364\\'80\\'80x}",
         "\xe2\x82\xac"
         "x\n"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "\xf0\x9f\x98\x80\n"},
        {"{\\rtf1 {\\uc0 \\u233}e}",
         "\xc3\xa9"
         "e\n"},
        {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial CYR;}}"
         "\\f0 caf\\'e9 {\\f1 \\'cf\\'f0\\'e8} \\'e9}",
         "caf\xc3\xa9 \xd0\x9f\xd1\x80\xd0\xb8 \xc3\xa9\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.text, RTFText(row.rtf)) << row.rtf;
}

// Tags are closed and reopened at each change, so overlapping bold and italic still nest properly.
// The HTML also declares a utf-8 charset.
TEST(RTFToHTML, FormattingBecomesTags) {
    std::string html;
    ASSERT_TRUE(ConvertRTFToHTML("{\\rtf1 a {\\b bold \\i both\\b0  it}\\ul u\\ulnone  n}", html));
    EXPECT_NE(std::string::npos, html.find("<b>bold </b><b><i>both</i></b><i> it</i>"));
    EXPECT_NE(std::string::npos, html.find("<u>u</u> n"));
    EXPECT_NE(std::string::npos, html.find("charset=\"utf-8\""));
}

// Input that is not RTF is rejected before the output string is touched.
TEST(RTFToHTML, RejectsNonRTFAndSurvivesDamage) {
    std::string html = "untouched";
    EXPECT_FALSE(ConvertRTFToHTML("plain text", html));
    EXPECT_FALSE(ConvertRTFToHTML("", html));
    EXPECT_EQ("untouched", html);
    const std::string broken[] = {
        "{\\rtf1 unclosed {\\b group",
        "{\\rtf1 }}}}} extra closers",
        "{\\rtf1 \\'4",
        "{\\rtf1 \\",
        "{\\rtf1 \\bin999999999 x}",
        "{\\rtf1 \\u",
        "{\\rtf1 \\ansicpg99999 \\'e9}",
        "{\\rtf1 " + std::string(100000, '{') + "deep" + std::string(100000, '}') + "}",
    };
    // Each damaged document still converts: unclosed and surplus braces, cut escapes, an oversized
    // \bin count, an unknown code page and 100000 nested groups.
    for (const std::string& rtf : broken) {
        std::string out;
        EXPECT_TRUE(ConvertRTFToHTML(rtf, out));
    }
    // The deeply nested text and the text of an unclosed group still come out.
    EXPECT_EQ("deep\n", RTFText(broken[7]));
    EXPECT_EQ("unclosed group\n", RTFText(broken[0]));
}

// Damaged bodies of every format: cut, flipped and shuffled bytes of valid
// documents never crash a converter (run under the sanitizers in CI builds).
TEST(BodyFormats, SurviveRandomDamage) {
    const std::string seeds[] = {
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\uc1 caf\\'e9 \\u8364? {\\b x\\par}"
        "{\\*\\htmltag <p>}\\bin4 abcd\\line}",
        "<html><head><style>p{}</style></head><body><p>a<b>b</b><br>c</p><ul><li>x</li></ul>"
        "<table><tr><td>1</td></tr></table><!-- c --></body></html>",
        "<bold>a</bold>\n\n<nofill>b\n</nofill><x-color><param>red</param>t</x-color><<&>",
    };
    // A fixed-seed linear congruential generator keeps every run's damage the same. Each call
    // yields 15 bits.
    unsigned state = 12345;
    const auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string input = seeds[round % 3];
        // Each round makes one to six edits, stopping early if the input has been emptied.
        for (int k = 0, edits = 1 + next() % 6; k < edits && !input.empty(); ++k) {
            const std::size_t at = next() % input.size();
            // Each edit overwrites a byte, erases up to eight bytes, or inserts a copy of up to
            // eight bytes taken from elsewhere in the input.
            switch (next() % 3) {
                case 0: input[at] = static_cast<char>(next() & 0xFF); break;
                case 1: input.erase(at, 1 + next() % 8); break;
                default: input.insert(at, input.substr(next() % input.size(), 1 + next() % 8)); break;
            }
        }
        std::string out;
        // Every damaged input goes to all three converters, whatever its seed's format. The
        // results are ignored; only a crash fails the test.
        ConvertRTFToHTML(input, out);
        out.clear();
        ConvertHTMLToText(input, out);
        out.clear();
        ConvertEnrichedToHTML(input, out);
    }
}
