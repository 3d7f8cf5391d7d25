#pragma once
// A tree of mbox mailboxes: Apple Mail's mailbox archive (store type 1, every
// mailbox a package "X.mbox/mbox") or plain mbox files (store type 6,
// "X.mbox"). A source as a directory tree or a single mailbox; the Apple Mail
// and MBOX outputs' "Mails" target.
#include <string>

#include <boost/shared_ptr.hpp>

#include "assets/AssetStoreBase.h"
#include "mail/MBOXAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

class DirectoryTreeScan;

// True for a file that begins with "From " or is empty (an empty mailbox).
bool IsMBOXFile(const std::string& path);

class MBOXAssetStore : public AssetStoreBase {
public:
    // storeType 1 (Apple Mail packages) or 6 (plain files). An empty display
    // name becomes "Apple Mail Mailbox Archive" for type 1, "MBOX Store"
    // otherwise.
    MBOXAssetStore(const std::string& path, const std::wstring& displayName, const std::string& databasePath,
                   int storeType);
    ~MBOXAssetStore() override;

    // A StoreOpenResult; StoreOpenResultError also when create is set and the
    // store's directory cannot be made.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsFolderTypeSupported(int) override { return false; }
    // The root for mail; no folder for any other kind.
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;
    int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       boost::shared_ptr<void> context) override;

    // Adds the mailboxes below path to parent: 0, 1 when cancelled, or a
    // folder's non-zero LoadContents result. Directories reached twice (links
    // into a cycle) are skipped.
    int ScanFolderTree(const std::string& path, boost::shared_ptr<MBOXAssetFolder> parent,
                       boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel);

private:
    int ScanDirectory(const std::string& path, const boost::shared_ptr<MBOXAssetFolder>& parent,
                      DirectoryTreeScan& scan, int depth);
    boost::weak_ptr<IAssetStore> Self();
};

}  // namespace KorvaneMIMEEngineCommon
