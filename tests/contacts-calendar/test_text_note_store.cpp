// Text-note store and folder: file naming, the single-file layout, failed
// and refused items, the scan and the iterator.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "assets/AssetBases.h"
#include "assets/ICancelable.h"
#include "contacts-calendar/TextNoteAssetStore.h"
#include "core/StringUtilities.h"
#include "test_vcard_support.h"

namespace fs = boost::filesystem;
using namespace KorvaneMIMEEngineCommon;
using velquist_test::ReadFile;
using velquist_test::WriteFile;

namespace {

// The text conversion writes the text and only then reports success or failure as set. A failed
// note therefore still puts bytes into the stream, and the store must discard them.
class FakeNote : public INoteAsset {
public:
    FakeNote(const std::wstring& name, const std::string& text, bool converts = true)
        : m_name(name), m_text(text), m_converts(converts) {}
    std::wstring GetSummary() override { return std::wstring(); }
    std::wstring GetName() override { return m_name; }
    int64_t GetSize() override { return 0; }
    bool ConvertToXML(std::ostream&) override { return false; }
    bool ConvertToTXT(std::ostream& out) override {
        out << m_text;
        return m_converts;
    }

private:
    std::wstring m_name;
    std::string m_text;
    bool m_converts;
};

// This is a contact rather than a note, used to check that a note folder refuses other kinds of
// asset.
class FakeContact : public ContactAssetBase {
public:
    bool ConvertToVCF(std::ostream&, int) override { return true; }
    bool ConvertToPST(pstcore::pst_write_context*, boost::shared_ptr<pstcore::message>) override { return false; }
    bool ConvertToXML(std::ostream&) override { return false; }
    int64_t GetSize() override { return 0; }
};

// This three-byte mark heads every note file, and heads a single-file collection only once.
const std::string kMark = "\xEF\xBB\xBF";
// Each note section in a single file opens with this heading: 7 bytes of label and line break, 46
// equals signs, then a line break.
const std::string kSeparator = "Note:\r\n" + std::string(46, '=') + "\r\n";
// Four line breaks close each section in a single file.
const std::string kTrailer = "\r\n\r\n\r\n\r\n";

boost::shared_ptr<TextNoteAssetStore> OpenStore(
    const std::string& path, bool singleFile, const std::wstring& name = std::wstring(), int expected = 0,
    boost::shared_ptr<ICancelable> cancel = boost::shared_ptr<ICancelable>()) {
    // The same path is passed twice. Open's result is checked against expected, which in these
    // tests is 0 on success, 2 when the directory cannot be made and 1 when cancelled.
    boost::shared_ptr<TextNoteAssetStore> store =
        boost::make_shared<TextNoteAssetStore>(path, path, name, singleFile, ":memory:");
    EXPECT_EQ(expected, store->Open(boost::shared_ptr<IProgressPresenter>(), cancel, boost::shared_ptr<void>(), true,
                                    false, boost::shared_ptr<void>(), boost::shared_ptr<void>()));
    return store;
}

AddAssetResult Add(const boost::shared_ptr<IAssetFolderMutable>& folder, const boost::shared_ptr<IAsset>& asset) {
    // The asset is added with no presenter, logger or cancel object and an empty last argument.
    return folder->AddAsset(asset, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>(),
                            boost::shared_ptr<ICancelable>(), std::string());
}

std::vector<std::string> FileNames(const fs::path& dir) {
    std::vector<std::string> names;
    // Directory order is not fixed, so the names are sorted before comparison.
    for (fs::directory_iterator it(dir), end; it != end; ++it) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TextNoteStoreTest, DisplayNamesAndTypes) {
    velquist_test::ScratchDirectory dir;
    // An empty name gives the default display name.
    EXPECT_EQ(L"Notes Store", OpenStore(dir.Path().string(), false)->GetDisplayName());
    boost::shared_ptr<TextNoteAssetStore> named = OpenStore(dir.Path().string(), false, L"Notes");
    EXPECT_EQ(L"Notes", named->GetDisplayName());
    // The store reports the VCF type and the contacts folder type but not the notes type. It
    // offers no contact folder even when asked to create one.
    EXPECT_EQ(StoreTypeVCF, named->GetStoreType());
    EXPECT_TRUE(named->IsFolderTypeSupported(FolderTypeContacts));
    EXPECT_FALSE(named->IsFolderTypeSupported(FolderTypeNotes));
    EXPECT_FALSE(named->GetDefaultFolderMutable(AssetKindContact, true));
}

TEST(TextNoteStoreTest, OneFilePerNote) {
    velquist_test::ScratchDirectory dir;
    boost::shared_ptr<TextNoteAssetStore> store = OpenStore(dir.Path().string(), false);
    boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindNote, true);
    ASSERT_TRUE(folder);
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeNote>(L"A", "first")).status);
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeNote>(L"B", "second")).status);
    // Each file name is the note's name, an underscore and its running number in the folder.
    EXPECT_EQ((std::vector<std::string>{"A_1.txt", "B_2.txt"}), FileNames(dir.Path()));
    // Every note file starts with the mark ahead of the text.
    EXPECT_EQ(kMark + "first", ReadFile(dir / "A_1.txt"));
    EXPECT_EQ(FolderTypeNotes, folder->GetFolderType());

    // A folder loaded with two notes numbers on from there; a taken name
    // gets a counter.
    WriteFile(dir / "C_3.txt", "taken");
    // The reopened folder counts three .txt files, including the one written by hand, so the next
    // note is number 4.
    boost::shared_ptr<TextNoteAssetStore> again = OpenStore(dir.Path().string(), false);
    boost::shared_ptr<IAssetFolderMutable> loaded = again->GetDefaultFolderMutable(AssetKindNote, false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(3, loaded->GetAssetCount());
    EXPECT_EQ(AddAssetStatusWritten, Add(loaded, boost::make_shared<FakeNote>(L"C", "third")).status);
    EXPECT_EQ(kMark + "third", ReadFile(dir / "C_4.txt"));
    WriteFile(dir / "D_5.txt", "taken");
    EXPECT_EQ(AddAssetStatusWritten, Add(loaded, boost::make_shared<FakeNote>(L"D", "fourth")).status);
    // D_5.txt already exists, so the fifth note takes the first free counter in parentheses.
    EXPECT_EQ(kMark + "fourth", ReadFile(dir / "D_5 (1).txt"));
}

