/*
 * Implements the engine's data streams: a scoped lock, a file stream that opens its file lazily on
 * first read or write, an in-memory stream over a shared byte vector, a string sink, a window onto
 * part of another readable stream, a filter that reads from a source, a streambuf that buffers
 * output, and copy helpers. Each seekable stream keeps its own position, and the file and memory
 * streams compute seek targets through SaturatingAdd and SeekTarget. Read, Write and Seek take no
 * lock themselves; the lock is what a KVDataLock holds from construction to destruction.
 * CopyDataStream locks the input first, then the output, and copies while both are held.
 */
#include "core/KVDataStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"
#include "core/RunFolder.h"

// ---------------------------------------------------------------------------
// KVDataLock

KVDataLock<KVLockable>::KVDataLock(const boost::shared_ptr<KVLockable>& stream) : m_stream(stream) {
    // A null stream gives an empty lock whose constructor and destructor do nothing.
    if (m_stream) m_stream->Lock();
}

KVDataLock<KVLockable>::~KVDataLock() {
    // A destructor is noexcept: an Unlock that throws terminates the process.
    if (m_stream) m_stream->Unlock();
}

KVDataLock<KVDataStreamIn> LockStreamIn(const boost::shared_ptr<KVDataStreamIn>& stream) {
    return KVDataLock<KVDataStreamIn>(stream);
}

KVDataLock<KVDataStreamOut> LockStreamOut(const boost::shared_ptr<KVDataStreamOut>& stream) {
    return KVDataLock<KVDataStreamOut>(stream);
}

// ---------------------------------------------------------------------------
// Position arithmetic shared by the seekable streams: the target of a seek,
// or false for an unknown whence. Saturates instead of overflowing, so a
// hostile offset cannot wrap a position round to a small one.

namespace {

// The limits are tested before adding, so the signed addition itself never overflows: with a = max
// - 5 and b = 10 the result is max, not a wrapped negative value.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return a + b;
}

// Negative targets are passed through and each caller clamps them. Example: position 100, size
// 500, kSeekEnd with offset -20 gives 480.
bool SeekTarget(std::int64_t offset, int whence, std::int64_t position, std::int64_t size, std::int64_t* target) {
    switch (whence) {
        case KVDataSeekable::kSeekSet: *target = offset; return true;
        case KVDataSeekable::kSeekCurrent: *target = SaturatingAdd(position, offset); return true;
        case KVDataSeekable::kSeekEnd: *target = SaturatingAdd(size, offset); return true;
        default: return false;
    }
}

// The file for writing in place, as a stdio stream over a descriptor from
// KVFileSystem::OpenFile; null (errno set) when it cannot be had. fresh: the
// file is emptied first, but only when it holds something: truncating an
// empty file changes nothing in it, yet on ext4 it makes the close write the
// file back at once (the guard for programs that replace files by
// truncating them), a disk round trip per file.
std::FILE* OpenFileForUpdate(const std::string& path, bool fresh) {
    KVFileSystem::FileDescriptor fd = KVFileSystem::OpenFile(
        path, fresh ? KVFileSystem::FileOpening::kUpdatedFile : KVFileSystem::FileOpening::kExistingFile);
    if (!fd) return nullptr;
    // The status is read only on the fresh path, and ftruncate runs only when the size is above
    // zero.
    struct stat status;
    if (fresh && (::fstat(fd.Get(), &status) != 0 || (status.st_size > 0 && ::ftruncate(fd.Get(), 0) != 0)))
        return nullptr;
    // Once fdopen succeeds, the FILE owns the descriptor, so the wrapper gives it up and fclose
    // alone closes it.
    std::FILE* file = ::fdopen(fd.Get(), "r+b");
    if (file) fd.Release();
    return file;
}

}  // namespace

// ---------------------------------------------------------------------------
// KVFileData

KVFileData::KVFileData(const std::string& path)
    : m_path(path),
      m_position(0),
      m_size(0),
      m_file(nullptr),
      m_adopted(false),
      m_mode(kClosed),
      m_lastOperation(kNoOperation) {
    // The error_code overloads keep a missing or unreadable path from throwing. The size then
    // stays 0, so a new file starts empty and kSeekEnd counts from 0.
    boost::system::error_code error;
    boost::filesystem::file_status status = boost::filesystem::status(m_path, error);
    if (status.type() != boost::filesystem::status_error && status.type() != boost::filesystem::file_not_found) {
        boost::uintmax_t size = boost::filesystem::file_size(m_path, error);
        if (!error) m_size = static_cast<std::int64_t>(size);
    }
}

