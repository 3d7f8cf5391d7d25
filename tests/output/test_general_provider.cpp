// The general output provider over the real output stores: top folders made
// on demand and named uniquely, mirrored and default target folders, store
// order, per-source-store subfolders and stores that fail to open.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output/OutputGeneralFormatStoreProvider.h"
#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

// Only the kind varies between the assets these tests pass in, so each target chosen below depends
// on the kind and the source folder.
boost::shared_ptr<IAsset> Asset(int kind) { return boost::make_shared<FakeAsset>(kind, 1); }

// Names are sorted because directory iteration order is unspecified, so a vector of expected names
// can be compared directly.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir), end; it != end; ++it) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a source store "a.olm" holding Inbox/Work, so a mirrored target is expected at
// "/Inbox/Work/".
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared log is made before the fake store that is handed it.
        events = std::make_shared<std::vector<std::string>>();
        source = MakeFakeStore("/src/a.olm", L"a.olm", events);
        inbox = AddFakeFolder(FakeRoot(source), L"Inbox");
        work = AddFakeFolder(inbox, L"Work");
    }
    // Format 7 gives EML stores (see the first test); merged and flat are lists of kinds, and the
    // two trailing pointers are left empty.
    boost::shared_ptr<OutputGeneralFormatStoreProvider> Make(int formatCode, std::vector<int> merged = {},
                                                             std::vector<int> flat = {}, bool perStore = false) {
        return boost::make_shared<OutputGeneralFormatStoreProvider>(
            dir.Path(), formatCode, merged, flat, perStore, boost::shared_ptr<void>(), boost::shared_ptr<void>());
    }

    TempDir dir;
    EventLog events;
    boost::shared_ptr<FakeStore> source;
    boost::shared_ptr<FakeFolder> inbox, work;
};

// Codes 1, 6 and 7 each map to their own store type, and code 0 falls back to EML; every case gets
// its own root so the "Mails" check sees only that case's output.
TEST_F(ProviderTest, MailMirrorsTheSourcePathInTheStoreOfTheFormat) {
    const struct {
        int formatCode;
        int storeType;
    } cases[] = {{1, StoreTypeAppleMailArchive}, {6, StoreTypeMBOX}, {7, StoreTypeEML}, {0, StoreTypeEML}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formatCode);
        TempDir root;
        auto provider = boost::make_shared<OutputGeneralFormatStoreProvider>(
            root.Path(), c.formatCode, std::vector<int>(), std::vector<int>(), false, boost::shared_ptr<void>(),
            boost::shared_ptr<void>());
        // No store exists until a target is first asked for.
        EXPECT_TRUE(provider->GetOutputStores().empty());
        boost::shared_ptr<IAssetFolderMutable> target = provider->GetTargetFolder(work, Asset(AssetKindEmail), false);
        ASSERT_TRUE(target);
        EXPECT_EQ(L"/Inbox/Work/", target->GetPath());
        // A second request for the same source folder must return the same folder object, not a
        // new one.
        EXPECT_EQ(target, provider->GetTargetFolder(work, Asset(AssetKindEmail), false));
        ASSERT_EQ(1u, provider->GetOutputStores().size());
        EXPECT_EQ(c.storeType, provider->GetOutputStores()[0]->GetStoreType());
        EXPECT_EQ(L"Mails", provider->GetOutputStores()[0]->GetDisplayName());
        // Only the store's own top folder is created on disk.
        EXPECT_EQ(std::vector<std::string>{"Mails"}, Entries(root.Path()));
    }
}

