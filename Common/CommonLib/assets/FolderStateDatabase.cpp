// The folder-state database of AssetStoreBase: opening, the schema version,
// saving the folder tree, reconciling it with a saved one and migrating the
// older table layout. Every value reaches SQLite as a bound parameter.
#include "assets/FolderStateDatabase.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/thread/lock_guard.hpp>
#include <sqlite3.h>

#include "assets/AssetStoreBase.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// A recursive mutex lets a thread that already holds a lock take it again, as ReconcileFolder does
// under ReconcileFolderState's tree lock.
typedef boost::lock_guard<boost::recursive_mutex> Lock;

// SQLite's reserved name for an in-memory database; OpenDatabase compares the path against it
// before checking the file system.
const char kMemoryDatabase[] = ":memory:";

// One prepared statement, finalized when it goes out of scope.
class Statement {
public:
    // On a failed prepare the statement pointer is set to null, so IsValid answers false and every
    // later call goes through sqlite3 with a null statement. Finalizing a null statement does
    // nothing.
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            ReportErrorLine("FolderStateDatabase : prepare", "%s", sqlite3_errmsg(db));
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsValid() const { return m_statement != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be destroyed once the bind
    // returns. The explicit length means embedded NULs are kept.
    bool BindText(int index, const std::string& text) {
        return Check(
            sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    bool BindInt(int index, int value) { return Check(sqlite3_bind_int(m_statement, index, value)); }
    bool BindNull(int index) { return Check(sqlite3_bind_null(m_statement, index)); }
    // SQLITE_ROW, SQLITE_DONE, or an error code (reported).
    int Step() {
        const int rc = sqlite3_step(m_statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            ReportErrorLine("FolderStateDatabase : step", "%s", sqlite3_errmsg(m_db));
        return rc;
    }
    bool StepDone() { return Step() == SQLITE_DONE; }
    // Resetting and clearing the bindings lets one prepared statement be reused for the next row;
    // a parameter left unbound afterwards reads as NULL.
    void Reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    // Column text, empty for NULL.
    std::string ColumnText(int column) {
        // The text is fetched before its byte count, so the count is the length of the UTF-8 text
        // just produced.
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        if (!text) return std::string();
        return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(m_statement, column));
    }

private:
    bool Check(int rc) {
        if (rc == SQLITE_OK) return true;
        ReportErrorLine("FolderStateDatabase : bind", "%s", sqlite3_errmsg(m_db));
        return false;
    }

    // m_db is used only to read the error message for a failed bind or step.
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// The callback receives every result row; Execute only reports success or failure. The error text
// from sqlite3_exec is preferred and falls back to the handle's last message.
bool Execute(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**) = nullptr,
             void* context = nullptr) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, callback, context, &message) == SQLITE_OK) return true;
    ReportErrorLine("FolderStateDatabase", "%s", message ? message : sqlite3_errmsg(db));
    // sqlite3_exec allocates the message, so it must be freed with sqlite3_free; freeing null is
    // harmless.
    sqlite3_free(message);
    return false;
}

// Begin/commit around several statements; rolls back unless committed.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, after the busy
    // handler has run out, and not halfway through the writes. m_open records whether the BEGIN
    // worked.
    explicit Transaction(sqlite3* db) : m_db(db), m_open(Execute(db, "BEGIN IMMEDIATE;")) {}
    ~Transaction() {
        if (m_open) Execute(m_db, "ROLLBACK;");
    }
    bool IsOpen() const { return m_open; }
    // m_open is cleared before COMMIT so the destructor never issues a second ROLLBACK. A failed
    // COMMIT is rolled back here instead.
    bool Commit() {
        if (!m_open) return false;
        m_open = false;
        if (Execute(m_db, "COMMIT;")) return true;
        Execute(m_db, "ROLLBACK;");
        return false;
    }

private:
    sqlite3* m_db;
    bool m_open;
};

// ok is false when the query fails, and the count then stays 0, so callers must test ok as well as
// the count.
int64_t CountRows(sqlite3* db, const char* sql, bool& ok) {
    int64_t count = 0;
    ok = Execute(db, sql, ReadCountCallback, &count);
    return count;
}