KVFileData::KVFileData(int fd, const std::string& path)
    : m_path(path),
      m_position(0),
      m_size(0),
      m_file(nullptr),
      m_adopted(true),
      m_mode(kClosed),
      m_lastOperation(kNoOperation) {
    // A negative descriptor or a write-only one is refused here, since only O_RDONLY and O_RDWR
    // get a FILE. On every path the object takes ownership of fd: it is closed below on failure,
    // or later by fclose in the destructor.
    const int access = fd >= 0 ? ::fcntl(fd, F_GETFL) & O_ACCMODE : -1;
    if (access == O_RDONLY || access == O_RDWR) m_file = ::fdopen(fd, access == O_RDWR ? "r+b" : "rb");
    if (!m_file) {
        if (fd >= 0) ::close(fd);
        ReportErrorLine("KVFileData", "cannot use the open file - %s", m_path.c_str());
        return;
    }
    m_mode = access == O_RDWR ? kOpenForUpdate : kOpenForReading;
    struct stat status;
    // If fstat fails, the size stays 0.
    if (::fstat(fd, &status) == 0) m_size = static_cast<std::int64_t>(status.st_size);
}

KVFileData::~KVFileData() {
    if (m_file) std::fclose(m_file);
}

void KVFileData::Lock() { m_mutex.lock(); }

void KVFileData::Unlock() { m_mutex.unlock(); }

// m_size is tracked, not re-read from disk. It is set at construction, set to 0 by a fresh write,
// and raised by writes that go past it.
std::uint64_t KVFileData::GetSize() { return static_cast<std::uint64_t>(m_size); }

bool KVFileData::SeekFileToPosition() { return fseeko(m_file, static_cast<off_t>(m_position), SEEK_SET) == 0; }

// Opening is lazy. Read calls this while the stream is closed, and the file is positioned at
// m_position, so a Seek(100, kSeekSet) made before the first Read makes that Read start at byte
// 100. An adopted descriptor is never reopened by path.
bool KVFileData::OpenForReading() {
    if (m_adopted) return false;
    m_file = std::fopen(m_path.c_str(), "rb");
    if (!m_file) {
        ReportErrorLine("KVFileData", "fopen failed to open file - %s", m_path.c_str());
        return false;
    }
    m_mode = kOpenForReading;
    m_lastOperation = kNoOperation;
    SeekFileToPosition();
    return true;
}

bool KVFileData::OpenForWriting() {
    if (m_adopted) {
        // A file handed over for reading only stays so.
        ReportErrorLine("KVFileData", "the file is open for reading only - %s", m_path.c_str());
        return false;
    }
    if (m_mode == kOpenForReading) {
        // Written after being read: the caller is updating this file in place,
        // so keep what is there.
        std::fclose(m_file);
        // m_position is kept, so writing continues where reading stopped. If the reopen fails, the
        // old FILE is already closed and the stream ends up kClosed.
        m_file = OpenFileForUpdate(m_path, false);
    } else {
        // A fresh write replaces the file: bytes of an earlier, longer file must
        // not survive behind the new data.
        m_file = OpenFileForUpdate(m_path, true);
        // The position is not reset. Seek(10) on a new object and then Write of 5 bytes leaves a
        // 15-byte file whose first 10 bytes were never written.
        if (m_file) m_size = 0;
    }
    if (!m_file) {
        m_mode = kClosed;
        ReportErrorLine("KVFileData", "fopen failed to open file - %s", m_path.c_str());
        return false;
    }
    m_mode = kOpenForUpdate;
    m_lastOperation = kNoOperation;
    SeekFileToPosition();
    return true;
}

std::size_t KVFileData::Read(void* buffer, std::size_t length) {
    if (m_mode == kClosed && !OpenForReading()) return 0;
    // The C library wants a seek between a write and a following read.
    if (m_lastOperation == kLastWrite) SeekFileToPosition();
    m_lastOperation = kLastRead;
    std::size_t count = std::fread(buffer, 1, length, m_file);
    // The position moves by the count actually read, so a short read at the end of the file
    // advances it only that far.
    m_position = SaturatingAdd(m_position, static_cast<std::int64_t>(count));
    return count;
}

