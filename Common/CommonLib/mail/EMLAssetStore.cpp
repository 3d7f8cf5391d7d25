/*
 * Builds and opens a store over a directory tree of .eml files. Open runs the base opening
 * protocol and, inside it, optionally makes the store directory and then calls LoadFolderTree.
 * LoadFolderTree makes the root folder for the store path, counts its messages, and wraps it under
 * a nameless root when messages lie directly in that directory. ScanFolderTree then adds the
 * subdirectories as folders through ScanDirectoryTree, and MakeFolder gives every folder a weak
 * link back to this store.
 */
#include "mail/EMLAssetStore.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "assets/DirectoryFolderSupport.h"
#include "assets/IProgressPresenter.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring EMLStoreDisplayName(const std::wstring& name) { return name.empty() ? L"EML Store" : name; }

}  // namespace

EMLAssetStore::EMLAssetStore(const std::string& path, const std::wstring& displayName, bool keepEmptyFolders,
                             const std::string& databasePath)
    : AssetStoreBase(path, EMLStoreDisplayName(displayName), StoreTypeEML, databasePath),
      m_keepEmptyFolders(keepEmptyFolders) {}

EMLAssetStore::~EMLAssetStore() {}

boost::shared_ptr<EMLAssetFolder> EMLAssetStore::MakeFolder(const std::string& path,
                                                            const boost::shared_ptr<IAssetFolderMutable>& parent,
                                                            int flag) {
    // shared_from_this needs the store to be held by a shared_ptr already, so folders are made
    // only while opening runs and never from the constructor.
    boost::weak_ptr<IAssetStore> self = boost::static_pointer_cast<IAssetStore>(shared_from_this());
    return boost::make_shared<EMLAssetFolder>(path, self, boost::weak_ptr<IAssetFolderMutable>(parent), flag);
}

int EMLAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                        boost::shared_ptr<void> context, bool create, bool reservedFlag,
                        boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB) {
    return RunOpeningProtocol(presenter, cancel, context, create, reservedFlag, openArgA, openArgB, RunBaseOpen,
                              [&]() -> int {
                                  // Runs before the tree is loaded, so an output store's root
                                  // directory exists when it is scanned; on failure nothing is
                                  // loaded.
                                  if (create && !MakeStoreDirectory(GetPath(), "EMLAssetStore : Open"))
                                      return StoreOpenResultError;
                                  if (presenter) presenter->SetFilePath(PathComponentToWide(GetPath()));
                                  // The lambda's result is the open result: LoadFolderTree passes
                                  // on ScanFolderTree's result.
                                  return LoadFolderTree(presenter, cancel, context);
                              });
}

boost::shared_ptr<IAssetFolderMutable> EMLAssetStore::GetDefaultFolderMutable(int assetKind, bool) {
    boost::lock_guard<boost::recursive_mutex> lock(FolderTreeMutex());
    if (assetKind != AssetKindEmail) return boost::shared_ptr<IAssetFolderMutable>();
    return GetRootFolderMutable();
}

int EMLAssetStore::LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void>) {
    boost::shared_ptr<EMLAssetFolder> root =
        MakeFolder(GetPath(), boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagSet);
    // LoadContents counts the directory's .eml files into the asset count; its return value is
    // always 0, so it is not checked.
    root->LoadContents();
    // With no .eml file at the top, the store directory itself is the root and its subdirectories
    // hang directly below it.
    if (root->GetAssetCount() >= 1) {
        // Messages at the top of the store directory sit in a folder named after
        // it, one level below a nameless root.
        boost::shared_ptr<EMLAssetFolder> top =
            MakeFolder(std::string(), boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagSet);
        top->AddChildFolder(root);
        root = top;
    }
    SetRootFolder(root);
    // Scans from the store path but adds to the current root, so after wrapping the subdirectories
    // become siblings of the folder holding the top-level messages.
    return ScanFolderTree(GetPath(), root, presenter, cancel);
}

int EMLAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<EMLAssetFolder> parent,
                                  boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel) {
    DirectoryTreeScan scan("EMLAssetStore : ScanFolderTree", DirectoryTreeScan::Rules{true, true, m_keepEmptyFolders},
                           presenter, cancel);
    return ScanDirectoryTree(
        scan, path, parent,
        [this](const std::string& childPath, const boost::shared_ptr<AssetFolderBase>& childParent) {
            // Subfolders get DefaultFolderFlagClear; only the folders made in LoadFolderTree carry
            // DefaultFolderFlagSet.
            return MakeFolder(childPath, childParent, DefaultFolderFlagClear);
        },
        0);
}

}  // namespace KorvaneMIMEEngineCommon
