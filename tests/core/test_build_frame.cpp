#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

// The project's own sample location: tests that read the real archive find it here.
TEST(BuildFrame, SharedSamplesAreBesideTheProject) {
  boost::filesystem::path samples = boost::filesystem::path(VELQUIST_SOURCE_DIR) / ".." / "shared" / "samples";
  EXPECT_TRUE(boost::filesystem::exists(samples / "outlook_example.olm"));
}
