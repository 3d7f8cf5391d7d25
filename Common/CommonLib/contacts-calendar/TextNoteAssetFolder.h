#pragma once
// The target for notes: one directory in which every note becomes a text
// file, or, in single-file mode, one text file that collects the folder's
// notes. As a source it yields the ".txt" files of its directory.
#include <cstdint>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/AssetFolderBase.h"
#include "assets/DirectoryFolderSupport.h"

namespace KorvaneMIMEEngineCommon {

class TextNoteAssetFolder : public AssetFolderBase {
public:
    // Holds the store and the parent weakly.
    TextNoteAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                        const boost::weak_ptr<IAssetFolderMutable>& parent, bool singleFile, int defaultFolderFlag);
    ~TextNoteAssetFolder() override;

    // Counts the visible files ShouldHandleThisFile accepts; always 0.
    int LoadContents() override;
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
    // The child directory is named from a safe form of the name, so a folder
    // name from a source never leads out of this folder.
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    // A child's name is free when no sibling's name would be the same file
    // name on a disk that ignores letter case (MakeUniqueChildFileName).
    std::wstring MakeUniqueSubFolderName(const std::wstring& name) override;
    std::string ChildStoragePath(const std::wstring& name) override;
    // In single-file mode, makes sure the folder's file exists and begins
    // with the UTF-8 byte-order mark.
    bool BeginAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                        boost::shared_ptr<ILogger> logger) override;
    // Written (0), failed (1: no file could be written), not supported (3:
    // not a note, or it did not convert; nothing is written then).
    AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter> presenter,
                            boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                            const std::string& itemName) override;

    // The file name without extension: the folder's name in single-file
    // mode, else the note's name, "_" and the item number.
    virtual std::wstring MapFileName(const boost::shared_ptr<IAsset>& asset);
    // A ".txt" extension in any case.
    virtual bool ShouldHandleThisFile(const std::string& path);

    bool IsSingleFile() const { return m_singleFile; }
    // Accepted by ShouldHandleThisFile, with a visible name, over something
    // that exists: what the folder counts and its iterator yields alike.
    bool IsItemFile(const boost::filesystem::path& path);

private:
    std::string SingleFilePath();

    bool m_singleFile;
};

// Walks the ".txt" files of one folder's directory once, from Begin on,
// yielding each as a contact asset over the file.
class TextNoteAssetFolderIterator : public DirectoryItemIterator {
public:
    // Shares the folder and the three handles (kept, not used).
    TextNoteAssetFolderIterator(boost::shared_ptr<TextNoteAssetFolder> folder,
                                boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                                boost::shared_ptr<ILogger> logger);

protected:
    bool IsItem(const boost::filesystem::path& path) override { return m_folder->IsItemFile(path); }
    boost::shared_ptr<IAsset> MakeAsset(const std::string& path) override;

private:
    boost::shared_ptr<TextNoteAssetFolder> m_folder;
};

}  // namespace KorvaneMIMEEngineCommon
