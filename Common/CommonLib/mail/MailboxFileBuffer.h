#pragma once
// A mailbox file open for appending behind one large buffer. The message
// writer hands over an entry in many small pieces and flushes along the way;
// here they are gathered and reach the file in a few large writes when the
// mailbox folder commits the entry, and an entry that failed is dropped and
// the file cut back to where it began.
#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace KorvaneMIMEEngineCommon {

class MailboxFileBuffer : public std::streambuf {
public:
    MailboxFileBuffer();
    ~MailboxFileBuffer() override;
    MailboxFileBuffer(const MailboxFileBuffer&) = delete;
    MailboxFileBuffer& operator=(const MailboxFileBuffer&) = delete;

    // Opens path for appending, creating it; a link in its place (or in the
    // place of a folder on the way below the run's folder) is refused, and so
    // is a file with a second name. False with errno set.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    // The open file's descriptor; -1 when closed.
    int Descriptor() const { return m_fd; }
    // Writes out what is gathered; false when the file refused bytes, now or
    // earlier since the last commit.
    bool Commit();
    // Drops what is gathered and cuts the file back to length bytes.
    bool CutBack(std::int64_t length);
    // Commits and closes; false when either failed.
    bool Close();
    // The file's length on disk (what is committed); -1 when unknown.
    std::int64_t FileLength() const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize length) override;
    // The writer's flushes are not commits: the entry is written out whole
    // by Commit, not in the pieces the writer happens to flush.
    int sync() override { return m_failed ? -1 : 0; }

private:
    bool Drain();
    bool WriteOut(const char* data, std::size_t length);

    int m_fd = -1;
    std::vector<char> m_buffer;
    bool m_failed = false;
};

}  // namespace KorvaneMIMEEngineCommon
