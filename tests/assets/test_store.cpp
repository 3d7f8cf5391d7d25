// The store base: opening and closing, lookups, counting and the mapping of
// a source folder into a target store.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "asset_test_support.h"
#include "assets/AssetNotifications.h"
#include "assets/DirectoryFolderSupport.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/MainQueue.h"
#include "core/StringUtilities.h"

using namespace velquist_test;

namespace {

// An archive-like source: Store root -> Inbox -> Work, and Sent.
boost::shared_ptr<TestStore> MakeSource() {
    // Populate runs inside Open and builds the folder tree below the root. OpenSimply is what
    // triggers it here.
    boost::shared_ptr<TestStore> source = boost::make_shared<TestStore>(L"Archive");
    source->populate = [](TestStore& store) {
        boost::shared_ptr<TestFolder> inbox = AddChild(store.Root(), L"Inbox");
        inbox->SetType(FolderTypeMail);
        AddChild(inbox, L"Work")->SetType(FolderTypeMail);
        AddChild(store.Root(), L"Sent")->SetType(FolderTypeMail);
    };
    source->OpenSimply();
    return source;
}

// The names form a path from the store root, and an empty list gives the root itself.
boost::shared_ptr<IAssetFolder> SourceFolder(const boost::shared_ptr<TestStore>& source,
                                             const std::vector<std::wstring>& names) {
    return source->RetrieveFolderByPath(names);
}

}  // namespace

// A new store reports an in-memory database path and already has a database before it is opened.
// Closing a store that was never opened returns 0.
TEST(StoreBase, OpenAndCloseFollowTheProtocol) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    EXPECT_EQ(":memory:", store->GetDatabasePath());
    EXPECT_TRUE(store->GetDatabase());
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(0, store->Close());

    boost::shared_ptr<TestCancel> cancel = boost::make_shared<TestCancel>();
    // A cancel object that is not cancelled lets Open succeed and return 0.
    ASSERT_EQ(0, store->OpenSimply(cancel));
    EXPECT_TRUE(store->cancelledDuringOpen == false && store->IsOpen() && store->Root());
    cancel->cancelled = true;
    // Cancelling after Open has returned no longer shows through IsCancelled.
    EXPECT_FALSE(store->IsCancelled());  // the cancel object is forgotten once Open returns

    int populateRuns = 0;
    store->populate = [&](TestStore&) { ++populateRuns; };
    // Opening an open store returns 0 without running populate again, so the existing tree is
    // kept.
    EXPECT_EQ(0, store->OpenSimply());  // already open: nothing rebuilt
    EXPECT_EQ(0, populateRuns);

    // Closing drops the root, so the kind-wide count falls to 0.
    EXPECT_EQ(0, store->Close());
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolder());
    EXPECT_EQ(0, store->GetAssetCount(AssetKindAll));
}

// Open returns 1 when it is cancelled during population and 2 when population throws. Either way
// the store stays closed with no root, and a failure is logged with an "ERROR: " prefix.
TEST(StoreBase, CancelledAndFailedOpenLeaveTheStoreClosed) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    boost::shared_ptr<TestCancel> cancel = boost::make_shared<TestCancel>();
    store->populate = [&](TestStore& s) {
        cancel->cancelled = true;
        s.cancelledDuringOpen = s.IsCancelled();
    };
    // Populate sets the cancel flag itself, so the store sees the cancellation in the middle of
    // Open.
    EXPECT_EQ(1, store->OpenSimply(cancel));
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolder());

    store->populate = [](TestStore&) { throw std::runtime_error("damaged"); };
    ErrorCapture errors;
    EXPECT_EQ(2, store->OpenSimply());
    EXPECT_FALSE(store->IsOpen());
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: "));
}

// One opening posts one open notification. The first Close posts one close notification; the
// second Close, on a store already closed, posts none, so both counts end at 1.
TEST(StoreBase, OpenAndClosePostNotifications) {
    DrainMainQueue();
    struct Counter : IKVNotificationObserver {
        int count = 0;
        void OnNotification(boost::shared_ptr<IKVNotification>) override { ++count; }
    } opened, closed;
    KVNotificationCenter& centre = KVNotificationCenter::GetInstance();
    auto openEntry = centre.AddObserver(AssetStoreOpenNotification::StaticTypeId(), &opened);
    auto closeEntry = centre.AddObserver(AssetStoreCloseNotification::StaticTypeId(), &closed);
    boost::shared_ptr<TestStore> store = MakeOpenStore(L"S");
    store->Close();
    store->Close();
    // Notifications reach observers only when the main queue is drained, so the counts are read
    // after this drain.
    DrainMainQueue();
    centre.RemoveObserver(AssetStoreOpenNotification::StaticTypeId(), openEntry);
    centre.RemoveObserver(AssetStoreCloseNotification::StaticTypeId(), closeEntry);
    EXPECT_EQ(1, opened.count);
    EXPECT_EQ(1, closed.count);
}

