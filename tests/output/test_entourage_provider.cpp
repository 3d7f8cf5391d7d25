// The Entourage output provider: one package per provider (or per source
// store), the package's folders for each kind, and a failed package that is
// not tried again for every item.
#include <gtest/gtest.h>

#include "output/EntourageOutputStoreProvider.h"
#include "test_entourage_fakes.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

// The package's base name. The provider adds ".rge", and " (n)" when the name is taken.
const wchar_t kArchiveName[] = L"Converted Entourage Archive";

struct ProviderFixture {
    // All fake stores in a fixture share one event log.
    ProviderFixture() : events(std::make_shared<std::vector<std::string>>()) {}
    boost::shared_ptr<FakeStore> Source(const std::wstring& name) {
        // The store's path is "/" plus the name, narrowed character by character.
        return MakeFakeStore("/" + std::string(name.begin(), name.end()), name, events);
    }
    boost::shared_ptr<FakeFolder> Folder(const boost::shared_ptr<FakeStore>& store, const std::wstring& name,
                                         int type = FolderTypeMail) {
        // Adds the folder directly under the store's root. Without a type argument it is a mail
        // folder.
        boost::shared_ptr<FakeFolder> folder = AddFakeFolder(FakeRoot(store), name);
        folder->SetType(type);
        return folder;
    }
    std::vector<std::string> Entries() {
        std::vector<std::string> names;
        for (fs::directory_iterator it(dir.Path()), end; it != end; ++it)
            names.push_back(it->path().filename().string());
        // Sorted because directory_iterator order is unspecified.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    EventLog events;
};

}  // namespace

TEST(EntourageProvider, NothingOnDiskUntilTheFirstItemThenOnePackage) {
    ProviderFixture f;
    // Both options are off here. The later tests show that the third argument keeps each source
    // store's mail in its own folder and the fourth gives each source store its own package.
    OutputMSEStoreProvider provider(f.dir.Path(), kArchiveName, false, false);
    // No stores exist and nothing is written until an item asks for a target.
    EXPECT_TRUE(provider.GetOutputStores().empty());
    EXPECT_TRUE(f.Entries().empty());

    auto source = f.Source(L"one.olm");
    // The first item is a contact: the package is made on it.
    auto contacts = provider.GetTargetFolder(f.Folder(source, L"Contacts", FolderTypeContacts),
                                             boost::make_shared<ScriptedContact>("Ann", true), false);
    ASSERT_TRUE(contacts);
    // A contact goes to the package's Contacts folder, whatever folder it came from.
    EXPECT_EQ(contacts->GetStoragePath(), Join(f.dir.Path(), "Converted Entourage Archive.rge/Contacts"));
    EXPECT_EQ(f.Entries(), std::vector<std::string>{"Converted Entourage Archive.rge"});

    auto inbox = f.Folder(source, L"Inbox");
    auto mail = provider.GetTargetFolder(inbox, boost::make_shared<ScriptedMail>(1), false);
    ASSERT_TRUE(mail);
    // Mail keeps the source folder's name under /Mail/.
    EXPECT_EQ(mail->GetPath(), L"/Mail/Inbox/");
    // The same source folder gets back the same target object, not a new one.
    EXPECT_EQ(provider.GetTargetFolder(inbox, boost::make_shared<ScriptedMail>(2), false), mail);
    // An event from Inbox still goes to Calendar: the item's kind chooses the folder.
    auto calendar = provider.GetTargetFolder(inbox, boost::make_shared<ScriptedEvent>("e", true), false);
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->GetDisplayName(true), L"Calendar");
    // useDefaultFolder sends mail to the Mail folder itself.
    EXPECT_EQ(provider.GetTargetFolder(inbox, boost::make_shared<ScriptedMail>(3), true)->GetPath(), L"/Mail/");

    // A second source store shares the package.
    auto other = f.Source(L"two.olm");
    auto otherInbox = provider.GetTargetFolder(f.Folder(other, L"Inbox"), boost::make_shared<ScriptedMail>(4), false);
    // With both options off, the second store's Inbox merges into the first store's Inbox.
    EXPECT_EQ(otherInbox, mail);
    ASSERT_EQ(provider.GetOutputStores().size(), 1u);
    // Closing with empty arguments reports 0, and the store is then closed.
    EXPECT_EQ(provider.CloseOutputStores({}, {}), 0);
    EXPECT_FALSE(provider.GetOutputStores()[0]->IsOpen());
}

TEST(EntourageProvider, ExistingPackageNameGetsACounter) {
    ProviderFixture f;
    // This existing directory takes the default name, forcing a counter.
    fs::create_directory(Join(f.dir.Path(), "Converted Entourage Archive.rge"));
    OutputMSEStoreProvider provider(f.dir.Path(), kArchiveName, false, false);
    auto source = f.Source(L"one.olm");
    ASSERT_TRUE(provider.GetTargetFolder(f.Folder(source, L"Inbox"), boost::make_shared<ScriptedMail>(1), false));
    // The counter goes before the extension, and the display name carries it too.
    EXPECT_EQ(provider.GetOutputStores()[0]->GetPath(), Join(f.dir.Path(), "Converted Entourage Archive (1).rge"));
    EXPECT_EQ(provider.GetOutputStores()[0]->GetDisplayName(), L"Converted Entourage Archive (1).rge");
}

