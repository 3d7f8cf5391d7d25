// Every saved input of the archive and record fuzz targets, replayed.
#include "fuzz-entries/OlmArchiveFuzz.h"
#include "fuzz-entries/OlmRecordsFuzz.h"
#include "fuzz-entries/RegressionCases.h"

using velquistfuzz::SavedInput;

class OlmFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquistfuzz::SilenceErrorLog(); }
};

TEST_P(OlmFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquistfuzz::ReadInput(GetParam().path);
    if (GetParam().target == "olm_archive") velquistfuzz::FuzzOlmArchive(bytes.data(), bytes.size());
    else velquistfuzz::FuzzOlmRecords(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, OlmFuzzRegression,
                         ::testing::ValuesIn(velquistfuzz::SavedInputsOf({"olm_archive", "olm_records"})),
                         velquistfuzz::SavedInputName);
