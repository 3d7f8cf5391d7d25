// The shared walk over a folder's item files and the shared tree scan, run
// over a small directory tree with links, hidden and empty entries.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "asset_test_support.h"
#include "assets/DirectoryFolderSupport.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "support/NoFreeDescriptors.h"
#include "support/Sanitizers.h"

namespace fs = boost::filesystem;
using namespace KorvaneMIMEEngineCommon;
using namespace velquist_test;

namespace {

// An item here is a file whose extension is exactly ".item" and that also passes
// IsVisibleRegularFile. In root/a only one.item passes: note.txt fails on the extension, while
// .hidden.item and dangling.item fail the visibility and regular-file check.
bool IsDotItem(const fs::path& path) { return path.extension() == ".item" && IsVisibleRegularFile(path); }

// A folder over a directory whose ".item" files are its items.
class DirFolder : public AssetFolderBase {
public:
    // No store is attached. Only the storage path and the parent reach the base, so these folders
    // exist only to be counted and scanned.
    DirFolder(const std::string& path, const boost::weak_ptr<IAssetFolderMutable>& parent)
        : AssetFolderBase(std::wstring(), path, boost::weak_ptr<IAssetStore>(), parent, 0) {}
    int LoadContents() override {
        // Counts with the same predicate that ItemIterator::IsItem uses, so the count and the walk
        // agree on which files are items. Subdirectories are not entered: root/a counts 1, not 2.
        SetAssetCount(CountDirectoryItems(GetStoragePath(), IsDotItem));
        return 0;
    }
};

// Walks one folder's directory like the real iterator, but keeps each item's file name instead of
// building an asset.
class ItemIterator : public DirectoryItemIterator {
public:
    explicit ItemIterator(boost::shared_ptr<IAssetFolder> folder)
        : DirectoryItemIterator("ItemIterator", folder, boost::shared_ptr<IProgressPresenter>(),
                                boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>(), true) {}
    // File names in the order MakeAsset was asked for them; the first test compares this list with
    // a single expected entry.
    std::vector<std::string> made;

protected:
    bool IsItem(const fs::path& path) override { return IsDotItem(path); }
    // Returns an empty asset, so the test sees only which files the walk handed over, through
    // made.
    boost::shared_ptr<IAsset> MakeAsset(const std::string& path) override {
        made.push_back(fs::path(path).filename().string());
        return boost::shared_ptr<IAsset>();
    }
};

// Writes one byte, so every touched file has size 1. The read tests rely on that: file.item reads
// back as "x" and is "1 bytes" over a limit of 0.
void Touch(const fs::path& path) { std::ofstream(path.string().c_str()) << "x"; }

class DirectoryFolderSupport : public ::testing::Test {
protected:
    void SetUp() override {
        // unique_path replaces each % with a random hex digit, so concurrent runs do not share a
        // tree.
        root = fs::temp_directory_path() / fs::unique_path("velquist-dirsupport-%%%%-%%%%");
        // root/a/one.item, root/a/.hidden.item, root/a/dangling.item -> nowhere,
        // root/a/b/two.item, root/empty/, root/loop -> root, root/file.item
        fs::create_directories(root / "a" / "b");
        // Stays empty; it shows up as a folder only when the third scan rule is set.
        fs::create_directories(root / "empty");
        Touch(root / "a" / "one.item");
        Touch(root / "a" / ".hidden.item");
        // Fails IsDotItem on its extension alone, not on visibility.
        Touch(root / "a" / "note.txt");
        // The target root/nowhere is never created, so this link always dangles.
        fs::create_symlink(root / "nowhere", root / "a" / "dangling.item");
        Touch(root / "a" / "b" / "two.item");
        Touch(root / "file.item");
        // Points back at the root and makes a cycle, which a scan that follows links reaches again
        // from inside the tree.
        fs::create_directory_symlink(root, root / "loop");
    }
    void TearDown() override {
        // The error_code overload of remove_all reports failure through error instead of throwing,
        // so a cleanup problem cannot fail the test from TearDown.
        boost::system::error_code error;
        fs::remove_all(root, error);
    }

