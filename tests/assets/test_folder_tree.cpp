// The folder base: names, paths and ids, the ordered children, and the tree
// operations that must never lose a folder.
#include <gtest/gtest.h>

#include "asset_test_support.h"
#include "assets/AssetNotifications.h"
#include "core/MainQueue.h"

using namespace velquist_test;

namespace {

// Display names in GetSubFolders order, which the tests below show to be id order.
std::vector<std::wstring> ChildNames(const boost::shared_ptr<IAssetFolder>& folder) {
    std::vector<std::wstring> names;
    for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders())
        names.push_back(child->GetDisplayName(true));
    return names;
}

// Records every notification of one class posted while it lives.
class Recorder : public IKVNotificationObserver {
public:
    explicit Recorder(uint64_t typeId) : m_typeId(typeId) {
        // Runs what is already queued before registering, so notifications posted earlier are not
        // recorded.
        DrainMainQueue();
        m_entry = KVNotificationCenter::GetInstance().AddObserver(typeId, this);
    }
    ~Recorder() override { KVNotificationCenter::GetInstance().RemoveObserver(m_typeId, m_entry); }
    void OnNotification(boost::shared_ptr<IKVNotification> notification) override { received.push_back(notification); }
    // Runs the main queue so posted notifications reach OnNotification. It returns the same list
    // each time without clearing it.
    std::vector<boost::shared_ptr<IKVNotification>>& Drain() {
        DrainMainQueue();
        return received;
    }
    std::vector<boost::shared_ptr<IKVNotification>> received;

private:
    uint64_t m_typeId;
    boost::shared_ptr<KVNotificationObserverEntry> m_entry;
};

}  // namespace

TEST(FolderBase, ConstructionGivesTypeNameAndPath) {
    boost::shared_ptr<TestStore> store = MakeOpenStore(L"Store");
    boost::shared_ptr<TestFolder> root = store->Root();
    EXPECT_EQ(FolderTypeStoreRoot, root->GetFolderType());
    EXPECT_EQ(L"/", root->GetPath());
    EXPECT_EQ("%2F", root->GetFolderId());
    // -1 before any contents are loaded.
    EXPECT_EQ(-1, root->GetAssetCount());

    boost::shared_ptr<TestFolder> a = AddChild(root, L"A");
    boost::shared_ptr<TestFolder> b = AddChild(a, L"B");
    EXPECT_EQ(FolderTypeGeneric, b->GetFolderType());
    EXPECT_EQ(L"/A/B/", b->GetPath());

    struct {
        std::string storagePath;
        std::wstring name;
    } cases[] = {{"/x/y/Sent", L"Sent"},
                 {"/x/y/", L"."},
                 {"", L""},
                 {"/x/Entw\xC3\xBCrfe", L"Entw\u00FCrfe"},
                 {"/x/bad\xFF", L"bad\uFFFD"}};
    for (const auto& c : cases) {
        // An empty name, so GetDisplayName has only the storage path to work from.
        TestFolder folder(L"", store, boost::weak_ptr<IAssetFolderMutable>(), c.storagePath);
        EXPECT_EQ(c.name, folder.GetDisplayName(true)) << c.storagePath;
    }
}

TEST(FolderBase, IdsArePercentEscapedPaths) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    struct {
        std::wstring name;
        std::string id;
    } cases[] = {
        {L"Entw\u00FCrfe", "%2FEntw%C3%BCrfe%2F"},
        {L"a b", "%2Fa%20b%2F"},
        // A "/" inside a name is escaped, so it cannot pose as a level.
        {L"a/b", "%2Fa%252Fb%2F"},
        {L"100%", "%2F100%2525%2F"},
    };
    // The name is escaped and then escaped again inside the path, so "/" and "%" each end up
    // doubled: "a/b" gives "a%2Fb", then "a%252Fb".
    for (const auto& c : cases) EXPECT_EQ(c.id, AddChild(root, c.name)->GetFolderId());
}