// As the lookups show, a folder id is its path with each "/" written as %2F. The root's id is
// "%2F". An unknown id or path, including a path whose middle level is missing, gives a null
// folder.
TEST(StoreBase, LookupsByIdAndPath) {
    boost::shared_ptr<TestStore> source = MakeSource();
    EXPECT_EQ(source->GetRootFolder(), source->RetrieveFolder("%2F"));
    EXPECT_EQ(L"/Inbox/Work/", source->RetrieveFolder("%2FInbox%2FWork%2F")->GetPath());
    EXPECT_FALSE(source->RetrieveFolder("%2FNope%2F"));
    EXPECT_EQ(source->GetRootFolder(), source->RetrieveFolderByPath({}));
    EXPECT_EQ(L"/Inbox/Work/", source->RetrieveFolderByPath({L"Inbox", L"Work"})->GetPath());
    EXPECT_FALSE(source->RetrieveFolderByPath({L"Inbox", L"Nope", L"Work"}));

    // CreateAssetFolder takes the parent's id, the new name, a type and the new folder's id. An
    // unknown parent id gives null, and nothing is created.
    boost::shared_ptr<IAssetFolderMutable> made =
        source->CreateAssetFolder("%2FInbox%2F", L"New", FolderTypeMail, "%2FInbox%2FNew%2F");
    ASSERT_TRUE(made);
    EXPECT_EQ(L"/Inbox/New/", made->GetPath());
    EXPECT_FALSE(source->CreateAssetFolder("%2FNope%2F", L"New", FolderTypeMail, ""));
}

// A count of -1 marks a folder as uncounted. The store's total sums only the counted folders that
// match the kind, here 5 + 7 = 12, while the contacts kind alone gives the 7 of the Contacts
// folder.
TEST(StoreBase, CountsSkipUncountedFoldersAndFilterByKind) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    store->populate = [](TestStore& s) {
        AddChild(s.Root(), L"Mail")->SetCount(5);
        boost::shared_ptr<TestFolder> contacts = AddChild(s.Root(), L"Contacts");
        contacts->SetType(FolderTypeContacts);
        contacts->SetCount(7);
        AddChild(contacts, L"Uncounted")->SetType(FolderTypeContacts);
    };
    store->OpenSimply();
    EXPECT_EQ(-1, store->Root()->GetAssetCount());
    EXPECT_EQ(12, store->GetAssetCount(AssetKindAll));  // the uncounted root and folder add nothing
    EXPECT_EQ(7, store->GetAssetCount(AssetKindContact));
    EXPECT_EQ(0, store->GetAssetCount(AssetKindEmail));  // the generic "Mail" folder is of no kind
}

