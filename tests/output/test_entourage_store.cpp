// The Entourage package store and its mail folders: layout on disk, the
// folder tree, routing of source folders, mailbox files that are open only
// while a stretch of messages is written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include "core/StringUtilities.h"
#include "mail/PythonCheck.h"
#include "output/EntourageArchiveStore.h"
#include "test_entourage_fakes.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

// Builds a store over the package path and opens it, laying the package out when create is true.
// The open result goes to result only when a pointer is given. The store comes back even when
// opening failed, so tests can still check IsOpen and the root.
boost::shared_ptr<MSEAssetStore> OpenPackage(const std::string& path, bool create, int* result = nullptr) {
    auto store = boost::make_shared<MSEAssetStore>(path, L"", ":memory:");
    int opened = store->Open({}, {}, {}, create, false, {}, {});
    if (result) *result = opened;
    return store;
}

// Sorts the display names so that comparisons do not depend on the order GetSubFolders returns
// them in.
std::vector<std::wstring> ChildNames(const boost::shared_ptr<IAssetFolder>& folder) {
    std::vector<std::wstring> names;
    for (const auto& child : folder->GetSubFolders()) names.push_back(child->GetDisplayName(true));
    std::sort(names.begin(), names.end());
    return names;
}

// Python's mailbox module: the number of messages of each mailbox file given.
std::string MailboxCounts(const std::vector<std::string>& paths) {
    std::string input;
    // The script reads paths from standard input, one per line, and skips empty pieces, so the
    // trailing newline adds no entry.
    for (const std::string& path : paths) input += path + "\n";
    int exitCode = -1;
    std::string out = RunPythonCheck(
        "import mailbox, sys\n"
        "for p in sys.stdin.read().split('\\n'):\n"
        "    if p: print(len(mailbox.mbox(p, create=False)))\n",
        input, &exitCode);
    // On a nonzero exit Python's output comes back with a prefix, so a comparison against counts
    // fails and shows what Python printed.
    return exitCode == 0 ? out : "python failed: " + out;
}

// Each fixture owns a fresh temporary directory holding the package path and a fake source store
// whose events go to a shared log. The root folder takes its display name from the package name
// without ".rge".
struct StoreFixture {
    StoreFixture()
        : package(Join(dir.Path(), "Converted Entourage Archive.rge")),
          events(std::make_shared<std::vector<std::string>>()),
          source(MakeFakeStore("/source.olm", L"source.olm", events)) {}
    // Reuses a child of the same name where one exists, so asking twice for the same path gives
    // the same fake folder. Only the last folder gets the requested type; intermediate folders
    // keep the type AddFakeFolder gave them.
    boost::shared_ptr<FakeFolder> SourceFolder(const std::vector<std::wstring>& path, int type = FolderTypeMail) {
        boost::shared_ptr<FakeFolder> folder = FakeRoot(source);
        for (const std::wstring& name : path) {
            auto existing = boost::dynamic_pointer_cast<FakeFolder>(folder->GetSubFolderMutableByName(name));
            folder = existing ? existing : AddFakeFolder(folder, name);
        }
        folder->SetType(type);
        return folder;
    }
    // Wraps a single AddAsset in Begin and End, so the target's mailbox is opened and closed
    // around that one item.
    AddAssetResult Write(const boost::shared_ptr<IAssetFolderMutable>& target, boost::shared_ptr<IAsset> asset) {
        target->BeginAddAssets({}, {}, {});
        AddAssetResult result = target->AddAsset(asset, {}, {}, {}, std::string());
        target->EndAddAssets({}, {}, {});
        return result;
    }
    // dir is declared before package because package's initializer reads dir.Path(), and members
    // are built in declaration order.
    TempDir dir;
    std::string package;
    EventLog events;
    boost::shared_ptr<FakeStore> source;
};

}  // namespace

