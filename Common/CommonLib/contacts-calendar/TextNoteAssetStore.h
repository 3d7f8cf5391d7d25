#pragma once
// A tree of directories of text files: the target the general output writes
// notes into, and a source of its ".txt" files.
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "assets/AssetStoreBase.h"
#include "contacts-calendar/TextNoteAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

class TextNoteAssetStore : public AssetStoreBase {
public:
    // An empty display name becomes "Notes Store"; singleFile is handed to
    // every folder the store makes.
    TextNoteAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                       const std::wstring& displayName, bool singleFile, const std::string& databasePath);
    ~TextNoteAssetStore() override;

    // A StoreOpenResult: opened (or already open), cancelled during the scan,
    // or error.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsFolderTypeSupported(int folderType) override { return folderType == FolderTypeContacts; }
    int SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) override;
    // The notes folder for kind 6 (made on the first request, its directory
    // too when create is set); for other kinds whatever default exists.
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;
    // Adds below parent a folder for every directory that holds ".txt" files
    // somewhere in its subtree; 0, or 1 when cancelled.
    int ScanFolderTree(const std::string& path, boost::shared_ptr<TextNoteAssetFolder> parent,
                       boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       int depth = 0);

    bool IsSingleFile() const { return m_singleFile; }

private:
    boost::shared_ptr<TextNoteAssetFolder> MakeFolder(const std::string& path,
                                                      boost::shared_ptr<IAssetFolderMutable> parent,
                                                      int defaultFolderFlag);
    int BuildTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel);

    bool m_singleFile;
    boost::shared_ptr<TextNoteAssetFolder> m_defaultFolder;
    std::string m_defaultFolderPath;
};

}  // namespace KorvaneMIMEEngineCommon
