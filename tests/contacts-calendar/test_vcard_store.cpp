// vCard store, folder, iterator and file contact: scanning, writing (per item
// and single file), the damaged and hostile cases, every written file read
// back with vobject.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "assets/AssetBases.h"
#include "assets/ICancelable.h"
#include "contacts-calendar/VCFAssetStore.h"
#include "contacts-calendar/VCFContactAsset.h"
#include "contacts-calendar/VCardWriter.h"
#include "core/StringUtilities.h"
#include "test_vcard_support.h"

namespace fs = boost::filesystem;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::ReadFile;
using velquist_test::WriteFile;

namespace {

// A contact that writes a fixed card, or refuses to convert.
class FakeContact : public ContactAssetBase {
public:
    // The name goes into the inherited m_name; per-item files are named from it, as Smith.vcf and
    // Doe.vcf in the writing test show.
    FakeContact(const std::wstring& name, const std::string& card, bool converts = true)
        : m_card(card), m_converts(converts) {
        m_name = name;
    }
    bool ConvertToVCF(std::ostream& out, int style) override {
        // Set before the refusal check, so even a refused conversion records which style the
        // folder passed.
        lastStyle = style;
        if (!m_converts) return false;
        out << m_card;
        return true;
    }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }
    int lastStyle = -1;

private:
    std::string m_card;
    bool m_converts;
};

// A task whose ICS conversion succeeds, so its refusal in RefusedAndFailedItems comes from its
// kind alone.
class FakeTask : public TaskAssetBase {
public:
    bool ConvertToICS(std::ostream&, int, int) override { return true; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }
};