TEST(EntourageStore, OpeningWithCreationLaysOutThePackage) {
    StoreFixture f;
    int result = -1;
    auto store = OpenPackage(f.package, true, &result);
    ASSERT_EQ(result, StoreOpenResultOpened);
    EXPECT_EQ(store->GetStoreType(), StoreTypeEntourageArchive);
    EXPECT_EQ(store->GetDisplayName(), L"Entourage Archive");
    EXPECT_EQ(ListFiles(f.package),
              (std::vector<std::string>{"Archive.xml", "Contents/Info.plist", "Contents/PkgInfo"}));
    for (const char* folder : {"Mail", "Contacts", "Calendar"}) EXPECT_TRUE(fs::is_directory(Join(f.package, folder)));

    auto root = store->GetRootFolderMutable();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetFolderType(), FolderTypeStoreRoot);
    EXPECT_EQ(root->GetDisplayName(true), L"Converted Entourage Archive");
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"Calendar", L"Contacts", L"Mail"}));
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetKindContact, false)->GetAssetCount(), 0);
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetKindCalendarEvent, false)->GetAssetCount(), 0);
    // Nothing written yet: the Mail folder has no mailbox file.
    EXPECT_FALSE(Exists(Join(f.package, "Mail/Mail.mbox")));

    // A second Open keeps the tree it has.
    EXPECT_EQ(store->Open({}, {}, {}, true, false, {}, {}), StoreOpenResultOpened);
    // The same root pointer shows that the second Open kept the existing tree and did not rebuild
    // it.
    EXPECT_EQ(store->GetRootFolderMutable(), root);
}

TEST(EntourageStore, OpeningWithoutCreationTakesWhatIsOnDisk) {
    StoreFixture f;
    fs::create_directories(Join(f.package, "Mail/Inbox/2019"));
    fs::create_directories(Join(f.package, "Mail/Drafts"));
    std::ofstream(Join(f.package, "Mail/Inbox/Inbox.mbox")) << "From - x\n\nbody\n";
    // A link in the package is not followed: mail must not leave it.
    TempDir outside;
    fs::create_directory_symlink(outside.Path(), Join(f.package, "Mail/Elsewhere"));
    int result = -1;
    auto store = OpenPackage(f.package, false, &result);
    ASSERT_EQ(result, StoreOpenResultOpened);
    auto root = store->GetRootFolderMutable();
    // Only Mail exists on disk, so the root has only that child, and no Contacts default exists
    // unless one is created. The symbolic link Elsewhere does not appear among Mail's children.
    EXPECT_EQ(ChildNames(root), std::vector<std::wstring>{L"Mail"});
    EXPECT_FALSE(store->GetDefaultFolderMutable(AssetKindContact, false));
    auto mail = store->GetDefaultFolderMutable(AssetKindEmail, false);
    EXPECT_EQ(ChildNames(mail), (std::vector<std::wstring>{L"Drafts", L"Inbox"}));
    auto inbox = mail->GetSubFolderMutableByName(L"Inbox");
    EXPECT_EQ(inbox->GetFolderType(), FolderTypeMail);
    EXPECT_EQ(inbox->GetAssetCount(), 15);  // a mailbox counts its bytes
    // Drafts has no .mbox file, so it loads as a generic folder rather than a mail folder.
    EXPECT_EQ(mail->GetSubFolderMutableByName(L"Drafts")->GetFolderType(), FolderTypeGeneric);
    EXPECT_EQ(ChildNames(inbox), std::vector<std::wstring>{L"2019"});
}

TEST(EntourageStore, FailedLayoutIsAnError) {
    StoreFixture f;
    fs::create_directories(f.package);
    // A regular file named Contents sits where the layout needs a directory, so opening with
    // creation fails. The store is then left closed, with no root.
    std::ofstream(Join(f.package, "Contents")) << "a file where a directory belongs";
    ErrorLogCapture errors;
    int result = -1;
    auto store = OpenPackage(f.package, true, &result);
    EXPECT_EQ(result, StoreOpenResultError);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolderMutable());
}

