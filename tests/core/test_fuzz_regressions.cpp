// Every saved input of the charset and date fuzz targets, replayed.
#include "fuzz-entries/CoreTextFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquist_test::SavedInput;

class CoreTextFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

TEST_P(CoreTextFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    if (GetParam().target == "charsets")
        velquist_test::FuzzCharsets(bytes.data(), bytes.size());
    else
        velquist_test::FuzzDates(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, CoreTextFuzzRegression,
                         ::testing::ValuesIn(velquist_test::SavedInputsOf({"charsets", "dates"})),
                         velquist_test::SavedInputName);
