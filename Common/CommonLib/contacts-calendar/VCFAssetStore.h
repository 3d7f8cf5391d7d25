#pragma once
// A tree of directories holding ".vcf" files, as a source of contacts and as
// the target the general output writes contacts into.
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/AssetStoreBase.h"
#include "contacts-calendar/VCFAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

class VCFAssetStore : public AssetStoreBase {
public:
    // An empty display name becomes "VCF Store". style (a VCardStyle) and
    // singleFile are handed to every folder the store makes.
    VCFAssetStore(const std::string& rootPath, const std::string& defaultFolderPath, const std::wstring& displayName,
                  int style, bool singleFile, const std::string& databasePath);
    ~VCFAssetStore() override;

    // A StoreOpenResult: opened (or already open), cancelled while the tree
    // was loading, or error.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsFolderTypeSupported(int folderType) override { return folderType == FolderTypeContacts; }
    int SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) override;
    // The contacts folder for kind 3 (made on the first request, its
    // directory too when create is set); for other kinds whatever default
    // exists, or none.
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;
    // 0, or 1 when cancelled.
    int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       boost::shared_ptr<void> context) override;
    // Adds below parent a folder for every directory that holds vCards
    // somewhere in its subtree; 0, or 1 when cancelled.
    int ScanFolderTree(const std::string& path, boost::shared_ptr<VCFAssetFolder> parent,
                       boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       int depth = 0);

    int GetStyle() const { return m_style; }
    bool IsSingleFile() const { return m_singleFile; }

private:
    boost::shared_ptr<VCFAssetFolder> MakeFolder(const std::string& path, boost::shared_ptr<IAssetFolderMutable> parent,
                                                 int defaultFolderFlag);

    bool m_singleFile;
    int m_style;
    boost::shared_ptr<VCFAssetFolder> m_defaultFolder;
    std::string m_defaultFolderPath;
};

}  // namespace KorvaneMIMEEngineCommon