// Folders of these types are neither marked, compared nor descended into during reconciliation.
bool IsSkippedByReconciliation(int folderType) {
    return folderType == FolderTypeOther || folderType == FolderTypeNotes || folderType == FolderTypeTasks;
}

const char kInsertFolderRow[] =
    "INSERT OR REPLACE INTO `AssetStoreBase.FolderStateV1` (`NAME`,`FOLDERID`,`PARENTFOLDERID`,`DEFAULTTYPE`) "
    "VALUES(?1,?2, ?3, ?4)";

// The walk is preorder: a folder's row is written before its children's. The first failure stops
// the whole walk.
bool SaveFolderRows(Statement& insert, const boost::shared_ptr<IAssetFolderMutable>& folder,
                    const std::string& rootId) {
    // A folder marked no-save is left out together with its whole subtree.
    if (folder->GetAttributes() & FolderAttributeNoSave) return true;
    // The store-root folder is saved under rootId, and so are references to it as a parent. Saved
    // rows therefore name this store's root even when another store's tree is written.
    const std::string folderId = folder->GetFolderType() == FolderTypeStoreRoot ? rootId : folder->GetFolderId();
    bool ok = insert.BindText(1, WideToUTF8(folder->GetDisplayName(true))) && insert.BindText(2, folderId);
    boost::shared_ptr<IAssetFolder> parent = folder->GetParentFolder();
    if (parent)
        ok = ok && insert.BindText(3, parent->GetFolderType() == FolderTypeStoreRoot ? rootId : parent->GetFolderId());
    else
        ok = ok && insert.BindNull(3);
    ok = ok && insert.BindInt(4, folder->GetFolderType()) && insert.StepDone();
    // The reset runs even after a failed bind or step, so the statement is clean before the
    // recursion reuses it.
    insert.Reset();
    if (!ok) return false;
    for (const boost::shared_ptr<IAssetFolderMutable>& child : folder->GetSubFoldersMutable()) {
        if (!SaveFolderRows(insert, child, rootId)) return false;
    }
    return true;
}

}  // namespace

// sqlite3_exec passes the count as text; atoll converts it. Returning 0 lets the statement
// continue, and with several rows the last one wins.
int ReadCountCallback(void* count, int columns, char** values, char**) {
    if (columns == 1 && values && values[0]) *static_cast<int64_t*>(count) = std::atoll(values[0]);
    return 0;
}

// Values are appended, so two matching rows would be concatenated.
int ReadTextCallback(void* text, int columns, char** values, char**) {
    if (columns == 1 && values && values[0]) static_cast<std::string*>(text)->append(values[0]);
    return 0;
}

int CollectTextRowsCallback(void* rows, int columns, char** values, char**) {
    if (columns == 1 && values && values[0]) static_cast<std::vector<std::string>*>(rows)->push_back(values[0]);
    return 0;
}

int BusyRetryCallback(void*, int retries) {
    using namespace VelquistLimits;
    // The product is widened to 64 bits before comparing. With an interval of 50 and a wait of
    // 1000, calls 0 to 19 sleep and retry, and call 20 returns 0. The statement then fails with
    // SQLITE_BUSY.
    if (static_cast<int64_t>(retries) * kDatabaseBusyRetryIntervalMilliseconds >= kDatabaseBusyWaitMilliseconds)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kDatabaseBusyRetryIntervalMilliseconds));
    return 1;
}

bool WriteDBSchemaVersion(sqlite3* db) {
    if (!db) return false;
    if (!Execute(db, "CREATE TABLE IF NOT EXISTS 'DBSchemaInfo' ('KEY' TEXT PRIMARY KEY, 'VALUE' TEXT);")) return false;
    // KEY is the primary key, so INSERT OR REPLACE keeps a single DB_SCHEMA_MINOR row. The version
    // is stored as text, for example "180425".
    Statement insert(db, "INSERT OR REPLACE INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR', ?1);");
    return insert.IsValid() && insert.BindText(1, boost::lexical_cast<std::string>(kDBSchemaVersion)) &&
           insert.StepDone();
}