// A minimal vCard 3.0 with CRLF line ends; multi-card files are expected to equal these strings
// concatenated.
std::string Card(const std::string& name) { return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEND:VCARD\r\n"; }

boost::shared_ptr<VCFAssetStore> OpenStore(const std::string& path, bool singleFile, int style = 0,
                                           const std::wstring& name = std::wstring(),
                                           boost::shared_ptr<ICancelable> cancel = boost::shared_ptr<ICancelable>()) {
    boost::shared_ptr<VCFAssetStore> store =
        boost::make_shared<VCFAssetStore>(path, path, name, style, singleFile, ":memory:");
    // Open must return 1 when a cancel object is given (only CancelNow is passed) and 0 otherwise.
    EXPECT_EQ(cancel ? 1 : 0, store->Open(boost::shared_ptr<IProgressPresenter>(), cancel, boost::shared_ptr<void>(),
                                          true, false, boost::shared_ptr<void>(), boost::shared_ptr<void>()));
    return store;
}

AddAssetResult Add(const boost::shared_ptr<IAssetFolderMutable>& folder, const boost::shared_ptr<IAsset>& asset) {
    return folder->AddAsset(asset, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>(),
                            boost::shared_ptr<ICancelable>(), std::string());
}

// The file names an iterator over the folder yields, with each asset's text.
std::vector<std::string> Iterate(const boost::shared_ptr<IAssetFolder>& folder,
                                 std::vector<std::string>* texts = nullptr) {
    std::vector<std::string> names;
    boost::shared_ptr<IAssetIterator> it = folder->CreateAssetIterator(
        0, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
    for (it->Begin(); it->HasNext(); it->Increment()) {
        boost::shared_ptr<IAssetQueryResult> result = it->GetCurrent();
        // Every result must carry status 0 and exactly one progress unit.
        EXPECT_EQ(0, result->GetStatus());
        EXPECT_EQ(1u, result->GetProgressUnits());
        names.push_back(WideToUTF8(result->GetAsset()->GetName()));
        if (texts) {
            std::ostringstream out;
            // Each asset is converted in style 0. texts follows iteration order while the returned
            // names are sorted, so the two need not line up by index.
            EXPECT_TRUE(boost::dynamic_pointer_cast<IContactAsset>(result->GetAsset())->ConvertToVCF(out, 0));
            texts->push_back(out.str());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(VCardStoreTest, DisplayNames) {
    velquist_test::ScratchDirectory dir;
    // Without a name, the store calls itself "VCF Store"; a given name replaces it.
    EXPECT_EQ(L"VCF Store", OpenStore(dir.Path().string(), false)->GetDisplayName());
    EXPECT_EQ(L"People", OpenStore(dir.Path().string(), false, 0, L"People")->GetDisplayName());
    EXPECT_EQ(StoreTypeVCF, OpenStore(dir.Path().string(), false)->GetStoreType());
}

TEST(VCardStoreTest, ScanCountsAndIteratesVCardFilesOnly) {
    velquist_test::ScratchDirectory dir;
    WriteFile(dir / "a.vcf", Card("A"));
    WriteFile(dir / "B.VCF", Card("B"));
    // The text file, the hidden card, the .bak copy and the dangling link below must all be left
    // out of the count.
    WriteFile(dir / "notes.txt", "x");
    WriteFile(dir / ".hidden.vcf", Card("H"));
    WriteFile(dir / "c.vcf.bak", Card("C"));
    // A branch with no cards anywhere, which the scan prunes.
    fs::create_directories(dir.Path() / "empty" / "deeper");
    fs::create_directories(dir.Path() / "sub" / "inner");
    WriteFile((dir.Path() / "sub" / "inner" / "d.vcf").string(), Card("D"));
    fs::create_symlink(dir.Path() / "gone.vcf", dir.Path() / "dangling.vcf");

    boost::shared_ptr<VCFAssetStore> store = OpenStore(dir.Path().string(), false);
    boost::shared_ptr<IAssetFolder> root = store->GetRootFolder();
    ASSERT_TRUE(root);
    // Only a.vcf and B.VCF count, so the extension is matched regardless of case.
    EXPECT_EQ(2, root->GetAssetCount());
    EXPECT_EQ(FolderTypeContacts, root->GetFolderType());
    // Sorted by bytes, "B.VCF" comes before "a.vcf".
    EXPECT_EQ((std::vector<std::string>{"B.VCF", "a.vcf"}), Iterate(root));

    // Only the branch that holds a vCard is kept.
    ASSERT_EQ(1u, root->GetSubFolderCount());
    boost::shared_ptr<IAssetFolder> sub = root->GetSubFolderByName(L"sub");
    ASSERT_TRUE(sub);
    // A directory holding only a subdirectory with cards is Generic, unlike the Contacts-type
    // root.
    EXPECT_EQ(FolderTypeGeneric, sub->GetFolderType());
    ASSERT_TRUE(sub->GetSubFolderByName(L"inner"));
    EXPECT_EQ(1, sub->GetSubFolderByName(L"inner")->GetAssetCount());

    // A first argument of 1 yields no iterator. With 0, GetItemCount returns 0 and counts only the
    // root's two cards, not the one in sub/inner.
    EXPECT_FALSE(root->CreateAssetIterator(1, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                                           boost::shared_ptr<ILogger>()));
    int64_t count = 0;
    EXPECT_EQ(0, root->CreateAssetIterator(0, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                                           boost::shared_ptr<ILogger>())
                     ->GetItemCount(count));
    EXPECT_EQ(2, count);
}

TEST(VCardStoreTest, CancelledOpeningAnswersCancelled) {
    velquist_test::ScratchDirectory dir;
    fs::create_directories(dir.Path() / "sub");
    // With CancelNow, Open returns 1 (checked in OpenStore) and the store reports that it is not
    // open.
    boost::shared_ptr<VCFAssetStore> store =
        OpenStore(dir.Path().string(), false, 0, std::wstring(), boost::make_shared<velquist_test::CancelNow>());
    EXPECT_FALSE(store->IsOpen());
}

TEST(VCardStoreTest, DefaultFolderIsMadeForContactsOnly) {
    velquist_test::ScratchDirectory dir;
    const std::string path = dir / "Contacts";
    // The store's path is a Contacts directory that the test has not created.
    boost::shared_ptr<VCFAssetStore> store = boost::make_shared<VCFAssetStore>(path, path, L"", 0, false, ":memory:");
    ASSERT_EQ(
        0, store->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                       boost::shared_ptr<void>(), true, false, boost::shared_ptr<void>(), boost::shared_ptr<void>()));
    // A calendar request with create set returns nothing.
    EXPECT_FALSE(store->GetDefaultFolderMutable(AssetKindCalendarEvent, true));
    boost::shared_ptr<IAssetFolderMutable> contacts = store->GetDefaultFolderMutable(AssetKindContact, true);
    ASSERT_TRUE(contacts);
    // Once the contact folder exists, a non-creating request for calendar events returns that same
    // folder, as does one for contacts.
    EXPECT_EQ(contacts, store->GetDefaultFolderMutable(AssetKindCalendarEvent, false));
    EXPECT_EQ(contacts, store->GetDefaultFolderMutable(AssetKindContact, false));
    // The default contact folder is the store directory itself, not a subdirectory.
    EXPECT_EQ(path, contacts->GetStoragePath());
    EXPECT_TRUE(store->IsFolderTypeSupported(FolderTypeContacts));
    EXPECT_FALSE(store->IsFolderTypeSupported(FolderTypeCalendar));
}

TEST(VCardStoreTest, WritingPerItemAndSingleFile) {
    velquist_test::ScratchDirectory dir;
    for (bool singleFile : {false, true}) {
        const std::string path = dir / (singleFile ? "single" : "perItem");
        boost::shared_ptr<VCFAssetStore> store = OpenStore(path, singleFile, VCardStyleAddressBook);
        boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindContact, true);
        ASSERT_TRUE(folder);
        // Two contacts share the name Smith, so per-item mode must put both cards into one
        // Smith.vcf.
        boost::shared_ptr<FakeContact> first = boost::make_shared<FakeContact>(L"Smith", Card("John Smith"));
        for (const boost::shared_ptr<IAsset>& asset : std::vector<boost::shared_ptr<IAsset>>{
                 first, boost::make_shared<FakeContact>(L"Smith", Card("Jane Smith")),
                 boost::make_shared<FakeContact>(L"Doe", Card("Doe"))}) {
            AddAssetResult result = Add(folder, asset);
            EXPECT_EQ(AddAssetStatusWritten, result.status);
        }
        // The folder passes the store's style through to ConvertToVCF.
        EXPECT_EQ(VCardStyleAddressBook, first->lastStyle);
        // Three adds count as three assets even when two of them share a file.
        EXPECT_EQ(3, folder->GetAssetCount());
        EXPECT_EQ(FolderTypeContacts, folder->GetFolderType());

        std::vector<std::string> files;
        for (fs::directory_iterator it(path), end; it != end; ++it) files.push_back(it->path().filename().string());
        std::sort(files.begin(), files.end());
        if (singleFile) {
            // Single-file mode names the one file after the store directory, here single.vcf, and
            // appends the cards in add order.
            ASSERT_EQ((std::vector<std::string>{"single.vcf"}), files);
            EXPECT_EQ(Card("John Smith") + Card("Jane Smith") + Card("Doe"), ReadFile(path + "/single.vcf"));
        } else {
            // Per-item mode appends Jane after John in Smith.vcf instead of making a second file.
            ASSERT_EQ((std::vector<std::string>{"Doe.vcf", "Smith.vcf"}), files);
            EXPECT_EQ(Card("John Smith") + Card("Jane Smith"), ReadFile(path + "/Smith.vcf"));
        }
        for (const std::string& file : files) {
            bool ok = false;
            // Each written file must also parse with vobject; read holds its report for the
            // failure message.
            std::string read = velquist_test::ReadWithVobject({path + "/" + file}, ok);
            EXPECT_TRUE(ok) << read;
        }
    }
}

TEST(VCardStoreTest, RefusedAndFailedItems) {
    velquist_test::ScratchDirectory dir;
    boost::shared_ptr<VCFAssetStore> store = OpenStore(dir.Path().string(), false);
    boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindContact, true);

    velquist_test::ErrorCapture errors;
    // Not a contact: not supported, nothing written.
    EXPECT_EQ(AddAssetStatusNotSupported, Add(folder, boost::make_shared<FakeTask>()).status);
    // A contact that does not convert leaves no file behind.
    EXPECT_EQ(AddAssetStatusNotSupported,
              Add(folder, boost::make_shared<FakeContact>(L"Broken", Card("x"), false)).status);
    EXPECT_FALSE(fs::exists(dir.Path() / "Broken.vcf"));
    // A file that cannot be opened is a failure, with a line that says so.
    fs::create_directories(dir.Path() / "Blocked.vcf");
    EXPECT_EQ(AddAssetStatusFailed, Add(folder, boost::make_shared<FakeContact>(L"Blocked", Card("x"))).status);
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: VCFAssetFolder : AddAsset - cannot write "));
    // Refused and failed adds are not counted.
    EXPECT_EQ(0, folder->GetAssetCount());
}

// Names from a source become file and directory names: they stay inside the
// folder and visible to the store's own scan.
TEST(VCardStoreTest, NamesStayInsideAndVisible) {
    velquist_test::ScratchDirectory dir;
    const std::string root = dir / "out";
    boost::shared_ptr<VCFAssetStore> store = OpenStore(root, false);
    boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindContact, true);
    // An empty name, a dot-leading name and a path with parent steps must each still yield a card
    // that the rescan below counts, three at the root.
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeContact>(L"", Card("nameless"))).status);
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeContact>(L".profile", Card("dot"))).status);
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeContact>(L"../../escape", Card("up"))).status);

    // Folder names with parent steps or an inner slash must each become a direct child of root.
    for (const std::wstring& name : {std::wstring(L".."), std::wstring(L"../../../etc"), std::wstring(L"a/b")}) {
        boost::shared_ptr<IAssetFolderMutable> child =
            folder->CreateAssetFolder(name, FolderTypeGeneric, std::string());
        ASSERT_TRUE(child) << WideToUTF8(name);
        // canonical resolves links and parent steps, so the parent check holds for the directory
        // as it was actually made.
        fs::path made = fs::canonical(child->GetStoragePath());
        EXPECT_EQ(fs::canonical(root), made.parent_path()) << made;
        EXPECT_EQ(AddAssetStatusWritten, Add(child, boost::make_shared<FakeContact>(L"x", Card("in"))).status);
    }
    // Everything written lies under the output folder, and a fresh store
    // over it finds every card that was written.
    for (fs::recursive_directory_iterator it(dir.Path()), end; it != end; ++it)
        EXPECT_EQ(0u, it->path().string().find(root)) << it->path();
    boost::shared_ptr<VCFAssetStore> reread = OpenStore(root, false);
    EXPECT_EQ(3, reread->GetRootFolder()->GetAssetCount());
    // Three child folders, one per name, all visible to a fresh scan.
    EXPECT_EQ(3u, reread->GetRootFolder()->GetSubFolderCount());
}