TEST(FolderBase, SlashInNameDoesNotCollideWithNestedFolder) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    boost::shared_ptr<TestFolder> slashed = AddChild(root, L"a/b");
    boost::shared_ptr<TestFolder> nested = AddChild(AddChild(root, L"a"), L"b");
    ASSERT_TRUE(slashed && nested);
    // Escaping keeps the two apart: "%2Fa%252Fb%2F" for the name with a slash against
    // "%2Fa%2Fb%2F" for the nested folder.
    EXPECT_NE(slashed->GetFolderId(), nested->GetFolderId());
    EXPECT_NE(slashed->GetPath(), nested->GetPath());
}

TEST(FolderBase, ChildrenComeInIdOrderAndLookupsAreExact) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    AddChild(root, L"B");
    AddChild(root, L"A");
    // Added as B then A but listed as A, B, since children are kept sorted by id.
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), ChildNames(root));
    EXPECT_TRUE(root->GetSubFolderByName(L"A"));
    // Lookups are case-sensitive, for names and for ids alike.
    EXPECT_FALSE(root->GetSubFolderByName(L"a"));
    EXPECT_TRUE(root->GetSubFolderById("%2FB%2F"));
    EXPECT_FALSE(root->GetSubFolderById("%2Fb%2F"));
    EXPECT_EQ(2u, root->GetSubFolderCount());
}

TEST(FolderBase, AddChildFolderRefusesWhatWouldVanishOrLoop) {
    boost::shared_ptr<TestStore> store = MakeOpenStore(L"S");
    boost::shared_ptr<TestFolder> root = store->Root();
    boost::shared_ptr<TestFolder> inbox = AddChild(root, L"Inbox");
    boost::shared_ptr<TestFolder> sub = AddChild(inbox, L"Sub");

    // A second child with a taken id is refused and keeps its own place.
    boost::shared_ptr<TestFolder> twin =
        boost::make_shared<TestFolder>(L"Inbox", store, boost::weak_ptr<IAssetFolderMutable>());
    // The twin's id "%2FInbox%2F" is taken, so it is refused. Its parent stays empty and its path
    // stays "/", and the existing Inbox stays in place.
    EXPECT_FALSE(root->AddChildFolder(twin));
    EXPECT_FALSE(twin->GetParentFolder());
    EXPECT_EQ(L"/", twin->GetPath());
    EXPECT_EQ(root->GetSubFolderByName(L"Inbox"), inbox);

    // A folder of another store.
    boost::shared_ptr<TestStore> other = MakeOpenStore(L"Other");
    EXPECT_FALSE(root->AddChildFolder(AddChild(other->Root(), L"X")));

    // A folder under itself or under its own descendant.
    EXPECT_FALSE(inbox->AddChildFolder(inbox));
    // Inbox would end up under its own child, which would make a cycle.
    EXPECT_FALSE(sub->AddChildFolder(inbox));
    EXPECT_EQ(L"/Inbox/Sub/", sub->GetPath());
    EXPECT_EQ((std::vector<std::wstring>{L"Inbox"}), ChildNames(root));
}

TEST(FolderBase, ARefusedTwinCanTakeAUniqueNameAndJoin) {
    boost::shared_ptr<TestStore> store = MakeOpenStore(L"S");
    boost::shared_ptr<TestFolder> root = store->Root();
    boost::shared_ptr<TestFolder> inbox = AddChild(root, L"Inbox");
    // Made with its parent, as a concrete folder is, but not yet added.
    boost::shared_ptr<TestFolder> twin =
        boost::make_shared<TestFolder>(L"Inbox", store, boost::weak_ptr<IAssetFolderMutable>(root));
    ASSERT_FALSE(root->AddChildFolder(twin));
    ASSERT_EQ(0, twin->Rename(root->MakeUniqueSubFolderName(L"Inbox")));
    ASSERT_TRUE(root->AddChildFolder(twin));
    // "%2FInbox%20%281%29%2F" sorts before "%2FInbox%2F": after "Inbox%2" comes '0' against 'F',
    // and '0' is lower.
    EXPECT_EQ((std::vector<std::wstring>{L"Inbox (1)", L"Inbox"}), ChildNames(root));  // id order
    EXPECT_EQ(inbox, root->GetSubFolderMutableById("%2FInbox%2F"));
}

