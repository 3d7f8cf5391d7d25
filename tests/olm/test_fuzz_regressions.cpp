// Every saved input of the archive and record fuzz targets, replayed.
#include "core/Limits.h"
#include "fuzz-entries/OlmArchiveFuzz.h"
#include "fuzz-entries/OlmRecordsFuzz.h"
#include "fuzz-entries/RegressionCases.h"
#include "olm_test_support.h"

using velquist_test::SavedInput;

class OlmFuzzRegression : public ::testing::TestWithParam<SavedInput> {
protected:
    static void SetUpTestSuite() { velquist_test::SilenceErrorLog(); }
};

TEST_P(OlmFuzzRegression, ReadsWithoutFault) {
    std::vector<std::uint8_t> bytes = velquist_test::ReadInput(GetParam().path);
    if (GetParam().target == "olm_archive")
        velquist_test::FuzzOlmArchive(bytes.data(), bytes.size());
    else
        velquist_test::FuzzOlmRecords(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Saved, OlmFuzzRegression,
                         ::testing::ValuesIn(velquist_test::SavedInputsOf({"olm_archive", "olm_records"})),
                         velquist_test::SavedInputName);

// Found by the archive target: a folder path thousands of levels deep made
// opening the store rebuild every folder path below each new level (minutes
// for a 25 KB archive). Entries past the folder-depth limit are skipped and
// reported; the rest of the archive still reads.
TEST(OlmFolderDepth, EntriesBeyondTheDepthLimitAreSkippedAndReported) {
    velquist_test::ScratchFolder scratch;
    std::string deep;
    for (int i = 0; i < VelquistLimits::kMaxFolderDepth + 5; ++i) deep += "/d";
    std::string archive = velquist_test::MakeArchive(
        scratch, "deep",
        "{\"messages\": [{\"folder\": \"Local/com.microsoft.__Messages/Inbox\", \"file\": \"message_00000.xml\","
        " \"subject\": \"kept\", \"plain\": \"x\"},"
        " {\"folder\": \"Local/com.microsoft.__Messages/Inbox" +
            deep +
            "\", \"file\": \"message_00001.xml\","
            " \"subject\": \"too deep\", \"plain\": \"y\"}]}");
    velquist_test::ErrorCapture errors;
    int result = -1;
    auto store = velquist_test::OpenStore(archive, result);
    ASSERT_EQ(0, result);
    auto inbox = velquist_test::FolderAt(store, L"On My Computer/Inbox");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(1u, velquist_test::Walk(inbox).size());
    EXPECT_EQ(0u, inbox->GetSubFolders().size());
    EXPECT_NE(std::string::npos, errors.Text().find("folders deep")) << errors.Text();
}
