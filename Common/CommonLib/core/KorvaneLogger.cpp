#include "core/KorvaneLogger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/KVUUID.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"
#include "core/WriteInProgress.h"
#include "core/ZStdCompressionFilter.h"

namespace KorvaneMIMEEngineCommon {

namespace {

const char kByteOrderMark[3] = {'\xEF', '\xBB', '\xBF'};

// A piece is made as large as all the text before it, between these bounds,
// so a short log takes little memory and a long one few pieces.
const std::size_t kFirstMemoryPiece = 4096;
const std::size_t kLargestMemoryPiece = std::size_t(1) << 20;

// Copies what the file open at in holds from offset on to out.
bool CopyRest(int in, off_t offset, int out) {
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::pread(in, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        const std::size_t length = static_cast<std::size_t>(got);
        if (KVFileSystem::WriteFully(out, buffer, length) < length) return false;
        offset += got;
    }
}

// The log (name, in the folder open at folder) becomes the mark followed by
// what the open log in holds from offset on. The copy is made beside the log
// (same folder, same file system) and renamed over it in one step, so at
// every moment the log on disk is either the old or the new one; if anything
// fails the old one stays and the copy goes.
void ReplaceWithMarkedCopy(const std::string& path, int folder, const std::string& name, int in, off_t offset) {
    const std::string copyName = name + "." + GenerateUUIDString() + ".tmp";
    KVFileSystem::FileDescriptor copy = KVFileSystem::OpenFileAt(folder, copyName, KVFileSystem::FileOpening::kNewFile);
    const bool made = static_cast<bool>(copy);
    bool done = false;
    if (made) {
        done = KVFileSystem::WriteFully(copy.Get(), kByteOrderMark, sizeof kByteOrderMark) == sizeof kByteOrderMark &&
               CopyRest(in, offset, copy.Get());
        struct stat original;
        if (done && ::fstat(in, &original) == 0) ::fchmod(copy.Get(), original.st_mode & 07777);
        done = copy.Close() && done;
        done = done && ::renameat(folder, copyName.c_str(), folder, name.c_str()) == 0;
    }
    if (!done) {
        ReportErrorLine("KorvaneLogger", "unable to rewrite %s - %s", path.c_str(), std::strerror(errno));
        if (made) ::unlinkat(folder, copyName.c_str(), 0);
    }
}

bool BeginsWithMark(int fd) {
    char head[3] = {0, 0, 0};
    return ::pread(fd, head, sizeof head, 0) == 3 && std::memcmp(head, kByteOrderMark, sizeof head) == 0;
}

std::string LocalTimePrefix() {
    const std::time_t now = std::time(nullptr);
    std::tm local;
    char buffer[64] = {0};
    if (localtime_r(&now, &local)) std::strftime(buffer, sizeof buffer, "%F %r\t", &local);
    return buffer;
}

}  // namespace

KorvaneLogger::KorvaneLogger(const std::string& path, int timePrefix, std::int64_t sizeLimit)
    : m_path(path), m_timePrefix(timePrefix), m_sizeLimit(sizeLimit), m_fd(-1), m_fileLength(-1), m_recordLost(false) {
    if (!MarkLogFile()) NoteLostRecord("cannot create", errno);
    EnsureOpen();
}

KorvaneLogger::~KorvaneLogger() { CloseFile(); }

// A new log starts with the mark; an existing one without it gets it (in
// place when it is empty). False when a new log could not be made with its
// mark. Whatever stands at the log's place that is no plain file of its own
// (a link put there by someone else) is neither read nor written.
bool KorvaneLogger::MarkLogFile() {
    std::string name;
    KVFileSystem::FileDescriptor folder = KVFileSystem::OpenContainingFolder(m_path, name);
    if (!folder) return false;
    KVFileSystem::FileDescriptor created =
        KVFileSystem::OpenFileAt(folder.Get(), name, KVFileSystem::FileOpening::kNewFile);
    if (created) {
        const bool marked =
            KVFileSystem::WriteFully(created.Get(), kByteOrderMark, sizeof kByteOrderMark) == sizeof kByteOrderMark;
        return created.Close() && marked;
    }
    if (errno != EEXIST) return false;
    KVFileSystem::FileDescriptor existing =
        KVFileSystem::OpenFileAt(folder.Get(), name, KVFileSystem::FileOpening::kExistingFile);
    if (!existing || BeginsWithMark(existing.Get())) return true;
    struct stat status;
    if (::fstat(existing.Get(), &status) == 0 && status.st_size == 0)
        return KVFileSystem::WriteFully(existing.Get(), kByteOrderMark, sizeof kByteOrderMark) == sizeof kByteOrderMark;
    ReplaceWithMarkedCopy(m_path, folder.Get(), name, existing.Get(), 0);
    return true;
}

// The open log is kept while it is still in its folder; one removed meanwhile
// is made anew, so later records are not written into a file nobody sees.
bool KorvaneLogger::EnsureOpen() {
    struct stat st;
    if (m_fd >= 0) {
        if (fstat(m_fd, &st) == 0 && st.st_nlink > 0) {
            m_fileLength = st.st_size;
            return true;
        }
        CloseFile();
        if (!MarkLogFile()) NoteLostRecord("cannot create", errno);
    }
    m_fd = KVFileSystem::OpenFile(m_path, KVFileSystem::FileOpening::kAppendedFile).Release();
    if (m_fd < 0) return false;
    m_fileLength = fstat(m_fd, &st) == 0 ? st.st_size : -1;
    // A run stopped at once still gets its closing lines here.
    SetReportForStopAtOnce(m_fd);
    return true;
}

bool KorvaneLogger::CloseFile() {
    if (m_fd < 0) return true;
    ClearReportForStopAtOnce(m_fd);
    // On Linux the descriptor is gone even when close is interrupted.
    const bool closed = ::close(m_fd) == 0 || errno == EINTR;
    m_fd = -1;
    return closed;
}

// One write per record: it is in the file (and visible to every reader) when
// Log returns, and records of concurrent loggers on the file never interleave.
void KorvaneLogger::AppendRecord(const std::string& record) {
    SetReportRecordInProgress(true);
    const std::size_t done = KVFileSystem::WriteFully(m_fd, record.data(), record.size());
    const int error = errno;
    if (done < record.size()) {
        // Half a record would leave the report ending mid-line.
        if (done > 0 && m_fileLength >= 0 && ::ftruncate(m_fd, m_fileLength) != 0) {
            ReportErrorLine("KorvaneLogger", "cannot cut the half-written record off %s - %s", m_path.c_str(),
                            std::strerror(errno));
        }
        NoteLostRecord("cannot write", error);
        // Opened again for the next record.
        CloseFile();
    }
    SetReportRecordInProgress(false);
}

// Said once: the lines after the first loss would only repeat it.
void KorvaneLogger::NoteLostRecord(const char* what, int error) {
    if (!m_recordLost) {
        ReportErrorLine("KorvaneLogger", "%s the report %s - %s; the report is not complete", what, m_path.c_str(),
                        std::strerror(error));
    }
    m_recordLost = true;
}

void KorvaneLogger::Log(const std::wstring& text, bool toMemory, bool toFile) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    TrimLogFile();
    const bool open = EnsureOpen();
    const int openError = errno;
    const std::string prefix = m_timePrefix ? LocalTimePrefix() : std::string();
    // Records carry subjects, names and folder names from the archive; the
    // report is read in terminals and text views, so no control character
    // of theirs reaches it raw. The records' own CR LF line ends stay.
    // The file and the in-memory copy hold the same bytes, converted once.
    const std::string record = prefix + WideToUTF8(EscapeControlCharacters(text, true)) + "\r\n";
    if (toMemory) AppendToMemory(record);
    if (toFile && open) {
        AppendRecord(record);
    } else if (toFile) {
        NoteLostRecord("cannot open", openError);
    }
}

