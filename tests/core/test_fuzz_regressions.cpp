// Every saved input of the charset and date fuzz targets, replayed.
#include "fuzz-entries/CoreTextFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquistfuzz::SavedInput;

class CoreTextFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquistfuzz::SilenceErrorLog(); }
};

TEST_P(CoreTextFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquistfuzz::ReadInput(GetParam().path);
    if (GetParam().target == "charsets")
        velquistfuzz::FuzzCharsets(bytes.data(), bytes.size());
    else
        velquistfuzz::FuzzDates(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, CoreTextFuzzRegression,
                         ::testing::ValuesIn(velquistfuzz::SavedInputsOf({"charsets", "dates"})),
                         velquistfuzz::SavedInputName);