// A name made of slashes is as long as a file name may be once made safe;
// the card still needs room for its extension, per item and in one file.
TEST(VCardStoreTest, LongestSafeNamesKeepTheirExtension) {
    velquist_test::ScratchDirectory dir;
    // The same 128-slash name is used for the folder and for the contact, so both the directory
    // name and the card's file name are at their longest.
    const std::wstring slashes(128, L'/');
    for (bool singleFile : {false, true}) {
        const std::string root = dir / (singleFile ? "single" : "items");
        boost::shared_ptr<VCFAssetStore> store = OpenStore(root, singleFile);
        boost::shared_ptr<IAssetFolderMutable> base = store->GetDefaultFolderMutable(AssetKindContact, true);
        boost::shared_ptr<IAssetFolderMutable> folder = base->CreateAssetFolder(slashes, FolderTypeGeneric, "");
        ASSERT_TRUE(folder);
        EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeContact>(slashes, Card("long"))).status);
        // A fresh store must count the card in that folder, which needs the name to still end in
        // .vcf, since the scan skips files without that extension.
        EXPECT_EQ(1, OpenStore(root, singleFile)->GetRootFolder()->GetSubFolders()[0]->GetAssetCount());
    }
}

// Links in the tree: one back up is not followed into a loop (each level
// would convert the same cards again), and a new folder never goes through
// one, so nothing is written outside the output folder.
TEST(VCardStoreTest, LinksNeitherLoopNorLeadOutside) {
    velquist_test::ScratchDirectory dir;
    velquist_test::ScratchDirectory outside;
    const fs::path root = dir.Path() / "out";
    fs::create_directories(root / "sub");
    WriteFile((root / "a.vcf").string(), Card("A"));
    WriteFile((root / "sub" / "b.vcf").string(), Card("B"));
    // sub/up points back at root, forming a loop; Linked points at a directory outside the output.
    fs::create_directory_symlink(root, root / "sub" / "up");
    fs::create_directory_symlink(outside.Path(), root / "Linked");

    velquist_test::ErrorCapture errors;
    boost::shared_ptr<VCFAssetStore> store = OpenStore(root.string(), false);
    boost::shared_ptr<IAssetFolder> top = store->GetRootFolder();
    ASSERT_TRUE(top);
    EXPECT_EQ(1u, top->GetSubFolderCount());
    boost::shared_ptr<IAssetFolder> sub = top->GetSubFolderByName(L"sub");
    ASSERT_TRUE(sub);
    // up is not followed, so sub has no subfolders and yields only its own card.
    EXPECT_EQ(0u, sub->GetSubFolderCount());
    EXPECT_EQ((std::vector<std::string>{"b.vcf"}), Iterate(sub));
    // The skip is reported with the link's path.
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: VCFAssetStore : ScanFolderTree - " +
                                                    (root / "sub" / "up").string() + " was reached before; skipped\n"));

    boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindContact, true);
    // Creating a folder at the name of the existing link is refused with an error, and outside
    // stays empty.
    EXPECT_FALSE(folder->CreateAssetFolder(L"Linked", FolderTypeGeneric, std::string()));
    EXPECT_NE(std::string::npos,
              errors.Text().find("ERROR: VCFAssetFolder : CreateAssetFolder - " + (root / "Linked").string() +
                                 " is not a directory that can be used\n"));
    EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST(VCardContactAssetTest, TextIsNormalised) {
    velquist_test::ScratchDirectory dir;
    // bytes are written to the file, text is what ConvertToVCF must produce, and size is what
    // GetSize must report.
    struct Row {
        const char* what;
        std::string bytes;
        std::string text;
        int64_t size;
    } rows[] = {
        {"UTF-8 mark and LF ends",
         "\xEF\xBB\xBF"
         "BEGIN:VCARD\nFN:\xC3\xA9\nEND:VCARD\n",
         "BEGIN:VCARD\r\nFN:\xC3\xA9\r\nEND:VCARD\r\n", 28},
        {"last line without an end", "BEGIN:VCARD\r\nEND:VCARD", "BEGIN:VCARD\r\nEND:VCARD\r\n", 22},
        {"lone CR ends", "A\rB\r", "A\r\nB\r\n", 4},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0F\0N\0:\0\xE9\0\n", 12), "FN:\xC3\xA9\r\n", 6},
        {"UTF-16 little-endian",
         std::string("\xFF\xFE"
                     "F\0N\0:\0\xE9\0\n\0",
                     12),
         "FN:\xC3\xA9\r\n", 6},
        {"empty file", "", "", 0},
    };
    for (const Row& row : rows) {
        // Every row reuses one path, overwritten each time, with a new asset.
        const std::string path = dir / "card.vcf";
        WriteFile(path, row.bytes);
        VCFContactAsset asset(path);
        std::ostringstream out;
        // The style does not change a file contact's text: Entourage here and 0 below give the
        // same output.
        EXPECT_TRUE(asset.ConvertToVCF(out, VCardStyleEntourage)) << row.what;
        EXPECT_EQ(row.text, out.str()) << row.what;
        // GetSize is the text's length after decoding to UTF-8 and dropping the mark, before line
        // ends become CRLF. The first row's 31 bytes less the 3-byte mark give 28. Each UTF-16 row
        // gives 3 for "FN:", 2 for the next character and 1 for LF, which makes 6.
        EXPECT_EQ(row.size, asset.GetSize()) << row.what;
        // The name is the file name alone, without its directory.
        EXPECT_EQ(L"card.vcf", asset.GetName());
        EXPECT_EQ(AssetKindContact, asset.GetAssetKind());
        // Converting twice gives the same text.
        std::ostringstream again;
        asset.ConvertToVCF(again, 0);
        EXPECT_EQ(out.str(), again.str()) << row.what;
    }
}

TEST(VCardContactAssetTest, UnreadableFileRefusesToConvert) {
    velquist_test::ScratchDirectory dir;
    velquist_test::ErrorCapture errors;
    VCFContactAsset missing(dir / "missing.vcf");
    std::ostringstream out;
    // A missing file refuses without writing anything and logs a cannot-read line.
    EXPECT_FALSE(missing.ConvertToVCF(out, 0));
    EXPECT_TRUE(out.str().empty());
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: VCFContactAsset - cannot read "));

    // Opens, but reading fails: the contact fails, the run goes on.
    fs::create_symlink("/proc/self/mem", dir.Path() / "failing.vcf");
    // out still holds nothing from the missing case and must stay empty, so a failed read writes
    // no partial text.
    VCFContactAsset failing(dir / "failing.vcf");
    EXPECT_FALSE(failing.ConvertToVCF(out, 0));
    EXPECT_TRUE(out.str().empty());
    EXPECT_NE(std::string::npos,
              errors.Text().find("ERROR: VCFContactAsset - reading " + (dir / "failing.vcf") + " failed"));
}

}  // namespace