std::size_t KVFileData::Write(const void* data, std::size_t length) {
    if (m_mode != kOpenForUpdate && !OpenForWriting()) return 0;
    // The same C library rule applies in the other direction: a read followed by a write needs a
    // seek in between.
    if (m_lastOperation == kLastRead) SeekFileToPosition();
    m_lastOperation = kLastWrite;
    std::size_t count = std::fwrite(data, 1, length, m_file);
    // A short write is logged, but the position and size still advance by the bytes that did go
    // out.
    if (count < length) {
        ReportErrorLine("KVFileData", "fwrite wrote incomplete data to file - %s", m_path.c_str());
    }
    m_position = SaturatingAdd(m_position, static_cast<std::int64_t>(count));
    if (m_position > m_size) m_size = m_position;
    return count;
}

// An unknown whence sends the position to 0, where the memory stream instead stays put. Targets
// past the end are allowed and leave m_size unchanged. While no file is open, the target is only
// recorded and the open applies it.
std::int64_t KVFileData::Seek(std::int64_t offset, int whence) {
    std::int64_t target = 0;
    if (!SeekTarget(offset, whence, m_position, m_size, &target)) target = 0;
    if (target < 0) target = 0;
    m_position = target;
    if (m_file) {
        SeekFileToPosition();
        // The fseeko just done satisfies the C library's read/write switching rule, so no extra
        // seek is needed before the next operation.
        m_lastOperation = kNoOperation;
    }
    return m_position;
}

bool KVFileData::Flush() {
    // With no file open there is nothing buffered, so the flush counts as a success.
    if (!m_file) return true;
    return std::fflush(m_file) == 0;
}

// ---------------------------------------------------------------------------
// KVContainerData

template <class Container>
KVContainerData<Container>::KVContainerData(const boost::shared_ptr<Container>& bytes)
    : m_bytes(bytes ? bytes : boost::make_shared<Container>()), m_position(0) {}

template <class Container>
void KVContainerData<Container>::Lock() {
    m_mutex.lock();
}

template <class Container>
void KVContainerData<Container>::Unlock() {
    m_mutex.unlock();
}

template <class Container>
std::uint64_t KVContainerData<Container>::GetSize() {
    return m_bytes->size();
}

// Example: size 10, position 7, length 8 copies 3 bytes and moves the position to 10. A position
// at or past the end returns 0.
template <class Container>
std::size_t KVContainerData<Container>::Read(void* buffer, std::size_t length) {
    std::size_t size = m_bytes->size();
    if (m_position >= size) return 0;
    std::size_t count = std::min(size - m_position, length);
    std::memcpy(buffer, m_bytes->data() + m_position, count);
    m_position += count;
    return count;
}

// Writing overwrites bytes in place and grows the vector only when it runs past the end. Example:
// size 4, position 2, length 5 gives size 7.
template <class Container>
std::size_t KVContainerData<Container>::Write(const void* data, std::size_t length) {
    if (length == 0) return 0;
    // Compared as "length > room" so a huge length cannot wrap the sum.
    if (length > m_bytes->max_size() || m_position > m_bytes->max_size() - length) {
        ReportErrorLine("KVContainerData : Write", "%zu bytes at position %zu do not fit", length, m_position);
        return 0;
    }
    if (m_position + length > m_bytes->size()) m_bytes->resize(m_position + length);
    std::memcpy(m_bytes->data() + m_position, data, length);
    m_position += length;
    return length;
}

// An unknown whence leaves the position where it was, and a negative target is clamped to 0.
template <class Container>
std::int64_t KVContainerData<Container>::Seek(std::int64_t offset, int whence) {
    std::int64_t target = 0;
    if (!SeekTarget(offset, whence, static_cast<std::int64_t>(m_position), static_cast<std::int64_t>(m_bytes->size()),
                    &target)) {
        return static_cast<std::int64_t>(m_position);
    }
    if (target < 0) target = 0;
    // A seek past the end grows the vector with zeros; one past what memory can
    // hold is damage, not a request, and leaves the stream where it was.
    if (static_cast<std::uint64_t>(target) > m_bytes->size()) {
        try {
            m_bytes->resize(static_cast<std::size_t>(target));
        } catch (const std::exception&) {
            ReportErrorLine("KVContainerData : Seek", "cannot grow to %lld bytes", static_cast<long long>(target));
            return static_cast<std::int64_t>(m_position);
        }
    }
    m_position = static_cast<std::size_t>(target);
    return target;
}

template <class Container>
bool KVContainerData<Container>::Flush() {
    return true;
}

