/*
 * Checks ZStdCompressionFilter, a readable stream that zstd-compresses another stream as it is
 * read. DecompressOneFrame runs the real zstd decoder over the output and accepts it only if it is
 * exactly one complete frame. SampleText builds repeatable input, and CompressByCopy drains a
 * filter through CopyDataStream into memory. The tests cover empty and boundary-sized sources,
 * every stream shape from StreamShapes, tiny read buffers, a source moved by another reader
 * between locked reads, and a round trip through the zstd command-line tool. A filter is read only
 * between Lock and Unlock.
 */
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>
#include <zstd.h>

#include "core/ZStdCompressionFilter.h"
#include "stream_test_support.h"

using namespace velquist_test;

namespace {

// Decoded by the real zstd decoder, frame by frame. False when the bytes are
// not exactly one complete frame.
bool DecompressOneFrame(const Bytes& frame, Bytes* decoded) {
    // The decoder's result is the number of input bytes it still wants, or 0 once a frame is
    // complete.
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_initDStream(stream);
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    unsigned char chunk[1000];
    // Starts non-zero so the loop runs at least once; empty input then reaches the no-progress
    // check and fails, since no frame was completed.
    std::size_t result = 1;
    // Keeps going while input is left or the decoder still wants more, so output larger than the
    // 1000-byte chunk is drained over several calls.
    while (input.pos < input.size || result != 0) {
        ZSTD_outBuffer output = {chunk, sizeof chunk, 0};
        std::size_t before = input.pos;
        result = ZSTD_decompressStream(stream, &output, &input);
        if (ZSTD_isError(result)) break;
        decoded->insert(decoded->end(), chunk, chunk + output.pos);
        if (result == 0) break;                             // frame complete
        // Neither input taken nor output made means the frame is cut short; without this the loop
        // would spin forever on truncated data.
        if (input.pos == before && output.pos == 0) break;  // truncated
    }
    ZSTD_freeDStream(stream);
    // Trailing bytes after the frame leave input.pos short of the size, so two frames or a frame
    // followed by garbage count as failures.
    return !ZSTD_isError(result) && result == 0 && input.pos == input.size;
}

Bytes SampleText(std::size_t size) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes bytes;
    const std::string words[] = {"Received: ", "from ", "mail.example.org ", "\r\n", "=?utf-8?Q?", "x"};
    while (bytes.size() < size) {
        // About one step in five adds a random byte, so the text is neither all repeated words nor
        // incompressible noise.
        if (random() % 5 == 0) {
            bytes.push_back(static_cast<unsigned char>(random()));
        } else {
            const std::string& word = words[random() % 6];
            bytes.insert(bytes.end(), word.begin(), word.end());
        }
    }
    // The last word can overshoot the target, so the result is trimmed to exactly the requested
    // size; size 0 skips the loop and gives an empty vector.
    bytes.resize(size);
    return bytes;
}

Bytes CompressByCopy(const boost::shared_ptr<KVDataStreamIn>& source) {
    auto filter = boost::make_shared<ZStdCompressionFilter>(source);
    auto compressed = boost::make_shared<Bytes>();
    EXPECT_TRUE(CopyDataStream(filter, MakeMemoryDataStream(compressed), nullptr));
    // The filter reports a size of 0 both before reading (checked in
    // TinyReadBuffersStillYieldTheWholeFrame) and after the copy.
    EXPECT_EQ(0u, filter->GetSize());
    return *compressed;
}

}  // namespace

TEST(ZStdCompressionFilter, CopiesDecompressToTheSourceForEverySourceShape) {
    // Sizes on either side of 4096, plus empty, single-byte and large sources.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096), std::size_t(4097),
                             std::size_t(200000)}) {
        Bytes source = SampleText(size);
        // Each shape pairs a name, used only in failure messages, with a stream serving the same
        // bytes.
        for (auto& shape : StreamShapes(source)) {
            Bytes compressed = CompressByCopy(shape.second);
            Bytes decoded;
            ASSERT_TRUE(DecompressOneFrame(compressed, &decoded)) << shape.first << " size " << size;
            EXPECT_TRUE(decoded == source) << shape.first << " size " << size;
        }
    }
}