TEST(EntourageProvider, PackagePerSourceStoreInTheOrderOfCreation) {
    ProviderFixture f;
    // Fourth argument true: each source store gets its own package.
    OutputMSEStoreProvider provider(f.dir.Path(), kArchiveName, false, true);
    auto first = f.Source(L"one.olm");
    auto second = f.Source(L"two.olm");
    auto a = provider.GetTargetFolder(f.Folder(first, L"Inbox"), boost::make_shared<ScriptedMail>(1), false);
    auto b = provider.GetTargetFolder(f.Folder(second, L"Inbox"), boost::make_shared<ScriptedMail>(2), false);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    auto stores = provider.GetOutputStores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0]->GetPath(), Join(f.dir.Path(), "Converted Entourage Archive.rge"));
    // The second package gets the counter because the first already took the plain name.
    EXPECT_EQ(stores[1]->GetPath(), Join(f.dir.Path(), "Converted Entourage Archive (1).rge"));
    // Each target folder belongs to its own source store's package.
    EXPECT_EQ(a->GetStore(), stores[0]);
    EXPECT_EQ(b->GetStore(), stores[1]);
}

TEST(EntourageProvider, FolderPerSourceStoreKeepsEachStoresMailApart) {
    ProviderFixture f;
    // Third argument true: each source store's name comes before the source folder's path.
    OutputMSEStoreProvider provider(f.dir.Path(), kArchiveName, true, false);
    auto first = f.Source(L"one.olm");
    auto second = f.Source(L"two.olm");
    auto a = provider.GetTargetFolder(f.Folder(first, L"Inbox"), boost::make_shared<ScriptedMail>(1), false);
    auto b = provider.GetTargetFolder(f.Folder(second, L"Inbox"), boost::make_shared<ScriptedMail>(2), false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetPath(), L"/one.olm/Inbox/");
    EXPECT_EQ(b->GetPath(), L"/two.olm/Inbox/");
}

TEST(EntourageProvider, MailInAContactsOrCalendarFolderStillReachesAMailbox) {
    ProviderFixture f;
    OutputMSEStoreProvider provider(f.dir.Path(), kArchiveName, false, false);
    auto source = f.Source(L"one.olm");
    for (int type : {FolderTypeContacts, FolderTypeCalendar}) {
        // Contact-typed and calendar-typed folders with names that differ from the package's item
        // folders.
        auto folder = f.Folder(source, type == FolderTypeContacts ? L"People" : L"Meetings", type);
        auto target = provider.GetTargetFolder(folder, boost::make_shared<ScriptedMail>(type), false);
        ASSERT_TRUE(target);
        // Mail is never routed into Contacts or Calendar; it always lands under /Mail/.
        EXPECT_EQ(target->GetPath().compare(0, 6, L"/Mail/"), 0) << type;
        // Each add is bracketed by Begin and End on the same source folder.
        target->BeginAddAssets(folder, {}, {});
        EXPECT_EQ(target->AddAsset(boost::make_shared<ScriptedMail>(type), {}, {}, {}, "").status,
                  AddAssetStatusWritten);
        target->EndAddAssets(folder, {}, {});
    }
    std::string package = Join(f.dir.Path(), "Converted Entourage Archive.rge");
    // Each mailbox is named after its folder and holds the written message.
    EXPECT_GT(fs::file_size(Join(package, "Mail/People/People.mbox")), 0u);
    EXPECT_GT(fs::file_size(Join(package, "Mail/Meetings/Meetings.mbox")), 0u);
    // The item folders exist but received nothing.
    EXPECT_TRUE(fs::is_empty(Join(package, "Contacts")));
    EXPECT_TRUE(fs::is_empty(Join(package, "Calendar")));
}

TEST(EntourageProvider, FailedPackageIsNotTriedAgainForEveryItem) {
    ProviderFixture f;
    // The root is a file: no package can be made below it.
    std::string root = Join(f.dir.Path(), "not-a-folder");
    // A regular file stands where the output root directory should be.
    std::ofstream(root) << "x";
    OutputMSEStoreProvider provider(root, kArchiveName, false, false);
    auto source = f.Source(L"one.olm");
    auto inbox = f.Folder(source, L"Inbox");
    ErrorLogCapture errors;
    // Every mail item gets no target, each one returning false.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(provider.GetTargetFolder(inbox, boost::make_shared<ScriptedMail>(i), false)) << i;
    // A contact is refused as well, so the remembered failure covers every kind of item.
    EXPECT_FALSE(provider.GetTargetFolder(inbox, boost::make_shared<ScriptedContact>("Ann", true), false));
    // The failure is logged only once across all six requests, so the package was not retried.
    EXPECT_EQ(CountOccurrences(errors.Text(), "OutputMSEStoreProvider"), 1) << errors.Text();
    // No half-made store is kept.
    EXPECT_TRUE(provider.GetOutputStores().empty());
}
