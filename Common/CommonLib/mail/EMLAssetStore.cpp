#include "mail/EMLAssetStore.h"

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "mail/StoreFileNames.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring EMLStoreDisplayName(const std::wstring& name) { return name.empty() ? L"EML Store" : name; }

// The identity of the directory a path reaches (links followed); false when
// it cannot be examined.
bool DirectoryIdentity(const std::string& path, std::pair<unsigned long long, unsigned long long>& identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  identity = std::make_pair(static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
  return true;
}

}  // namespace

EMLAssetStore::EMLAssetStore(const std::string& path, const std::wstring& displayName, bool keepEmptyFolders,
                             const std::string& databasePath)
    : AssetStoreBase(path, EMLStoreDisplayName(displayName), StoreTypeEML, databasePath),
      m_keepEmptyFolders(keepEmptyFolders) {}

EMLAssetStore::~EMLAssetStore() {}

boost::shared_ptr<EMLAssetFolder> EMLAssetStore::MakeFolder(const std::string& path,
                                                            const boost::shared_ptr<IAssetFolderMutable>& parent,
                                                            int flag) {
  boost::weak_ptr<IAssetStore> self = boost::static_pointer_cast<IAssetStore>(shared_from_this());
  return boost::make_shared<EMLAssetFolder>(path, self, boost::weak_ptr<IAssetFolderMutable>(parent), flag);
}

int EMLAssetStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                        boost::shared_ptr<void> context, bool create, bool secondFlag, boost::shared_ptr<void> extraA,
                        boost::shared_ptr<void> extraB) {
  return RunOpeningProtocol(presenter, cancel, context, create, secondFlag, extraA, extraB, true, [&]() -> int {
    if (create && !KVFileSystem::CreateFolderTree(
                      StoragePath(boost::make_shared<KVFileSystem::KVPathTraitsFile>(), GetPath()))) {
      ReportErrorLine("ERROR: EMLAssetStore : Open - cannot create %s\n", GetPath().c_str());
      return StoreOpenResultError;
    }
    if (presenter) presenter->SetFilePath(PathComponentToWide(GetPath()));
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
  boost::shared_ptr<EMLAssetFolder> root = MakeFolder(GetPath(), boost::shared_ptr<IAssetFolderMutable>(), 1);
  root->LoadContents();
  if (root->GetAssetCount() >= 1) {
    // Messages at the top of the store directory sit in a folder named after
    // it, one level below a nameless root.
    boost::shared_ptr<EMLAssetFolder> top = MakeFolder(std::string(), boost::shared_ptr<IAssetFolderMutable>(), 1);
    top->AddChildFolder(root);
    root = top;
  }
  SetRootFolder(root);
  return ScanFolderTree(GetPath(), root, presenter, cancel);
}

int EMLAssetStore::ScanFolderTree(const std::string& path, boost::shared_ptr<EMLAssetFolder> parent,
                                  boost::shared_ptr<IProgressPresenter> presenter,
                                  boost::shared_ptr<ICancelable> cancel) {
  VisitedSet visited;
  std::pair<unsigned long long, unsigned long long> identity;
  if (DirectoryIdentity(path, identity)) visited.insert(identity);
  return ScanDirectory(path, parent, presenter, cancel, visited, 0);
}

int EMLAssetStore::ScanDirectory(const std::string& path, const boost::shared_ptr<EMLAssetFolder>& parent,
                                 const boost::shared_ptr<IProgressPresenter>& presenter,
                                 const boost::shared_ptr<ICancelable>& cancel, VisitedSet& visited, int depth) {
  if (presenter) presenter->SetMessage(PathComponentToWide(path));
  if (depth >= VelquistLimits::kMaxFolderDepth) {
    ReportErrorLine("ERROR: EMLAssetStore : ScanFolderTree - %s lies deeper than a folder tree may go\n",
                    path.c_str());
    return 0;
  }
  boost::system::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (cancel && cancel->IsCancelled()) return 1;
    boost::system::error_code statusError;
    if (!fs::is_directory(fs::status(it->path(), statusError))) continue;
    const std::string childPath = it->path().string();
    // A link back up the tree (or onto a directory already scanned) would
    // make the walk endless and show the same messages twice.
    std::pair<unsigned long long, unsigned long long> identity;
    if (!DirectoryIdentity(childPath, identity) || !visited.insert(identity).second) {
      ReportErrorLine("ERROR: EMLAssetStore : ScanFolderTree - %s was reached before; skipped\n", childPath.c_str());
      continue;
    }
    boost::shared_ptr<EMLAssetFolder> child = MakeFolder(childPath, parent, 0);
    int result = child->LoadContents();
    if (result == 0) result = ScanDirectory(childPath, child, presenter, cancel, visited, depth + 1);
    if (result != 0) return result;
    if (m_keepEmptyFolders || child->GetAssetCount() != 0 || child->GetSubFolderCount() > 0)
      parent->AddChildFolder(child);
  }
  return 0;
}

}  // namespace KorvaneMIMEEngineCommon
