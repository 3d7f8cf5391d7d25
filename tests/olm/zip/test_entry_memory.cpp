// What reading an archive entry whole holds, counted by design rather than
// timed (support/CountingAllocator.h). An entry's declared size is only a
// claim; what is held must follow the bytes really decoded.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olm/zip/OLMFileProxy.h"
#include "olm_test_support.h"
#include "support/CountingAllocator.h"

using velquist_test::PeakGrowth;

namespace {

uint64_t OnlyEntry(OLMFileProxy& proxy) {
    OLMZipEntryInfo info;
    proxy.RewindEntries();
    EXPECT_TRUE(proxy.GetNextEntry(info));
    return info.offset;
}

}  // namespace

// A few kilobytes claiming 1.5 GB (under the in-memory limit) fail as
// truncated, in both reading modes, without the claim ever being allocated:
// sized up front, each such document of a damaged archive took half a
// second and its whole claim in memory.
TEST(OLMEntryMemory, ADeclaredSizeIsNotAllocatedBeforeTheBytesArrive) {
    const std::string entry = R"({"name":"liar.xml","fill":[60,4000],"method":"deflated","declared_size":1500000000})";
    for (const char* cut : {"null", "\"central_directory\""}) {
        SCOPED_TRACE(cut);
        velquist_test::ScratchFolder scratch;
        OLMFileProxy proxy(velquist_test::MakeArchive(
            scratch, "liar", std::string(R"({"cut":)") + cut + R"(,"entries":[)" + entry + "]}"));
        ASSERT_TRUE(proxy.Open());
        const uint64_t offset = OnlyEntry(proxy);
        velquist_test::ErrorCapture errors;
        std::vector<unsigned char> out;
        bool read = true;
        const std::size_t growth = PeakGrowth([&] { read = proxy.ReadEntryData(offset, out); });
        EXPECT_FALSE(read);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(std::string::npos, errors.Text().find("\"liar.xml\" is truncated or damaged")) << errors.Text();
        EXPECT_LT(growth, 8u * 1024 * 1024);
    }
}

// A healthy entry of many read pieces still comes out whole, held at about
// its size.
TEST(OLMEntryMemory, AnEntryOfManyPiecesReadsWhole) {
    const std::size_t kSize = 3 * 1024 * 1024 + 17;
    for (const char* method : {"stored", "deflated"}) {
        SCOPED_TRACE(method);
        velquist_test::ScratchFolder scratch;
        OLMFileProxy proxy(velquist_test::MakeArchive(scratch, "big",
                                                      std::string(R"({"entries":[{"name":"big.xml","method":")") +
                                                          method + R"(","fill":[66,)" + std::to_string(kSize) +
                                                          "]}]}"));
        ASSERT_TRUE(proxy.Open());
        const uint64_t offset = OnlyEntry(proxy);
        std::vector<unsigned char> out;
        bool read = false;
        const std::size_t growth = PeakGrowth([&] { read = proxy.ReadEntryData(offset, out); });
        EXPECT_TRUE(read);
        EXPECT_EQ(std::vector<unsigned char>(kSize, 66), out);
        EXPECT_LT(growth, 4 * kSize);
    }
}
