#include "core/KorvaneLogger.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/locks.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/KVUUID.h"
#include "core/StringUtilities.h"
#include "core/WriteInProgress.h"
#include "core/ZStdCompressionFilter.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

const char kByteOrderMark[3] = {'\xEF', '\xBB', '\xBF'};

bool CopyRest(std::istream& in, std::ostream& out) {
    char buffer[8192];
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() > 0) out.write(buffer, in.gcount());
    }
    return !in.bad() && out.good();
}

// The log becomes the mark followed by the rest of `in`. The copy is made
// beside the log (same folder, same file system) and renamed over it in one
// step, so at every moment the log on disk is either the old or the new one;
// if anything fails the old one stays and the copy goes.
void ReplaceWithMarkedCopy(const std::string& path, std::istream& in) {
    const std::string copyPath = path + "." + GenerateUUIDString() + ".tmp";
    bool written;
    {
        std::ofstream out(copyPath.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
        out.write(kByteOrderMark, sizeof kByteOrderMark);
        written = CopyRest(in, out);
        out.close();
        written = written && !out.fail();
    }
    boost::system::error_code ec;
    if (written) {
        const fs::file_status original = fs::status(path, ec);
        if (!ec) fs::permissions(copyPath, original.permissions(), ec);
        ec.clear();
        fs::rename(copyPath, path, ec);
    }
    if (!written || ec) {
        ReportErrorLine("KorvaneLogger", "unable to rewrite %s - %s", path.c_str(),
                        ec ? ec.message().c_str() : "write failed");
        boost::system::error_code ignored;
        fs::remove(copyPath, ignored);
    }
}

bool BeginsWithMark(std::istream& in) {
    char head[3] = {0, 0, 0};
    in.read(head, sizeof head);
    return in.gcount() == 3 && std::memcmp(head, kByteOrderMark, sizeof head) == 0;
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

// A new log starts with the mark; an existing one without it gets it. False
// when a new log could not be made with its mark.
bool KorvaneLogger::MarkLogFile() {
    boost::system::error_code ec;
    if (!fs::exists(fs::status(m_path, ec))) {
        std::fstream created(m_path.c_str(), std::ios::out | std::ios::app);
        created.write(kByteOrderMark, sizeof kByteOrderMark);
        created.close();
        return !created.fail();
    }
    std::fstream existing(m_path.c_str(), std::ios::in | std::ios::out | std::ios::binary);
    if (!existing.is_open()) return true;
    if (BeginsWithMark(existing)) return true;
    existing.clear();
    existing.seekg(0);
    ReplaceWithMarkedCopy(m_path, existing);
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
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
    const std::wstring shown = EscapeControlCharacters(text, true);
    if (toMemory) {
        if (m_timePrefix) m_memoryLog += UTF8ToWide(prefix);
        m_memoryLog += shown;
        m_memoryLog += L"\r\n";
    }
    if (toFile && open) {
        AppendRecord(prefix + (shown.empty() ? std::string() : WideToUTF8(shown)) + "\r\n");
    } else if (toFile) {
        NoteLostRecord("cannot open", openError);
    }
}

void KorvaneLogger::TrimLogFile() {
    if (m_sizeLimit <= 0) return;
    boost::system::error_code ec;
    if (!fs::exists(fs::status(m_path, ec))) return;
    const boost::uintmax_t size = fs::file_size(m_path, ec);
    if (ec || static_cast<double>(size) <= 1.2 * static_cast<double>(m_sizeLimit)) return;
    std::ifstream in(m_path.c_str(), std::ios::in | std::ios::binary);
    if (!in.is_open()) return;
    in.seekg(-static_cast<std::streamoff>(m_sizeLimit), std::ios::end);
    // Only whole lines stay.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    // The copy replaces the file under this name: the next record opens it.
    CloseFile();
    ReplaceWithMarkedCopy(m_path, in);
}

boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> KorvaneLogger::GetCompressedLog() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> memory =
        boost::make_shared<KVContainerData<std::vector<unsigned char>>>(
            boost::make_shared<std::vector<unsigned char>>());
    try {
        boost::shared_ptr<KVFileData> file = boost::make_shared<KVFileData>(m_path);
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
    std::ifstream in(m_path.c_str(), std::ios::in | std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::wstring();
    const std::streamoff start = static_cast<std::uint64_t>(size) > n ? size - static_cast<std::streamoff>(n) : 0;
    in.seekg(start);
    // The first line is dropped even when reading starts at the beginning: it
    // may be cut, and the mark is never part of the tail.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    std::string tail;
    if (in.good()) {
        char buffer[8192];
        while (in) {
            in.read(buffer, sizeof buffer);
            tail.append(buffer, static_cast<std::size_t>(in.gcount()));
        }
    }
    return UTF8ToWide(tail);
}

std::wstring KorvaneLogger::GetMemoryLog() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_memoryLog;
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
