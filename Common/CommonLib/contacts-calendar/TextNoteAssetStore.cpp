#include "contacts-calendar/TextNoteAssetStore.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring StoreDisplayName(const std::wstring& name) { return name.empty() ? L"Notes Store" : name; }

KVFileSystem::KVPath FilePath(const std::string& path) {
    return StoragePath(boost::make_shared<KVFileSystem::KVPathTraitsFile>(), path);
}

}  // namespace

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
    boost::weak_ptr<IAssetStore> self = boost::static_pointer_cast<IAssetStore>(shared_from_this());
    return boost::make_shared<TextNoteAssetFolder>(path, self, parent, m_singleFile, defaultFolderFlag);
}

int TextNoteAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                             boost::shared_ptr<void> context, bool create, bool secondFlag,
                             boost::shared_ptr<void> extraA, boost::shared_ptr<void> extraB) {
    return RunOpeningProtocol(presenter, cancel, context, create, secondFlag, extraA, extraB, false, [&]() -> int {
        // A folder that cannot be made is reported by CreateFolderTree; the
        // writes into it fail later, item by item.
        if (create) KVFileSystem::CreateFolderTree(FilePath(GetPath()));
        return BuildTree(presenter, cancel);
    });
}

int TextNoteAssetStore::BuildTree(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel) {
    boost::shared_ptr<TextNoteAssetFolder> root = MakeFolder(GetPath(), boost::shared_ptr<IAssetFolderMutable>(), 1);
    int result = root->LoadContents();
    if (result == 0) result = ScanFolderTree(GetPath(), root, presenter, cancel);
    if (result == 0) SetRootFolder(root);
    return result;
}

int TextNoteAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<TextNoteAssetFolder> parent,
                                       boost::shared_ptr<IProgressPresenter> presenter,
                                       boost::shared_ptr<ICancelable> cancel, int depth) {
    if (presenter) presenter->SetMessage(UTF8ToWide(path));
    // A link back up the tree would otherwise make the walk endless.
    if (depth >= VelquistLimits::kMaxFolderDepth) {
        ReportErrorLine("ERROR: TextNoteAssetStore::ScanFolderTree - %s lies deeper than a folder tree may go\n",
                        path.c_str());
        return 0;
    }
    boost::system::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (cancel && cancel->IsCancelled()) return StoreOpenResultCancelled;
        boost::system::error_code statusError;
        if (!fs::is_directory(it->path(), statusError)) continue;  // a file makes no folder
        const std::string childPath = it->path().string();
        boost::shared_ptr<TextNoteAssetFolder> child = MakeFolder(childPath, parent, 0);
        child->LoadContents();
        int result = ScanFolderTree(childPath, child, presenter, cancel, depth + 1);
        if (result != 0) return result;
        if (child->GetAssetCount() != 0 || child->GetSubFolderCount() != 0) parent->AddChildFolder(child);
    }
    return 0;
}

int TextNoteAssetStore::SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) {
    boost::recursive_mutex::scoped_lock lock(StoreMutex());
    if (IsOpen() || locations.empty()) return 2;
    boost::shared_ptr<StorageLocation> first = AsStorageLocation(locations[0]);
    if (!first) return 2;
    boost::shared_ptr<StorageLocation> second;
    if (locations.size() > 1) {
        second = AsStorageLocation(locations[1]);
        if (!second) return 2;
    }
    SetPath(first->GetPath());
    m_defaultFolderPath = second ? second->GetPath() : first->GetPath();
    return 0;
}

boost::shared_ptr<IAssetFolderMutable> TextNoteAssetStore::GetDefaultFolderMutable(int assetKind, bool create) {
    boost::recursive_mutex::scoped_lock lock(StoreMutex());
    if (assetKind != AssetKindNote || m_defaultFolder) return m_defaultFolder;
    if (create) KVFileSystem::CreateFolderTree(FilePath(m_defaultFolderPath));
    boost::system::error_code error;
    if (!fs::is_directory(m_defaultFolderPath, error)) return m_defaultFolder;
    boost::shared_ptr<TextNoteAssetFolder> folder =
        MakeFolder(m_defaultFolderPath, boost::shared_ptr<IAssetFolderMutable>(), 1);
    folder->LoadContents();
    boost::shared_ptr<AssetFolderBase> root = AssetFolderBase::AsAssetFolderBase(GetRootFolderMutable());
    if (root) root->AddChildFolder(folder);
    m_defaultFolder = folder;
    return m_defaultFolder;
}

}  // namespace KorvaneMIMEEngineCommon