TEST(FolderBase, MakeUniqueSubFolderName) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    EXPECT_EQ(L"Inbox", root->MakeUniqueSubFolderName(L"Inbox"));
    AddChild(root, L"Inbox");
    EXPECT_EQ(L"Inbox (1)", root->MakeUniqueSubFolderName(L"Inbox"));
    AddChild(root, L"Inbox (1)");
    AddChild(root, L"Inbox (3)");
    // The first free number wins: with (1) and (3) taken the answer is (2), not (4).
    EXPECT_EQ(L"Inbox (2)", root->MakeUniqueSubFolderName(L"Inbox"));
    AddChild(root, L"Inbox (2)");
    EXPECT_EQ(L"Inbox (4)", root->MakeUniqueSubFolderName(L"Inbox"));
    // A name set free again is the first free one again.
    ASSERT_TRUE(root->RemoveChildFolder(root->GetSubFolderById("%2FInbox%20%281%29%2F")->GetFolderId()));
    EXPECT_EQ(L"Inbox (1)", root->MakeUniqueSubFolderName(L"Inbox"));
}

namespace {

// Counts how often any folder's id or name is asked for: what finding a
// place among siblings costs, without a clock.
int64_t g_idOrNameAsks = 0;

class CountingFolder : public TestFolder {
public:
    using TestFolder::TestFolder;
    // Each call adds one to g_idOrNameAsks, so the tests can count comparisons between siblings.
    std::string GetFolderId() const override {
        ++g_idOrNameAsks;
        return TestFolder::GetFolderId();
    }
    std::wstring GetDisplayName(bool forDisplay) const override {
        ++g_idOrNameAsks;
        return TestFolder::GetDisplayName(forDisplay);
    }
};

boost::shared_ptr<CountingFolder> MakeCounting(const boost::shared_ptr<TestFolder>& parent, const std::wstring& name) {
    // Shares the parent's store and names the parent, but is not added; the caller does that.
    return boost::make_shared<CountingFolder>(name, parent->GetStoreWeakPtr(),
                                              boost::weak_ptr<IAssetFolderMutable>(parent));
}

}  // namespace

// Hostile archives hold hundreds of thousands of sibling folders: adding,
// finding and naming each one must not compare it with every sibling.
TEST(FolderBase, SiblingsAreFoundThroughAnIndexNotByWalkingThemAll) {
    const int kSiblings = 2000;
    const int kTwins = 100;  // children that all want one name
    // With 2000 siblings, comparing each new folder with all the others would cost about 2 million
    // asks. A sorted index needs about log2(2000) ≈ 11 per folder, which stays below 16.
    const int64_t kBoundPerFolder = 16;
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();

    g_idOrNameAsks = 0;
    for (int i = 0; i < kSiblings; ++i)
        ASSERT_TRUE(root->AddChildFolder(MakeCounting(root, L"Folder " + std::to_wstring(i))));
    EXPECT_LT(g_idOrNameAsks, kBoundPerFolder * kSiblings) << "adding";

    g_idOrNameAsks = 0;
    // Every seventh folder is looked up by name and by id, and both lookups must give the same
    // folder.
    for (int i = 0; i < kSiblings; i += 7) {
        const std::wstring name = L"Folder " + std::to_wstring(i);
        boost::shared_ptr<IAssetFolderMutable> byName = root->GetSubFolderMutableByName(name);
        ASSERT_TRUE(byName) << i;
        EXPECT_EQ(byName, root->GetSubFolderMutableById("%2FFolder%20" + std::to_string(i) + "%2F"));
    }
    EXPECT_FALSE(root->GetSubFolderMutableByName(L"Folder x"));
    EXPECT_LT(g_idOrNameAsks, kBoundPerFolder * kSiblings) << "finding";

    g_idOrNameAsks = 0;
    for (int i = 0; i < kTwins; ++i) {
        boost::shared_ptr<CountingFolder> twin = MakeCounting(root, L"Twin");
        // Only the first twin joins as "Twin". Each later one is refused and then renamed to the
        // next free number, so the last becomes "Twin (99)".
        if (root->AddChildFolder(twin)) continue;
        ASSERT_EQ(0, twin->Rename(root->MakeUniqueSubFolderName(L"Twin"))) << i;
        ASSERT_TRUE(root->AddChildFolder(twin)) << i;
    }
    EXPECT_LT(g_idOrNameAsks, kBoundPerFolder * kTwins) << "naming";
    EXPECT_TRUE(root->GetSubFolderByName(L"Twin (" + std::to_wstring(kTwins - 1) + L")"));
    // 2000 siblings plus 100 twins, none lost on the way.
    EXPECT_EQ(unsigned(kSiblings + kTwins), root->GetSubFolderCount());
}

