/*
 * Builds the folder tree of an mbox store and opens it. Open runs the shared opening steps, and
 * its callback makes the store's directory when create is set before calling LoadFolderTree. A
 * directory that does not end in ".mbox" gets a root over its own mailbox, and ScanDirectory then
 * walks it recursively. Any other path gets a root over its parent directory, with that one
 * mailbox as the root's only child. One DirectoryTreeScan is shared by the whole recursion: it
 * decides which directories are entered, remembers visited ones and carries cancellation.
 */
#include "mail/MBOXAssetStore.h"

#include <cstring>
#include <fstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "assets/DirectoryFolderSupport.h"
#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

// The fallback name depends only on the store type, so two unnamed stores of the same type share a
// display name.
std::wstring MBOXStoreDisplayName(const std::wstring& name, int storeType) {
    if (!name.empty()) return name;
    return storeType == StoreTypeAppleMailArchive ? L"Apple Mail Mailbox Archive" : L"MBOX Store";
}

}  // namespace

bool IsMBOXFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return false;
    char buffer[256];
    // Zero-filling means a short read compares against zeros, not stale stack bytes: a 4-byte file
    // "From" gives "From\0", which fails the 5-byte compare.
    std::memset(buffer, 0, sizeof buffer);
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    // An empty file is an empty mailbox.
    if (got == 0) return true;
    // Only the first 5 of up to 256 bytes are checked; a non-empty file shorter than that is never
    // a mailbox.
    return std::memcmp(buffer, "From ", 5) == 0;
}

MBOXAssetStore::MBOXAssetStore(const std::string& path, const std::wstring& displayName,
                               const std::string& databasePath, int storeType)
    : AssetStoreBase(path, MBOXStoreDisplayName(displayName, storeType), storeType, databasePath) {}

MBOXAssetStore::~MBOXAssetStore() {}

// shared_from_this requires the store to be owned by a shared_ptr already, so this only works
// after construction. Folders get the store as a weak reference.
boost::weak_ptr<IAssetStore> MBOXAssetStore::Self() {
    return boost::static_pointer_cast<IAssetStore>(shared_from_this());
}

int MBOXAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                         boost::shared_ptr<void> context, bool create, bool reservedFlag,
                         boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB) {
    // The callback runs inside the opening steps. Making the directory comes first so that a new
    // store has a path to load from.
    return RunOpeningProtocol(presenter, cancel, context, create, reservedFlag, openArgA, openArgB, RunBaseOpen,
                              [&]() -> int {
                                  if (create && !MakeStoreDirectory(GetPath(), "MBOXAssetStore : Open"))
                                      return StoreOpenResultError;
                                  if (presenter) presenter->SetFilePath(PathComponentToWide(GetPath()));
                                  return LoadFolderTree(presenter, cancel, context);
                              });
}

boost::shared_ptr<IAssetFolderMutable> MBOXAssetStore::GetDefaultFolderMutable(int assetKind, bool) {
    // The tree lock guards the read of the root against a concurrent load; any kind other than
    // mail gets an empty pointer.
    boost::lock_guard<boost::recursive_mutex> lock(FolderTreeMutex());
    if (assetKind != AssetKindEmail) return boost::shared_ptr<IAssetFolderMutable>();
    return GetRootFolderMutable();
}

int MBOXAssetStore::LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter,
                                   boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void>) {
    const fs::path storePath(GetPath());
    const std::wstring lastName = PathComponentToWide(storePath.filename().string());
    boost::system::error_code error;
    const bool isDirectory = fs::is_directory(storePath, error);
    const boost::weak_ptr<IAssetFolderMutable> noParent;

    // For example, path "/a/Mail" gives the root mailbox "/a/Mail/Mail.mbox". A directory named
    // "X.mbox" is not scanned; it falls through as a single package mailbox.
    if (isDirectory && !HasExtensionNoCase(storePath.string(), ".mbox")) {
        // The root's own mailbox (P/P.mbox) takes mail written into the root
        // itself; the mailboxes of a mapped tree go below it.
        const std::string rootMailbox = (storePath / (storePath.stem().string() + ".mbox")).string();
        boost::shared_ptr<MBOXAssetFolder> root =
            boost::make_shared<MBOXAssetFolder>(rootMailbox, lastName, false, Self(), noParent, DefaultFolderFlagClear);
        // A failed load returns before SetRootFolder, so the store is left without a root.
        int result = root->LoadContents();
        if (result != 0) return result;
        // The root is set even when the scan returns 1 for a cancel, so a partly built tree stays
        // visible.
        result = ScanFolderTree(storePath.string(), root, presenter, cancel);
        SetRootFolder(root);
        return result;
    }

    // A single mailbox (package, file or nothing yet): a root over its
    // directory with the mailbox as its one child.
    boost::shared_ptr<MBOXAssetFolder> root = boost::make_shared<MBOXAssetFolder>(
        storePath.parent_path().string(), lastName, false, Self(), noParent, DefaultFolderFlagClear);
    // For "/a/Inbox.mbox", the root lies over "/a" and the child over "/a/Inbox.mbox". The child
    // is a package exactly when the path is a directory.
    int result = root->LoadContents();
    if (result != 0) return result;
    boost::shared_ptr<MBOXAssetFolder> mailbox =
        boost::make_shared<MBOXAssetFolder>(storePath.string(), lastName, isDirectory, Self(),
                                            boost::weak_ptr<IAssetFolderMutable>(root), DefaultFolderFlagClear);
    result = mailbox->LoadContents();
    if (result != 0) return result;
    root->AddChildFolder(mailbox);
    SetRootFolder(root);
    return 0;
}

int MBOXAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<MBOXAssetFolder> parent,
                                   boost::shared_ptr<IProgressPresenter> presenter,
                                   boost::shared_ptr<ICancelable> cancel) {
    DirectoryTreeScan scan("MBOXAssetStore : ScanFolderTree", DirectoryTreeScan::Rules{true, true, true}, presenter,
                           cancel);
    return ScanDirectory(path, parent, scan, 0);
}

int MBOXAssetStore::ScanDirectory(const std::string& path, const boost::shared_ptr<MBOXAssetFolder>& parent,
                                  DirectoryTreeScan& scan, int depth) {
    boost::system::error_code error;
    // A missing path or a plain file is not an error; it simply adds nothing.
    if (!fs::is_directory(path, error)) return 0;
    if (!scan.Enter(path, depth)) return 0;

    // Subdirectories are visited only after every mailbox in this directory has been added. That
    // way the directory "Inbox" finds the mailbox "Inbox.mbox" whatever order the listing returns.
    std::vector<fs::path> directories;
    // A listing error ends the loop quietly; directories gathered before it are still scanned.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (scan.IsCancelled()) return 1;
        const fs::path entry = it->path();
        if (IsHiddenFileName(entry.filename().string())) continue;
        const bool entryIsDirectory = scan.IsSubdirectory(entry);
        if (HasExtensionNoCase(entry.string(), ".mbox")) {
            bool package = false;
            // A ".mbox" directory holding a valid "mbox" file is a package. Otherwise the entry
            // must itself pass IsMBOXFile, and a ".mbox" entry that fails is skipped, never
            // descended into.
            if (entryIsDirectory && IsMBOXFile((entry / "mbox").string()))
                package = true;
            else if (!IsMBOXFile(entry.string()))
                continue;
            boost::shared_ptr<MBOXAssetFolder> mailbox = boost::make_shared<MBOXAssetFolder>(
                entry.string(), std::wstring(), package, Self(), boost::weak_ptr<IAssetFolderMutable>(parent),
                DefaultFolderFlagClear);
            // A name clash with an existing sibling is logged and skipped rather than failing the
            // scan.
            if (!parent->AddChildFolder(mailbox)) {
                ReportErrorLine("MBOXAssetStore : ScanFolderTree", "%s has the name of another mailbox; skipped",
                                entry.string().c_str());
                continue;
            }
            const int result = mailbox->LoadContents();
            if (result != 0) return result;
        } else if (entryIsDirectory) {
            directories.push_back(entry);
        }
    }

    for (const fs::path& directory : directories) {
        if (!scan.FirstVisit(directory.string())) continue;
        const std::wstring name = PathComponentToWide(directory.filename().string());
        // The directory Inbox holds the children of the mailbox Inbox.mbox.
        boost::shared_ptr<MBOXAssetFolder> folder =
            boost::dynamic_pointer_cast<MBOXAssetFolder>(parent->GetSubFolderMutableByName(name));
        if (!folder) {
            // With no matching mailbox, a parent mailbox over directory + ".mbox" is added to hold
            // the directory's children; it is a package only in an Apple Mail archive.
            folder = boost::make_shared<MBOXAssetFolder>(
                directory.string() + ".mbox", std::wstring(), GetStoreType() == StoreTypeAppleMailArchive, Self(),
                boost::weak_ptr<IAssetFolderMutable>(parent), DefaultFolderFlagClear);
            // If this folder cannot be added, the whole directory below it is skipped.
            if (!parent->AddChildFolder(folder)) continue;
        }
        const int result = ScanDirectory(directory.string(), folder, scan, depth + 1);
        if (result != 0) return result;
        // Cancellation is checked again after each subtree, so a cancel deep in the recursion
        // stops the remaining siblings too.
        if (scan.IsCancelled()) return 1;
    }
    return 0;
}

}  // namespace KorvaneMIMEEngineCommon
