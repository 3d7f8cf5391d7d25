#include "contacts-calendar/ICSAssetStore.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring StoreDisplayName(const std::wstring& name) { return name.empty() ? L"EML Store" : name; }

KVFileSystem::KVPath FilePath(const std::string& path) {
  return StoragePath(boost::make_shared<KVFileSystem::KVPathTraitsFile>(), path);
}

}  // namespace

ICSAssetStore::ICSAssetStore(const std::string& rootPath, const std::string& defaultFolderPath,
                             const std::wstring& displayName, bool singleFile, const std::string& databasePath,
                             bool tasks)
    : AssetStoreBase(rootPath, StoreDisplayName(displayName), 12, databasePath),
      m_singleFile(singleFile),
      m_defaultFolderPath(defaultFolderPath),
      m_tasks(tasks) {}

boost::shared_ptr<ICSAssetFolder> ICSAssetStore::MakeFolder(const std::string& path,
                                                            boost::shared_ptr<IAssetFolderMutable> parent,
                                                            int defaultFolderFlag) {
  boost::weak_ptr<IAssetStore> self = boost::static_pointer_cast<IAssetStore>(shared_from_this());
  return boost::make_shared<ICSAssetFolder>(path, self, parent, m_singleFile, defaultFolderFlag, m_tasks);
}

int ICSAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                        boost::shared_ptr<void> context, bool create, bool secondFlag,
                        boost::shared_ptr<void> extraA, boost::shared_ptr<void> extraB) {
  return RunOpeningProtocol(presenter, cancel, context, create, secondFlag, extraA, extraB, true, [&]() -> int {
    if (create && !KVFileSystem::CreateFolderTree(FilePath(GetPath()))) return 2;
    if (presenter) presenter->SetFilePath(UTF8ToWide(GetPath()));
    return LoadFolderTree(presenter, cancel, context);
  });
}

int ICSAssetStore::LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void>) {
  boost::shared_ptr<ICSAssetFolder> root = MakeFolder(GetPath(), boost::shared_ptr<IAssetFolderMutable>(), 0);
  int result = root->LoadContents();
  if (result == 0) result = ScanFolderTree(GetPath(), root, presenter, cancel);
  SetRootFolder(root);
  return result;
}

int ICSAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<ICSAssetFolder> parent,
                                  boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel, int depth) {
  if (presenter) presenter->SetMessage(UTF8ToWide(path));
  if (depth >= VelquistLimits::kMaxFolderDepth) {
    ReportErrorLine("ERROR: ICSAssetStore::ScanFolderTree - %s lies deeper than a folder tree may go\n", path.c_str());
    return 0;
  }
  boost::system::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (cancel && cancel->IsCancelled()) return 1;
    if (!fs::is_directory(it->status())) continue;  // a plain file gives an empty folder, dropped anyway
    std::string childPath = it->path().string();
    boost::shared_ptr<ICSAssetFolder> child = MakeFolder(childPath, parent, 0);
    int result = child->LoadContents();
    if (result == 0) result = ScanFolderTree(childPath, child, presenter, cancel, depth + 1);
    if (result != 0) return result;
    if (child->GetAssetCount() > 0 || child->GetSubFolderCount() > 0) parent->AddChildFolder(child);
  }
  return 0;
}

int ICSAssetStore::SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) {
  boost::recursive_mutex::scoped_lock lock(StoreMutex());
  if (IsOpen() || locations.empty()) return 2;
  boost::shared_ptr<StorageLocation> first = AsStorageLocation(locations[0]);
  if (!first) return 2;
  SetPath(first->GetPath());
  m_defaultFolderPath = first->GetPath();
  if (locations.size() > 1) {
    boost::shared_ptr<StorageLocation> second = AsStorageLocation(locations[1]);
    if (second) m_defaultFolderPath = second->GetPath();
  }
  return 0;
}

boost::shared_ptr<IAssetFolderMutable> ICSAssetStore::GetDefaultFolderMutable(int assetKind, bool create) {
  boost::recursive_mutex::scoped_lock lock(FolderTreeMutex());
  bool kindHeld = assetKind == AssetKindCalendarEvent || (m_tasks && assetKind == AssetKindTask);
  if (!m_defaultFolder && kindHeld) {
    boost::system::error_code error;
    if (create) KVFileSystem::CreateFolderTree(FilePath(m_defaultFolderPath));
    if (fs::is_directory(m_defaultFolderPath, error)) {
      boost::shared_ptr<ICSAssetFolder> folder =
          MakeFolder(m_defaultFolderPath, boost::shared_ptr<IAssetFolderMutable>(), 1);
      folder->LoadContents();
      boost::shared_ptr<AssetFolderBase> root = AssetFolderBase::AsAssetFolderBase(GetRootFolderMutable());
      if (root) root->AddChildFolder(folder);
      m_defaultFolder = folder;
    }
  }
  return m_defaultFolder;
}

}  // namespace KorvaneMIMEEngineCommon
