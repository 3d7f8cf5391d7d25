// Every saved input of the mail fuzz targets (RTF/HTML/enriched, mbox, EML),
// replayed.
#include "fuzz-entries/MailFuzz.h"
#include "fuzz-entries/RegressionCases.h"
#include "fuzz-entries/RichTextFuzz.h"

using velquistfuzz::SavedInput;

class MailFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquistfuzz::SilenceErrorLog(); }
};

TEST_P(MailFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquistfuzz::ReadInput(GetParam().path);
    const std::string& target = GetParam().target;
    if (target == "rich_text") velquistfuzz::FuzzRichText(bytes.data(), bytes.size());
    else if (target == "mbox_reader") velquistfuzz::FuzzMboxReader(bytes.data(), bytes.size());
    else velquistfuzz::FuzzEmlReader(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, MailFuzzRegression,
                         ::testing::ValuesIn(velquistfuzz::SavedInputsOf({"rich_text", "mbox_reader", "eml_reader"})),
                         velquistfuzz::SavedInputName);
