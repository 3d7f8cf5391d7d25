#pragma once
// The engine's byte streams: interfaces, the file, memory and string streams,
// the read-only window, the base of input filters, the shareable lock and the
// two helpers built on them (a locked single write and a chunked copy).
//
// No stream operation locks by itself (windows and filters reach through to
// the stream beneath them): a caller that shares a stream holds a KVDataLock
// or uses KVLockedWrite around its operations. Locks are not recursive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

// ---------------------------------------------------------------------------
// Interfaces. KVLockable and KVDataSeekable are virtual bases, so a read-write
// object has one lock and one position whichever interface reaches it.

class KVLockable {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual ~KVLockable() {}
};

class KVDataStreamIn : public virtual KVLockable {
public:
    // Total length in bytes; 0 when a filter cannot tell its length.
    virtual std::uint64_t GetSize() = 0;
    // Bytes copied into buffer, at most length; 0 at the end or on failure.
    virtual std::size_t Read(void* buffer, std::size_t length) = 0;
};

class KVDataStreamOut : public virtual KVLockable {
public:
    virtual std::size_t Write(const void* data, std::size_t length) = 0;
    virtual bool Flush() = 0;
};

class KVDataSeekable : public virtual KVLockable {
public:
    enum { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };
    // Returns the new position from the beginning; never below 0.
    // Seek(0, kSeekCurrent) serves as "tell".
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
};

class KVDataReadable : public KVDataStreamIn, public virtual KVDataSeekable {};

class KVDataWritable : public KVDataStreamOut, public virtual KVDataSeekable {};

class KVDataReadWrite : public KVDataReadable, public KVDataWritable {};

// ---------------------------------------------------------------------------
// Locks. KVDataLock<KVLockable> is the lock proper: it locks the stream when
// made and unlocks it when destroyed, and it shares ownership of the stream,
// so the stream outlives every lock on it. It is itself shared through
// boost::shared_ptr: the stream is unlocked when the last holder lets go.
//
// KVDataLock<T> (T = KVDataStreamIn, KVDataStreamOut, KVDataSeekable) is a
// typed handle onto a locked stream: the stream's operations are reached
// through operator->.

template <class T>
class KVDataLock;

template <>
class KVDataLock<KVLockable> {
public:
    // Shares ownership of stream and locks it. An empty pointer gives a lock
    // that holds nothing.
    explicit KVDataLock(const boost::shared_ptr<KVLockable>& stream);
    // Unlocks, then lets go of the stream.
    ~KVDataLock();

    KVDataLock(const KVDataLock&) = delete;
    KVDataLock& operator=(const KVDataLock&) = delete;

    const boost::shared_ptr<KVLockable>& GetLockable() const { return m_stream; }

private:
    boost::shared_ptr<KVLockable> m_stream;
};

typedef boost::shared_ptr<KVDataLock<KVLockable>> KVDataLockPtr;

template <class T>
class KVDataLock {
public:
    // Takes a new lock on stream (Lock is called now).
    explicit KVDataLock(const boost::shared_ptr<T>& stream)
        : m_stream(stream), m_lock(boost::make_shared<KVDataLock<KVLockable>>(boost::shared_ptr<KVLockable>(stream))) {}

    // Shares an existing lock; no new lock is taken. When the locked object is
    // not a T the handle's pointer is empty, but the lock is still kept.
    explicit KVDataLock(const KVDataLockPtr& lock)
        : m_stream(lock ? boost::dynamic_pointer_cast<T>(lock->GetLockable()) : boost::shared_ptr<T>()), m_lock(lock) {}

    T* operator->() const { return m_stream.get(); }
    T& operator*() const { return *m_stream; }
    T* get() const { return m_stream.get(); }
    explicit operator bool() const { return static_cast<bool>(m_stream); }

    const boost::shared_ptr<T>& GetStream() const { return m_stream; }
    const KVDataLockPtr& GetLock() const { return m_lock; }

private:
    // Declared first so it is released last, after the lock has unlocked.
    boost::shared_ptr<T> m_stream;
    KVDataLockPtr m_lock;
};