TEST(EntourageStore, FolderTypesAndDefaultFoldersByKind) {
    StoreFixture f;
    auto store = OpenPackage(f.package, true);
    struct Row {
        int folderType;
        bool supported;
    } types[] = {{1, true}, {2, true}, {3, false}, {4, false}, {5, false}, {6, false}, {7, false}};
    for (const Row& row : types)
        EXPECT_EQ(store->IsFolderTypeSupported(row.folderType), row.supported) << row.folderType;

    auto mail = store->GetDefaultFolderMutable(AssetKindEmail, true);
    auto contacts = store->GetDefaultFolderMutable(AssetKindContact, true);
    auto calendar = store->GetDefaultFolderMutable(AssetKindCalendarEvent, true);
    EXPECT_EQ(mail->GetDisplayName(true), L"Mail");
    EXPECT_EQ(contacts->GetDisplayName(true), L"Contacts");
    EXPECT_EQ(calendar->GetDisplayName(true), L"Calendar");
    // Tasks, notes and other kinds have no folder of their own and fall back to the mail folder.
    for (int kind : {AssetKindTask, AssetKindNote, AssetKindOther})
        EXPECT_EQ(store->GetDefaultFolderMutable(kind, true), mail) << kind;
    // A task reaching the mail folder comes back to it and is not supported.
    EXPECT_EQ(f.Write(mail, boost::make_shared<ScriptedTask>()).status, AddAssetStatusNotSupported);
}

TEST(EntourageStore, SourceFoldersMapByType) {
    StoreFixture f;
    auto store = OpenPackage(f.package, true);
    auto contacts = store->GetDefaultFolderMutable(AssetKindContact, false);
    auto calendar = store->GetDefaultFolderMutable(AssetKindCalendarEvent, false);
    EXPECT_EQ(store->MapAssetFolder(f.SourceFolder({L"Contacts"}, FolderTypeContacts), true), contacts);
    // A contacts folder at any depth maps to the single default Contacts folder; the source path
    // is dropped.
    EXPECT_EQ(store->MapAssetFolder(f.SourceFolder({L"A", L"B", L"Friends"}, FolderTypeContacts), true), contacts);
    EXPECT_EQ(store->MapAssetFolder(f.SourceFolder({L"Work", L"Meetings"}, FolderTypeCalendar), true), calendar);

    // Mail folders keep their source path under /Mail/.
    auto year = store->MapAssetFolder(f.SourceFolder({L"Inbox", L"2019"}), true);
    ASSERT_TRUE(year);
    EXPECT_EQ(year->GetPath(), L"/Mail/Inbox/2019/");
    // Mapping the same source path again gives back the same target object.
    EXPECT_EQ(store->MapAssetFolder(f.SourceFolder({L"Inbox", L"2019"}), true), year);
    // Folders made this way get their directory and an empty mailbox at once.
    EXPECT_TRUE(fs::is_regular_file(Join(f.package, "Mail/Inbox/Inbox.mbox")));
    EXPECT_TRUE(fs::is_regular_file(Join(f.package, "Mail/Inbox/2019/2019.mbox")));
}

TEST(EntourageStore, HostileFolderNamesStayInsideThePackage) {
    StoreFixture f;
    auto store = OpenPackage(f.package, true);
    // The names cover parent references, a path separator, the empty name and ".". Each one must
    // map to a folder that accepts a message.
    for (const wchar_t* name : {L"..", L" ..", L"../../escape", L"a/b", L"", L".", L"v1.2"}) {
        auto target = store->MapAssetFolder(f.SourceFolder({name}), true);
        ASSERT_TRUE(target) << std::string(name, name + wcslen(name));
        EXPECT_EQ(f.Write(target, boost::make_shared<ScriptedMail>(1)).status, AddAssetStatusWritten);
    }
    fs::path package = fs::canonical(f.package);
    // The temporary directory holds only the package, so every entry in it, resolved through any
    // links, must begin with the package's canonical path.
    for (fs::recursive_directory_iterator it(f.dir.Path()), end; it != end; ++it) {
        fs::path canonical = fs::canonical(it->path());
        EXPECT_EQ(canonical.string().compare(0, package.string().size(), package.string()), 0) << canonical;
    }
    // A folder with a dot in its name keeps its whole name.
    EXPECT_TRUE(fs::is_regular_file(Join(f.package, "Mail/v1.2/v1.2.mbox")));
}

