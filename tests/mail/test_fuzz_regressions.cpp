// Every saved input of the mail fuzz targets (RTF/HTML/enriched, mbox, EML),
// replayed.
#include "core/Limits.h"
#include "fuzz-entries/MailFuzz.h"
#include "fuzz-entries/RegressionCases.h"
#include "fuzz-entries/RichTextFuzz.h"
#include "mail/BodyFormat.h"

using velquist_test::SavedInput;

class MailFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

TEST_P(MailFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    const std::string& target = GetParam().target;
    if (target == "rich_text")
        velquist_test::FuzzRichText(bytes.data(), bytes.size());
    else if (target == "mbox_reader")
        velquist_test::FuzzMboxReader(bytes.data(), bytes.size());
    else
        velquist_test::FuzzEmlReader(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, MailFuzzRegression,
                         ::testing::ValuesIn(velquist_test::SavedInputsOf({"rich_text", "mbox_reader", "eml_reader"})),
                         velquist_test::SavedInputName);

// Deep nesting found by the rich-text target: the HTML parser's time and
// memory grew with the square of the depth. Past the limit the deeper tags
// are left out, the text stays, and the cut is reported.
TEST(HTMLToTextNesting, DeepNestingKeepsTheText) {
    const int depth = VelquistLimits::kMaxHTMLNestingDepth * 3;
    std::string html = "<p>top</p>";
    for (int i = 0; i < depth; ++i) html += "<div><b>level " + std::to_string(i) + "</b>";
    html += "deepest";
    std::string text;
    EXPECT_TRUE(KorvaneMIMEEngineCommon::ConvertHTMLToText(html, text));
    EXPECT_NE(std::string::npos, text.find("top")) << text.substr(0, 200);
    // Levels within the limit keep their block structure: one line each.
    const size_t tenth = text.find("level 10 ");
    ASSERT_NE(std::string::npos, tenth);
    EXPECT_LT(text.find('\n', tenth), text.find("level 11 "));
    EXPECT_NE(std::string::npos, text.find("level " + std::to_string(depth - 1))) << text.substr(text.size() - 200);
    EXPECT_NE(std::string::npos, text.find("deepest"));
}

TEST(HTMLToTextNesting, ShallowDocumentsAndUnclosedSiblingsAreUntouched) {
    // Thousands of unclosed paragraphs, list items and void elements nest
    // nothing and keep their line breaks.
    std::string html;
    for (int i = 0; i < VelquistLimits::kMaxHTMLNestingDepth + 10; ++i) html += "<p>para<br><img src=x><li>item";
    std::string text;
    KorvaneMIMEEngineCommon::ConvertHTMLToText(html, text);
    EXPECT_EQ(std::string::npos, text.find("paraitem"));
    size_t paragraphs = 0;
    for (size_t at = text.find("para"); at != std::string::npos; at = text.find("para", at + 1)) ++paragraphs;
    EXPECT_EQ(static_cast<size_t>(VelquistLimits::kMaxHTMLNestingDepth + 10), paragraphs);
}