TEST(TextNoteStoreTest, SingleFileCollectsTheFolder) {
    velquist_test::ScratchDirectory dir;
    // The single file lives inside the store directory and is named after its last part, giving
    // Work/Work.txt.
    const std::string path = dir / "Work";
    // The second run reopens a store over the same directory and its existing file.
    for (int run = 0; run < 2; ++run) {
        boost::shared_ptr<TextNoteAssetStore> store = OpenStore(path, true);
        boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindNote, true);
        ASSERT_TRUE(folder);
        // On the first run, BeginAddAssets creates the file holding only the mark.
        EXPECT_TRUE(folder->BeginAddAssets(boost::shared_ptr<IAssetFolder>(), boost::shared_ptr<IProgressPresenter>(),
                                           boost::shared_ptr<ILogger>()));
        if (run == 0) {
            EXPECT_EQ(kMark, ReadFile(path + "/Work.txt"));
        }
        EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeNote>(L"x", "one")).status);
        EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeNote>(L"y", "two")).status);
        folder->EndAddAssets(boost::shared_ptr<IAssetFolder>(), boost::shared_ptr<IProgressPresenter>(),
                             boost::shared_ptr<ILogger>());
    }
    const std::string section1 = kSeparator + "one" + kTrailer;
    const std::string section2 = kSeparator + "two" + kTrailer;
    EXPECT_EQ(55u, kSeparator.size());
    // The second run appends, with no second mark.
    EXPECT_EQ(kMark + section1 + section2 + section1 + section2, ReadFile(path + "/Work.txt"));
    // No per-note files appear in this layout.
    EXPECT_EQ((std::vector<std::string>{"Work.txt"}), FileNames(path));
}

TEST(TextNoteStoreTest, RefusedAndFailedItems) {
    velquist_test::ScratchDirectory dir;
    // Both layouts must handle refused and failed items the same way.
    for (bool singleFile : {false, true}) {
        const std::string path = dir / (singleFile ? "single" : "each");
        boost::shared_ptr<TextNoteAssetStore> store = OpenStore(path, singleFile);
        boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindNote, true);
        EXPECT_EQ(AddAssetStatusNotSupported, Add(folder, boost::make_shared<FakeContact>()).status);
        // A note that fails leaves nothing, not even its separator.
        EXPECT_EQ(AddAssetStatusNotSupported, Add(folder, boost::make_shared<FakeNote>(L"bad", "half", false)).status);
        // No file exists in either layout, so neither item wrote anything and neither is counted.
        EXPECT_TRUE(FileNames(path).empty());
        EXPECT_EQ(0, folder->GetAssetCount());
    }
    // A single file that cannot be written is a failure, reported.
    const std::string blocked = dir / "blocked";
    // A directory with the single file's name takes its place, so writing the file fails.
    fs::create_directories(blocked + "/blocked.txt");
    boost::shared_ptr<TextNoteAssetStore> store = OpenStore(blocked, true);
    boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindNote, true);
    velquist_test::ErrorCapture errors;
    // This is reported as Failed and logged, unlike the NotSupported given for a conversion that
    // fails.
    EXPECT_EQ(AddAssetStatusFailed, Add(folder, boost::make_shared<FakeNote>(L"n", "text")).status);
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: TextNoteAssetFolder : AddAsset - cannot write "));
}

