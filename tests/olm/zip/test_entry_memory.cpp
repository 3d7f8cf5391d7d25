// What reading an archive entry whole holds, and what opening an archive
// sets aside, counted by design rather than timed
// (support/CountingAllocator.h). An entry's declared size, or a directory's,
// is only a claim; what is held must follow the bytes really read.
#include <cstdint>
#include <fstream>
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

// A damaged Zip64 end record can give a directory that starts inside the
// first entry's data and runs up to itself, of more records than any file
// holds: checked against the file, that still passes. The room set aside
// for the records before any is read follows a fixed bound, not the claim,
// which grows with the file (half its size here); the entry is still listed
// by its header.
TEST(OLMEntryMemory, ADirectorysClaimedSizeIsNotSetAsideBeforeItsRecordsAreRead) {
    velquist_test::ScratchFolder scratch;
    const std::string archive =
        velquist_test::MakeArchive(scratch, "claim", R"({"entries":[{"name":"big.bin","fill":[66,64000000]}]})");
    {
        // The end records are the file's last 98 bytes.
        std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(-98, std::ios::end);
        const uint64_t tailStart = static_cast<uint64_t>(file.tellg());
        std::string tail(98, '\0');
        ASSERT_TRUE(file.read(&tail[0], 98));
        const size_t record = tail.find("PK\x06\x06");
        ASSERT_NE(std::string::npos, record);
        auto put64 = [&tail](size_t at, uint64_t value) {
            for (int i = 0; i < 8; ++i) tail[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        const uint64_t start = 100;  // in big.bin's data
        put64(record + 32, uint64_t(1) << 40);
        put64(record + 40, tailStart + record - start);
        put64(record + 48, start);
        file.seekp(static_cast<std::streamoff>(tailStart));
        ASSERT_TRUE(file.write(tail.data(), 98));
    }

    OLMFileProxy proxy(archive);
    velquist_test::ErrorCapture errors;
    bool opened = false;
    const std::size_t growth = PeakGrowth([&] { opened = proxy.Open(); });
    ASSERT_TRUE(opened);
    EXPECT_LT(growth, 4u * 1024 * 1024);
    OLMZipEntryInfo info;
    proxy.RewindEntries();
    ASSERT_TRUE(proxy.GetNextEntry(info)) << errors.Text();
    EXPECT_EQ("big.bin", info.name);
    EXPECT_EQ(64000000u, info.size);
}