int ReadDBSchemaVersion(sqlite3* db) {
    if (!db) return 0;
    std::string text;
    // A missing table is an unversioned database, not a damaged one: no line.
    if (sqlite3_exec(db, "SELECT VALUE from  'DBSchemaInfo' WHERE KEY='DB_SCHEMA_MINOR'", ReadTextCallback, &text,
                     nullptr) != SQLITE_OK)
        return 0;
    // The stored text is trimmed before parsing, so a value with surrounding whitespace still
    // converts.
    boost::algorithm::trim(text);
    if (text.empty()) return 0;
    try {
        return boost::lexical_cast<int>(text);
    } catch (const boost::bad_lexical_cast&) {
        ReportErrorText("BadCast: on minorVersion in ReadDBSchemaVersion");
        return 0;
    }
}

// Returns 0 when already open, when no path is set, and on success; returns 2 when the open fails.
int AssetStoreBase::OpenDatabase() {
    Lock lock(m_storeMutex);
    if (m_database || m_databasePath.empty()) return 0;
    // ":memory:" is a private database whatever files lie in the working
    // directory. A file whose status cannot be read counts as existing, so
    // an old database is never stamped with the current version.
    bool isNew = true;
    if (m_databasePath != kMemoryDatabase) {
        boost::system::error_code error;
        const boost::filesystem::file_status status = boost::filesystem::status(m_databasePath, error);
        isNew = status.type() == boost::filesystem::file_not_found;
    }
    sqlite3* handle = nullptr;
    // FULLMUTEX opens the connection in serialized mode, so the handle may be used from several
    // threads.
    const int rc = sqlite3_open_v2(m_databasePath.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        ReportErrorLine("AssetStoreBase : OpenDatabase", "%s: %s", m_databasePath.c_str(),
                        handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        // SQLite hands out a handle even for a failed open; it must be closed.
        sqlite3_close_v2(handle);
        return 2;
    }
    // The busy handler is installed before any statement runs, including the version write just
    // below.
    sqlite3_busy_handler(handle, BusyRetryCallback, nullptr);
    // A failed version write is only reported and the database is kept open. ReadDBSchemaVersion
    // then answers 0, so IsDBSchemaOutdated reports it outdated.
    if (isNew && !WriteDBSchemaVersion(handle))
        ReportErrorLine("AssetStoreBase : OpenDatabase", "cannot write the schema version");
    m_database = handle;
    return 0;
}

// An unversioned or unreadable database reads as 0 and is therefore always outdated.
bool AssetStoreBase::IsDBSchemaOutdated() { return ReadDBSchemaVersion(m_database) < kDBSchemaVersion; }

void AssetStoreBase::UpdateDBSchemaVersion() {
    Lock lock(m_storeMutex);
    if (!WriteDBSchemaVersion(m_database))
        ReportErrorLine("AssetStoreBase : UpdateDBSchemaVersion", "the version was not written");
}

bool AssetStoreBase::SaveFolderState(boost::shared_ptr<IAssetStoreMutable> store) {
    if (!m_database || !store) return false;
    Lock storeLock(m_storeMutex);
    Lock treeLock(m_folderTreeMutex);
    // One transaction: a failed save leaves the previous state whole.
    Transaction transaction(m_database);
    // Every old row is cleared first, so rows of folders no longer in the tree disappear. An early
    // return here or below rolls back in the Transaction destructor.
    if (!transaction.IsOpen() || !Execute(m_database, "DELETE FROM `AssetStoreBase.FolderStateV1`;")) return false;
    boost::shared_ptr<IAssetFolderMutable> root = store->GetRootFolderMutable();
    if (root) {
        boost::shared_ptr<IAssetFolderMutable> ownRoot = GetRootFolderMutable();
        // This store's own root id takes precedence over the saved store's root id.
        const std::string rootId = ownRoot ? ownRoot->GetFolderId() : root->GetFolderId();
        Statement insert(m_database, kInsertFolderRow);
        if (!insert.IsValid() || !SaveFolderRows(insert, root, rootId)) {
            ReportErrorLine("AssetStoreBase : SaveFolderState", "the folder state was not saved");
            return false;
        }
    }
    // A null root leaves the table emptied, and that empty state is committed.
    return transaction.Commit();
}

// Results come in two parts. First come added, renamed and moved entries in preorder of the live
// tree. Then come removed entries for saved rows that no visited folder marked, in the order the
// query yields them.
std::vector<FolderStateEntry> AssetStoreBase::ReconcileFolderState() {
    std::vector<FolderStateEntry> entries;
    Lock storeLock(m_storeMutex);
    Lock treeLock(m_folderTreeMutex);
    if (!m_database) return entries;
    bool ok = false;
    // An empty table or a failed count returns no entries and creates no scratch table.
    if (CountRows(m_database, "SELECT COUNT(*) FROM `AssetStoreBase.FolderStateV1`", ok) == 0 || !ok) return entries;

    // The saved rows are copied into a scratch table with PROCESSED set to 0; ReconcileFolder sets
    // it to 1 for each folder it visits. FOLDERID is unique there, so duplicate saved ids make the
    // copy fail and nothing is reported.
    static const char kCreateScratch[] =
        "DROP TABLE IF EXISTS `AssetStoreBase.FolderStateTemp`;\t\t\t\t\t\tCREATE TABLE "
        "`AssetStoreBase.FolderStateTemp` (\t\t\t\t\t\t`NAME`\tTEXT,\t\t\t\t\t\t`FOLDERID`\tTEXT UNIQUE,"
        "\t\t\t\t\t\t`PARENTFOLDERID`\tTEXT,\t\t\t\t\t\t`DEFAULTTYPE`\tINTEGER,\t\t\t\t\t\t`PROCESSED` "
        "INTEGER,\t\t\t\t\t\tPRIMARY KEY(FOLDERID));\t\t\t\t\t\tINSERT INTO `AssetStoreBase.FolderStateTemp` "
        "SELECT `NAME`,`FOLDERID`,`PARENTFOLDERID`,`DEFAULTTYPE`, 0 from `AssetStoreBase.FolderStateV1`;";
    if (Execute(m_database, kCreateScratch)) {
        boost::shared_ptr<IAssetFolderMutable> root = GetRootFolderMutable();
        if (root) ReconcileFolder(root, root->GetFolderId(), entries);
        std::vector<std::string> removed;
        Execute(m_database, "SELECT FOLDERID FROM `AssetStoreBase.FolderStateTemp` WHERE PROCESSED=0;",
                CollectTextRowsCallback, &removed);
        for (const std::string& folderId : removed)
            entries.push_back(FolderStateEntry{folderId, "", FolderStateRemoved});
    }
    // sqlite3_exec stops at the first failing statement, which can leave a created scratch table.
    // Dropping it unconditionally cleans that up.
    Execute(m_database, "DROP TABLE IF EXISTS `AssetStoreBase.FolderStateTemp`;");
    return entries;
}

// The root is only marked as processed, never compared, because its id may differ from the saved
// one. Example: a saved row has NAME "Inbox" and a parent of "a". The live folder is named "Mail"
// under "b". That gives a Renamed entry with "Mail" and a Moved entry with the id of "b".
void AssetStoreBase::ReconcileFolder(boost::shared_ptr<IAssetFolderMutable> folder, const std::string& rootId,
                                     std::vector<FolderStateEntry>& entries) {
    Lock treeLock(m_folderTreeMutex);
    if (IsSkippedByReconciliation(folder->GetFolderType())) return;
    const std::string folderId = folder->GetFolderId();
    {
        // The statement sits in its own scope so it is finalized before the select is prepared.
        Statement mark(m_database, "UPDATE `AssetStoreBase.FolderStateTemp` SET PROCESSED=1 WHERE FOLDERID = ?1");
        if (mark.IsValid() && mark.BindText(1, folderId)) mark.Step();
    }
    if (folderId != rootId) {
        Statement select(m_database,
                         "SELECT NAME, PARENTFOLDERID, DEFAULTTYPE FROM `AssetStoreBase.FolderStateTemp` "
                         "WHERE FOLDERID = ?1");
        if (select.IsValid() && select.BindText(1, folderId)) {
            const int rc = select.Step();
            // No saved row for this id means the folder is new.
            if (rc == SQLITE_DONE) {
                entries.push_back(FolderStateEntry{folderId, folderId, FolderStateAdded});
            } else if (rc == SQLITE_ROW) {
                const std::wstring displayName = folder->GetDisplayName(true);
                // The saved name is compared against the live name made file-safe, but the entry
                // carries the unmodified display name.
                if (UTF8ToWide(select.ColumnText(0)) != MakeSafeFileName(displayName))
                    entries.push_back(FolderStateEntry{folderId, WideToUTF8(displayName), FolderStateRenamed});
                boost::shared_ptr<IAssetFolder> parent = folder->GetParentFolder();
                // A folder without a parent compares against an empty parent id.
                const std::string parentId = parent ? parent->GetFolderId() : std::string();
                if (select.ColumnText(1) != parentId)
                    entries.push_back(FolderStateEntry{folderId, parentId, FolderStateMoved});
            }
        }
    }
    for (const boost::shared_ptr<IAssetFolderMutable>& child : folder->GetSubFoldersMutable())
        ReconcileFolder(child, rootId, entries);
}

// Returns true with nothing done when the old table does not exist. The existence test requires
// exactly one table with that exact name.
bool AssetStoreBase::MigrateFolderState(const std::map<std::string, std::string>& oldToNewIds) {
    if (!m_database) return false;
    Lock storeLock(m_storeMutex);
    bool ok = false;
    const int64_t tables = CountRows(
        m_database, "SELECT COUNT(*) FROM sqlite_master WHERE TYPE='table' AND name='AssetStoreBase.FolderState'", ok);
    if (!ok) return false;
    if (tables != 1) return true;  // nothing to migrate

    // One transaction: the old table is dropped only with a complete copy.
    Transaction transaction(m_database);
    // Only after every old row is copied are the ids renamed, first in FOLDERID and then in
    // PARENTFOLDERID, with one reused statement per column.
    ok = transaction.IsOpen() &&
         Execute(m_database,
                 "INSERT INTO `AssetStoreBase.FolderStateV1` (`NAME`,`FOLDERID`, `PARENTFOLDERID`, `DEFAULTTYPE`) "
                 "SELECT `NAME`,`FOLDERID`, `PARENTFOLDERID`, `DEFAULTTYPE` FROM `AssetStoreBase.FolderState`;");
    static const char* const kRenames[] = {
        "UPDATE 'AssetStoreBase.FolderStateV1' SET FOLDERID = ?1 where FOLDERID= ?2;",
        "UPDATE 'AssetStoreBase.FolderStateV1' SET PARENTFOLDERID = ?1 where PARENTFOLDERID= ?2;",
    };
    for (const char* sql : kRenames) {
        if (!ok) break;
        Statement update(m_database, sql);
        ok = update.IsValid();
        // The map is walked in ascending key order. With {a→b, b→c}, rows first renamed to b are
        // renamed again to c.
        for (std::map<std::string, std::string>::const_iterator it = oldToNewIds.begin(); ok && it != oldToNewIds.end();
             ++it) {
            ok = update.BindText(1, it->second) && update.BindText(2, it->first) && update.StepDone();
            update.Reset();
        }
    }
    // Dropping the old table inside the same transaction means either it disappears together with
    // a committed copy, or everything is rolled back.
    ok = ok && Execute(m_database, "DROP TABLE 'AssetStoreBase.FolderState'") && transaction.Commit();
    if (!ok) ReportErrorLine("AssetStoreBase : MigrateFolderState", "the old folder state was kept");
    return ok;
}

}  // namespace KorvaneMIMEEngineCommon
