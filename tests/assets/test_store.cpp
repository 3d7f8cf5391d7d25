// The store base: opening and closing, lookups, counting and the mapping of
// a source folder into a target store.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "asset_test_support.h"
#include "assets/AssetNotifications.h"
#include "core/KVFileSystem.h"
#include "core/MainQueue.h"

using namespace velquist_test;

namespace {

// An archive-like source: Store root -> Inbox -> Work, and Sent.
boost::shared_ptr<TestStore> MakeSource() {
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

boost::shared_ptr<IAssetFolder> SourceFolder(const boost::shared_ptr<TestStore>& source,
                                             const std::vector<std::wstring>& names) {
    return source->RetrieveFolderByPath(names);
}

}  // namespace

TEST(StoreBase, OpenAndCloseFollowTheProtocol) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    EXPECT_EQ(":memory:", store->GetDatabasePath());
    EXPECT_TRUE(store->GetDatabase());
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(0, store->Close());

    boost::shared_ptr<TestCancel> cancel = boost::make_shared<TestCancel>();
    ASSERT_EQ(0, store->OpenSimply(cancel));
    EXPECT_TRUE(store->cancelledDuringOpen == false && store->IsOpen() && store->Root());
    cancel->cancelled = true;
    EXPECT_FALSE(store->IsCancelled());  // the cancel object is forgotten once Open returns

    int populateRuns = 0;
    store->populate = [&](TestStore&) { ++populateRuns; };
    EXPECT_EQ(0, store->OpenSimply());  // already open: nothing rebuilt
    EXPECT_EQ(0, populateRuns);

    EXPECT_EQ(0, store->Close());
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolder());
    EXPECT_EQ(0, store->GetAssetCount(AssetKindAll));
}

TEST(StoreBase, CancelledAndFailedOpenLeaveTheStoreClosed) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    boost::shared_ptr<TestCancel> cancel = boost::make_shared<TestCancel>();
    store->populate = [&](TestStore& s) {
        cancel->cancelled = true;
        s.cancelledDuringOpen = s.IsCancelled();
    };
    EXPECT_EQ(1, store->OpenSimply(cancel));
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolder());

    store->populate = [](TestStore&) { throw std::runtime_error("damaged"); };
    ErrorCapture errors;
    EXPECT_EQ(2, store->OpenSimply());
    EXPECT_FALSE(store->IsOpen());
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: "));
}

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
    DrainMainQueue();
    centre.RemoveObserver(AssetStoreOpenNotification::StaticTypeId(), openEntry);
    centre.RemoveObserver(AssetStoreCloseNotification::StaticTypeId(), closeEntry);
    EXPECT_EQ(1, opened.count);
    EXPECT_EQ(1, closed.count);
}

TEST(StoreBase, LookupsByIdAndPath) {
    boost::shared_ptr<TestStore> source = MakeSource();
    EXPECT_EQ(source->GetRootFolder(), source->RetrieveFolder("%2F"));
    EXPECT_EQ(L"/Inbox/Work/", source->RetrieveFolder("%2FInbox%2FWork%2F")->GetPath());
    EXPECT_FALSE(source->RetrieveFolder("%2FNope%2F"));
    EXPECT_EQ(source->GetRootFolder(), source->RetrieveFolderByPath({}));
    EXPECT_EQ(L"/Inbox/Work/", source->RetrieveFolderByPath({L"Inbox", L"Work"})->GetPath());
    EXPECT_FALSE(source->RetrieveFolderByPath({L"Inbox", L"Nope", L"Work"}));

    boost::shared_ptr<IAssetFolderMutable> made =
        source->CreateAssetFolder("%2FInbox%2F", L"New", FolderTypeMail, "%2FInbox%2FNew%2F");
    ASSERT_TRUE(made);
    EXPECT_EQ(L"/Inbox/New/", made->GetPath());
    EXPECT_FALSE(source->CreateAssetFolder("%2FNope%2F", L"New", FolderTypeMail, ""));
}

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

TEST(StoreBase, CountWhileOpeningAnswersTheCachedValue) {
    boost::shared_ptr<TestStore> store = boost::make_shared<TestStore>(L"S");
    store->populate = [](TestStore& s) { AddChild(s.Root(), L"A")->SetCount(3); };
    store->OpenSimply();
    ASSERT_EQ(3, store->GetAssetCount(AssetKindAll));

    // Hold the store mutex on another thread, as a store being opened does.
    std::atomic<bool> holding(false), release(false);
    store->Close();
    store->populate = [&](TestStore&) {
        holding = true;
        while (!release) std::this_thread::yield();
    };
    std::thread opener([&] { store->OpenSimply(); });
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(3, store->GetAssetCount(AssetKindAll));
    release = true;
    opener.join();

    // The same while a mapping holds the folder tree.
    std::atomic<bool> mapping(false), finish(false);
    boost::shared_ptr<TestStore> source = MakeOpenStore(L"Source");
    struct SlowName : TestFolder {
        using TestFolder::TestFolder;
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
    std::thread mapper([&] { store->MapAssetFolderRelative(blocking, {}, false); });
    while (!mapping) std::this_thread::yield();
    EXPECT_EQ(3, store->GetAssetCount(AssetKindAll));
    finish = true;
    mapper.join();
}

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

TEST(StoreBase, BaseOperationsThatMustBeReplacedThrow) {
    struct Bare : AssetStoreBase {
        Bare() : AssetStoreBase("", L"", StoreTypeOLMArchive, "") {}
        bool IsFolderTypeSupported(int) override { return true; }
    } bare;
    EXPECT_THROW(bare.GetDefaultFolderMutable(AssetKindEmail, true), std::runtime_error);
    EXPECT_THROW(bare.ReservedE(), std::runtime_error);
    EXPECT_THROW(bare.NotifyStoreOpened(), boost::bad_weak_ptr);
}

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
    EXPECT_FALSE(target->MapAssetFolderRelative(boost::shared_ptr<IAssetFolder>(), {}, true));
}

TEST(MapAssetFolderRelative, WithoutCreateAMissingLevelGivesNothing) {
    boost::shared_ptr<TestStore> source = MakeSource();
    boost::shared_ptr<TestStore> target = MakeOpenStore(L"Out");
    EXPECT_FALSE(target->MapAssetFolderRelative(SourceFolder(source, {L"Inbox", L"Work"}), {}, false));
    EXPECT_TRUE(target->Root()->GetSubFolders().empty());
}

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