TEST(EntourageStore, MailboxesAreOpenOnlyWhileAStretchIsWritten) {
    StoreFixture f;
    auto store = OpenPackage(f.package, true);
    // More folders than the process may hold files open.
    const int kFolders = 400;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // A soft limit of 256 descriptors is below the 400 folders, so a store that kept every mailbox
    // open would run out of descriptors.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Restore puts the saved limit back on every way out of the test, including an ASSERT that
    // returns early.
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    std::vector<boost::shared_ptr<MSEMailAssetFolder>> targets;
    for (int i = 0; i < kFolders; ++i) {
        auto target = boost::dynamic_pointer_cast<MSEMailAssetFolder>(
            store->MapAssetFolder(f.SourceFolder({L"Box " + std::to_wstring(i)}), true));
        ASSERT_TRUE(target) << i;
        ASSERT_FALSE(target->IsOutputOpen()) << i;
        targets.push_back(target);
    }
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kFolders; ++i) {
            targets[i]->BeginAddAssets({}, {}, {});
            EXPECT_FALSE(targets[i]->IsOutputOpen());  // the first message opens it
            ASSERT_EQ(targets[i]->AddAsset(boost::make_shared<ScriptedMail>(i), {}, {}, {}, "").status,
                      AddAssetStatusWritten)
                << i;
            targets[i]->EndAddAssets({}, {}, {});
            ASSERT_FALSE(targets[i]->IsOutputOpen()) << i;
        }
    // The limit is raised back before the Python check runs.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(MailboxCounts({Join(f.package, "Mail/Box 0/Box 0.mbox"), Join(f.package, "Mail/Box 399/Box 399.mbox")}),
              "2\n2\n");
}

TEST(EntourageStore, MailboxGetsHFSCodesWhenTheStretchEnds) {
    StoreFixture f;
    // The check needs user extended attributes; on file systems without them the test is skipped.
    if (!FileSystemTakesUserAttributes(f.dir.Path())) GTEST_SKIP() << "no user extended attributes here";
    auto store = OpenPackage(f.package, true);
    auto inbox = store->MapAssetFolder(f.SourceFolder({L"Inbox"}), true);
    auto drafts = store->MapAssetFolder(f.SourceFolder({L"Drafts"}), true);
    ASSERT_EQ(f.Write(inbox, boost::make_shared<ScriptedMail>(1)).status, AddAssetStatusWritten);
    char info[32];
    std::string mailbox = Join(f.package, "Mail/Inbox/Inbox.mbox");
    // FinderInfo is 32 bytes long, and its first 8 bytes hold the 4-byte type code and the 4-byte
    // creator code.
    ASSERT_EQ(getxattr(mailbox.c_str(), "user.com.apple.FinderInfo", info, sizeof info), 32);
    EXPECT_EQ(std::string(info, 8), "MBOXOPIM");
    std::string empty = Join(f.package, "Mail/Drafts/Drafts.mbox");
    // Drafts never had a stretch written, so its empty mailbox gets no FinderInfo and getxattr
    // returns a negative value.
    EXPECT_LT(getxattr(empty.c_str(), "user.com.apple.FinderInfo", info, sizeof info), 0);
}