TEST(FolderBase, RenameRenewsSubtreeAndKeepsChildrenFindable) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    boost::shared_ptr<TestFolder> a = AddChild(root, L"A");
    boost::shared_ptr<TestFolder> m = AddChild(root, L"M");
    boost::shared_ptr<TestFolder> deep = AddChild(AddChild(a, L"B"), L"C");

    Recorder recorder(AssetFolderAttributeUpdateNotification::StaticTypeId());
    EXPECT_EQ(0, a->Rename(L"A"));
    // Renaming to the current name changes nothing and posts nothing.
    EXPECT_TRUE(recorder.Drain().empty());

    // A moves past M in the id order; the set must still find both.
    ASSERT_EQ(0, a->Rename(L"Z"));
    // The new name carries through to every descendant's path and id.
    EXPECT_EQ(L"/Z/B/C/", deep->GetPath());
    EXPECT_EQ("%2FZ%2FB%2FC%2F", deep->GetFolderId());
    EXPECT_EQ((std::vector<std::wstring>{L"M", L"Z"}), ChildNames(root));
    EXPECT_EQ(a, root->GetSubFolderMutableById("%2FZ%2F"));
    EXPECT_EQ(m, root->GetSubFolderMutableById("%2FM%2F"));
    EXPECT_TRUE(root->RemoveChildFolder("%2FZ%2F"));
    EXPECT_EQ((std::vector<std::wstring>{L"M"}), ChildNames(root));
    ASSERT_TRUE(root->AddChildFolder(a));

    // Exactly one update, carrying the new id. Removing and adding the child again posts none of
    // this kind.
    std::vector<boost::shared_ptr<IKVNotification>>& posted = recorder.Drain();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("%2FZ%2F",
              boost::dynamic_pointer_cast<AssetFolderAttributeUpdateNotification>(posted[0])->GetAttributeName());

    // Refused with 2, and the name stays as it was.
    EXPECT_EQ(2, a->Rename(L"M"));  // a sibling has the name
    EXPECT_EQ(L"Z", a->GetDisplayName(true));
    EXPECT_EQ(2, root->Rename(L"Other"));  // a root has no siblings to check against
}

TEST(FolderBase, MoveToChecksEverythingBeforeDetaching) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    boost::shared_ptr<TestFolder> a = AddChild(root, L"A");
    boost::shared_ptr<TestFolder> b = AddChild(root, L"B");
    boost::shared_ptr<TestFolder> aChild = AddChild(a, L"Child");
    AddChild(b, L"A");

    ErrorCapture errors;
    struct {
        const char* what;
        boost::shared_ptr<TestFolder> folder;
        boost::shared_ptr<IAssetFolderMutable> target;
    } refused[] = {
        {"under itself", a, a},
        {"under its own child", a, aChild},
        {"onto a taken name", a, b},
        {"a root", root, b},
        {"no target", a, boost::shared_ptr<IAssetFolderMutable>()},
    };
    for (const auto& c : refused) {
        // Each refused move returns 2 and leaves the tree exactly as it was, checked through
        // aChild's path and root's children.
        EXPECT_EQ(2, c.folder->MoveTo(c.target)) << c.what;
        EXPECT_EQ(L"/A/Child/", aChild->GetPath()) << c.what;
        EXPECT_EQ((std::vector<std::wstring>{L"A", L"B"}), ChildNames(root)) << c.what;
    }
    // The line for the move onto a taken name: B already holds a child named A.
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: Couldn't move folder A[%2FA%2F] under %2FB%2F\n"));

    // Moving to the current parent succeeds without doing anything. The recorder is made after it,
    // so any notification from it would not be counted.
    EXPECT_EQ(0, a->MoveTo(root));  // already there
    Recorder recorder(AssetFolderMoveNotification::StaticTypeId());
    ASSERT_EQ(0, aChild->MoveTo(b));
    EXPECT_EQ(L"/B/Child/", aChild->GetPath());
    EXPECT_TRUE(a->GetSubFolders().empty());
    EXPECT_EQ(aChild, b->GetSubFolderMutableByName(L"Child"));
    // The move posts exactly one move notification.
    EXPECT_EQ(1u, recorder.Drain().size());
}