// The member templates are defined only in this file, so KVContainerData<std::vector<unsigned
// char>> is the only instantiation other files can link against.
template class KVContainerData<std::vector<unsigned char>>;

// The stream shares the vector with the caller, so its writes and seek-growth show through the
// caller's pointer. A null pointer gets a fresh empty vector owned by the stream.
boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> MakeMemoryDataStream(
    const boost::shared_ptr<std::vector<unsigned char>>& bytes) {
    return boost::make_shared<KVContainerData<std::vector<unsigned char>>>(bytes);
}

// ---------------------------------------------------------------------------
// KVStringData

std::size_t KVStringData::Write(const void* data, std::size_t length) {
    // Each write appends after whatever the target already holds and reports the whole length as
    // written.
    m_target->append(static_cast<const char*>(data), length);
    return length;
}

// ---------------------------------------------------------------------------
// KVSubDataReadable

KVSubDataReadable::KVSubDataReadable(const boost::shared_ptr<KVDataReadable>& parent, std::int64_t offset,
                                     std::int64_t length)
    : m_parent(parent), m_offset(offset), m_length(length) {
    // Nested windows collapse into one over the outermost parent. Example: an inner offset of 100
    // and an outer offset of 20 read the parent from 120.
    boost::shared_ptr<KVSubDataReadable> inner = boost::dynamic_pointer_cast<KVSubDataReadable>(m_parent);
    if (inner) {
        // Reading through one window instead of two; the length is kept as
        // asked, not cut to the inner window's end.
        m_parent = inner->m_parent;
        m_offset = SaturatingAdd(m_offset, inner->m_offset);
    }
    // A length of -1 means up to the parent's end. Example: a parent of size 500 at offset 120
    // gives 380.
    if (m_length == -1) {
        m_length = static_cast<std::int64_t>(m_parent->GetSize()) - m_offset;
    }
    // A window that starts beyond its parent's end is empty, not negative:
    // a negative length would let reads and seeks run outside the window.
    if (m_length < 0) m_length = 0;
}

// The window shares its parent's mutex and also its position. Two windows over one parent move the
// same cursor, which is why Read re-clamps through Seek every time.
void KVSubDataReadable::Lock() { m_parent->Lock(); }

void KVSubDataReadable::Unlock() { m_parent->Unlock(); }

std::uint64_t KVSubDataReadable::GetSize() { return static_cast<std::uint64_t>(m_length); }

// Positions are relative to the window, and each target is clamped into the range from m_offset to
// windowEnd. kSeekCurrent starts from the parent's absolute position, and an unknown whence lands
// at the window start. Example: offset 120, length 380: Seek(50, kSeekSet) moves the parent to 170
// and returns 50, and Seek(-10, kSeekEnd) returns 370.
std::int64_t KVSubDataReadable::Seek(std::int64_t offset, int whence) {
    std::int64_t windowEnd = SaturatingAdd(m_offset, m_length);
    std::int64_t target = 0;
    switch (whence) {
        case kSeekSet: target = SaturatingAdd(m_offset, offset); break;
        case kSeekCurrent: target = SaturatingAdd(m_parent->Seek(0, kSeekCurrent), offset); break;
        case kSeekEnd: target = SaturatingAdd(windowEnd, offset); break;
        default: target = 0; break;
    }
    if (target < m_offset) target = m_offset;
    if (target > windowEnd) target = windowEnd;
    return m_parent->Seek(target, kSeekSet) - m_offset;
}

std::size_t KVSubDataReadable::Read(void* buffer, std::size_t length) {
    // This call also pulls a parent cursor that lies outside the window back into it before
    // anything is read.
    std::int64_t position = Seek(0, kSeekCurrent);
    std::int64_t remaining = m_length - position;
    if (remaining <= 0) return 0;
    // Reads are capped at the window's end. At window position 360 of 380, a request for 100 bytes
    // reads 20.
    if (static_cast<std::uint64_t>(remaining) < length) {
        length = static_cast<std::size_t>(remaining);
    }
    return m_parent->Read(buffer, length);
}

// ---------------------------------------------------------------------------
// KVDataFilter

KVDataFilter::KVDataFilter(const boost::shared_ptr<KVDataStreamIn>& source) : m_source(source), m_bytesTaken(0) {}

