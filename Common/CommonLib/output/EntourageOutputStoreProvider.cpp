/*
 * Hands out target folders in Entourage packages that are created under rootDir when first needed.
 * GetTargetFolder gets the source store's package through PackageFor, which makes, opens and
 * caches it, either as one shared package or as one per source store. It then picks a folder by
 * the item kind and the source folder type. Packages are kept in creation order for
 * GetOutputStores and CloseOutputStores, and failures are remembered so a broken package is not
 * retried.
 */
#include "output/EntourageOutputStoreProvider.h"

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

const char kStateDatabase[] = ":memory:";
const wchar_t kPackageExtension[] = L"rge";

}  // namespace

OutputMSEStoreProvider::OutputMSEStoreProvider(const std::string& rootDir, const std::wstring& archiveName,
                                               bool folderPerSourceStore, bool storePerSourceStore)
    : rootDir(rootDir),
      folderPerSourceStore(folderPerSourceStore),
      storePerSourceStore(storePerSourceStore),
      archiveName(archiveName) {}

OutputMSEStoreProvider::~OutputMSEStoreProvider() {}

boost::shared_ptr<MSEAssetStore> OutputMSEStoreProvider::PackageFor(const boost::shared_ptr<IAssetStore>& sourceStore) {
    // In shared mode any existing package serves every source, whichever source it was first
    // stored under.
    if (!m_packages.empty() && !storePerSourceStore) return m_packages.begin()->second;
    std::map<boost::shared_ptr<IAssetStore>, boost::shared_ptr<MSEAssetStore>>::iterator found =
        m_packages.find(sourceStore);
    if (found != m_packages.end()) return found->second;

    const boost::shared_ptr<IAssetStore> failureKey =
        storePerSourceStore ? sourceStore : boost::shared_ptr<IAssetStore>();
    if (m_failedSources.count(failureKey)) return boost::shared_ptr<MSEAssetStore>();

    // An empty path from MakeUniqueOutputPath skips making the store and falls through to the
    // failure report.
    std::string path = MakeUniqueOutputPath(rootDir, archiveName, kPackageExtension);
    boost::shared_ptr<MSEAssetStore> package;
    if (!path.empty()) {
        package = boost::make_shared<MSEAssetStore>(
            path, StringToWString(boost::filesystem::path(path).filename().string()), kStateDatabase);
        int result = package->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                                   boost::shared_ptr<void>(), StoreOpenCreate, StoreOpenReservedFlagClear,
                                   boost::shared_ptr<void>(), boost::shared_ptr<void>());
        // Any open result other than opened discards the store, so it is neither cached nor closed
        // later.
        if (result != StoreOpenResultOpened) package.reset();
    }
    if (!package) {
        ReportErrorLine("OutputMSEStoreProvider : GetTargetFolder", "cannot make the package %s", path.c_str());
        m_failedSources.insert(failureKey);
        return package;
    }
    m_packages[sourceStore] = package;
    m_createdStores.push_back(package);
    return package;
}

boost::shared_ptr<IAssetFolderMutable> OutputMSEStoreProvider::MappedRootFor(
    const boost::shared_ptr<MSEAssetStore>& package, const boost::shared_ptr<IAssetFolder>& sourceFolder,
    const boost::shared_ptr<IAssetStore>& sourceStore) {
    std::map<boost::shared_ptr<IAssetStore>, boost::shared_ptr<IAssetFolderMutable>>::iterator found =
        m_mappedRoots.find(sourceStore);
    // One mapped root per source store; a failed creation is not cached, so the next item tries
    // again.
    if (found != m_mappedRoots.end()) return found->second;
    boost::shared_ptr<IAssetFolderMutable> root = package->GetRootFolderMutable();
    if (!root) return root;
    // The per-source folder sits directly below the package root, beside Mail. Its name is the
    // source store's display name (empty without a store), made unique among the root's children,
    // and it takes the folder id of the first source folder seen.
    std::wstring name = root->MakeUniqueSubFolderName(sourceStore ? sourceStore->GetDisplayName() : std::wstring());
    boost::shared_ptr<IAssetFolderMutable> mapped =
        root->CreateAssetFolder(name, FolderTypeGeneric, sourceFolder->GetFolderId());
    if (mapped) m_mappedRoots[sourceStore] = mapped;
    return mapped;
}

boost::shared_ptr<IAssetFolderMutable> OutputMSEStoreProvider::GetTargetFolder(
    boost::shared_ptr<IAssetFolder> sourceFolder, boost::shared_ptr<IAsset> asset, bool useDefaultFolder) {
    if (!sourceFolder || !asset) return boost::shared_ptr<IAssetFolderMutable>();
    boost::shared_ptr<IAssetStore> sourceStore = sourceFolder->GetStore();
    boost::shared_ptr<MSEAssetStore> package = PackageFor(sourceStore);
    if (!package) return boost::shared_ptr<IAssetFolderMutable>();

    const bool create = true;
    int kind = asset->GetAssetKind();
    // Contacts, events and default-folder requests go to the default folder for the kind, made
    // when missing.
    if (kind == AssetKindContact || kind == AssetKindCalendarEvent || useDefaultFolder)
        return package->GetDefaultFolderMutable(kind, create);
    // Per-source folders apply only when the package is shared; with a package per source store
    // the packages already keep sources apart.
    if (folderPerSourceStore && !storePerSourceStore) {
        boost::shared_ptr<IAssetFolderMutable> mappedRoot = MappedRootFor(package, sourceFolder, sourceStore);
        if (!mappedRoot) return mappedRoot;
        return package->MapAssetFolderRelative(sourceFolder, mappedRoot, create);
    }
    int sourceType = sourceFolder->GetFolderType();
    if (sourceType == FolderTypeCalendar || sourceType == FolderTypeContacts) {
        // A message kept in a contacts or calendar folder still belongs in a
        // mailbox: the Contacts and Calendar folders take no mail.
        boost::shared_ptr<IAssetFolderMutable> mail = package->GetDefaultFolderMutable(AssetKindEmail, create);
        if (!mail) return mail;
        return package->MapAssetFolderRelative(sourceFolder, mail, create);
    }
    return package->MapAssetFolder(sourceFolder, create);
}

std::vector<boost::shared_ptr<IAssetStore>> OutputMSEStoreProvider::GetOutputStores() { return m_createdStores; }

int OutputMSEStoreProvider::CloseOutputStores(boost::shared_ptr<IProgressPresenter>, boost::shared_ptr<ILogger>) {
    // Returns 0 whatever each Close returns.
    for (const boost::shared_ptr<IAssetStore>& store : m_createdStores) store->Close();
    return 0;
}

}  // namespace KorvaneMIMEEngineCommon