KVDataLock<KVDataStreamIn> LockStreamIn(const boost::shared_ptr<KVDataStreamIn>& stream);
KVDataLock<KVDataStreamOut> LockStreamOut(const boost::shared_ptr<KVDataStreamOut>& stream);

// ---------------------------------------------------------------------------
// File stream. The file is opened on the first Read or Write and stays open
// until the object goes. Reading opens it read-only, so read-only sources
// work; the first write to a file not yet open creates or empties it, so no
// stale bytes of an earlier file survive after the new data. Writing to a
// file already opened for reading updates it in place. Opening for writing
// goes through KVFileSystem::OpenFile (core/RunFolder.h): never through a
// link, and never into a file with a second name.
class KVFileData : public KVDataReadWrite {
public:
    // path is UTF-8. Nothing is opened here; the size is the file's size now
    // (0 when it does not exist).
    explicit KVFileData(const std::string& path);
    // Takes over fd, a file already open (for reading, or for reading and
    // writing), at position 0; the file is never opened again by its path,
    // which only names it in error lines.
    KVFileData(int fd, const std::string& path);
    ~KVFileData() override;

    KVFileData(const KVFileData&) = delete;
    KVFileData& operator=(const KVFileData&) = delete;

    void Lock() override;
    void Unlock() override;
    // The size when the stream was made, raised by writes; changes made to the
    // file by others are not seen.
    std::uint64_t GetSize() override;
    std::size_t Read(void* buffer, std::size_t length) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;
    std::size_t Write(const void* data, std::size_t length) override;
    bool Flush() override;

    const std::string& GetPath() const { return m_path; }

private:
    enum OpenMode { kClosed, kOpenForReading, kOpenForUpdate };
    enum LastOperation { kNoOperation, kLastRead, kLastWrite };

    bool OpenForReading();
    bool OpenForWriting();
    bool SeekFileToPosition();

    std::string m_path;
    std::int64_t m_position;
    std::int64_t m_size;
    FILE* m_file;
    bool m_adopted;
    boost::mutex m_mutex;
    OpenMode m_mode;
    LastOperation m_lastOperation;
};

// ---------------------------------------------------------------------------
// Memory stream over a shared byte container (the one instance is over
// std::vector<unsigned char>). The bytes are shared with whoever made the
// stream, not copied; writing or seeking past the end grows the container
// with zero bytes. Never fails short.
template <class Container>
class KVContainerData : public KVDataReadWrite {
public:
    // Shares bytes (an empty pointer gets a fresh container); the position
    // starts at 0.
    explicit KVContainerData(const boost::shared_ptr<Container>& bytes);

    KVContainerData(const KVContainerData&) = delete;
    KVContainerData& operator=(const KVContainerData&) = delete;

    void Lock() override;
    void Unlock() override;
    std::uint64_t GetSize() override;
    std::size_t Read(void* buffer, std::size_t length) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;
    std::size_t Write(const void* data, std::size_t length) override;
    bool Flush() override;

    const boost::shared_ptr<Container>& GetContainer() const { return m_bytes; }

private:
    boost::shared_ptr<Container> m_bytes;
    std::size_t m_position;
    boost::mutex m_mutex;
};

extern template class KVContainerData<std::vector<unsigned char>>;

// A memory stream over bytes (shared, not copied), positioned at 0. An empty
// pointer gets a fresh empty vector.
boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> MakeMemoryDataStream(
    const boost::shared_ptr<std::vector<unsigned char>>& bytes);

// ---------------------------------------------------------------------------
// Output stream appending to a string the caller owns, which must outlive the
// stream. No lock: Lock and Unlock do nothing.
class KVStringData : public KVDataStreamOut {
public:
    explicit KVStringData(std::string* target) : m_target(target) {}

