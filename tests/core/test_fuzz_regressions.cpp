// Every saved input of the charset, date and picture fuzz targets, replayed.
#include "fuzz-entries/CoreTextFuzz.h"
#include "fuzz-entries/ImageFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquist_test::SavedInput;

class CoreTextFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

// Each saved input goes to one fuzz entry by its target tag. Anything not tagged "charsets" goes
// to FuzzDates, which holds because the suite is built only from "charsets" and "dates" inputs. A
// case passes when the entry returns without a fault.
TEST_P(CoreTextFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    if (GetParam().target == "charsets")
        velquist_test::FuzzCharsets(bytes.data(), bytes.size());
    else
        velquist_test::FuzzDates(bytes.data(), bytes.size());
}

// One test instance per saved input of the two text targets. SavedInputName supplies each
// instance's name.
INSTANTIATE_TEST_SUITE_P(Saved, CoreTextFuzzRegression,
                         ::testing::ValuesIn(velquist_test::SavedInputsOf({"charsets", "dates"})),
                         velquist_test::SavedInputName);

class ImageFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    // Runs once before the suite's first test, through gtest's SetUpTestSuite hook, not once per
    // saved input.
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

// Every saved picture input goes through FuzzImages. Nothing is checked but that the call returns.
TEST_P(ImageFuzzRegression, ReencodesWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    velquist_test::FuzzImages(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, ImageFuzzRegression, ::testing::ValuesIn(velquist_test::SavedInputsOf({"images"})),
                         velquist_test::SavedInputName);
