#pragma once
// A mail folder of an Entourage archive package: a directory holding one
// mailbox file named after the directory ("Inbox/Inbox.mbox"), with its
// subfolders as subdirectories. The mailbox file is opened when a message
// arrives and closed when the stretch of messages for the folder ends, so a
// package of many folders never holds many files open.
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "mail/MBOXAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

// The mailbox file of a package mail directory: directory / (its last
// component) + ".mbox", the name shortened when it would overrun the file
// system's name limit.
std::string MakeEntourageMailboxPath(const std::string& directory);

class MSEMailAssetFolder : public MBOXAssetFolder {
public:
    // directory: the folder's directory (UTF-8). An empty display name
    // becomes the directory's name (its stem for the package root, which has
    // no parent). The type is mail when the mailbox file already exists.
    // Holds the store and the parent weakly.
    MSEMailAssetFolder(const std::string& directory, const std::wstring& displayName,
                       const boost::weak_ptr<IAssetStore>& store, const boost::weak_ptr<IAssetFolderMutable>& parent,
                       int defaultFolderFlag);
    ~MSEMailAssetFolder() override;

    // The directory, not the mailbox file: children live below it.
    std::string GetStoragePath() const override { return m_directory; }

    // The child's directory and its empty mailbox file are made at once; the
    // file is closed again until a message arrives.
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    // The child's directory (its mailbox file lies inside).
    std::string ChildStoragePath(const std::wstring& name) override;
    // Opens nothing: the first message opens the mailbox file.
    bool BeginAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                        boost::shared_ptr<ILogger> logger) override;
    // Sets the mailbox file's HFS codes and closes it.
    void EndAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                      boost::shared_ptr<ILogger> logger) override;
    // A new package mail folder over path, taken as its directory as it is.
    boost::shared_ptr<MBOXAssetFolder> CreateFolderObject(std::string& path, const std::wstring& displayName,
                                                          const boost::weak_ptr<IAssetStore>& store,
                                                          const boost::weak_ptr<IAssetFolderMutable>& parent,
                                                          int defaultFolderFlag) override;

private:
    std::string m_directory;
};

}  // namespace KorvaneMIMEEngineCommon
