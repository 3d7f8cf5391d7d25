#include "mail/MailboxFileBuffer.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "core/KVFileSystem.h"
#include "core/RunFolder.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Large enough that a typical message goes out in one write, and an
// attachment of any size in few. Held only while the mailbox is open (one at
// a time), not by every mailbox folder of a tree.
constexpr std::size_t kMailboxBufferBytes = 1024 * 1024;

}  // namespace

MailboxFileBuffer::MailboxFileBuffer() { setp(nullptr, nullptr); }

MailboxFileBuffer::~MailboxFileBuffer() { Close(); }

bool MailboxFileBuffer::Open(const std::string& path) {
    if (IsOpen()) return true;
    m_fd = KVFileSystem::OpenFile(path, KVFileSystem::FileOpening::kAppendedFile).Release();
    if (!IsOpen()) return false;
    m_failed = false;
    m_buffer.resize(kMailboxBufferBytes);
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return true;
}

bool MailboxFileBuffer::WriteOut(const char* data, std::size_t length) {
    if (!m_failed && KVFileSystem::WriteFully(m_fd, data, length) < length) m_failed = true;
    return !m_failed;
}

bool MailboxFileBuffer::Drain() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return pending == 0 || WriteOut(m_buffer.data(), pending);
}

MailboxFileBuffer::int_type MailboxFileBuffer::overflow(int_type c) {
    if (!IsOpen() || !Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize MailboxFileBuffer::xsputn(const char* data, std::streamsize length) {
    if (!IsOpen() || length <= 0) return 0;
    const std::size_t size = static_cast<std::size_t>(length);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, size);
        pbump(static_cast<int>(size));
        return length;
    }
    if (!Drain()) return 0;
    // A piece as large as the buffer gains nothing from a copy.
    if (size >= m_buffer.size()) return WriteOut(data, size) ? length : 0;
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(size));
    return length;
}

bool MailboxFileBuffer::Commit() {
    if (!IsOpen()) return false;
    return Drain() && !m_failed;
}

bool MailboxFileBuffer::CutBack(std::int64_t length) {
    if (!IsOpen()) return false;
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    m_failed = false;
    return length >= 0 && ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
}

bool MailboxFileBuffer::Close() {
    if (!IsOpen()) return true;
    const bool committed = Commit();
    // On Linux the descriptor is gone even when close is interrupted.
    const bool closed = ::close(m_fd) == 0 || errno == EINTR;
    m_fd = -1;
    setp(nullptr, nullptr);
    std::vector<char>().swap(m_buffer);
    return committed && closed;
}

std::int64_t MailboxFileBuffer::FileLength() const {
    struct stat st;
    if (!IsOpen() || fstat(m_fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace KorvaneMIMEEngineCommon
