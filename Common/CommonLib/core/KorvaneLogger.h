#pragma once
// The conversion report: a UTF-8 text file (byte-order mark, CR LF records,
// optional local-time prefix) plus an in-memory copy of the lines marked for
// it. The diagnostic stream ErrorLogFile is separate: core/ErrorLogFile.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "core/KVDataStream.h"

namespace KorvaneMIMEEngineCommon {

// The report's in-memory copy as the run logged it: UTF-8 text, each record
// its prefix, its escaped text and CR LF, in pieces that each end with a
// whole record. It is handed over in its pieces and written out one piece
// at a time: the copy of a run through many folders holds tens of millions
// of characters, and joining or converting them all at once held up the
// run's end.
using MemoryLogPieces = std::vector<std::string>;

class ILogger {
public:
    virtual ~ILogger() {}
    virtual void Log(const std::wstring& text, bool toMemory, bool toFile) = 0;
    // A new memory stream holding one zstd frame of the whole log file,
    // positioned at its end (seek to 0 before reading).
    virtual boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> GetCompressedLog() = 0;
    virtual std::string GetLogPath() = 0;
    // The complete lines within the last n bytes of the file.
    virtual std::wstring GetLogTail(std::size_t n) = 0;
};

// Every record's text is written with its control characters visibly
// escaped (EscapeControlCharacters), its CR LF line ends kept.
class KorvaneLogger : public ILogger {
public:
    // timePrefix non-zero: each record begins with the local time.
    // sizeLimit > 0: the file is cut back to its last sizeLimit bytes of whole
    // lines once it grows past 1.2 times that.
    KorvaneLogger(const std::string& path, int timePrefix, std::int64_t sizeLimit);
    ~KorvaneLogger() override;

    void Log(const std::wstring& text, bool toMemory, bool toFile) override;
    boost::shared_ptr<KVContainerData<std::vector<unsigned char>>> GetCompressedLog() override;
    std::string GetLogPath() override;
    std::wstring GetLogTail(std::size_t n) override;

    // The records logged with the memory flag, as one text.
    std::wstring GetMemoryLog();
    // The same, handed over in its pieces when the run is done with the
    // logger, neither copied nor converted; the in-memory copy begins again
    // empty.
    MemoryLogPieces TakeMemoryLog();

    // True while every record meant for the file is in it, whole.
    bool IsComplete();

    // Closes the file; true when every record meant for it is in it, whole.
    // A record that could not be written (a full disk) is cut back out, so the
    // file still ends on a whole line, but it is no longer the run's whole
    // report. Logging afterwards opens the file again.
    bool Close();

private:
    bool MarkLogFile();
    bool EnsureOpen();
    bool CloseFile();
    void TrimLogFile();
    int OpenForReading();
    void AppendRecord(const std::string& record);
    void NoteLostRecord(const char* what, int error);
    void AppendToMemory(const std::string& record);

    boost::mutex m_mutex;
    // The in-memory copy in pieces that are never moved once made: one string
    // would be copied whole each time it doubled, a pause of the run that
    // grows with it (tens of millions of characters after many folders).
    MemoryLogPieces m_memoryLog;
    std::size_t m_memoryLogLength = 0;
    std::string m_path;  // UTF-8
    int m_timePrefix;
    std::int64_t m_sizeLimit;
    // The log stays open between records (opening it for each one cost more
    // than the conversion of a message); -1 while it is not open.
    int m_fd;
    // The file's length before the next record: a record written only in
    // part is cut back to it.
    std::int64_t m_fileLength;
    // A record meant for the file is missing from it.
    bool m_recordLost;
};

}  // namespace KorvaneMIMEEngineCommon
