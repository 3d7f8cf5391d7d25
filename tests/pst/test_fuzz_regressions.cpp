// Every saved input of the PST node fuzz target, replayed.
#include "fuzz-entries/PstNodesFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquistfuzz::SavedInput;

class PstFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquistfuzz::SilenceErrorLog(); }
};

TEST_P(PstFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquistfuzz::ReadInput(GetParam().path);
    velquistfuzz::FuzzPstNodes(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, PstFuzzRegression, ::testing::ValuesIn(velquistfuzz::SavedInputsOf({"pst_nodes"})),
                         velquistfuzz::SavedInputName);
