#include "core/WriteInProgress.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "core/KVFileSystem.h"

namespace KorvaneMIMEEngineCommon {

namespace {

static_assert(ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_BOOL_LOCK_FREE == 2,
              "a signal handler may only read lock-free atomics");

// keepLength < 0: remove the file name from the folder open at fd;
// otherwise cut the file open at fd back to keepLength.
struct Record {
    char path[PATH_MAX];
    char name[NAME_MAX + 1];
    int fd;
    std::int64_t keepLength;
};

// Two records: a new one is filled in the one not in use and then made the
// active one in a single store, so a handler that interrupts the writer
// never sees a record half made. A handler on another thread checks the
// change count to notice that the record changed while it was copied.
Record g_records[2];
std::atomic<int> g_active{-1};
std::atomic<unsigned> g_changes{0};

std::atomic<int> g_reportFd{-1};
std::atomic<bool> g_reportMidRecord{false};

const char kCancelledLines[] = "Operation canceled by user.\r\n\r\n";
const char kLeftOut[] = "Stopped at once; the item being written was not kept: ";
const char kRuleCharacter[] = "\xE2\x96\xA0";  // U+25A0, the rule that ends a run
const int kRuleLength = 70;

void Publish(const std::string& path, const std::string& name, int fd, std::int64_t keepLength) {
    if (path.size() >= sizeof g_records[0].path || name.size() >= sizeof g_records[0].name) {
        // No such name can be made, so no file of this name is written.
        g_changes.fetch_add(1);
        g_active.store(-1);
        return;
    }
    const int target = g_active.load() == 0 ? 1 : 0;
    std::memcpy(g_records[target].path, path.c_str(), path.size() + 1);
    std::memcpy(g_records[target].name, name.c_str(), name.size() + 1);
    g_records[target].fd = fd;
    g_records[target].keepLength = keepLength;
    g_changes.fetch_add(1);
    g_active.store(target);
}

void Withdraw() {
    g_changes.fetch_add(1);
    g_active.store(-1);
}

// The active record, copied; false when there is none.
bool Snapshot(Record& copy) {
    for (int tries = 0; tries < 1000; ++tries) {
        const unsigned before = g_changes.load();
        const int active = g_active.load();
        if (active < 0) return false;
        std::memcpy(&copy, &g_records[active], sizeof copy);
        if (g_changes.load() == before) return true;
    }
    return false;
}

void CutBack(const Record& record) {
    if (record.keepLength < 0)
        ::unlinkat(record.fd, record.name, 0);
    else
        ::ftruncate(record.fd, record.keepLength);
}

void WriteClosingLines(int fd, const Record* leftOut) {
    if (g_reportMidRecord.load()) KVFileSystem::WriteFully(fd, "\r\n", 2);
    if (leftOut) {
        KVFileSystem::WriteFully(fd, kLeftOut, sizeof kLeftOut - 1);
        KVFileSystem::WriteFully(fd, leftOut->path, std::strlen(leftOut->path));
        KVFileSystem::WriteFully(fd, "\r\n", 2);
    }
    char rule[kRuleLength * (sizeof kRuleCharacter - 1) + 2];
    for (int i = 0; i < kRuleLength; ++i)
        std::memcpy(rule + i * (sizeof kRuleCharacter - 1), kRuleCharacter, sizeof kRuleCharacter - 1);
    std::memcpy(rule + sizeof rule - 2, "\r\n", 2);
    KVFileSystem::WriteFully(fd, rule, sizeof rule);
    KVFileSystem::WriteFully(fd, kCancelledLines, sizeof kCancelledLines - 1);
}

}  // namespace

FileWriteInProgress::FileWriteInProgress(const std::string& path, int folderFd, const std::string& name)
    : m_hadOuter(false) {
    Begin(Saved{path, name, folderFd, -1});
}

FileWriteInProgress::FileWriteInProgress(const std::string& path, int fileFd, std::int64_t keepLength)
    : m_hadOuter(false) {
    Begin(Saved{path, std::string(), fileFd, keepLength < 0 ? 0 : keepLength});
}

void FileWriteInProgress::Begin(const Saved& record) {
    Record outer;
    if (Snapshot(outer)) {
        m_hadOuter = true;
        m_outer = Saved{outer.path, outer.name, outer.fd, outer.keepLength};
    }
    Publish(record.path, record.name, record.fd, record.keepLength);
}

FileWriteInProgress::~FileWriteInProgress() {
    if (m_hadOuter)
        Publish(m_outer.path, m_outer.name, m_outer.fd, m_outer.keepLength);
    else
        Withdraw();
}

void SetReportForStopAtOnce(int fd) {
    g_reportMidRecord.store(false);
    g_reportFd.store(fd);
}

void ClearReportForStopAtOnce(int fd) {
    int expected = fd;
    g_reportFd.compare_exchange_strong(expected, -1);
}

void SetReportRecordInProgress(bool inProgress) { g_reportMidRecord.store(inProgress); }

void DiscardWriteInProgress() {
    const int savedErrno = errno;
    Record record;
    const bool writing = Snapshot(record);
    if (writing) {
        CutBack(record);
        Withdraw();
    }
    const int report = g_reportFd.exchange(-1);
    if (report >= 0) WriteClosingLines(report, writing ? &record : nullptr);
    errno = savedErrno;
}

}  // namespace KorvaneMIMEEngineCommon
