#pragma once
// The SQLite folder-state database every store keeps: the saved folder tree,
// its schema version and the callbacks the statements use.
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace KorvaneMIMEEngineCommon {

// The schema version this build writes; a database that reads lower is outdated.
constexpr int kDBSchemaVersion = 180425;

enum FolderStateChange : int {
    FolderStateAdded = 0,    // value: the same id again
    FolderStateRemoved = 1,  // value: empty
    FolderStateRenamed = 2,  // value: the live display name in UTF-8
    FolderStateMoved = 3,    // value: the id of the current parent
};

struct FolderStateEntry {
    std::string folderId;
    std::string value;
    int change = FolderStateAdded;  // a FolderStateChange
};

inline bool operator==(const FolderStateEntry& a, const FolderStateEntry& b) {
    return a.folderId == b.folderId && a.value == b.value && a.change == b.change;
}

// sqlite3_exec row callbacks; each takes one-column rows, ignores any other
// row (or a NULL value) and lets the statement run on.
int ReadCountCallback(void* count /* int64_t* */, int columns, char** values, char** names);
int ReadTextCallback(void* text /* std::string* */, int columns, char** values, char** names);
int CollectTextRowsCallback(void* rows /* std::vector<std::string>* */, int columns, char** values, char** names);

// The busy handler: waits a little and retries, giving up after a bounded
// total wait so a stuck lock fails the statement instead of hanging the run.
int BusyRetryCallback(void* unused, int retries);

// The version stored in DBSchemaInfo; 0 when missing or unreadable.
int ReadDBSchemaVersion(sqlite3* db);
// Creates DBSchemaInfo if needed and stores kDBSchemaVersion; false on failure.
bool WriteDBSchemaVersion(sqlite3* db);

}  // namespace KorvaneMIMEEngineCommon