    // The ids of every folder below the scanned root, and the scan's result.
    std::set<std::string> Scan(const DirectoryTreeScan::Rules& rules, int startDepth, int& result) {
        // The label passed here begins every error line the scan writes, which is why the expected
        // messages start with "Test : Scan - ".
        DirectoryTreeScan scan("Test : Scan", rules, boost::shared_ptr<IProgressPresenter>(),
                               boost::shared_ptr<ICancelable>());
        boost::shared_ptr<DirFolder> top =
            boost::make_shared<DirFolder>(root.string(), boost::weak_ptr<IAssetFolderMutable>());
        // The lambda is called for each accepted subdirectory with that directory's path and the
        // folder that will hold it. The scan therefore decides where to go, and DirFolder only
        // supplies the folder type.
        result = ScanDirectoryTree(
            scan, root.string(), top,
            [](const std::string& path, const boost::shared_ptr<AssetFolderBase>& parent) {
                return boost::make_shared<DirFolder>(path, parent);
            },
            startDepth);
        std::set<std::string> names;
        // Only folders the scan attached under top are collected; top itself is not put into the
        // set.
        Collect(top, names);
        return names;
    }

    // Depth-first over GetSubFolders. It records each folder's GetPath, which is relative to the
    // scanned root and ends in a slash, for example "/a/b/".
    static void Collect(const boost::shared_ptr<IAssetFolder>& folder, std::set<std::string>& names) {
        for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders()) {
            names.insert(WideToUTF8(child->GetPath()));
            Collect(child, names);
        }
    }

    fs::path root;
};

TEST_F(DirectoryFolderSupport, ItemsAreCountedAndWalkedAlike) {
    boost::shared_ptr<DirFolder> folder =
        boost::make_shared<DirFolder>((root / "a").string(), boost::weak_ptr<IAssetFolderMutable>());
    // Must come before GetAssetCount, since the count is set only here.
    folder->LoadContents();
    EXPECT_EQ(1, folder->GetAssetCount());

    ItemIterator it(folder);
    it.Begin();
    // Each position calls GetCurrent, and that is what fills made; the return value is dropped.
    for (; it.IsValid(); it.Increment()) it.GetCurrent();
    EXPECT_EQ(std::vector<std::string>{"one.item"}, it.made);
    // Starts at -1, so a GetItemCount that never writes its argument cannot pass as 1.
    int64_t count = -1;
    it.GetItemCount(count);
    EXPECT_EQ(1, count);

    // A folder without a directory yields nothing and says nothing.
    {
        ErrorCapture errors;
        // root/missing is never created, so Begin has no directory to list.
        ItemIterator none(
            boost::make_shared<DirFolder>((root / "missing").string(), boost::weak_ptr<IAssetFolderMutable>()));
        none.Begin();
        EXPECT_FALSE(none.IsValid());
        // Even past the end, GetCurrent returns an object, with status NoItem, rather than an
        // empty pointer.
        EXPECT_EQ(AssetQueryStatusNoItem, none.GetCurrent()->GetStatus());
        EXPECT_EQ("", errors.Text());
    }

    // Listed again, a directory that cannot be opened ends the walk with one
    // line naming the iterator.
    if (kUnderSanitizers)
        GTEST_SKIP() << "UndefinedBehaviorSanitizer checks the memory behind an object through a pipe of its own; "
                        "with no descriptor free it reports a fault that is not there";
    ErrorCapture errors;
    // Reuses the folder that listed fine above, so the only difference is the descriptor shortage.
    ItemIterator blocked(folder);
    {
        // While this object lives, no descriptor can be opened, so Begin fails to open the
        // directory. The block ends before the checks so that they run with descriptors again. The
        // message tail is the system text for that error.
        velquist_test::NoFreeDescriptors none;
        blocked.Begin();
    }
    EXPECT_FALSE(blocked.IsValid());
    EXPECT_EQ("ERROR: ItemIterator - cannot list " + (root / "a").string() + " - Too many open files\n", errors.Text());
}

TEST_F(DirectoryFolderSupport, TreeScanFollowsItsRules) {
    struct Case {
        // The expectations show the effect of the three flags: the third adds /empty/, and the
        // first two together make the scan follow links and guard against reaching a directory
        // twice.
        DirectoryTreeScan::Rules rules;
        std::set<std::string> folders;
        bool loopReported;
    } cases[] = {
        // Links not followed: the loop makes no folder, and nothing is said.
        {{false, false, false}, {"/a/", "/a/b/"}, false},
        {{false, false, true}, {"/a/", "/a/b/", "/empty/"}, false},
        // Followed with the guard: the link back to the root is skipped, once.
        {{true, true, false}, {"/a/", "/a/b/"}, true},
    };
    for (const Case& c : cases) {
        // Made again on each pass, so one case's messages cannot leak into the next case's text.
        ErrorCapture errors;
        int result = -1;
        EXPECT_EQ(c.folders, Scan(c.rules, 0, result));
        // Skipping the looping link is reported, but it does not turn the scan's result into a
        // failure.
        EXPECT_EQ(0, result);
        const std::string text = errors.Text();
        if (c.loopReported)
            EXPECT_EQ("ERROR: Test : Scan - " + (root / "loop").string() + " was reached before; skipped\n", text);
        else
            EXPECT_EQ("", text);
    }
}

