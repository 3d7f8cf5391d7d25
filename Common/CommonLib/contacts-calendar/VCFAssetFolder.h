#pragma once
// The vCard side of the asset model: a folder is one directory of ".vcf"
// files, its iterator yields one contact per file, and as a target it writes
// each contact into a file named after the contact (or, in single-file mode,
// every contact into one file named after the folder).
#include <cstdint>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/AssetFolderBase.h"
#include "assets/DirectoryFolderSupport.h"

namespace KorvaneMIMEEngineCommon {

class VCFAssetFolder : public AssetFolderBase {
public:
    // Holds the store and the parent weakly; style is a VCardStyle handed to
    // every contact written here.
    VCFAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                   const boost::weak_ptr<IAssetFolderMutable>& parent, int style, bool singleFile,
                   int defaultFolderFlag);
    ~VCFAssetFolder() override;

    // Counts the files ShouldHandleThisFile accepts (hidden ones excepted);
    // an unreadable directory counts as far as it could be read. Always 0.
    int LoadContents() override;
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
    // The child directory is named from a safe form of the name, so a folder
    // name from an archive never leads out of this folder.
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    // A child's name is free when no sibling's name would be the same file
    // name on a disk that ignores letter case (MakeUniqueChildFileName).
    std::wstring MakeUniqueSubFolderName(const std::wstring& name) override;
    std::string ChildStoragePath(const std::wstring& name) override;
    // Written (0), failed (1: the file could not be written; nothing of the
    // item reaches it), or not supported (3: not a contact, or it did not
    // convert).
    AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter> presenter,
                            boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                            const std::string& itemName) override;

    // The file name (extension included) an asset is written to: the
    // folder's name in single-file mode, else the contact's name ("Untitled
    // Contact" when it has none), made one safe, visible path component.
    virtual std::wstring MapFileName(const boost::shared_ptr<IAsset>& asset);
    // Whether a file of the directory is an item: a ".vcf" extension in any case.
    virtual bool ShouldHandleThisFile(const std::string& path);

    int GetStyle() const { return m_style; }
    bool IsSingleFile() const { return m_singleFile; }
    // Accepted by ShouldHandleThisFile, with a visible name, over something
    // that exists: what the folder counts and its iterator yields alike.
    bool IsItemFile(const boost::filesystem::path& path);

private:
    int m_style;
    bool m_singleFile;
};

// Walks the item files of one folder's directory once, from Begin on.
class VCFAssetFolderIterator : public DirectoryItemIterator {
public:
    // Shares the folder and the three handles (kept, not used).
    VCFAssetFolderIterator(boost::shared_ptr<VCFAssetFolder> folder, boost::shared_ptr<IProgressPresenter> presenter,
                           boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger);

protected:
    bool IsItem(const boost::filesystem::path& path) override { return m_folder->IsItemFile(path); }
    boost::shared_ptr<IAsset> MakeAsset(const std::string& path) override;

private:
    boost::shared_ptr<VCFAssetFolder> m_folder;
};

}  // namespace KorvaneMIMEEngineCommon