// GetAssetCount must not wait for the store mutex. While another thread holds it, the call answers
// the value from the last full count, here 3.
TEST(StoreBase, CountWhileOpeningAnswersTheCachedValue) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    store->populate = [](TestStore& s) { AddChild(s.Root(), L"A")->SetCount(3); };
    store->OpenSimply();
    ASSERT_EQ(3, store->GetAssetCount(AssetKindAll));

    // Hold the store mutex on another thread, as a store being opened does.
    std::atomic<bool> holding(false), release(false);
    // The store is closed and reopened on another thread with a populate that spins until
    // released, so Open stays inside the mutex for as long as the test needs.
    store->Close();
    store->populate = [&](TestStore&) {
        holding = true;
        while (!release) std::this_thread::yield();
    };
    std::thread opener([&] { store->OpenSimply(); });
    while (!holding) std::this_thread::yield();
    // This runs while the opener is still blocked, so only the cached value can come back without
    // a deadlock.
    EXPECT_EQ(3, store->GetAssetCount(AssetKindAll));
    release = true;
    opener.join();

    // The same while a mapping holds the folder tree.
    std::atomic<bool> mapping(false), finish(false);
    boost::shared_ptr<TestStore> source = MakeOpenStore(L"Source");
    // GetDisplayName blocks here. Mapping calls it while holding the folder tree, which keeps a
    // mapping in progress while the count is asked.
    struct SlowName : TestFolder {
        using TestFolder::TestFolder;
        // Both pointers point to test-owned flags: entered is raised on entry, and the call waits
        // until leave is raised.
        std::atomic<bool>* entered;
        std::atomic<bool>* leave;
        std::wstring GetDisplayName(bool) const override {
            *entered = true;
            while (!*leave) std::this_thread::yield();
            return L"Slow";
        }
    };
    boost::shared_ptr<SlowName> blocking =
        boost::make_shared<SlowName>(L"Blocking", source, boost::weak_ptr<IAssetFolderMutable>(source->Root()));
    blocking->entered = &mapping;
    blocking->leave = &finish;
    // Create is false, so the mapping adds no folder to the target, and the count of 3 stays
    // valid.
    std::thread mapper([&] { store->MapAssetFolderRelative(blocking, {}, false); });
    while (!mapping) std::this_thread::yield();
    EXPECT_EQ(3, store->GetAssetCount(AssetKindAll));
    finish = true;
    mapper.join();
}

// Storage locations are accepted only while the store is closed. An empty list or a list with a
// non-storage location returns 2 and changes nothing. A valid list returns 0 and sets the path.
// After opening, the call returns 2 and the path is kept.
TEST(StoreBase, SetStorageLocationsOnlyWhileClosed) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    std::vector<boost::shared_ptr<ILocationBase>> none;
    std::vector<boost::shared_ptr<ILocationBase>> locations{boost::make_shared<StorageLocation>("/out/here")};
    std::vector<boost::shared_ptr<ILocationBase>> notStorage{boost::make_shared<ILocationBase>()};
    EXPECT_EQ(2, store->SetStorageLocations(none));
    EXPECT_EQ(2, store->SetStorageLocations(notStorage));
    EXPECT_EQ(0, store->SetStorageLocations(locations));
    EXPECT_EQ("/out/here", store->GetPath());
    store->OpenSimply();
    std::vector<boost::shared_ptr<ILocationBase>> later{boost::make_shared<StorageLocation>("/elsewhere")};
    EXPECT_EQ(2, store->SetStorageLocations(later));
    EXPECT_EQ("/out/here", store->GetPath());
}

// Bare keeps the base's operations that a concrete store must override, and calling them throws
// runtime_error. NotifyStoreOpened throws bad_weak_ptr because bare lives on the stack, not in a
// shared_ptr, so no shared pointer to it can be made.
TEST(StoreBase, BaseOperationsThatMustBeReplacedThrow) {
    struct Bare : AssetStoreBase {
        Bare() : AssetStoreBase("", L"", StoreTypeOLMArchive, "") {}
        bool IsFolderTypeSupported(int) override { return true; }
    } bare;
    EXPECT_THROW(bare.GetDefaultFolderMutable(AssetKindEmail, true), std::runtime_error);
    EXPECT_THROW(bare.ReservedE(), std::runtime_error);
    EXPECT_THROW(bare.NotifyStoreOpened(), boost::bad_weak_ptr);
}

// Mapping rebuilds the source folder's path below the start folder, which is the target root when
// the start is empty, and copies each folder's type. Mapping again, here through MapAssetFolder,
// returns the same folder instead of a second copy.
TEST(MapAssetFolderRelative, MirrorsTheSourcePathOnceAndFindsItAgain) {
    boost::shared_ptr<TestStore> source = MakeSource();
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    boost::shared_ptr<IAssetFolder> work = SourceFolder(source, {L"Inbox", L"Work"});

    boost::shared_ptr<IAssetFolderMutable> mapped = target->MapAssetFolderRelative(work, {}, true);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(L"/Inbox/Work/", mapped->GetPath());
    EXPECT_EQ(FolderTypeMail, mapped->GetFolderType());
    EXPECT_EQ(mapped, target->MapAssetFolder(work, true));
    EXPECT_EQ(1u, target->Root()->GetSubFolders().size());

    // The source root maps to the start folder itself.
    EXPECT_EQ(target->GetRootFolderMutable(), target->MapAssetFolderRelative(source->GetRootFolder(), {}, true));
    // A null source folder gives a null result.
    EXPECT_FALSE(target->MapAssetFolderRelative(boost::shared_ptr<IAssetFolder>(), {}, true));
}