    void Lock() override {}
    void Unlock() override {}
    std::size_t Write(const void* data, std::size_t length) override;
    bool Flush() override { return true; }

private:
    std::string* m_target;
};

// ---------------------------------------------------------------------------
// Read-only window (offset, length) onto another readable stream. It has no
// position or lock of its own: it shares the parent's, so locking a window
// locks the parent and all its other windows, and two windows on one parent
// must not be read in turns without seeking.
class KVSubDataReadable : public KVDataReadable {
public:
    // Shares parent. A length of -1 reaches to the end of the parent. A window
    // over a window is moved onto the inner window's parent.
    KVSubDataReadable(const boost::shared_ptr<KVDataReadable>& parent, std::int64_t offset, std::int64_t length);

    void Lock() override;
    void Unlock() override;
    std::uint64_t GetSize() override;
    std::size_t Read(void* buffer, std::size_t length) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;

    const boost::shared_ptr<KVDataReadable>& GetParent() const { return m_parent; }
    std::int64_t GetOffset() const { return m_offset; }
    std::int64_t GetLength() const { return m_length; }

private:
    boost::shared_ptr<KVDataReadable> m_parent;
    std::int64_t m_offset;
    std::int64_t m_length;
};

// ---------------------------------------------------------------------------
// Common base of input filters: an input stream that transforms a source. A
// filter is read only while it is locked; locking it locks the source and
// puts the source back where the filter left off (when the source is
// seekable and started at 0).
class KVDataFilter : public KVDataStreamIn {
public:
    // Shares source.
    explicit KVDataFilter(const boost::shared_ptr<KVDataStreamIn>& source);

    void Lock() override;
    void Unlock() override;
    std::uint64_t GetSize() override;
    std::size_t Read(void* buffer, std::size_t length) override;

protected:
    // Reads from the locked source and counts the bytes taken. Returns 0 (with
    // an "ERROR: " line) when the filter is not locked.
    std::size_t ReadSource(void* buffer, std::size_t length);

    boost::shared_ptr<KVDataStreamIn> m_source;
    boost::shared_ptr<KVDataLock<KVDataStreamIn>> m_readHandle;
    std::uint64_t m_bytesTaken;
};

// ---------------------------------------------------------------------------
// Helpers.

// Lock, one Write, Unlock (also when Write throws). Returns Write's result.
std::size_t KVLockedWrite(KVDataStreamOut& stream, const void* data, std::size_t length);

// A std::streambuf over an output stream, for writers that speak std::ostream:
// what they write goes to the stream in pieces of a fixed size, so nothing
// grows with the amount written. The stream stays locked while the buffer
// lives; a short write fails the std::ostream (and every later write).
class KVStreamOutBuffer : public std::streambuf {
public:
    explicit KVStreamOutBuffer(const boost::shared_ptr<KVDataStreamOut>& stream);
    ~KVStreamOutBuffer() override;
    KVStreamOutBuffer(const KVStreamOutBuffer&) = delete;
    KVStreamOutBuffer& operator=(const KVStreamOutBuffer&) = delete;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Drain();

    KVDataLock<KVDataStreamOut> m_stream;
    std::vector<char> m_buffer;
    bool m_failed = false;
};

// Copies input to output in 4096-byte chunks, both locked (input first) for
// the whole copy, starting wherever the input's position is. The callback,
// when set, gets each chunk's length after it is written and stops the copy by
// returning true. False on an empty stream, a short write, a stop, a failed
// Flush, or a total that differs from the input's size (when it is known).
bool CopyDataStream(const boost::shared_ptr<KVDataStreamIn>& input, const boost::shared_ptr<KVDataStreamOut>& output,
                    const std::function<bool(std::size_t)>& callback);

// The copy loop of CopyDataStream over handles already locked.
bool CopyDataStreamChunks(const KVDataLock<KVDataStreamIn>& input, const KVDataLock<KVDataStreamOut>& output,
                          const std::function<bool(std::size_t)>& callback);