// An existing "Contacts" folder makes the provider pick "Contacts (1)" at construction, yet
// nothing is created until a contact actually needs its folder.
TEST_F(ProviderTest, TopFolderNamesAreMadeUniqueWhenTheProviderIsMade) {
    fs::create_directory(fs::path(dir.Path()) / "Contacts");
    auto provider = Make(7);
    EXPECT_EQ((fs::path(dir.Path()) / "Contacts (1)").string(), provider->GetTopFolderPath(AssetKindContact));
    EXPECT_EQ((fs::path(dir.Path()) / "Mails").string(), provider->GetTopFolderPath(AssetKindEmail));
    EXPECT_EQ(std::vector<std::string>{"Contacts"}, Entries(dir.Path()));  // nothing made yet
    ASSERT_TRUE(provider->GetTargetFolder(inbox, Asset(AssetKindContact), false));
    EXPECT_EQ((std::vector<std::string>{"Contacts", "Contacts (1)"}), Entries(dir.Path()));
}

TEST_F(ProviderTest, StoresAreListedInKindOrderWhateverOrderTheyCameIn) {
    auto provider = Make(7);
    for (int kind : {AssetKindNote, AssetKindTask, AssetKindCalendarEvent, AssetKindContact, AssetKindEmail})
        ASSERT_TRUE(provider->GetTargetFolder(inbox, Asset(kind), false)) << kind;
    std::vector<std::wstring> names;
    for (auto& store : provider->GetOutputStores()) names.push_back(fs::path(store->GetPath()).filename().wstring());
    EXPECT_EQ((std::vector<std::wstring>{L"Mails", L"Contacts", L"Calendar", L"Notes", L"Tasks"}), names);
    // AssetKindOther gets no target and adds no store.
    EXPECT_FALSE(provider->GetTargetFolder(inbox, Asset(AssetKindOther), false));
    // Closing with null presenter and logger returns 0 here and must leave every store closed.
    EXPECT_EQ(0, provider->CloseOutputStores({}, {}));
    for (auto& store : provider->GetOutputStores()) EXPECT_FALSE(store->IsOpen());
}