TEST_F(DirectoryFolderSupport, TreeScanStopsAtTheDepthLimitAndWhenCancelled) {
    ErrorCapture errors;
    int result = -1;
    // Starting one below kMaxFolderDepth leaves room for exactly one level. /a/ and /empty/ are
    // still made, but descending into a would pass the limit, so a is reported. The third flag is
    // set so that /empty/ appears.
    const std::set<std::string> ids = Scan({false, false, true}, VelquistLimits::kMaxFolderDepth - 1, result);
    EXPECT_EQ(0, result);
    // The first level still makes folders; below it the walk stops, reported.
    EXPECT_EQ((std::set<std::string>{"/a/", "/empty/"}), ids);
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: Test : Scan - " + (root / "a").string() +
                                                    " lies deeper than a folder tree may go"));

    boost::shared_ptr<TestCancel> cancel = boost::make_shared<TestCancel>();
    // Cancelled before the scan starts, so ScanDirectoryTree returns StoreOpenResultCancelled. It
    // does so even with every rule on and the looping link present.
    cancel->Cancel();
    DirectoryTreeScan scan("Test : Scan", {true, true, true}, boost::shared_ptr<IProgressPresenter>(), cancel);
    boost::shared_ptr<DirFolder> top =
        boost::make_shared<DirFolder>(root.string(), boost::weak_ptr<IAssetFolderMutable>());
    EXPECT_EQ(StoreOpenResultCancelled,
              ScanDirectoryTree(
                  scan, root.string(), top,
                  [](const std::string& path, const boost::shared_ptr<AssetFolderBase>& parent) {
                      return boost::make_shared<DirFolder>(path, parent);
                  },
                  0));
}

TEST_F(DirectoryFolderSupport, ChildDirectoriesAndLinks) {
    fs::create_directory_symlink(root / "a", root / "linked");
    // The second argument decides whether a link to a directory is accepted: true accepts
    // root/linked, false refuses it.
    EXPECT_TRUE(EnsureDirectory((root / "linked").string(), true));
    EXPECT_FALSE(EnsureDirectory((root / "linked").string(), false));
    // A regular file is never accepted as a directory, even when links are allowed.
    EXPECT_FALSE(EnsureDirectory((root / "file.item").string(), true));
    // A missing path is created, and creation counts as success.
    EXPECT_TRUE(EnsureDirectory((root / "new").string(), false));
    EXPECT_TRUE(fs::is_directory(root / "new"));

    EXPECT_TRUE(IsMissingOrEmptyFile((root / "absent").string()));
    // The first append creates the file and the second extends it, so the size is 2 + 1 = 3 bytes.
    EXPECT_TRUE(AppendToFile((root / "absent").string(), "ab"));
    EXPECT_TRUE(AppendToFile((root / "absent").string(), "c"));
    EXPECT_FALSE(IsMissingOrEmptyFile((root / "absent").string()));
    EXPECT_EQ(3u, fs::file_size(root / "absent"));
    // Appending to a directory fails instead of writing.
    EXPECT_FALSE(AppendToFile((root / "a").string(), "x"));
}

}  // namespace

