#pragma once
// The Entourage archive package as a target store: a directory "X.rge" with
// "Archive.xml", "Contents/Info.plist", "Contents/PkgInfo" and the folders
// "Mail" (a tree of mailboxes), "Contacts" and "Calendar" (one file per
// item). Calendar and contacts folders of a source land in the one Calendar
// and Contacts folder; every other source folder is mirrored below "Mail".
#include <string>

#include <boost/shared_ptr.hpp>

#include "assets/AssetStoreBase.h"
#include "output/EntourageItemFolders.h"
#include "output/EntourageMailFolder.h"

namespace KorvaneMIMEEngineCommon {

class MSEAssetStore : public AssetStoreBase {
public:
    // path: the package directory. An empty display name becomes
    // "Entourage Archive".
    MSEAssetStore(const std::string& path, const std::wstring& displayName, const std::string& databasePath);
    ~MSEAssetStore() override;

    // A StoreOpenResult. With create the package is laid out on disk first; a
    // directory or template file that cannot be written is StoreOpenResultError,
    // since a package without them does not import.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    // Also lets go of the default folders, and with them every mailbox file.
    int Close() override;
    // Only calendar and contacts, although the package holds mail too.
    bool IsFolderTypeSupported(int folderType) override;
    // Calendar for events, Contacts for contacts, Mail for every other kind;
    // with create a missing one is made first.
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;
    boost::shared_ptr<IAssetFolderMutable> MapAssetFolder(boost::shared_ptr<IAssetFolder> source, bool create) override;
    int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       boost::shared_ptr<void> context) override;

private:
    // Adds the subdirectories of directory below parent: 0, 1 when cancelled,
    // or a folder's non-zero LoadContents result. Links are not followed: a
    // link in the package must not lead writes out of it.
    int LoadMailFolders(const std::string& directory, boost::shared_ptr<MSEMailAssetFolder> parent,
                        boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                        int depth);
    // The package directory and its template files, written once per store;
    // false when any is missing afterwards.
    bool EnsurePackageFiles();
    // The package files and the three folder directories; false when any is
    // missing afterwards.
    bool CreatePackage();
    boost::weak_ptr<IAssetStore> Self();
    std::string PackagePath(const char* name) const;

    boost::shared_ptr<MSEMailAssetFolder> m_defaultMailFolder;
    boost::shared_ptr<MSEVCFAssetFolder> m_defaultContactsFolder;
    boost::shared_ptr<MSEICSAssetFolder> m_defaultCalendarFolder;
    // The template files go in once per store, not once per folder request.
    bool m_packageFilesWritten = false;
};

}  // namespace KorvaneMIMEEngineCommon
