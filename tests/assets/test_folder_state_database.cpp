// The folder-state database: schema version, opening, saving, reconciling
// and migrating. Rows are checked with plain SQL, not through the store.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "asset_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

class TempDir {
public:
    // The %s become random hex digits, so each TempDir gets its own directory. The destructor
    // removes it and everything inside.
    TempDir() : path(fs::temp_directory_path() / fs::unique_path("velquist-assets-%%%%%%%%")) {
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    // A failing ASSERT here only returns from Exec, not from the calling test, which goes on but
    // is marked failed.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : "") << sql;
}

// Every row of a query, columns joined with "|", NULL shown as "<null>".
std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
    std::vector<std::string> rows;
    // The callback runs once per result row and returns 0 to continue. The return code of
    // sqlite3_exec is not checked, so a failing query yields an empty vector, just as one with no
    // rows would.
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            std::string row;
            // A row ('S', '%2F', NULL, 9) becomes "S|%2F|<null>|9".
            for (int i = 0; i < columns; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "<null>");
            static_cast<std::vector<std::string>*>(out)->push_back(row);
            return 0;
        },
        &rows, nullptr);
    return rows;
}

// A database file made without the store, with the given schema text (or
// without the DBSchemaInfo table when null).
void MakeDatabaseFile(const std::string& path, const char* version) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file if needed, so each case starts from an otherwise empty
    // database.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    if (version) {
        Exec(db, "CREATE TABLE DBSchemaInfo (KEY TEXT PRIMARY KEY, VALUE TEXT);");
        // The text is pasted into the SQL as it is, so cases such as " 180425 \t" reach the table
        // with their spaces intact.
        Exec(db, std::string("INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR', '") + version + "');");
    }
    sqlite3_close(db);
}

boost::shared_ptr<TestStore> StoreWithTree(const std::vector<std::vector<std::wstring>>& paths) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    // Runs when the store opens. Each inner vector is a path of names from the root, and a name
    // that already exists is reused, so {A, B} and {A, C} would share A.
    store->populate = [paths](TestStore& s) {
        for (const std::vector<std::wstring>& path : paths) {
            boost::shared_ptr<AssetFolderBase> folder = s.Root();
            for (const std::wstring& name : path) {
                boost::shared_ptr<AssetFolderBase> next =
                    AssetFolderBase::AsAssetFolderBase(folder->GetSubFolderMutableByName(name));
                folder = next ? next : AddChild(folder, name);
            }
        }
    };
    store->OpenSimply();
    return store;
}

// Ordered by id, so a parent's id, being a prefix of its children's ids, sorts before them: "%2F"
// < "%2FA%2F" < "%2FA%2FB%2F".
const char kSavedRows[] =
    "SELECT NAME, FOLDERID, PARENTFOLDERID, DEFAULTTYPE FROM `AssetStoreBase.FolderStateV1` ORDER BY FOLDERID";

}  // namespace

TEST(FolderStateDatabase, NewMemoryDatabaseIsCurrent) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    // A store made without a file path starts at version 180425 and is not outdated.
    EXPECT_EQ(180425, ReadDBSchemaVersion(store->GetDatabase()));
    EXPECT_FALSE(store->IsDBSchemaOutdated());
    EXPECT_EQ(0, store->OpenSimply());
}

