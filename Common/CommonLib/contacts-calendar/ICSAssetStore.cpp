/*
 * Turns a directory tree into a store of calendar folders: Open runs the shared opening steps,
 * makes the root directory when asked to create it, and loads the folder tree by scanning
 * subdirectories below the store path. Every folder, the root, each scanned child and the default
 * one, is built by MakeFolder, so all share the store's single-file and tasks settings and one
 * series-file record. The default folder is made on the first request for a kind the store holds
 * and kept from then on, under the folder-tree mutex; location changes run under the store mutex.
 */
#include "contacts-calendar/ICSAssetStore.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/DirectoryFolderSupport.h"
#include "assets/IProgressPresenter.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring StoreDisplayName(const std::wstring& name) { return name.empty() ? L"EML Store" : name; }

}  // namespace

ICSAssetStore::ICSAssetStore(const std::string& rootPath, const std::string& defaultFolderPath,
                             const std::wstring& displayName, bool singleFile, const std::string& databasePath,
                             bool tasks)
    : AssetStoreBase(rootPath, StoreDisplayName(displayName), StoreTypeICS, databasePath),
      m_singleFile(singleFile),
      m_defaultFolderPath(defaultFolderPath),
      m_tasks(tasks),
      m_seriesFiles(boost::make_shared<ICalSeriesFiles>()) {}

boost::shared_ptr<ICSAssetFolder> ICSAssetStore::MakeFolder(const std::string& path,
                                                            boost::shared_ptr<IAssetFolderMutable> parent,
                                                            int defaultFolderFlag) {
    // shared_from_this needs the store to be owned by a boost::shared_ptr already, so MakeFolder
    // cannot run from the constructor; folders get only a weak reference and so do not keep the
    // store alive.
    boost::weak_ptr<IAssetStore> self = boost::static_pointer_cast<IAssetStore>(shared_from_this());
    return boost::make_shared<ICSAssetFolder>(path, self, parent, m_singleFile, defaultFolderFlag, m_tasks,
                                              m_seriesFiles);
}

int ICSAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                        boost::shared_ptr<void> context, bool create, bool reservedFlag,
                        boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB) {
    // The lambda is this store's own opening step; it reads create, presenter, cancel and context
    // by reference.
    return RunOpeningProtocol(presenter, cancel, context, create, reservedFlag, openArgA, openArgB, RunBaseOpen,
                              [&]() -> int {
                                  // A failed directory creation ends the step with
                                  // StoreOpenResultError, before the presenter is told the path or
                                  // anything is scanned.
                                  if (create && !MakeStoreDirectory(GetPath(), nullptr)) return StoreOpenResultError;
                                  if (presenter) presenter->SetFilePath(UTF8ToWide(GetPath()));
                                  return LoadFolderTree(presenter, cancel, context);
                              });
}

int ICSAssetStore::LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void>) {
    // The root folder sits at the store path itself, with no parent and the default-folder flag
    // clear.
    boost::shared_ptr<ICSAssetFolder> root =
        MakeFolder(GetPath(), boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagClear);
    // The scan callback starts at the store path with depth 0 and fills the root given to
    // LoadDirectoryStoreTree.
    return LoadDirectoryStoreTree(*this, root, [&]() { return ScanFolderTree(GetPath(), root, presenter, cancel); });
}

int ICSAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<ICSAssetFolder> parent,
                                  boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, int depth) {
    DirectoryTreeScan scan("ICSAssetStore : ScanFolderTree", DirectoryTreeScan::Rules{true, true, false}, presenter,
                           cancel);
    return ScanDirectoryTree(
        scan, path, parent,
        [this](const std::string& childPath, const boost::shared_ptr<AssetFolderBase>& childParent) {
            return MakeFolder(childPath, childParent, DefaultFolderFlagClear);
        },
        depth);
}

int ICSAssetStore::SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) {
    boost::recursive_mutex::scoped_lock lock(StoreMutex());
    return SetDirectoryStoreLocations(*this, locations, false, m_defaultFolderPath);
}

boost::shared_ptr<IAssetFolderMutable> ICSAssetStore::GetDefaultFolderMutable(int assetKind, bool create) {
    boost::recursive_mutex::scoped_lock lock(FolderTreeMutex());
    // Events are always held, tasks only when the store was built with tasks: with tasks false,
    // AssetKindTask gives kindHeld false and no folder is made.
    bool kindHeld = assetKind == AssetKindCalendarEvent || (m_tasks && assetKind == AssetKindTask);
    // Once a default folder exists it is returned for any kind, whatever create says; a null
    // result from MakeDefaultDirectoryFolder leaves the member empty, so the next call tries
    // again.
    if (!m_defaultFolder && kindHeld) {
        m_defaultFolder = boost::static_pointer_cast<ICSAssetFolder>(
            MakeDefaultDirectoryFolder(*this, m_defaultFolderPath, create, [this]() {
                return MakeFolder(m_defaultFolderPath, boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagSet);
            }));
    }
    return m_defaultFolder;
}

}  // namespace KorvaneMIMEEngineCommon
