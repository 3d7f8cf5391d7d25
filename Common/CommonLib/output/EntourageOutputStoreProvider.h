#pragma once
// The output side of an Entourage archive run: one package ("X.rge") under
// the root folder, made and laid out on disk when the first item arrives.
// Contacts and calendar events go to the package's Contacts and Calendar
// folders; mail is mirrored below its Mail folder.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "output/EntourageArchiveStore.h"
#include "output/IOutputStoreProvider.h"

namespace KorvaneMIMEEngineCommon {

class OutputMSEStoreProvider : public IOutputStoreProvider {
public:
    // Creates nothing on disk. archiveName is the package's base name (the
    // export uses "Converted Entourage Archive"). folderPerSourceStore puts
    // each source store's mail below a folder of its own;
    // storePerSourceStore gives each source store a package of its own.
    OutputMSEStoreProvider(const std::string& rootDir, const std::wstring& archiveName, bool folderPerSourceStore,
                           bool storePerSourceStore);
    ~OutputMSEStoreProvider() override;

    // Empty when the package cannot be made, then and for every later item
    // that would go to it: a failed package is not tried again under a new
    // name for each item.
    boost::shared_ptr<IAssetFolderMutable> GetTargetFolder(boost::shared_ptr<IAssetFolder> sourceFolder,
                                                           boost::shared_ptr<IAsset> asset,
                                                           bool useDefaultFolder) override;
    std::vector<boost::shared_ptr<IAssetStore>> GetOutputStores() override;
    int CloseOutputStores(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ILogger> logger) override;

private:
    // The package for the source store, made and opened when there is none
    // yet; empty when it cannot be.
    boost::shared_ptr<MSEAssetStore> PackageFor(const boost::shared_ptr<IAssetStore>& sourceStore);
    boost::shared_ptr<IAssetFolderMutable> MappedRootFor(const boost::shared_ptr<MSEAssetStore>& package,
                                                         const boost::shared_ptr<IAssetFolder>& sourceFolder,
                                                         const boost::shared_ptr<IAssetStore>& sourceStore);

    std::string rootDir;
    std::map<boost::shared_ptr<IAssetStore>, boost::shared_ptr<MSEAssetStore>> m_packages;
    std::map<boost::shared_ptr<IAssetStore>, boost::shared_ptr<IAssetFolderMutable>> m_mappedRoots;
    bool folderPerSourceStore;
    bool storePerSourceStore;
    std::vector<boost::shared_ptr<IAssetStore>> m_createdStores;
    std::wstring archiveName;
    // Source stores whose package could not be made (all of them, under the
    // empty key, while every source shares one package).
    std::set<boost::shared_ptr<IAssetStore>> m_failedSources;
};

}  // namespace KorvaneMIMEEngineCommon
