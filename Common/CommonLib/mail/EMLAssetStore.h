#pragma once
// A directory tree of .eml files: a source of mail (one folder per
// directory, one message per file) and the EML output's "Mails" target.
#include <string>

#include <boost/shared_ptr.hpp>

#include "assets/AssetStoreBase.h"
#include "mail/EMLAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

class EMLAssetStore : public AssetStoreBase {
public:
    // An empty display name becomes "EML Store". With keepEmptyFolders clear,
    // directories holding no message anywhere below them are left out of the
    // tree when a store is opened as a source.
    EMLAssetStore(const std::string& path, const std::wstring& displayName, bool keepEmptyFolders,
                  const std::string& databasePath);
    ~EMLAssetStore() override;

    // A StoreOpenResult; StoreOpenResultError also when create is set and the
    // store's directory cannot be made.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsFolderTypeSupported(int folderType) override { return folderType == FolderTypeMail; }
    // The root for mail; no folder for any other kind.
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;
    int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       boost::shared_ptr<void> context) override;

    // Adds the directories below path to parent: 0, 1 when cancelled, or a
    // folder's non-zero LoadContents result. Directories reached twice (links
    // into a cycle or onto a directory already scanned) are skipped.
    int ScanFolderTree(const std::string& path, boost::shared_ptr<EMLAssetFolder> parent,
                       boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel);

    bool KeepEmptyFolders() const { return m_keepEmptyFolders; }

private:
    boost::shared_ptr<EMLAssetFolder> MakeFolder(const std::string& path,
                                                 const boost::shared_ptr<IAssetFolderMutable>& parent, int flag);

    bool m_keepEmptyFolders;
};

}  // namespace KorvaneMIMEEngineCommon