// With create false, a level that is missing in the target makes the whole mapping give null, and
// nothing is added.
TEST(MapAssetFolderRelative, WithoutCreateAMissingLevelGivesNothing) {
    boost::shared_ptr<TestStore> source = MakeSource();
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    EXPECT_FALSE(target->MapAssetFolderRelative(SourceFolder(source, {L"Inbox", L"Work"}), {}, false));
    EXPECT_TRUE(target->Root()->GetSubFolders().empty());
}

// With a start folder, the source path is rebuilt below it instead of below the target root.
TEST(MapAssetFolderRelative, BelowAStartFolderAndFromAStoreRoot) {
    boost::shared_ptr<TestStore> source = MakeSource();
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    boost::shared_ptr<TestFolder> mails = AddChild(target->Root(), L"Mails");
    boost::shared_ptr<IAssetFolderMutable> sent =
        target->MapAssetFolderRelative(SourceFolder(source, {L"Sent"}), mails, true);
    ASSERT_TRUE(sent);
    EXPECT_EQ(L"/Mails/Sent/", sent->GetPath());

    // A nameless store-root folder inside the source (as the EML store puts
    // above its root) is named after its store.
    boost::shared_ptr<TestFolder> top =
        boost::make_shared<TestFolder>(L"", source, boost::weak_ptr<IAssetFolderMutable>());
    ASSERT_TRUE(source->Root()->AddChildFolder(top));
    top->SetType(FolderTypeStoreRoot);
    boost::shared_ptr<TestFolder> leaf = AddChild(top, L"Leaf");
    boost::shared_ptr<IAssetFolderMutable> mapped = target->MapAssetFolderRelative(leaf, {}, true);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(L"/Archive/Leaf/", mapped->GetPath());
}

// When the parent chain stops before the source root, one exact error is logged. The folders
// collected so far, here only Orphan itself, are still mapped below the start folder.
TEST(MapAssetFolderRelative, BrokenParentChainStillMapsWhatWasCollected) {
    boost::shared_ptr<TestStore> source = MakeSource();
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    // A folder of the source store that hangs below no folder of it.
    boost::shared_ptr<TestFolder> orphan =
        boost::make_shared<TestFolder>(L"Orphan", source, boost::weak_ptr<IAssetFolderMutable>());
    orphan->SetType(FolderTypeMail);
    ErrorCapture errors;
    boost::shared_ptr<IAssetFolderMutable> mapped = target->MapAssetFolderRelative(orphan, {}, true);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(L"/Orphan/", mapped->GetPath());
    EXPECT_EQ("ERROR: Failed to traverse to root in MapAssetFolderRelative\n", errors.Text());
}

// The root refuses to create folders. With a default folder, the whole path is rebuilt inside it
// and one error is logged. Without one, the mapping gives null.
TEST(MapAssetFolderRelative, FallsBackToTheDefaultFolderWhenCreationFails) {
    boost::shared_ptr<TestStore> source = MakeSource();
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    target->hasDefaultFolder = true;
    target->Root()->refuseCreate = true;
    ErrorCapture errors;
    boost::shared_ptr<IAssetFolderMutable> mapped =
        target->MapAssetFolderRelative(SourceFolder(source, {L"Inbox", L"Work"}), {}, true);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(L"/Default/Inbox/Work/", mapped->GetPath());
    EXPECT_EQ("ERROR: CreateAssetFolder failed - creating the folder in defaultfolder instead\n", errors.Text());

    target->hasDefaultFolder = false;
    EXPECT_FALSE(target->MapAssetFolderRelative(SourceFolder(source, {L"Sent"}), {}, true));
}

namespace {

// A target folder kept in a file system, as the output stores keep theirs:
// children are named by the file-name rule and lie below its storage path
// (nothing is made on disk).
class FileFolder : public TestFolder {
public:
    // The storage path is passed to TestFolder. Children work out theirs through ChildStoragePath.
    FileFolder(const std::wstring& name, const boost::weak_ptr<IAssetStore>& store,
               const boost::weak_ptr<IAssetFolderMutable>& parent, const std::string& storagePath)
        : TestFolder(name, store, parent, storagePath) {}

