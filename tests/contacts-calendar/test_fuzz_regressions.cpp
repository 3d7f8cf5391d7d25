// Every saved input of the content-line fuzz target, replayed.
#include "fuzz-entries/ContentLinesFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquistfuzz::SavedInput;

class ContentLinesFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquistfuzz::SilenceErrorLog(); }
};

TEST_P(ContentLinesFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquistfuzz::ReadInput(GetParam().path);
    velquistfuzz::FuzzContentLines(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, ContentLinesFuzzRegression,
                         ::testing::ValuesIn(velquistfuzz::SavedInputsOf({"content_lines"})),
                         velquistfuzz::SavedInputName);
