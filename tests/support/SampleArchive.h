#pragma once
// The real Outlook for Mac archive of the shared samples, for the tests that
// read it. It is read where it lies, beside the project (never copied in).
// Where it is missing a test that needs it is skipped, except in CI (the CI
// variable set, as .ci/run is run): there the sample must be present, and a
// missing one fails the test instead of letting it pass unseen.
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace velquist_test {

inline std::string SampleArchivePath() {
    return std::string(VELQUIST_SOURCE_DIR) + "/../shared/samples/outlook_example.olm";
}

inline bool SampleArchiveIsPresent() {
    boost::system::error_code error;
    return boost::filesystem::is_regular_file(SampleArchivePath(), error);
}

inline bool RunningInCI() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

}  // namespace velquist_test

// First statement of a test (or of a fixture's SetUp) that reads the sample
// archive: skips the test when the sample is missing, fails it in CI.
#define REQUIRE_SAMPLE_ARCHIVE()                                                                      \
    do {                                                                                              \
        if (!velquist_test::SampleArchiveIsPresent()) {                                               \
            if (velquist_test::RunningInCI())                                                         \
                FAIL() << "the sample archive is missing: " << velquist_test::SampleArchivePath();    \
            GTEST_SKIP() << "the sample archive is not here: " << velquist_test::SampleArchivePath(); \
        }                                                                                             \
    } while (0)