TEST(FolderBase, DeleteDetachesAndRootRefuses) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    boost::shared_ptr<TestFolder> a = AddChild(root, L"A");
    // The root cannot be deleted; that is refused with 2.
    EXPECT_EQ(2, root->Delete());
    Recorder recorder(AssetFolderDeleteNotification::StaticTypeId());
    EXPECT_EQ(0, a->Delete());
    EXPECT_TRUE(root->GetSubFolders().empty());
    std::vector<boost::shared_ptr<IKVNotification>>& posted = recorder.Drain();
    ASSERT_EQ(1u, posted.size());
    // The notification names the deleted folder by its id.
    EXPECT_EQ("%2FA%2F", boost::dynamic_pointer_cast<AssetFolderDeleteNotification>(posted[0])->GetFolderId());
}

TEST(FolderBase, NeutralDefaultsAndAddProtocol) {
    boost::shared_ptr<TestStore> store = MakeOpenStore(L"S");
    boost::shared_ptr<TestFolder> a = AddChild(store->Root(), L"A");
    // The base folder holds no assets: no iterator, RetrieveAsset returns 2, and AddAsset reports
    // NotSupported with no output name.
    EXPECT_FALSE(a->CreateAssetIterator(0, {}, {}, {}));
    boost::shared_ptr<IAsset> asset;
    EXPECT_EQ(2, a->RetrieveAsset("/x", 0, 0, asset));
    EXPECT_TRUE(a->BeginAddAssets({}, {}, {}));
    AddAssetResult result = a->AddAsset({}, {}, {}, {}, "item");
    EXPECT_EQ(AddAssetStatusNotSupported, result.status);
    EXPECT_EQ("", result.outputName);

    Recorder recorder(AssetStoreUpdateContentNotification::StaticTypeId());
    // Closing an add run posts one content update. It names this folder's id and has the store as
    // its sender.
    a->EndAddAssets({}, {}, {});
    std::vector<boost::shared_ptr<IKVNotification>>& posted = recorder.Drain();
    ASSERT_EQ(1u, posted.size());
    auto update = boost::dynamic_pointer_cast<AssetStoreUpdateContentNotification>(posted[0]);
    EXPECT_EQ(std::set<std::string>{"%2FA%2F"}, update->GetFolderIds());
    EXPECT_EQ(boost::shared_ptr<IKVNotificationSender>(store), update->GetSender());
}

TEST(FolderBase, CreateAssetFolderBasePartFindsByIdAndNotifies) {
    boost::shared_ptr<TestFolder> root = MakeOpenStore(L"S")->Root();
    Recorder recorder(AssetFolderCreateNotification::StaticTypeId());
    // The third argument is the id "%2FWork%2F" that the new folder is found by. The requested
    // type FolderTypeMail is kept.
    boost::shared_ptr<IAssetFolderMutable> made = root->CreateAssetFolder(L"Work", FolderTypeMail, "%2FWork%2F");
    ASSERT_TRUE(made);
    EXPECT_EQ(FolderTypeMail, made->GetFolderType());
    std::vector<boost::shared_ptr<IKVNotification>>& posted = recorder.Drain();
    ASSERT_EQ(1u, posted.size());
    // The notification holds the folder weakly; locking it gives back the folder that was made.
    EXPECT_EQ(made, boost::dynamic_pointer_cast<AssetFolderCreateNotification>(posted[0])->GetFolder().lock());
}