TEST(TextNoteStoreTest, NamesStayInsideAndVisible) {
    velquist_test::ScratchDirectory dir;
    const std::string root = dir / "Notes";
    boost::shared_ptr<TextNoteAssetStore> store = OpenStore(root, false);
    boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindNote, true);
    // A note with an empty name is still written.
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeNote>(L"", "nameless")).status);
    // A name with parent steps must not place its file above the root.
    EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeNote>(L"../../up", "up")).status);
    boost::shared_ptr<IAssetFolderMutable> child = folder->CreateAssetFolder(L"../..", FolderTypeGeneric, "");
    ASSERT_TRUE(child);
    // A folder named "../.." ends up directly under the root.
    EXPECT_EQ(fs::canonical(root), fs::canonical(child->GetStoragePath()).parent_path());
    // A leading dot must not hide the note, since the scan skips hidden files. The reread below
    // finds it.
    EXPECT_EQ(AddAssetStatusWritten, Add(child, boost::make_shared<FakeNote>(L".hidden", "dot")).status);
    // Every path created under the scratch directory must begin with the root.
    for (fs::recursive_directory_iterator it(dir.Path()), end; it != end; ++it)
        EXPECT_EQ(0u, it->path().string().find(root)) << it->path();
    boost::shared_ptr<TextNoteAssetStore> reread = OpenStore(root, false);
    // The root holds the nameless note and the one with parent steps; its one subfolder holds the
    // dot note.
    EXPECT_EQ(2, reread->GetRootFolder()->GetAssetCount());
    ASSERT_EQ(1u, reread->GetRootFolder()->GetSubFolderCount());
    EXPECT_EQ(1, reread->GetRootFolder()->GetSubFolders()[0]->GetAssetCount());
}

// A name made of slashes is as long as a file name may be once made safe;
// the note still needs room for its number and extension, per note and in
// one file.
TEST(TextNoteStoreTest, LongestSafeNamesKeepTheirSuffix) {
    velquist_test::ScratchDirectory dir;
    const std::wstring slashes(128, L'/');
    for (bool singleFile : {false, true}) {
        const std::string root = dir / (singleFile ? "single" : "notes");
        boost::shared_ptr<TextNoteAssetStore> store = OpenStore(root, singleFile);
        boost::shared_ptr<IAssetFolderMutable> base = store->GetDefaultFolderMutable(AssetKindNote, true);
        // The folder name is long too. In single-file mode the collection file is named after the
        // folder, so it also needs room for .txt.
        boost::shared_ptr<IAssetFolderMutable> folder = base->CreateAssetFolder(slashes, FolderTypeGeneric, "");
        ASSERT_TRUE(folder);
        folder->BeginAddAssets(boost::shared_ptr<IAssetFolder>(), boost::shared_ptr<IProgressPresenter>(),
                               boost::shared_ptr<ILogger>());
        EXPECT_EQ(AddAssetStatusWritten, Add(folder, boost::make_shared<FakeNote>(slashes, "long")).status);
        // Reopening finds the note only if its .txt ending survived, since the scan takes only
        // .txt files.
        EXPECT_EQ(1, OpenStore(root, singleFile)->GetRootFolder()->GetSubFolders()[0]->GetAssetCount());
    }
}

// A store whose directory cannot be made fails to open rather than failing
// every note later.
TEST(TextNoteStoreTest, OpeningFailsWhenTheDirectoryCannotBeMade) {
    velquist_test::ScratchDirectory dir;
    WriteFile(dir / "file", "x");
    // The parent path is a regular file, so the directory cannot be created and Open returns 2.
    boost::shared_ptr<TextNoteAssetStore> store = OpenStore(dir / "file/Notes", false, std::wstring(), 2);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->GetRootFolder());
}

