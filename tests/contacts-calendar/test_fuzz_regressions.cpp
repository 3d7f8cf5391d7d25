// Every saved input of the content-line fuzz target, replayed.
#include "fuzz-entries/ContentLinesFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquist_test::SavedInput;

// One test instance per saved input. The error log is silenced once, before the whole suite runs.
class ContentLinesFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

// Passes as long as FuzzContentLines returns without fault; nothing about its output is checked.
TEST_P(ContentLinesFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    velquist_test::FuzzContentLines(bytes.data(), bytes.size());
}

// SavedInputName gives each instance its name.
INSTANTIATE_TEST_SUITE_P(Saved, ContentLinesFuzzRegression,
                         ::testing::ValuesIn(velquist_test::SavedInputsOf({"content_lines"})),
                         velquist_test::SavedInputName);
