/*
 * Implements the stream test helpers: byte and text conversions, a chunked in-memory reader that
 * checks its own locking, the three stream shapes that reader tests loop over, a read-to-end loop,
 * error-log line counting, and a temp folder with whole-file read and write helpers.
 * ChunkedReadStream's Read and Seek share one position, but Seek leaves the chunk cycle where it
 * stood.
 */
#include "stream_test_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "core/ErrorLogFile.h"

namespace velquist_test {

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

ChunkedReadStream::ChunkedReadStream(const Bytes& bytes, const std::vector<std::size_t>& chunkCycle)
    : m_bytes(bytes),
      m_chunkCycle(chunkCycle),
      m_nextChunk(0),
      m_position(0),
      m_lockDepth(0),
      m_lockCount(0),
      m_readCalls(0),
      m_largestRequest(0) {}

void ChunkedReadStream::Lock() {
    // Depth may only go 0 to 1, so a nested Lock fails the test at once; m_lockCount keeps the
    // total number of locks taken.
    EXPECT_EQ(0, m_lockDepth) << "locked twice: a real stream would deadlock here";
    ++m_lockDepth;
    ++m_lockCount;
}

void ChunkedReadStream::Unlock() {
    EXPECT_EQ(1, m_lockDepth) << "unlocked while not locked";
    --m_lockDepth;
}

std::size_t ChunkedReadStream::Read(void* buffer, std::size_t length) {
    ++m_readCalls;
    m_largestRequest = std::max(m_largestRequest, length);
    // At the end it returns 0 without advancing the chunk cycle; ReadAll stops on that 0.
    if (m_position >= m_bytes.size()) return 0;
    std::size_t chunk = m_chunkCycle[m_nextChunk];
    m_nextChunk = (m_nextChunk + 1) % m_chunkCycle.size();
    // The smallest of chunk, request and remaining bytes: with cycle {3, 1, 7}, five bytes and
    // 4-byte requests, the reads return 3, then 1, then min(7, 4, 1) = 1.
    std::size_t count = std::min(std::min(chunk, length), m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    return count;
}

std::int64_t ChunkedReadStream::Seek(std::int64_t offset, int whence) {
    std::int64_t target = static_cast<std::int64_t>(m_position);
    if (whence == kSeekSet) target = offset;
    if (whence == kSeekCurrent) target += offset;
    if (whence == kSeekEnd) target = static_cast<std::int64_t>(m_bytes.size()) + offset;
    // Targets are clamped to [0, size], so seeking past either end lands on that end; an unknown
    // whence keeps the current position.
    if (target < 0) target = 0;
    if (target > static_cast<std::int64_t>(m_bytes.size())) target = m_bytes.size();
    m_position = static_cast<std::size_t>(target);
    return target;
}

// Each shape holds its own copy of the bytes, so reading one leaves the others at their start.
std::vector<std::pair<std::string, boost::shared_ptr<KVDataReadable>>> StreamShapes(const Bytes& bytes) {
    std::vector<std::pair<std::string, boost::shared_ptr<KVDataReadable>>> shapes;
    shapes.push_back(std::make_pair(std::string("memory"), MakeMemoryDataStream(boost::make_shared<Bytes>(bytes))));
    shapes.push_back(std::make_pair(std::string("one byte per read"),
                                    boost::make_shared<ChunkedReadStream>(bytes, std::vector<std::size_t>{1})));
    shapes.push_back(
        std::make_pair(std::string("odd splits"),
                       boost::make_shared<ChunkedReadStream>(bytes, std::vector<std::size_t>{3, 1, 7, 2, 5, 11, 6})));
    return shapes;
}

Bytes ReadAll(KVDataStreamIn& stream, std::size_t readSize) {
    Bytes all;
    std::vector<unsigned char> buffer(readSize);
    for (;;) {
        std::size_t count = stream.Read(buffer.data(), buffer.size());
        // A zero-length read is taken as the end.
        if (count == 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + count);
    }
    return all;
}

int CapturedErrorLog::LineCount() const {
    std::string text = Text();
    // Counts newline characters, so a last line without '\n' is not counted.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

ScratchFolder::ScratchFolder()
    : m_path(boost::filesystem::temp_directory_path() /
             boost::filesystem::unique_path("velquist-streams-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
    // The error_code overloads keep the destructor from throwing; any failure just leaves files
    // behind.
    boost::system::error_code error;
    // Read-only files made by a test must not keep the folder alive.
    for (boost::filesystem::directory_iterator it(m_path, error), end; !error && it != end; it.increment(error)) {
        boost::filesystem::permissions(it->path(), boost::filesystem::owner_all, error);
    }
    boost::filesystem::remove_all(m_path, error);
}

void WriteFileBytes(const boost::filesystem::path& path, const std::string& bytes) {
    // trunc replaces any earlier content; a failed open or write is not reported.
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const boost::filesystem::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velquist_test