TEST(FolderStateDatabase, SchemaVersionOfExistingFiles) {
    TempDir dir;
    struct {
        const char* stored;  // null: no DBSchemaInfo table
        int version;
        bool badCastLine;
    } cases[] = {
        {" 180425 \t", 180425, false},
        {"180426", 180426, false},
        {"180424", 180424, false},
        {"abc", 0, true},
        {"", 0, false},
        {nullptr, 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh file per case, so no case sees another case's table.
        const std::string path = dir.File("db" + std::to_string(n++));
        MakeDatabaseFile(path, c.stored);
        ErrorCapture errors;
        boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S", path);
        const std::string label = c.stored ? c.stored : "<no table>";
        EXPECT_EQ(c.version, ReadDBSchemaVersion(store->GetDatabase())) << label;
        // Only text that is not a number produces the BadCast line. An empty value and a missing
        // table read as 0 silently.
        EXPECT_EQ(c.badCastLine, errors.Text() == "ERROR: BadCast: on minorVersion in ReadDBSchemaVersion\n") << label;
        // Any version below 180425, including the 0 read from bad or missing data, makes
        // OpenSimply return 2. Newer versions open with 0.
        EXPECT_EQ(c.version < 180425 ? 2 : 0, store->OpenSimply()) << label;
        // Opening an existing file never stamps it with the current version.
        EXPECT_EQ(c.version, ReadDBSchemaVersion(store->GetDatabase())) << label;
    }
}

TEST(FolderStateDatabase, MemoryIsNewEvenWithAFileOfThatName) {
    TempDir dir;
    // Plants a database named ":memory:" with an outdated version in the working directory.
    MakeDatabaseFile(dir.File(":memory:"), "1");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    // The working directory is changed only while the store is built, and restored before any
    // check can stop the test.
    fs::current_path(previous);
    EXPECT_FALSE(store->IsDBSchemaOutdated());
    EXPECT_EQ(0, store->OpenSimply());
}

TEST(FolderStateDatabase, FailedOpenKeepsNoHandle) {
    ErrorCapture errors;
    // The directory does not exist, so opening fails and the store keeps no handle.
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S", "/nonexistent-velquist-dir/state.db");
    EXPECT_EQ(nullptr, store->GetDatabase());
    EXPECT_EQ(2, store->OpenDatabase());
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: AssetStoreBase : OpenDatabase"));
    EXPECT_EQ(2, store->OpenSimply());
    // Without a handle, saving reports failure and reconciling reports no changes, rather than
    // either touching the database.
    EXPECT_FALSE(store->SaveFolderState(store));
    EXPECT_TRUE(store->ReconcileFolderState().empty());
}

TEST(FolderStateDatabase, BusyHandlerGivesUp) {
    // Under SQLite's busy-handler convention, 1 means try again and 0 means give up. The first
    // wait retries; after many it stops.
    EXPECT_EQ(1, BusyRetryCallback(nullptr, 0));
    EXPECT_EQ(0, BusyRetryCallback(nullptr, 1000000));
}

TEST(FolderStateDatabase, SavedRowsAndExcludedSubtrees) {
    boost::shared_ptr<TestStore> store = StoreWithTree({{L"A", L"B"}, {L"Hidden", L"Inside"}});
    // Marks Hidden as not saved. Its child Inside is left out with it, so only S, A and B remain.
    store->RetrieveFolderMutable("%2FHidden%2F")->SetAttributes(FolderAttributeNoSave);
    ASSERT_TRUE(store->SaveFolderState(store));
    EXPECT_EQ((std::vector<std::string>{"S|%2F|<null>|9", "A|%2FA%2F|%2F|7", "B|%2FA%2FB%2F|%2FA%2F|7"}),
              Rows(store->GetDatabase(), kSavedRows));
}

TEST(FolderStateDatabase, ReconcileReportsChangesByFolderId) {
    boost::shared_ptr<TestStore> store = StoreWithTree({{L"A", L"B"}});
    EXPECT_TRUE(store->ReconcileFolderState().empty());  // nothing saved yet
    // Reconciling must not leave a working table whose name ends in "Temp" behind.
    EXPECT_TRUE(Rows(store->GetDatabase(), "SELECT name FROM sqlite_master WHERE name LIKE '%Temp'").empty());

    ASSERT_TRUE(store->SaveFolderState(store));
    EXPECT_TRUE(store->ReconcileFolderState().empty());

    boost::shared_ptr<IAssetFolderMutable> b = store->RetrieveFolderMutable("%2FA%2FB%2F");
    ASSERT_EQ(0, b->Rename(L"C"));
    // The renamed folder is reported as added under its new id and the old id as removed. For an
    // added entry, the second field holds the id.
    EXPECT_EQ((std::vector<FolderStateEntry>{{"%2FA%2FC%2F", "%2FA%2FC%2F", FolderStateAdded},
                                             {"%2FA%2FB%2F", "", FolderStateRemoved}}),
              store->ReconcileFolderState());

    // C was never saved, so deleting it leaves only the saved B reported as removed.
    ASSERT_EQ(0, b->Delete());
    EXPECT_EQ((std::vector<FolderStateEntry>{{"%2FA%2FB%2F", "", FolderStateRemoved}}), store->ReconcileFolderState());
    EXPECT_TRUE(Rows(store->GetDatabase(), "SELECT name FROM sqlite_master WHERE name LIKE '%Temp'").empty());
}

TEST(FolderStateDatabase, NamesAreComparedInTheirSafeForm) {
    boost::shared_ptr<TestStore> store = StoreWithTree({{L"Caf\u00E9"}, {L"Notes"}});
    // Changes Notes' type before saving.
    boost::dynamic_pointer_cast<TestFolder>(store->RetrieveFolderMutable("%2FNotes%2F"))->SetType(FolderTypeNotes);
    ASSERT_TRUE(store->SaveFolderState(store));
    const std::vector<FolderStateEntry> expected{{"%2FCaf%C3%A9%2F", "Caf\xC3\xA9", FolderStateRenamed},
                                                 {"%2FNotes%2F", "", FolderStateRemoved}};
    EXPECT_EQ(expected, store->ReconcileFolderState());
    // Asked twice with the same result, so reconciling does not rewrite the saved rows.
    EXPECT_EQ(expected, store->ReconcileFolderState());
}

TEST(FolderStateDatabase, FailedSaveKeepsThePreviousState) {
    boost::shared_ptr<TestStore> store = StoreWithTree({{L"A"}});
    ASSERT_TRUE(store->SaveFolderState(store));
    const std::vector<std::string> before = Rows(store->GetDatabase(), kSavedRows);
    // The trigger aborts any insert of a row named Bad, so the save fails partway through its
    // rows.
    Exec(store->GetDatabase(),
         "CREATE TRIGGER refuse BEFORE INSERT ON `AssetStoreBase.FolderStateV1` WHEN NEW.NAME = 'Bad' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    AddChild(store->Root(), L"Bad");
    ErrorCapture errors;
    EXPECT_FALSE(store->SaveFolderState(store));
    // All earlier rows are unchanged, so a failed save leaves the previous state whole.
    EXPECT_EQ(before, Rows(store->GetDatabase(), kSavedRows));
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: "));
}

TEST(FolderStateDatabase, MigrationRenamesIdsAndDropsTheOldTableOnlyOnSuccess) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    ASSERT_EQ(0, store->OpenSimply());
    sqlite3* db = store->GetDatabase();
    EXPECT_TRUE(store->MigrateFolderState({{"old", "new"}}));  // no old table: nothing to do
    EXPECT_TRUE(Rows(db, kSavedRows).empty());

    Exec(db,
         "CREATE TABLE `AssetStoreBase.FolderState` (NAME TEXT, FOLDERID TEXT, PARENTFOLDERID TEXT, DEFAULTTYPE "
         "INTEGER);"
         "INSERT INTO `AssetStoreBase.FolderState` VALUES('Root', 'r', NULL, 9), ('A', 'a', 'r', 4);");
    // The map rewrites FOLDERID and PARENTFOLDERID alike: A's parent 'r' becomes "%2F". The old
    // table is dropped after the copy.
    EXPECT_TRUE(store->MigrateFolderState({{"a", "%2FA%2F"}, {"r", "%2F"}}));
    EXPECT_EQ((std::vector<std::string>{"Root|%2F|<null>|9", "A|%2FA%2F|%2F|4"}), Rows(db, kSavedRows));
    EXPECT_TRUE(Rows(db, "SELECT name FROM sqlite_master WHERE name = 'AssetStoreBase.FolderState'").empty());

    // A copy that cannot complete (the id is already saved) keeps the old table.
    Exec(db,
         "CREATE TABLE `AssetStoreBase.FolderState` (NAME TEXT, FOLDERID TEXT, PARENTFOLDERID TEXT, DEFAULTTYPE "
         "INTEGER);"
         "INSERT INTO `AssetStoreBase.FolderState` VALUES('B', 'b', '%2F', 4), ('Again', '%2F', NULL, 9);");
    ErrorCapture errors;
    // 'Again' would copy id "%2F", which is already saved. The whole migration is refused: B is
    // not added either, and the old table keeps both rows.
    EXPECT_FALSE(store->MigrateFolderState({{"b", "%2FB%2F"}}));
    EXPECT_EQ((std::vector<std::string>{"Root|%2F|<null>|9", "A|%2FA%2F|%2F|4"}), Rows(db, kSavedRows));
    EXPECT_EQ(2u, Rows(db, "SELECT * FROM `AssetStoreBase.FolderState`").size());
}