// Contacts are passed as a flat kind, so Work and Inbox contacts both land in the same default
// folder.
TEST_F(ProviderTest, FlatKindsAndUseDefaultFolderGoToTheDefaultFolder) {
    auto provider = Make(1, {}, {AssetKindContact});
    boost::shared_ptr<IAssetFolderMutable> a = provider->GetTargetFolder(work, Asset(AssetKindContact), false);
    boost::shared_ptr<IAssetFolderMutable> b = provider->GetTargetFolder(inbox, Asset(AssetKindContact), false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Calendar is not flat here: mirrored, unless the default folder is asked for.
    boost::shared_ptr<IAssetFolderMutable> mirrored =
        provider->GetTargetFolder(work, Asset(AssetKindCalendarEvent), false);
    boost::shared_ptr<IAssetFolderMutable> byDefault =
        provider->GetTargetFolder(work, Asset(AssetKindCalendarEvent), true);
    ASSERT_TRUE(mirrored);
    ASSERT_TRUE(byDefault);
    // The default folder for calendars differs from the mirrored folder for the same source.
    EXPECT_NE(mirrored, byDefault);
    EXPECT_EQ(L"/Inbox/Work/", mirrored->GetPath());
}

// Without per-store folders, the Inbox of b.olm and the Inbox of a.olm map to one and the same
// target.
TEST_F(ProviderTest, SecondSourceStoreShareTheTreesWithoutPerStoreFolders) {
    boost::shared_ptr<FakeStore> other = MakeFakeStore("/src/b.olm", L"b.olm", events);
    boost::shared_ptr<FakeFolder> otherInbox = AddFakeFolder(FakeRoot(other), L"Inbox");
    auto provider = Make(6);
    EXPECT_EQ(provider->GetTargetFolder(inbox, Asset(AssetKindEmail), false),
              provider->GetTargetFolder(otherInbox, Asset(AssetKindEmail), false));
}

// A provider whose output stores are fakes, to see the folder types asked for
// and to make a store refuse to open.
class FakeStoreProvider : public OutputGeneralFormatStoreProvider {
public:
    // Fixed to format 7 with no merged or flat kinds; the log is kept to hand to each store it
    // makes.
    FakeStoreProvider(const std::string& root, bool perStore, EventLog events)
        : OutputGeneralFormatStoreProvider(root, 7, {}, {}, perStore, {}, {}), m_events(events) {}
    // Each made store takes the front of openResults as its open result, or 0 once the list is
    // empty; with {StoreOpenResultError}, the first store fails and the second gets 0.
    boost::shared_ptr<IAssetStoreMutable> MakeOutputStore(int, const std::string& path) override {
        ++made;
        auto store = boost::make_shared<FakeStore>(path, L"out");
        store->events = m_events;
        store->openResult = openResults.empty() ? 0 : openResults.front();
        if (!openResults.empty()) openResults.erase(openResults.begin());
        return store;
    }
    std::vector<int> openResults;
    // Counts calls to MakeOutputStore, so a retry after a failed open is visible.
    int made = 0;

private:
    EventLog m_events;
};

// With perStore true, a folder named after the source store ("a.olm") sits between the output
// store's root and the mirrored path, and it is created with the folder type of the asset's kind.
TEST_F(ProviderTest, PerSourceStoreSubfoldersCarryTheirKindsFolderType) {
    auto provider = boost::make_shared<FakeStoreProvider>(dir.Path(), true, events);
    const struct {
        int kind;
        int type;
    } cases[] = {{AssetKindEmail, FolderTypeGeneric},
                 {AssetKindContact, FolderTypeContacts},
                 {AssetKindCalendarEvent, FolderTypeCalendar},
                 {AssetKindTask, FolderTypeTasks},
                 {AssetKindNote, FolderTypeNotes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        boost::shared_ptr<IAssetFolderMutable> target = provider->GetTargetFolder(work, Asset(c.kind), false);
        ASSERT_TRUE(target);
        EXPECT_EQ(L"/a.olm/Inbox/Work/", target->GetPath());
        // This walks from the target to its store's root and then to the "a.olm" folder, whose
        // createdType records the type it was made with.
        auto storeFolder =
            boost::dynamic_pointer_cast<FakeFolder>(boost::dynamic_pointer_cast<IAssetStoreMutable>(target->GetStore())
                                                        ->GetRootFolderMutable()
                                                        ->GetSubFolderMutableByName(L"a.olm"));
        ASSERT_TRUE(storeFolder);
        EXPECT_EQ(c.type, storeFolder->createdType);
    }
}

// A store that fails to open gives no target and is not kept; the next request makes a fresh store
// (made becomes 2), which opens and is kept.
TEST_F(ProviderTest, StoreThatFailsToOpenIsDroppedAndTriedAgain) {
    auto provider = boost::make_shared<FakeStoreProvider>(dir.Path(), false, events);
    provider->openResults = {StoreOpenResultError};
    EXPECT_FALSE(provider->GetTargetFolder(inbox, Asset(AssetKindEmail), false));
    EXPECT_TRUE(provider->GetOutputStores().empty());
    EXPECT_TRUE(provider->GetTargetFolder(inbox, Asset(AssetKindEmail), false));
    EXPECT_EQ(2, provider->made);
    EXPECT_EQ(1u, provider->GetOutputStores().size());
}

// The root lies below a regular file, so its folders cannot be created: no target results and no
// store is kept.
TEST_F(ProviderTest, RealStoreThatCannotBeMadeGivesNoTarget) {
    const std::string blocker = (fs::path(dir.Path()) / "file").string();
    { std::ofstream(blocker.c_str()) << "x"; }
    auto provider = boost::make_shared<OutputGeneralFormatStoreProvider>(
        blocker + "/root", 7, std::vector<int>(), std::vector<int>(), false, boost::shared_ptr<void>(),
        boost::shared_ptr<void>());
    EXPECT_FALSE(provider->GetTargetFolder(inbox, Asset(AssetKindEmail), false));
    EXPECT_TRUE(provider->GetOutputStores().empty());
}

}  // namespace