namespace {

TEST_F(DirectoryFolderSupport, WhatCountsAsAnItemFile) {
    // A directory with an item's name, to show that the name alone does not make an item.
    fs::create_directory(root / "a" / "dir.item");
    // A link to a regular file counts as a regular file, so link.item is an item while
    // dangling.item is not.
    fs::create_symlink(root / "file.item", root / "a" / "link.item");
    const struct {
        const char* name;
        bool item;
    } cases[] = {
        {"a/one.item", true},  {"a/link.item", true},      {"a/.hidden.item", false},
        {"a/dir.item", false}, {"a/dangling.item", false}, {"a/missing.item", false},
    };
    // The name is streamed after the check so that a failing case says which entry it was.
    for (const auto& c : cases) EXPECT_EQ(c.item, IsVisibleRegularFile(root / c.name)) << c.name;
    // Where every entry is an item, a directory is one too; a dangling link never.
    EXPECT_TRUE(IsVisibleExistingEntry(root / "a" / "dir.item"));
    EXPECT_TRUE(IsVisibleExistingEntry(root / "a" / "link.item"));
    EXPECT_FALSE(IsVisibleExistingEntry(root / "a" / "dangling.item"));
    EXPECT_FALSE(IsVisibleExistingEntry(root / "a" / ".hidden.item"));
}

TEST_F(DirectoryFolderSupport, ChildFoldersStayInTheTreeAndInsideTheOutput) {
    boost::shared_ptr<DirFolder> parent =
        boost::make_shared<DirFolder>(root.string(), boost::weak_ptr<IAssetFolderMutable>());
    // Every accepted child is made as a DirFolder whose parent is the root folder.
    const auto makeChild = [&](const std::string& path) { return boost::make_shared<DirFolder>(path, parent); };
    fs::create_directory_symlink(root / "a", root / "linked");
    ErrorCapture errors;
    // A link is refused even though it leads to a real directory. The refused file.item is
    // reported with the same message.
    EXPECT_FALSE(CreateDirectoryChildFolder(*parent, L"linked", FolderTypeGeneric, "", "Test : Create", makeChild));
    EXPECT_FALSE(CreateDirectoryChildFolder(*parent, L"file.item", FolderTypeGeneric, "", "Test : Create", makeChild));
    EXPECT_EQ("ERROR: Test : Create - " + (root / "linked").string() +
                  " is not a directory that can be used\n"
                  "ERROR: Test : Create - " +
                  (root / "file.item").string() + " is not a directory that can be used\n",
              errors.Text());

    // root/new does not exist yet; the call creates the directory, builds the folder and hangs it
    // under parent, where a lookup by name finds it.
    boost::shared_ptr<IAssetFolderMutable> made =
        CreateDirectoryChildFolder(*parent, L"new", FolderTypeGeneric, "", "Test : Create", makeChild);
    ASSERT_TRUE(made);
    EXPECT_EQ(made, parent->GetSubFolderMutableByName(L"new"));

    // A child the tree refuses (here: one of another store) is no folder.
    boost::shared_ptr<TestStore> other = MakeOpenStore(L"Other");
    // The factory returns a folder from another store. The directory step can succeed, but adding
    // the folder to the tree fails, so the call still returns nothing.
    EXPECT_FALSE(CreateDirectoryChildFolder(
        *parent, L"elsewhere", FolderTypeGeneric, "", "Test : Create",
        [&](const std::string& path) { return boost::make_shared<TestFolder>(L"elsewhere", other, parent, path); }));
    // Only searched for, because other lines may come before this one in the same capture.
    EXPECT_NE(std::string::npos, errors.Text().find("ERROR: Test : Create - " + (root / "elsewhere").string() +
                                                    " cannot be added to the tree\n"));
    EXPECT_FALSE(parent->GetSubFolderMutableByName(L"elsewhere"));
}

TEST_F(DirectoryFolderSupport, WholeItemFilesAreReadOrFailClearly) {
    std::string text;
    // The limit of 10 is above the file's 1 byte, so the whole content comes back.
    EXPECT_TRUE(ReadWholeItemFile((root / "file.item").string(), 10, "Test", "test", text));
    EXPECT_EQ("x", text);

    ErrorCapture errors;
    // A link to the process's own memory file. It opens like a file, which sets up the
    // failing-read case below.
    fs::create_symlink("/proc/self/mem", root / "failing.item");
    const struct {
        fs::path path;
        std::uint64_t limit;
        std::string message;
    } broken[] = {
        {root / "missing.item", 10, "ERROR: Test - cannot read " + (root / "missing.item").string() + " - "},
        {root / "file.item", 0,
         "ERROR: Test - " + (root / "file.item").string() + " has 1 bytes, more than a test file may have\n"},
        // Opens, but the first read fails: the item fails, the run goes on.
        {root / "failing.item", 10,
         "ERROR: Test - reading " + (root / "failing.item").string() + " failed after 0 bytes\n"},
    };
    for (const auto& c : broken) {
        // The capture keeps earlier cases' lines, so each case checks only the text written after
        // this offset.
        const std::size_t before = errors.Text().size();
        // Preset so the test can see that a failed read empties the output instead of leaving old
        // content in it.
        text = "stale";
        EXPECT_FALSE(ReadWholeItemFile(c.path.string(), c.limit, "Test", "test", text)) << c.path;
        EXPECT_EQ("", text);
        // find from before, minus before, is 0 only when the message starts exactly at the new
        // text. A message that is missing gives npos minus before, which is never 0.
        EXPECT_EQ(0u, errors.Text().find(c.message, before) - before) << errors.Text();
    }
}

}  // namespace