void KorvaneLogger::TrimLogFile() {
    if (m_sizeLimit <= 0) return;
    struct stat status;
    const double threshold = 1.2 * static_cast<double>(m_sizeLimit);
    // The open log tells its size without a look at the folder.
    if (m_fd >= 0 && ::fstat(m_fd, &status) == 0 && static_cast<double>(status.st_size) <= threshold) return;
    std::string name;
    KVFileSystem::FileDescriptor folder = KVFileSystem::OpenContainingFolder(m_path, name);
    if (!folder) return;
    KVFileSystem::FileDescriptor in =
        KVFileSystem::OpenFileAt(folder.Get(), name, KVFileSystem::FileOpening::kReadFile);
    if (!in || ::fstat(in.Get(), &status) != 0 || static_cast<double>(status.st_size) <= threshold) return;
    // Only whole lines stay: the kept part begins after the first LF within
    // the last limit bytes.
    off_t offset = status.st_size - static_cast<off_t>(m_sizeLimit);
    char byte = 0;
    while (::pread(in.Get(), &byte, 1, offset) == 1) {
        ++offset;
        if (byte == '\n') break;
    }
    // The copy replaces the file under this name: the next record opens it.
    CloseFile();
    ReplaceWithMarkedCopy(m_path, folder.Get(), name, in.Get(), offset);
}