TEST(ZStdCompressionFilter, EmptySourceGivesOneShortReadHoldingAnEmptyFrame) {
    auto source = MakeMemoryDataStream(boost::make_shared<Bytes>());
    ZStdCompressionFilter filter(source);
    filter.Lock();
    Bytes buffer(4096);
    std::size_t count = filter.Read(buffer.data(), buffer.size());
    // Even an empty source yields a non-empty frame, and all of it fits in one 4096-byte read.
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, buffer.size());
    EXPECT_EQ(0u, filter.Read(buffer.data(), buffer.size()));
    EXPECT_EQ(0u, filter.Read(buffer.data(), buffer.size())) << "stays at the end";
    filter.Unlock();
    buffer.resize(count);
    // Emptied before use, so any byte found afterwards can only have come from the decoder.
    Bytes decoded(1, 'x');
    decoded.clear();
    EXPECT_TRUE(DecompressOneFrame(buffer, &decoded));
    EXPECT_TRUE(decoded.empty());
}

TEST(ZStdCompressionFilter, TinyReadBuffersStillYieldTheWholeFrame) {
    Bytes source = SampleText(10000);
    for (std::size_t readSize : {std::size_t(1), std::size_t(3), std::size_t(17)}) {
        ZStdCompressionFilter filter(MakeMemoryDataStream(boost::make_shared<Bytes>(source)));
        filter.Lock();
        EXPECT_EQ(0u, filter.GetSize());
        // Reads of 1, 3 and 17 bytes are smaller than the frame's header, so the filter must hand
        // out its output piece by piece across calls.
        Bytes compressed = ReadAll(filter, readSize);
        EXPECT_EQ(0u, filter.GetSize());
        filter.Unlock();
        Bytes decoded;
        ASSERT_TRUE(DecompressOneFrame(compressed, &decoded)) << "read size " << readSize;
        EXPECT_TRUE(decoded == source) << "read size " << readSize;
    }
}

TEST(ZStdCompressionFilter, ResumesTheSourceAfterOthersUsedIt) {
    // The filter locks its source only while it is locked itself; in between
    // another reader may move the source, and the frame must not notice.
    Bytes text = SampleText(30000);
    // The source serves its text in pieces of up to 1000 bytes per read.
    auto source = boost::make_shared<ChunkedReadStream>(text, std::vector<std::size_t>{1000});
    ZStdCompressionFilter filter(source);
    Bytes compressed;
    unsigned char buffer[64];
    // The turn limit only stops a filter that never reports its end; 64-byte reads of a 30000-byte
    // source need far fewer turns.
    for (int turn = 0; turn < 100000; ++turn) {
        filter.Lock();
        EXPECT_EQ(1, source->LockDepth());
        std::size_t count = filter.Read(buffer, sizeof buffer);
        filter.Unlock();
        EXPECT_EQ(0, source->LockDepth());
        if (count == 0) break;
        compressed.insert(compressed.end(), buffer, buffer + count);
        // Between turns the source is moved to a position cycling through 0, 3001, 6002 and so on;
        // for example turn 3 moves it to 9003. The filter must carry on from where it itself
        // stopped.
        source->Seek(static_cast<std::int64_t>(turn % 7) * 3001, 0);
    }
    Bytes decoded;
    ASSERT_TRUE(DecompressOneFrame(compressed, &decoded));
    EXPECT_TRUE(decoded == text);
}

TEST(ZStdCompressionFilter, TheZstdToolReadsAFileCompressedThroughTheFilter) {
    ScratchFolder folder;
    std::string text = ToString(SampleText(50000));
    WriteFileBytes(folder.Path("log.txt"), text);
    Bytes compressed = CompressByCopy(boost::make_shared<KVFileData>(folder.Path("log.txt").string()));
    WriteFileBytes(folder.Path("log.txt.zst"), ToString(compressed));
    // Paths are wrapped in single quotes so the shell passes each as one argument.
    std::string command = "zstd -q -d -f -o '" + folder.Path("back.txt").string() + "' '" +
                          folder.Path("log.txt.zst").string() + "' 2>/dev/null";
    // The test is skipped, not failed, where no zstd tool is installed.
    if (std::system("command -v zstd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd tool here";
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_TRUE(ReadFileBytes(folder.Path("back.txt")) == text);
}