    // Unique names come from the file-name rule, which is what lets colliding source names get
    // distinct folders.
    std::wstring MakeUniqueSubFolderName(const std::wstring& name) override {
        return MakeUniqueChildFileName(name, std::wstring());
    }
    // A child lies at this folder's storage path, then "/", then the safe file name in path
    // encoding.
    std::string ChildStoragePath(const std::wstring& name) override {
        return GetStoragePath() + "/" + WideToPathString(MakeSafeFileName(name));
    }
    // The id argument is ignored. If a child with the same safe name exists, it is returned rather
    // than a second one made; if adding the child fails, the result is null.
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string&) override {
        const std::wstring safe = MakeSafeFileName(name);
        boost::shared_ptr<IAssetFolderMutable> existing = GetSubFolderMutableByName(safe);
        if (existing) return existing;
        boost::shared_ptr<FileFolder> child =
            boost::make_shared<FileFolder>(safe, GetStoreWeakPtr(), shared_from_this(), ChildStoragePath(name));
        if (!AddChildFolder(child)) return boost::shared_ptr<IAssetFolderMutable>();
        child->SetType(folderType);
        return child;
    }
};

// The folder is placed directly below the target root. EXPECT rather than ASSERT is used because
// the helper returns a value.
boost::shared_ptr<FileFolder> AddFileFolder(const boost::shared_ptr<TestStore>& store, const std::wstring& name,
                                            const std::string& storagePath) {
    boost::shared_ptr<FileFolder> folder =
        boost::make_shared<FileFolder>(name, store, store->GetRootFolderMutable(), storagePath);
    EXPECT_TRUE(store->Root()->AddChildFolder(folder));
    return folder;
}

// The list holds groups of names that differ as strings but are likely to meet under the file-name
// rule: accents, composed and decomposed forms, punctuation, spaces and letter case.
const std::vector<std::wstring> kSiblingNames = {L"Caf\u00E9", L"Cafe\u0301", L"Cafe", L"A:B",   L"A?B",  L"A_B",
                                                 L"x ",        L" x",         L"x",    L"Inbox", L"INBOX"};

// An archive-like source whose root holds one mail folder per name.
boost::shared_ptr<TestStore> SiblingSource(const std::wstring& storeName) {
    boost::shared_ptr<TestStore> source = boost::make_shared<TestStore>(storeName);
    source->populate = [](TestStore& store) {
        for (const std::wstring& name : kSiblingNames) AddChild(store.Root(), name)->SetType(FolderTypeMail);
    };
    source->OpenSimply();
    return source;
}

}  // namespace

// Names that differ but would be one file name still give one folder each,
// and each source folder comes back to its own folder however often it is
// mapped. The same folders of a second source store join the first's, as the
// stores' trees are mirrored into one.
TEST(MapAssetFolderRelative, EverySourceFolderGetsAFolderOfItsOwn) {
    // Each mapped folder's display name must have a FileNameKey of its own. That check is the
    // guarantee that no two source folders would share a file name.
    boost::shared_ptr<TestStore> source = SiblingSource(L"Archive");
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    boost::shared_ptr<FileFolder> mails = AddFileFolder(target, L"Mails", "/out/Mails");

    std::vector<boost::shared_ptr<IAssetFolderMutable>> mapped;
    std::set<std::wstring> keys;
    for (const std::wstring& name : kSiblingNames) {
        boost::shared_ptr<IAssetFolderMutable> folder =
            target->MapAssetFolderRelative(SourceFolder(source, {name}), mails, true);
        ASSERT_TRUE(folder) << WideToUTF8(name);
        EXPECT_TRUE(keys.insert(FileNameKey(folder->GetDisplayName(true))).second)
            << WideToUTF8(folder->GetDisplayName(true));
        mapped.push_back(folder);
    }
    // One child per source name, eleven in all, so no mapping reused another name's folder.
    EXPECT_EQ(kSiblingNames.size(), mails->GetSubFolders().size());
    const std::set<std::wstring> cafes{L"Cafe", L"Cafe (1)", L"Cafe (2)"};
    EXPECT_EQ(cafes, std::set<std::wstring>({mapped[0]->GetDisplayName(true), mapped[1]->GetDisplayName(true),
                                             mapped[2]->GetDisplayName(true)}));

    // The second store has the same folder names, and its folders resolve to the folders the first
    // store's mapping made. No child is added, and no placement note is recorded.
    boost::shared_ptr<TestStore> second = SiblingSource(L"Second");
    for (std::size_t i = 0; i < kSiblingNames.size(); ++i) {
        EXPECT_EQ(mapped[i], target->MapAssetFolderRelative(SourceFolder(source, {kSiblingNames[i]}), mails, true));
        EXPECT_EQ(mapped[i], target->MapAssetFolderRelative(SourceFolder(second, {kSiblingNames[i]}), mails, true));
    }
    EXPECT_EQ(kSiblingNames.size(), mails->GetSubFolders().size());
    EXPECT_TRUE(target->TakeFolderPlacementNotes().empty());
}

