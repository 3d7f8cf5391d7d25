#pragma once
// One mbox mailbox: a plain file "X.mbox", or the file "mbox" inside an Apple
// Mail package directory "X.mbox". As a source its iterator splits the file
// into messages at the "From " lines; as a target every mail item is appended
// as one entry. The Entourage package's mail folder derives from it.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/AssetFolderBase.h"
#include "assets/IAssetIterator.h"
#include "mail/MailboxFileBuffer.h"

class KVLineReader;

namespace KorvaneMIMEEngineCommon {

class MBOXAssetFolder : public AssetFolderBase {
public:
    // storagePath: the mailbox (file or package directory, UTF-8). An empty
    // display name becomes the stem of the storage path's last component. Holds
    // store and parent weakly. The type is mail below a live parent, store root
    // otherwise.
    MBOXAssetFolder(const std::string& storagePath, const std::wstring& displayName, bool isPackage,
                    const boost::weak_ptr<IAssetStore>& store, const boost::weak_ptr<IAssetFolderMutable>& parent,
                    int defaultFolderFlag);
    ~MBOXAssetFolder() override;

    // The item count is the mailbox file's size in bytes (progress of a
    // mailbox is counted in bytes); left as it is when there is no file.
    int LoadContents() override;
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
    // The child mailbox for a safe form of name, its (empty) mailbox file made
    // at once; the existing child of that name when there is one; empty (with
    // an "ERROR: " line) when the mailbox would lie too deep
    // (OutputFolderPathFits) or its file cannot be made.
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    // A child's name is free when no sibling's name would be the same file
    // name on a disk that ignores letter case (MakeUniqueChildFileName).
    std::wstring MakeUniqueSubFolderName(const std::wstring& name) override;
    // The child's mailbox (file or package).
    std::string ChildStoragePath(const std::wstring& name) override;
    bool BeginAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                        boost::shared_ptr<ILogger> logger) override;
    // Closes the mailbox file; a failed close is reported ("ERROR: " line and
    // the logger).
    void EndAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                      boost::shared_ptr<ILogger> logger) override;
    // Appends a mail item as one entry, written whole or not at all:
    // AddAssetStatusWritten, or AddAssetStatusNotSupported when the item is not
    // mail, the mailbox cannot be opened, the item could not be converted or
    // the file not written. Other kinds go to the store's default folder for
    // them when it has one, and its answer is passed on.
    AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter> presenter,
                            boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                            const std::string& itemName) override;

    // A new mailbox folder over path + ".mbox" (appended to the caller's
    // string), a package when the store is an Apple Mail archive.
    virtual boost::shared_ptr<MBOXAssetFolder> CreateFolderObject(std::string& path, const std::wstring& displayName,
                                                                  const boost::weak_ptr<IAssetStore>& store,
                                                                  const boost::weak_ptr<IAssetFolderMutable>& parent,
                                                                  int defaultFolderFlag);
    // Throws: mailboxes hold no item files.
    virtual std::wstring MapFileName(const boost::shared_ptr<IAsset>& asset);
    // True for an ".mbox" extension in any letter case.
    virtual bool ShouldHandleThisFile(const std::string& path);

    // Opens the mailbox file for appending (creating it and its directories);
    // true when open. A failure goes to the logger when one is given.
    bool OpenOutputFile(boost::shared_ptr<ILogger> logger);
    bool IsOutputOpen() const { return m_outputOpen; }

    const std::string& GetMailboxFilePath() const { return m_mailboxFilePath; }
    bool IsPackage() const { return m_isPackage; }

protected:
    // Closes the mailbox file; false (reported) when the close failed.
    bool CloseOutputFile(const boost::shared_ptr<ILogger>& logger);
    // Where the child for name goes, before CreateFolderObject adds to it.
    std::string ChildBasePath(const std::wstring& name) const;

private:
    std::string ChildPathFor(const std::wstring& safeName) const;

    std::string m_mailboxFilePath;
    bool m_isPackage;
    MailboxFileBuffer m_file;
    std::ostream m_output;  // over m_file
    bool m_outputOpen;
};

class MBOXAssetFolderIterator : public IAssetIterator {
public:
    // Keeps the folder and the three run objects as shared references.
    MBOXAssetFolderIterator(boost::shared_ptr<MBOXAssetFolder> folder, boost::shared_ptr<IProgressPresenter> presenter,
                            boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger);
    ~MBOXAssetFolderIterator() override;

    int Begin() override;
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;
    void Increment() override;
    bool IsValid() override { return m_valid; }
    int GetItemCount(int64_t& count) override;

private:
    // Reads the next message's lines; false at the end of the mailbox.
    bool ReadNextMessage();

    boost::shared_ptr<IProgressPresenter> m_presenter;
    boost::shared_ptr<ICancelable> m_cancel;
    boost::shared_ptr<ILogger> m_logger;
    boost::shared_ptr<MBOXAssetFolder> m_folder;
    boost::shared_ptr<KVLineReader> m_reader;
    bool m_opened = false;
    bool m_atEnd = false;
    bool m_inputEnded = false;
    bool m_firstLineRead = false;  // the mailbox's opening separator has been dealt with
    bool m_oversized = false;      // the current message is past the size limit
    boost::shared_ptr<std::vector<unsigned char>> m_message;
    bool m_valid = false;
    bool m_begun = false;
};

}  // namespace KorvaneMIMEEngineCommon
