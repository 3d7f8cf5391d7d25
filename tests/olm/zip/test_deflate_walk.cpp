// The walk of a raw deflate stream that produces nothing, against zlib's
// inflate as the independent reader: for streams of every kind (stored,
// fixed and dynamic blocks, long runs, every level and strategy), whole,
// damaged or cut, the walk ends exactly where inflate ends, with the same
// length of output, and fails where inflate fails.
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include "olm/zip/OLMDeflateWalk.h"
#include "olm_test_support.h"

namespace {

// What zlib's inflate reports for one stream: whether it reached the stream's end, how many input
// bytes it took and how many bytes it wrote.
struct Inflated {
    bool ended = false;
    uint64_t consumed = 0, produced = 0;
};

// Inflates a raw deflate stream (negative window bits, so no zlib header) through a reused 64 KiB
// buffer, counting output without keeping it. The loop goes on while inflate returns Z_OK, unless
// all input is taken and the buffer was not filled, since inflate then has nothing more to do. Any
// other code (stream end, data error, buffer error) ends it too.
Inflated InflateWithZlib(const std::string& bytes) {
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    std::vector<unsigned char> out(1 << 16);
    Inflated result;
    int rc = Z_OK;
    do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        // Bytes written this round: the buffer's size less what inflate left free.
        result.produced += out.size() - zs.avail_out;
    } while (rc == Z_OK && !(zs.avail_in == 0 && zs.avail_out != 0));
    // Only Z_STREAM_END counts as ended. A cut stream stops at Z_OK or Z_BUF_ERROR; ended stays
    // false and consumed is whatever total_in reached.
    result.ended = rc == Z_STREAM_END;
    result.consumed = zs.total_in;
    inflateEnd(&zs);
    return result;
}

// Compresses data with a single Z_FINISH call into a raw stream at the given level and strategy.
// The room is deflateBound plus 64 bytes, so that one call can finish, and the string is then
// trimmed to total_out.
std::string DeflateWithZlib(const std::string& data, int level, int strategy) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Walks the file's bytes from start to end with a fresh buffer, and closes the descriptor before
// returning the result. isCancelled defaults to an empty function.
OLMDeflateWalk WalkFile(const std::string& path, uint64_t start, uint64_t end,
                        const std::function<bool()>& isCancelled = std::function<bool()>()) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<unsigned char> buffer;
    const OLMDeflateWalk walk = WalkOLMDeflateStream(fd, start, end, buffer, isCancelled);
    ::close(fd);
    return walk;
}

}  // namespace

TEST(OLMDeflateWalk, EndsWhereInflateEnds) {
    velquist_test::ScratchFolder scratch;
    const std::string path = scratch.Path("stream.bin");
    std::mt19937 random(49);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int damagedButWhole = 0, broken = 0;
    for (int i = 0; i < 1500; ++i) {
        // Every tenth stream may be up to 300000 bytes and the rest stay under 5000, so long
        // inputs spread over many blocks are met as well.
        const std::size_t size = random() % (i % 10 == 0 ? 300000 : 5000);
        std::string data(size, '\0');
        // The four kinds give incompressible bytes, four letters, a run of zeros and a repeated
        // phrase.
        const int kind = static_cast<int>(random() % 4);
        for (char& c : data)
            c = static_cast<char>(kind == 0   ? random() % 256
                                  : kind == 1 ? 'a' + random() % 4
                                  : kind == 2 ? 0
                                              : "to be or not "[random() % 13]);
        // The level is drawn from 0 to 9, and level 0 gives stored blocks.
        std::string stream = DeflateWithZlib(data, static_cast<int>(random() % 10), strategies[random() % 5]);
        // Every other stream damaged by a few flipped bits, every seventh cut.
        if (i % 2 == 1)
            for (int flips = 1 + random() % 3; flips > 0 && !stream.empty(); --flips)
                stream[random() % stream.size()] ^= static_cast<char>(1 << (random() % 8));
        // Every seventh stream is cut to a random shorter length, possibly zero. Stream 0 is cut
        // but not damaged.
        if (i % 7 == 0 && !stream.empty()) stream.resize(random() % stream.size());
        // What follows a stream in an archive: a descriptor, the next header.
        const std::string prefix(static_cast<std::size_t>(random() % 7), 'x');
        const std::string file = prefix + stream + std::string(random() % 40, 'P');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
        SCOPED_TRACE("stream " + std::to_string(i));
        // zlib is given the same bytes as the walk: from the prefix on, trailing bytes included.
        const Inflated inflated = InflateWithZlib(file.substr(prefix.size()));
        const OLMDeflateWalk walk = WalkFile(path, prefix.size(), file.size());
        ASSERT_EQ(inflated.ended, walk.outcome == OLMDeflateWalk::kEnded) << walk.outcome;
        if (inflated.ended) {
            EXPECT_EQ(inflated.consumed, walk.consumed);
            EXPECT_EQ(inflated.produced, walk.produced);
            if (i % 2 == 1) ++damagedButWhole;
        } else {
            // No cancel function is given, so a stream zlib cannot finish must fail in the walk by
            // some outcome other than a cancel.
            EXPECT_NE(OLMDeflateWalk::kCancelled, walk.outcome);
            ++broken;
        }
    }
    // Both outcomes were met many times.
    EXPECT_GT(damagedButWhole, 100);
    // The seed is fixed at 49, so these counts are the same on every run.
    EXPECT_GT(broken, 100);
}

// 1 GiB of zeros deflates to about 1 MB: the walk gives its length without
// producing it, and hears a cancel while it goes.
TEST(OLMDeflateWalk, LongRunsAreWalkedWithoutTheirOutputAndHearACancel) {
    velquist_test::ScratchFolder scratch;
    const std::string path = scratch.Path("zeros.bin");
    {
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> zeros(1 << 20), out(1 << 20);
        std::ofstream file(path, std::ios::binary);
        // 1024 pieces of 1 MiB of zeros make 1 GiB. Each piece is deflated until a call leaves the
        // output buffer part empty, and the last piece's Z_FINISH closes the stream.
        for (int i = 0; i < 1024; ++i) {
            zs.next_in = zeros.data();
            zs.avail_in = static_cast<uInt>(zeros.size());
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                deflate(&zs, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
                file.write(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
    }
    // Opened at its end, so tellg gives the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    const OLMDeflateWalk walk = WalkFile(path, 0, size);
    EXPECT_EQ(OLMDeflateWalk::kEnded, walk.outcome);
    EXPECT_EQ(size, walk.consumed);
    EXPECT_EQ(uint64_t(1) << 30, walk.produced);

    int asked = 0;
    // The callback answers true on its third call. The walk must stop there, having asked exactly
    // three times, before counting the whole gigabyte.
    const OLMDeflateWalk cancelled = WalkFile(path, 0, size, [&asked] { return ++asked == 3; });
    EXPECT_EQ(OLMDeflateWalk::kCancelled, cancelled.outcome);
    EXPECT_EQ(3, asked);
    EXPECT_LT(cancelled.produced, uint64_t(1) << 30);
}