// A folder whose full path would leave no room for the names of its files
// is made in the default folder instead, before anything is made where it
// would not fit; its subfolders follow it, the store notes it once, and it is
// found there again.
TEST(MapAssetFolderRelative, FolderTooDeepForItsFilesIsPlacedInTheDefaultFolder) {
    // Each name is "F", three digits and 116 "x", 120 characters in all, so the path is too long
    // long before level 45.
    const std::size_t kLevels = 45;
    boost::shared_ptr<TestStore> source = boost::make_shared<TestStore>(L"Archive");
    std::vector<std::wstring> path;
    for (std::size_t i = 0; i < kLevels; ++i) path.push_back(L"F" + std::to_wstring(100 + i) + std::wstring(116, L'x'));
    source->populate = [&path](TestStore& store) {
        boost::shared_ptr<AssetFolderBase> parent = store.Root();
        for (const std::wstring& name : path) {
            boost::shared_ptr<TestFolder> child = AddChild(parent, name);
            child->SetType(FolderTypeMail);
            parent = child;
        }
    };
    source->OpenSimply();
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    target->hasDefaultFolder = true;
    boost::shared_ptr<FileFolder> defaultFolder = AddFileFolder(target, L"Default", "/def");
    boost::shared_ptr<FileFolder> mails = AddFileFolder(target, L"Mails", "/out");

    // "/out" and 120 bytes and a "/" per level: the first level past the limit.
    const std::size_t firstTooDeep = (VelquistLimits::kMaxOutputFolderPathBytes - 4) / 121 + 1;
    ASSERT_LT(firstTooDeep, kLevels);
    ErrorCapture errors;
    boost::shared_ptr<IAssetFolderMutable> deepest =
        target->MapAssetFolderRelative(SourceFolder(source, path), mails, true);
    ASSERT_TRUE(deepest);
    // Placing a folder in the default folder is not logged as an error.
    EXPECT_EQ("", errors.Text());

    std::wstring expected = L"/Default/";
    // Index firstTooDeep − 1 is the first level that does not fit. It and every deeper level are
    // rebuilt under /Default, and the shallower levels stay below Mails.
    for (std::size_t i = firstTooDeep - 1; i < kLevels; ++i) expected += path[i] + L"/";
    EXPECT_EQ(expected, deepest->GetPath());
    EXPECT_TRUE(OutputFolderPathFits(deepest->GetStoragePath()));
    // A single note records the level that moved: its source path up to and including that level,
    // its new place, and that the path length was the reason.
    const std::vector<FolderPlacementNote> notes = target->TakeFolderPlacementNotes();
    ASSERT_EQ(1u, notes.size());
    std::wstring sourcePath = L"/";
    for (std::size_t i = 0; i < firstTooDeep; ++i) sourcePath += path[i] + L"/";
    EXPECT_EQ(sourcePath, notes[0].sourcePath);
    EXPECT_EQ(L"/Default/" + path[firstTooDeep - 1] + L"/", notes[0].targetPath);
    EXPECT_TRUE(notes[0].pathTooLong);

    // Every level stays where it was put, the deep one included.
    const std::vector<std::wstring> shallower(path.begin(), path.begin() + firstTooDeep - 1);
    boost::shared_ptr<IAssetFolderMutable> lastInPlace =
        target->MapAssetFolderRelative(SourceFolder(source, shallower), mails, true);
    ASSERT_TRUE(lastInPlace);
    EXPECT_TRUE(lastInPlace->GetSubFolders().empty());
    // Mapping again finds the folder already placed in the default folder. No new folder is made
    // and no new note is recorded.
    EXPECT_EQ(deepest, target->MapAssetFolderRelative(SourceFolder(source, path), mails, true));
    EXPECT_EQ(1u, defaultFolder->GetSubFolders().size());
    EXPECT_TRUE(target->TakeFolderPlacementNotes().empty());
}
