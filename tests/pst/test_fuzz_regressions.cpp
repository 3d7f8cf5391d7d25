// Every saved input of the PST fuzz targets, replayed.
#include "fuzz-entries/PstMessageFuzz.h"
#include "fuzz-entries/PstNodesFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquist_test::SavedInput;

// Each parameter names one saved input file, so the suite runs one test per file.
class PstFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    // Runs once before the suite's tests and silences the error log for every replayed input.
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

// The test passes if the nodes fuzz entry returns. A crash, or an exception escaping it, fails the
// test.
TEST_P(PstFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    velquist_test::FuzzPstNodes(bytes.data(), bytes.size());
}

// The parameters are the inputs saved under "pst_nodes", and each test is named by SavedInputName.
INSTANTIATE_TEST_SUITE_P(Saved, PstFuzzRegression, ::testing::ValuesIn(velquist_test::SavedInputsOf({"pst_nodes"})),
                         velquist_test::SavedInputName);

// Every saved input of the MIME-to-PST fuzz target, replayed.
class MimeToPstFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

// Replays one saved input through the MIME-to-PST conversion entry; returning is a pass.
TEST_P(MimeToPstFuzzRegression, ConvertsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    velquist_test::FuzzMimeToPst(bytes.data(), bytes.size());
}

// Takes the inputs saved under "mime_to_pst".
INSTANTIATE_TEST_SUITE_P(Saved, MimeToPstFuzzRegression,
                         ::testing::ValuesIn(velquist_test::SavedInputsOf({"mime_to_pst"})),
                         velquist_test::SavedInputName);