// The log opened for reading, never through a link put at its place.
int KorvaneLogger::OpenForReading() {
    return KVFileSystem::OpenFile(m_path, KVFileSystem::FileOpening::kReadFile).Release();
}

boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> KorvaneLogger::GetCompressedLog() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> memory =
        boost::make_shared<KVContainerData<std::vector<unsigned char>>>(
            boost::make_shared<std::vector<unsigned char>>());
    try {
        const int fd = OpenForReading();
        if (fd < 0) throw std::runtime_error("cannot open " + m_path + " - " + std::strerror(errno));
        boost::shared_ptr<KVFileData> file = boost::make_shared<KVFileData>(fd, m_path);
        boost::shared_ptr<ZStdCompressionFilter> filter = boost::make_shared<ZStdCompressionFilter>(file);
        CopyDataStream(filter, memory, std::function<bool(std::size_t)>());
    } catch (const std::exception& e) {
        ReportErrorLine("KorvaneLogger : GetCompressedLog", "%s", e.what());
    }
    return memory;
}

std::string KorvaneLogger::GetLogPath() { return m_path; }

std::wstring KorvaneLogger::GetLogTail(std::size_t n) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    KVFileSystem::FileDescriptor in(OpenForReading());
    struct stat status;
    if (!in || ::fstat(in.Get(), &status) != 0) return std::wstring();
    off_t offset = static_cast<std::uint64_t>(status.st_size) > n ? status.st_size - static_cast<off_t>(n) : 0;
    // The first line is dropped even when reading starts at the beginning: it
    // may be cut, and the mark is never part of the tail.
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::pread(in.Get(), &byte, 1, offset)) == 1) {
        ++offset;
        if (byte == '\n') break;
    }
    std::string tail;
    if (got == 1) {
        char buffer[8192];
        while ((got = ::pread(in.Get(), buffer, sizeof buffer, offset)) > 0) {
            tail.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
    }
    return UTF8ToWide(tail);
}

// A record goes whole into one piece, so each piece ends with a whole record
// and can be written out on its own.
void KorvaneLogger::AppendToMemory(const std::string& record) {
    if (m_memoryLog.empty() || m_memoryLog.back().capacity() - m_memoryLog.back().size() < record.size()) {
        const std::size_t piece = std::min(std::max(m_memoryLogLength, kFirstMemoryPiece), kLargestMemoryPiece);
        m_memoryLog.emplace_back();
        m_memoryLog.back().reserve(std::max(piece, record.size()));
    }
    m_memoryLog.back() += record;
    m_memoryLogLength += record.size();
}

std::wstring KorvaneLogger::GetMemoryLog() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    std::string joined;
    joined.reserve(m_memoryLogLength);
    for (const std::string& piece : m_memoryLog) joined += piece;
    return UTF8ToWide(joined);
}

MemoryLogPieces KorvaneLogger::TakeMemoryLog() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    MemoryLogPieces taken;
    taken.swap(m_memoryLog);
    m_memoryLogLength = 0;
    return taken;
}

bool KorvaneLogger::IsComplete() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return !m_recordLost;
}

bool KorvaneLogger::Close() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (!CloseFile()) NoteLostRecord("cannot close", errno);
    return !m_recordLost;
}

}  // namespace KorvaneMIMEEngineCommon