TEST(EntourageStore, ContactOrEventInAMailFolderGoesToItsOwnFolder) {
    StoreFixture f;
    auto store = OpenPackage(f.package, true);
    auto inbox = store->MapAssetFolder(f.SourceFolder({L"Inbox"}), true);
    // The contact file is placed after the first open. Only the reopened store counts it, so the
    // next contact takes the name after this one.
    std::ofstream(Join(f.package, "Contacts/OUTLOOKEXPORTEDADR0000000A")) << "BEGIN:VCARD\r\n";
    // The package was counted when it opened; this contact takes the next name.
    auto reopened = OpenPackage(f.package, false);
    auto inboxAgain = reopened->MapAssetFolder(f.SourceFolder({L"Inbox"}), true);
    EXPECT_EQ(f.Write(inboxAgain, boost::make_shared<ScriptedContact>("Ann", true)).status, AddAssetStatusWritten);
    EXPECT_EQ(f.Write(inboxAgain, boost::make_shared<ScriptedEvent>("e1", true)).status, AddAssetStatusWritten);
    EXPECT_TRUE(Exists(Join(f.package, "Contacts/OUTLOOKEXPORTEDADR0000000B")));
    EXPECT_TRUE(Exists(Join(f.package, "Calendar/OUTLOOKEXPORTEDCAL0000000A")));
    // The contact and the event went to their own folders, so the Inbox mailbox stays empty.
    EXPECT_EQ(fs::file_size(Join(f.package, "Mail/Inbox/Inbox.mbox")), 0u);
}

TEST(EntourageStore, CloseLetsGoOfTheTree) {
    StoreFixture f;
    auto store = OpenPackage(f.package, true);
    // The test holds only a weak pointer, so its expiry after Close shows the store released its
    // whole tree.
    boost::weak_ptr<IAssetFolderMutable> mail = store->GetDefaultFolderMutable(AssetKindEmail, false);
    EXPECT_EQ(store->Close(), 0);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_TRUE(mail.expired());
}

TEST(EntourageStore, LongFolderNameStillGetsItsMailbox) {
    StoreFixture f;
    // The directory name is 255 bytes long. Its mailbox name is cut to 250 characters, so with
    // ".mbox" it comes to 255 again.
    const std::string longName(255, 'x');
    fs::create_directories(Join(f.package, "Mail/" + longName));
    auto store = OpenPackage(f.package, true);
    auto target = store->MapAssetFolder(f.SourceFolder({std::wstring(longName.begin(), longName.end())}), true);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->GetStoragePath(), Join(f.package, "Mail/" + longName));
    EXPECT_EQ(f.Write(target, boost::make_shared<ScriptedMail>(1)).status, AddAssetStatusWritten);
    EXPECT_TRUE(fs::is_regular_file(Join(f.package, "Mail/" + longName + "/" + std::string(250, 'x') + ".mbox")));
}

TEST(EntourageStore, DirectoryNameThatIsNotUTF8StillLoads) {
    StoreFixture f;
    // Byte 0xE9 on its own is not valid UTF-8. The scan must still load this directory, and the
    // mailbox path keeps the raw bytes.
    fs::create_directories(Join(f.package, "Mail/caf\xE9"));
    int result = -1;
    auto store = OpenPackage(f.package, false, &result);
    ASSERT_EQ(result, StoreOpenResultOpened);
    auto mail = store->GetDefaultFolderMutable(AssetKindEmail, false);
    ASSERT_EQ(mail->GetSubFolders().size(), 1u);
    auto folder = boost::dynamic_pointer_cast<MSEMailAssetFolder>(mail->GetSubFoldersMutable()[0]);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetMailboxFilePath(), Join(f.package, "Mail/caf\xE9/caf\xE9.mbox"));
}

TEST(EntourageStore, CancelDuringTheMailScanLeavesTheStoreClosed) {
    StoreFixture f;
    fs::create_directories(Join(f.package, "Mail/Inbox"));
    auto presenter = boost::make_shared<RecordingPresenter>();
    presenter->cancelAfterMessages = 0;  // cancelled once the scan shows its first directory
    auto store = boost::make_shared<MSEAssetStore>(f.package, L"", ":memory:");
    // Opening without creation scans Mail/Inbox, and the presenter cancels during that scan.
    EXPECT_EQ(store->Open(presenter, presenter, {}, false, false, {}, {}), StoreOpenResultCancelled);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolderMutable());
    // The presenter was shown exactly one path, the package, before the cancel took effect.
    EXPECT_EQ(presenter->filePaths, std::vector<std::wstring>{StringToWString(f.package)});
    EXPECT_FALSE(store->IsCancelled());  // the cancel object is not kept
}
