#pragma once
// One directory of .eml files: as a source its iterator yields one message per
// file; as a target every mail item becomes a new file "<name>_<n>.eml".
#include <string>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/AssetFolderBase.h"
#include "assets/DirectoryFolderSupport.h"
#include "assets/IAssetIterator.h"

namespace KorvaneMIMEEngineCommon {

class EMLAssetFolder : public AssetFolderBase {
public:
    // storagePath: the directory (UTF-8); the display name is its last
    // component. Holds store and parent weakly. Every EML folder is a mail
    // folder, the root included.
    EMLAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                   const boost::weak_ptr<IAssetFolderMutable>& parent, int defaultFolderFlag);
    ~EMLAssetFolder() override;

    // Counts the items of the directory by the iterator's rule; always 0.
    int LoadContents() override;
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
    // RetrieveAssetFound with the message at path when it lies inside this
    // folder, else RetrieveAssetNotFound.
    int RetrieveAsset(const std::string& path, int option, int reserved, boost::shared_ptr<IAsset>& asset) override;
    // The child directory for a safe form of name (created when missing); the
    // existing child of that name when there is one; empty when the directory
    // would lie too deep (OutputFolderPathFits) or cannot be made.
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    // A child's name is free when no sibling's name would be the same file
    // name on a disk that ignores letter case (MakeUniqueChildFileName).
    std::wstring MakeUniqueSubFolderName(const std::wstring& name) override;
    // The child's directory; empty when this folder has none to put it in.
    std::string ChildStoragePath(const std::wstring& name) override;
    // Writes a mail item as a new .eml file: AddAssetStatusWritten (the output
    // name is the file's path); AddAssetStatusError when the file could not be
    // written (nothing is left behind); AddAssetStatusNotSupported for an item
    // that is not mail.
    AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter> presenter,
                            boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                            const std::string& itemName) override;

    // The item's name, "_", the folder's count plus one, ".eml".
    virtual std::wstring MapFileName(const boost::shared_ptr<IAsset>& asset);
    // True for an ".eml" extension in any letter case.
    virtual bool ShouldHandleThisFile(const std::string& path);
    // What the folder counts and its iterator yields alike: accepted by
    // ShouldHandleThisFile, with a visible name, over a regular file.
    bool IsItemFile(const boost::filesystem::path& path);

private:
    // safeName shortened as needed, "_", number, ".eml".
    std::wstring FileNameWithNumber(const std::wstring& safeName, int64_t number) const;
    // Where this folder's files and subdirectories go.
    std::string WritableDirectory() const;
};

class EMLAssetFolderIterator : public DirectoryItemIterator {
public:
    // Keeps the folder and the three run objects as shared references.
    EMLAssetFolderIterator(boost::shared_ptr<EMLAssetFolder> folder, boost::shared_ptr<IProgressPresenter> presenter,
                           boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger);

protected:
    bool IsItem(const boost::filesystem::path& path) override { return m_folder->IsItemFile(path); }
    boost::shared_ptr<IAsset> MakeAsset(const std::string& path) override;

private:
    boost::shared_ptr<EMLAssetFolder> m_folder;
};

}  // namespace KorvaneMIMEEngineCommon
