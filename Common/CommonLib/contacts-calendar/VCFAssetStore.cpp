/*
 * Implements a store over a tree of directories of vCard files. Open can first create the root
 * directory, then LoadFolderTree makes a root folder at the store path and lets the shared
 * directory scan attach a child folder for each qualifying subdirectory. Every folder comes from
 * MakeFolder, which gives it a weak reference to the store along with the store's vCard style and
 * single-file setting, so all folders write cards alike. The default contacts folder is built on
 * first request under the folder-tree mutex and cached in m_defaultFolder.
 */
#include "contacts-calendar/VCFAssetStore.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/DirectoryFolderSupport.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring StoreDisplayName(const std::wstring& name) { return name.empty() ? L"VCF Store" : name; }

}  // namespace

// Stores the settings only; no directory or folder is made until Open or a default-folder request.
VCFAssetStore::VCFAssetStore(const std::string& rootPath, const std::string& defaultFolderPath,
                             const std::wstring& displayName, int style, bool singleFile,
                             const std::string& databasePath)
    : AssetStoreBase(rootPath, StoreDisplayName(displayName), StoreTypeVCF, databasePath),
      m_singleFile(singleFile),
      m_style(style),
      m_defaultFolderPath(defaultFolderPath) {}

VCFAssetStore::~VCFAssetStore() {}

boost::shared_ptr<VCFAssetFolder> VCFAssetStore::MakeFolder(const std::string& path,
                                                            boost::shared_ptr<IAssetFolderMutable> parent,
                                                            int defaultFolderFlag) {
    // The store is held weakly by its folders; shared_from_this requires the store to be owned by
    // a shared_ptr already.
    boost::weak_ptr<IAssetStore> self = boost::static_pointer_cast<IAssetStore>(shared_from_this());
    return boost::make_shared<VCFAssetFolder>(path, self, parent, m_style, m_singleFile, defaultFolderFlag);
}

// The opening protocol of the base answers 1 when loading was cancelled and
// forgets the cancel object on every way out.
int VCFAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                        boost::shared_ptr<void> context, bool create, bool reservedFlag,
                        boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB) {
    return RunOpeningProtocol(presenter, cancel, context, create, reservedFlag, openArgA, openArgB, SkipBaseOpen,
                              [&]() -> int {
                                  // With create set, a root directory that cannot be made ends the
                                  // open with an error before any scan.
                                  if (create && !MakeStoreDirectory(GetPath(), nullptr)) return StoreOpenResultError;
                                  // context is passed along, but LoadFolderTree leaves its third
                                  // parameter unnamed and unused.
                                  return LoadFolderTree(presenter, cancel, context);
                              });
}

int VCFAssetStore::LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void>) {
    // The root has no parent and carries the default flag; the scan hangs every subfolder below
    // it.
    boost::shared_ptr<VCFAssetFolder> root =
        MakeFolder(GetPath(), boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagSet);
    // The scan starts at the store path at depth 0, and its result is returned.
    return LoadDirectoryStoreTree(*this, root, [&]() { return ScanFolderTree(GetPath(), root, presenter, cancel); });
}

int VCFAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<VCFAssetFolder> parent,
                                  boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, int depth) {
    DirectoryTreeScan scan("VCFAssetStore : ScanFolderTree", DirectoryTreeScan::Rules{true, true, false}, presenter,
                           cancel);
    return ScanDirectoryTree(
        scan, path, parent,
        [this](const std::string& childPath, const boost::shared_ptr<AssetFolderBase>& childParent) {
            // Scanned children have the default flag cleared; only the root and the default folder
            // carry it.
            return MakeFolder(childPath, childParent, DefaultFolderFlagClear);
        },
        depth);
}

int VCFAssetStore::SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) {
    // A recursive lock, so a caller already holding the store mutex does not deadlock.
    boost::recursive_mutex::scoped_lock lock(StoreMutex());
    return SetDirectoryStoreLocations(*this, locations, false, m_defaultFolderPath);
}

boost::shared_ptr<IAssetFolderMutable> VCFAssetStore::GetDefaultFolderMutable(int assetKind, bool create) {
    boost::recursive_mutex::scoped_lock lock(FolderTreeMutex());
    // Any other kind, or a repeated contacts request, returns the cached pointer, which is empty
    // until the first contacts request has made it.
    if (assetKind != AssetKindContact || m_defaultFolder) return m_defaultFolder;
    // The downcast relies on the folder coming from the lambda below, which always makes a
    // VCFAssetFolder.
    m_defaultFolder = boost::static_pointer_cast<VCFAssetFolder>(
        MakeDefaultDirectoryFolder(*this, m_defaultFolderPath, create, [this]() {
            return MakeFolder(m_defaultFolderPath, boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagSet);
        }));
    return m_defaultFolder;
}

}  // namespace KorvaneMIMEEngineCommon