// Locking the source through a shared lock, then moving a seekable source back to m_bytesTaken,
// lets reads resume where this filter stopped, even if someone moved the source in between.
void KVDataFilter::Lock() {
    KVDataLockPtr lock = boost::make_shared<KVDataLock<KVLockable>>(boost::shared_ptr<KVLockable>(m_source));
    KVDataLock<KVDataSeekable> seekable(lock);
    if (seekable) seekable->Seek(static_cast<std::int64_t>(m_bytesTaken), KVDataSeekable::kSeekSet);
    // The handle keeps the source lock alive until Unlock.
    m_readHandle = boost::make_shared<KVDataLock<KVDataStreamIn>>(lock);
}

// Dropping the handle lets go of the shared lock made in Lock; its destructor unlocks the source.
void KVDataFilter::Unlock() { m_readHandle.reset(); }

std::uint64_t KVDataFilter::GetSize() { return m_source ? m_source->GetSize() : 0; }

std::size_t KVDataFilter::Read(void* buffer, std::size_t length) { return ReadSource(buffer, length); }

// m_bytesTaken counts every byte handed out, which is the position Lock restores. Reading without
// a lock fails and writes an error line.
std::size_t KVDataFilter::ReadSource(void* buffer, std::size_t length) {
    if (!m_readHandle || !*m_readHandle) {
        ReportErrorLine("KVDataFilter : Read", "the filter is read only while it is locked");
        return 0;
    }
    std::size_t count = (*m_readHandle)->Read(buffer, length);
    m_bytesTaken += count;
    return count;
}

// ---------------------------------------------------------------------------
// Helpers

namespace {
// Bytes gathered before they go to the stream.
constexpr std::size_t kStreamOutPiece = 64 * 1024;
}  // namespace

// The whole vector is the put area, so characters gather here until 64 KiB are pending.
KVStreamOutBuffer::KVStreamOutBuffer(const boost::shared_ptr<KVDataStreamOut>& stream)
    : m_stream(stream), m_buffer(kStreamOutPiece) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

// A failure here cannot be reported; a caller that needs the result calls pubsync first, which
// reaches Drain through sync.
KVStreamOutBuffer::~KVStreamOutBuffer() { Drain(); }

// After one short write, m_failed stays set and later pending bytes are dropped. The put area is
// still reset, so output keeps being accepted without growing.
bool KVStreamOutBuffer::Drain() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    if (pending > 0 && !m_failed) m_failed = m_stream->Write(pbase(), pending) != pending;
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return !m_failed;
}

// The stream calls this when the put area is full. An eof argument is just a flush request, and
// returning eof tells the ostream the write failed.
KVStreamOutBuffer::int_type KVStreamOutBuffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int KVStreamOutBuffer::sync() { return Drain() ? 0 : -1; }

// The lock is released whether Write returns or throws, and the exception is passed on unchanged.
std::size_t KVLockedWrite(KVDataStreamOut& stream, const void* data, std::size_t length) {
    stream.Lock();
    std::size_t count = 0;
    try {
        count = stream.Write(data, length);
    } catch (...) {
        stream.Unlock();
        throw;
    }
    stream.Unlock();
    return count;
}

// After each chunk the callback gets its byte count, and a true return stops the copy with false.
// Example: for an input of size 10000, reads of 4096, 4096 and 1808 give a total of 10000 and
// success. An input whose GetSize is 0 is not checked against the total.
bool CopyDataStreamChunks(const KVDataLock<KVDataStreamIn>& input, const KVDataLock<KVDataStreamOut>& output,
                          const std::function<bool(std::size_t)>& callback) {
    if (!input || !output) return false;
    unsigned char buffer[4096];
    std::uint64_t total = 0;
    std::size_t count = input->Read(buffer, sizeof buffer);
    while (count > 0) {
        if (output->Write(buffer, count) != count) return false;
        if (callback && callback(count)) return false;
        total += count;
        count = input->Read(buffer, sizeof buffer);
    }
    if (!output->Flush()) return false;
    std::uint64_t size = input->GetSize();
    return size == 0 || total == size;
}

bool CopyDataStream(const boost::shared_ptr<KVDataStreamIn>& input, const boost::shared_ptr<KVDataStreamOut>& output,
                    const std::function<bool(std::size_t)>& callback) {
    if (!input || !output) return false;
    // The input is locked before the output, and the two locks are released in reverse order on
    // return.
    KVDataLock<KVDataStreamIn> lockedInput = LockStreamIn(input);
    KVDataLock<KVDataStreamOut> lockedOutput = LockStreamOut(output);
    return CopyDataStreamChunks(lockedInput, lockedOutput, callback);
}