// Links in the tree: a dangling one is no note, one back up is not followed
// into a loop, and a new folder never goes through one.
TEST(TextNoteStoreTest, LinksNeitherDangleLoopNorLeadOutside) {
    velquist_test::ScratchDirectory dir;
    velquist_test::ScratchDirectory outside;
    const fs::path root = dir.Path() / "Notes";
    fs::create_directories(root / "sub");
    WriteFile((root / "a.txt").string(), "A");
    // This is a link to a file that does not exist.
    fs::create_symlink(root / "gone.txt", root / "dangling.txt");
    WriteFile((root / "sub" / "b.txt").string(), "B");
    // This link leads from inside sub back to the root, a loop if it were followed.
    fs::create_directory_symlink(root, root / "sub" / "up");
    // This link leads to a directory outside the root.
    fs::create_directory_symlink(outside.Path(), root / "Linked");

    velquist_test::ErrorCapture errors;
    boost::shared_ptr<TextNoteAssetStore> store = OpenStore(root.string(), false);
    boost::shared_ptr<IAssetFolder> top = store->GetRootFolder();
    ASSERT_TRUE(top);
    // Only a.txt counts; the dangling link is no note.
    EXPECT_EQ(1, top->GetAssetCount());
    // Only sub is a subfolder; neither the loop nor the outside link appears as one.
    ASSERT_EQ(1u, top->GetSubFolderCount());
    boost::shared_ptr<IAssetFolder> sub = top->GetSubFolderByName(L"sub");
    ASSERT_TRUE(sub);
    // The link back up was found as already reached, logged and skipped.
    EXPECT_EQ(0u, sub->GetSubFolderCount());
    EXPECT_EQ(1, sub->GetAssetCount());
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: TextNoteAssetStore : ScanFolderTree - " +
                                                    (root / "sub" / "up").string() + " was reached before; skipped\n"));

    boost::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetKindNote, true);
    // Creating a folder over the outside link fails rather than writing through it, and the
    // outside directory stays empty.
    EXPECT_FALSE(folder->CreateAssetFolder(L"Linked", FolderTypeGeneric, ""));
    EXPECT_NE(std::string::npos,
              errors.Text().find("ERROR: TextNoteAssetFolder : CreateAssetFolder - " + (root / "Linked").string() +
                                 " is not a directory that can be used\n"));
    EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST(TextNoteStoreTest, ScanAndIterator) {
    velquist_test::ScratchDirectory dir;
    // Files ending in .txt in any letter case are notes. Hidden files and other extensions are
    // not.
    WriteFile(dir / "a.txt", "A\n");
    WriteFile(dir / "b.TXT", "B");
    WriteFile(dir / ".hidden.txt", "H");
    WriteFile(dir / "c.doc", "C");
    // A tree of empty directories is dropped, while a directory with a note is kept as a
    // subfolder.
    fs::create_directories(dir.Path() / "empty" / "deeper");
    fs::create_directories(dir.Path() / "kept");
    WriteFile((dir.Path() / "kept" / "k.txt").string(), "K");

    boost::shared_ptr<TextNoteAssetStore> store = OpenStore(dir.Path().string(), false);
    boost::shared_ptr<IAssetFolder> root = store->GetRootFolder();
    EXPECT_EQ(2, root->GetAssetCount());
    // A folder holding notes reports the contacts type, while the empty store below keeps the
    // generic type.
    EXPECT_EQ(FolderTypeContacts, root->GetFolderType());
    ASSERT_EQ(1u, root->GetSubFolderCount());
    EXPECT_TRUE(root->GetSubFolderByName(L"kept"));

    // Index 1 yields no iterator here; index 0 walks the folder's notes.
    EXPECT_FALSE(root->CreateAssetIterator(1, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                                           boost::shared_ptr<ILogger>()));
    boost::shared_ptr<IAssetIterator> it = root->CreateAssetIterator(
        0, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
    std::vector<std::string> seen;
    for (it->Begin(); it->HasNext(); it->Increment()) {
        boost::shared_ptr<IAssetQueryResult> result = it->GetCurrent();
        EXPECT_EQ(1u, result->GetProgressUnits());
        // Each note comes back as a contact whose VCF output is its text with a CRLF ending. "A\n"
        // gives "A\r\n", and "B" gets "\r\n" added.
        boost::shared_ptr<IContactAsset> asset = boost::dynamic_pointer_cast<IContactAsset>(result->GetAsset());
        ASSERT_TRUE(asset);
        std::ostringstream text;
        EXPECT_TRUE(asset->ConvertToVCF(text, 0));
        // Names keep the file's extension and its letter case.
        seen.push_back(WideToUTF8(asset->GetName()) + "=" + text.str());
    }
    // Iteration order is not fixed, so the results are sorted.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"a.txt=A\r\n", "b.TXT=B\r\n"}), seen);
    int64_t count = 0;
    // GetItemCount returns 0 and fills the count through its argument.
    EXPECT_EQ(0, it->GetItemCount(count));
    EXPECT_EQ(2, count);

    // An empty directory counts nothing and keeps its generic type.
    boost::shared_ptr<TextNoteAssetStore> empty = OpenStore((dir.Path() / "empty").string(), false);
    EXPECT_EQ(0, empty->GetRootFolder()->GetAssetCount());
    EXPECT_EQ(FolderTypeGeneric, empty->GetRootFolder()->GetFolderType());
    EXPECT_EQ(0u, empty->GetRootFolder()->GetSubFolderCount());

    // A cancel object that has already fired makes Open return 1.
    OpenStore(dir.Path().string(), false, std::wstring(), 1, boost::make_shared<velquist_test::CancelNow>());
}

}  // namespace
