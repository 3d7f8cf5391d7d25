#pragma once
// What a stop at once must put right before the process ends. A second
// interrupt, or the desktop application quitting in the middle of a run,
// cannot wait for the item being written: the file that item goes into is
// removed when it was made for the item, or cut back to its length before the
// item when the item is appended to a shared file (a mailbox, a calendar), so
// that no file under its final name is left cut. The report then gets its
// closing lines saying the run was cancelled.
//
// The record lives in plain memory that a signal handler reads without
// locks: the writers set it around each item and clear it once the item is
// whole on disk.
#include <cstdint>
#include <string>

namespace KorvaneMIMEEngineCommon {

// Marks a file as being written for as long as the object lives. Scopes nest:
// the outer record comes back when an inner one ends. The file is reached
// through descriptors the writer holds open (never again by its path, which
// someone may have pointed elsewhere meanwhile); they must stay open while
// the object lives. path names the file in the report's closing lines.
class FileWriteInProgress {
public:
    // The file name in the folder open at folderFd was made for this item: a
    // stop removes it.
    FileWriteInProgress(const std::string& path, int folderFd, const std::string& name);
    // The file open at fileFd is being extended: a stop cuts it back to
    // keepLength bytes.
    FileWriteInProgress(const std::string& path, int fileFd, std::int64_t keepLength);
    ~FileWriteInProgress();
    FileWriteInProgress(const FileWriteInProgress&) = delete;
    FileWriteInProgress& operator=(const FileWriteInProgress&) = delete;

private:
    struct Saved {
        std::string path;
        std::string name;
        int fd;
        std::int64_t keepLength;
    };
    void Begin(const Saved& record);

    bool m_hadOuter;
    Saved m_outer;
};

// The report's descriptor (open for appending) that a stop writes its closing
// lines to; -1 for none. The report's logger sets and clears it.
void SetReportForStopAtOnce(int fd);
// Clears the report only when it is still fd (a later report may have
// replaced it).
void ClearReportForStopAtOnce(int fd);
// True while a record is being appended to the report, so that the closing
// lines start on a line of their own.
void SetReportRecordInProgress(bool inProgress);

// Removes (or cuts back) the file being written and appends to the report
// that the run was cancelled. Async-signal-safe (only unlinkat, ftruncate
// and write): call it from a signal handler on the writing
// thread, or from any thread once the writing thread no longer runs, and end
// the process right after it.
void DiscardWriteInProgress();

}  // namespace KorvaneMIMEEngineCommon
