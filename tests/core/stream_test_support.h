#pragma once
// Shared fixtures for core stream tests: hostile input streams that hand over
// one byte per read or split reads at odd sizes, a stream that records its
// locking, a scratch folder, and a capture of the "ERROR: " lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>

#include "core/KVDataStream.h"
#include "core/error_capture_support.h"

namespace velquist_test {

typedef std::vector<unsigned char> Bytes;

Bytes ToBytes(const std::string& text);
std::string ToString(const Bytes& bytes);

// A seekable in-memory input that never hands over more than the next size
// of its cycle per Read, and counts its locks (a second Lock while locked is a
// test failure rather than a deadlock).
class ChunkedReadStream : public KVDataReadable {
public:
    ChunkedReadStream(const Bytes& bytes, const std::vector<std::size_t>& chunkCycle);

    void Lock() override;
    void Unlock() override;
    std::uint64_t GetSize() override { return m_bytes.size(); }
    std::size_t Read(void* buffer, std::size_t length) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;

    int LockDepth() const { return m_lockDepth; }
    int LockCount() const { return m_lockCount; }
    std::size_t ReadCalls() const { return m_readCalls; }
    std::size_t LargestRequest() const { return m_largestRequest; }

private:
    Bytes m_bytes;
    std::vector<std::size_t> m_chunkCycle;
    std::size_t m_nextChunk;
    std::size_t m_position;
    int m_lockDepth;
    int m_lockCount;
    std::size_t m_readCalls;
    std::size_t m_largestRequest;
};

// The same bytes as a plain memory stream, a one-byte-per-read stream and an
// odd-split stream: every reader test runs over all three.
std::vector<std::pair<std::string, boost::shared_ptr<KVDataReadable>>> StreamShapes(const Bytes& bytes);

// Reads a stream to its end in reads of readSize bytes.
Bytes ReadAll(KVDataStreamIn& stream, std::size_t readSize = 4096);

// Points ErrorLogFile at a scratch file while it lives.
class CapturedErrorLog : public velquist_test::ErrorLogCapture {
public:
    int LineCount() const;
};

// A fresh folder under the system temp folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    boost::filesystem::path Path(const std::string& name) const { return m_path / name; }

private:
    boost::filesystem::path m_path;
};

void WriteFileBytes(const boost::filesystem::path& path, const std::string& bytes);
std::string ReadFileBytes(const boost::filesystem::path& path);

}  // namespace velquist_test
