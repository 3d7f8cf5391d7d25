/*
 * Implements a store over a tree of directories of text notes. Open can first create the root
 * directory, then BuildTree makes a root folder at the store path and has the shared directory
 * scan attach a child folder for each qualifying subdirectory. Every folder comes from MakeFolder,
 * which gives it a weak reference to the store and the store's singleFile setting, so folders do
 * not keep the store alive. The default notes folder is made on first request under the store
 * mutex and cached in m_defaultFolder. Later requests return the cached folder.
 */
#include "contacts-calendar/TextNoteAssetStore.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/DirectoryFolderSupport.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring StoreDisplayName(const std::wstring& name) { return name.empty() ? L"Notes Store" : name; }

}  // namespace

// Only remembers the default folder path here; its folder and directory are made later, by
// GetDefaultFolderMutable.
TextNoteAssetStore::TextNoteAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                                       const std::wstring& displayName, bool singleFile,
                                       const std::string& databasePath)
    : AssetStoreBase(storePath, StoreDisplayName(displayName), StoreTypeVCF, databasePath),
      m_singleFile(singleFile),
      m_defaultFolderPath(defaultFolderPath) {}

TextNoteAssetStore::~TextNoteAssetStore() {}

boost::shared_ptr<TextNoteAssetFolder> TextNoteAssetStore::MakeFolder(const std::string& path,
                                                                      boost::shared_ptr<IAssetFolderMutable> parent,
                                                                      int defaultFolderFlag) {
    // shared_from_this needs the store to be owned by a shared_ptr already, so folders cannot be
    // made from the constructor.
    boost::weak_ptr<IAssetStore> self = boost::static_pointer_cast<IAssetStore>(shared_from_this());
    return boost::make_shared<TextNoteAssetFolder>(path, self, parent, m_singleFile, defaultFolderFlag);
}

int TextNoteAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                             boost::shared_ptr<void> context, bool create, bool reservedFlag,
                             boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB) {
    // The store-specific work is passed to the base protocol as a lambda; SkipBaseOpen is handed
    // over with it.
    return RunOpeningProtocol(presenter, cancel, context, create, reservedFlag, openArgA, openArgB, SkipBaseOpen,
                              [&]() -> int {
                                  // A store whose directory cannot be made would only fail every note.
                                  if (create && !MakeStoreDirectory(GetPath(), nullptr)) return StoreOpenResultError;
                                  // Passes on BuildTree's result, which is 0, or 1 when the scan
                                  // was cancelled.
                                  return BuildTree(presenter, cancel);
                              });
}

int TextNoteAssetStore::BuildTree(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel) {
    // The root has no parent and carries the default flag; the scan below hangs every subfolder
    // under it.
    boost::shared_ptr<TextNoteAssetFolder> root =
        MakeFolder(GetPath(), boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagSet);
    // The scan starts at the store path with depth 0 and fills in the root given to
    // LoadDirectoryStoreTree.
    return LoadDirectoryStoreTree(*this, root, [&]() { return ScanFolderTree(GetPath(), root, presenter, cancel); });
}

int TextNoteAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<TextNoteAssetFolder> parent,
                                       boost::shared_ptr<IProgressPresenter> presenter,
                                       boost::shared_ptr<ICancelable> cancel, int depth) {
    DirectoryTreeScan scan("TextNoteAssetStore : ScanFolderTree", DirectoryTreeScan::Rules{true, true, false},
                           presenter, cancel);
    return ScanDirectoryTree(
        scan, path, parent,
        [this](const std::string& childPath, const boost::shared_ptr<AssetFolderBase>& childParent) {
            // Only the root and the default folder carry the default flag; each scanned child has
            // it cleared.
            return MakeFolder(childPath, childParent, DefaultFolderFlagClear);
        },
        depth);
}

// A second location that is no storage location is refused, not passed over.
int TextNoteAssetStore::SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) {
    // A recursive lock, so a caller that already holds the store mutex can call this without
    // deadlock.
    boost::recursive_mutex::scoped_lock lock(StoreMutex());
    return SetDirectoryStoreLocations(*this, locations, true, m_defaultFolderPath);
}

boost::shared_ptr<IAssetFolderMutable> TextNoteAssetStore::GetDefaultFolderMutable(int assetKind, bool create) {
    boost::recursive_mutex::scoped_lock lock(StoreMutex());
    // For any other kind, the cached folder is returned as it is, which is empty until a note
    // request has made it. Example: the first note request with create set builds the folder, and
    // a second request returns that same pointer.
    if (assetKind != AssetKindNote || m_defaultFolder) return m_defaultFolder;
    // The downcast relies on the folder coming from the lambda below, which always makes a
    // TextNoteAssetFolder.
    m_defaultFolder = boost::static_pointer_cast<TextNoteAssetFolder>(
        MakeDefaultDirectoryFolder(*this, m_defaultFolderPath, create, [this]() {
            return MakeFolder(m_defaultFolderPath, boost::shared_ptr<IAssetFolderMutable>(), DefaultFolderFlagSet);
        }));
    return m_defaultFolder;
}

}  // namespace KorvaneMIMEEngineCommon
