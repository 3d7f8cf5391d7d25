#pragma once
// What the stores kept in plain directories share: the walk over a folder's
// item files, the scan of a directory tree into folders, the making of a
// child folder's directory and of a store's default folder. Each format keeps
// its own names, messages and item rules and hands them in.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>

#include "assets/AssetFolderBase.h"
#include "assets/IAssetIterator.h"

namespace KorvaneMIMEEngineCommon {

class AssetStoreBase;
class ILocationBase;

// Whether a directory entry is one of a folder's items.
typedef std::function<bool(const boost::filesystem::path&)> DirectoryEntryTest;

// A name beginning with "." is hidden from listings, and so from the items.
bool IsHiddenFileName(const std::string& name);

// True when the extension of path's last component is extension (".eml",
// ".vcf"), compared in any letter case.
bool HasExtensionNoCase(const std::string& path, const char* extension);

// The two rules a directory folder counts and walks its items by (the same
// one for both, so that the count never promises more than the walk gives).
// Either way the name is visible (not starting with ".") and links are
// followed: a dangling link has nothing to read.
// Something is there: a file, or a directory where a format takes every
// entry (an Entourage folder numbers its files after all it holds).
bool IsVisibleExistingEntry(const boost::filesystem::path& path);
// A regular file: a directory named like an item holds no item either.
bool IsVisibleRegularFile(const boost::filesystem::path& path);

// Reads the whole file at path into text. A file larger than limit, one that
// cannot be opened and a read that fails partway are each reported with one
// "ERROR: " line naming `where` ("ICSAsset"); kind names the file in the
// size message ("calendar").
bool ReadWholeItemFile(const std::string& path, std::uint64_t limit, const char* where, const char* kind,
                       std::string& text);

// ReadWholeItemFile over a file already open at fd (path names it in the
// lines).
bool ReadWholeOpenFile(int fd, const std::string& path, std::uint64_t limit, const char* where, const char* kind,
                       std::string& text);

// The entries of directory that isItem takes; an unreadable directory counts
// as far as it could be read.
int64_t CountDirectoryItems(const std::string& directory, const DirectoryEntryTest& isItem);

// Appends text to the file at path (made when missing); false (errno set)
// when it could not be written whole, and then the file is as it was before
// (or gone again). A file that is there is taken only when it is a plain file
// with one name (KVFileSystem::FileOpening::kAppendedFile).
bool AppendToFile(const std::string& path, const std::string& text);

// Replaces the text of the plain file at path by what edit makes of it (the
// text read whole, at most limit bytes; where and kind name it in the
// "ERROR: " lines as for ReadWholeItemFile). The new text is written to a
// copy beside the file and renamed over it, so that the file under its name
// is at every moment the old one or the new one, whole, and a stop at once
// removes the copy. False when it could not be read, edit refused it, or the
// new text could not be put in place; the file is then as it was.
bool ReplaceFileText(const std::string& path, std::uint64_t limit, const char* where, const char* kind,
                     const std::function<bool(std::string& text)>& edit);

// Removes the file at path (its name, from the folder that holds it); false
// with errno set when it could not.
bool RemoveFile(const std::string& path);

// True when nothing, or an empty file, is at path.
bool IsMissingOrEmptyFile(const std::string& path);

// Every missing directory of path; true when the last one exists afterwards.
bool MakeDirectoryTree(const std::string& path);

// MakeDirectoryTree for a store's own directory; a failure is reported with
// an "ERROR: " line naming `where` ("EMLAssetStore : Open") when one is given.
bool MakeStoreDirectory(const std::string& path, const char* where);

// Makes the directory at path when nothing is there yet; true when a
// directory is there afterwards. With followLinks clear a link, even to a
// directory, does not count: it could send what is written elsewhere; the
// directory is then reached as core/RunFolder.h reaches folders.
bool EnsureDirectory(const std::string& path, bool followLinks);

// Whether an output folder at path (its directory or mailbox) lies shallow
// enough that every file it holds can still be named: its full path is at
// most kMaxOutputFolderPathBytes long.
bool OutputFolderPathFits(const std::string& path);

// The directory CreateDirectoryChildFolder makes for name below parent.
std::string DirectoryChildPath(const AssetFolderBase& parent, const std::wstring& name);

// The child folder for name below parent, over a directory named with a safe
// form of name below the parent's directory (made when missing): the existing
// child of that name when there is one. Empty, with an "ERROR: " line naming
// `where`, when the directory would lie too deep (OutputFolderPathFits), when
// no directory of its own can be there (a link or a file stands in the way)
// or when the tree refuses the child. makeChild builds the folder over the
// directory; it is counted, added below parent and announced.
boost::shared_ptr<IAssetFolderMutable> CreateDirectoryChildFolder(
    AssetFolderBase& parent, const std::wstring& name, int folderType, const std::string& folderId, const char* where,
    const std::function<boost::shared_ptr<AssetFolderBase>(const std::string&)>& makeChild);

// A store's default folder over directory (made first when create is set),
// counted and added below the store's root; empty when no directory is there.
boost::shared_ptr<AssetFolderBase> MakeDefaultDirectoryFolder(
    AssetStoreBase& store, const std::string& directory, bool create,
    const std::function<boost::shared_ptr<AssetFolderBase>()>& makeFolder);

// Loads a directory store's tree: root is counted, then scanBelow adds the
// folders below it. 0, or the first non-zero result. The root becomes the
// store's only when both succeeded: a cancelled or failed opening leaves no
// half-scanned tree on the closed store.
int LoadDirectoryStoreTree(AssetStoreBase& store, const boost::shared_ptr<AssetFolderBase>& root,
                           const std::function<int()>& scanBelow);

// A directory store's storage locations (AssetStoreBase::SetStorageLocations
// for the store's own directory): defaultFolderPath becomes the second
// location's path, or the store's when there is none. A second that is no
// storage location is refused (2, nothing changed) when strict is set and
// passed over otherwise. The caller holds the store mutex.
int SetDirectoryStoreLocations(AssetStoreBase& store, const std::vector<boost::shared_ptr<ILocationBase>>& locations,
                               bool strict, std::string& defaultFolderPath);

// Walks the item files of one folder's directory once, from Begin on. A
// format names its items (IsItem) and makes their assets (MakeAsset).
class DirectoryItemIterator : public IAssetIterator {
public:
    ~DirectoryItemIterator() override;

    int Begin() override;
    boost::shared_ptr<IAssetQueryResult> GetCurrent() override;
    // An entry that is no item (a dangling link among them) is passed over:
    // the items after it are still reached.
    void Increment() override;
    bool IsValid() override { return m_valid; }
    // The folder's count.
    int GetItemCount(int64_t& count) override;

protected:
    // Shares the folder and the three handles (kept, not used). With
    // recheckItem set, an item file gone since the walk reached it is a
    // missing item rather than an asset that cannot be read. where names the
    // iterator's class in its "ERROR: " lines ("EMLAssetFolderIterator").
    DirectoryItemIterator(const char* where, boost::shared_ptr<IAssetFolder> folder,
                          boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                          boost::shared_ptr<ILogger> logger, bool recheckItem);

    virtual bool IsItem(const boost::filesystem::path& path) = 0;
    virtual boost::shared_ptr<IAsset> MakeAsset(const std::string& path) = 0;

private:
    // A directory that cannot be listed, or whose listing breaks off, ends
    // the walk with one "ERROR: " line: the items not reached are not lost
    // without a word.
    void ReportListingFailure(bool started, const std::string& directory, const boost::system::error_code& error);

    const char* m_where;
    boost::shared_ptr<IProgressPresenter> m_presenter;
    boost::shared_ptr<ICancelable> m_cancel;
    boost::shared_ptr<ILogger> m_logger;
    boost::shared_ptr<IAssetFolder> m_folder;
    boost::filesystem::directory_iterator m_entries;
    bool m_recheckItem;
    bool m_first = true;
    bool m_valid = false;
    bool m_begun = false;
};

// One scan of a directory tree into folders: the progress display, the
// cancel polling, the depth limit and (when asked for) the guard against
// reaching a directory twice through links.
class DirectoryTreeScan {
public:
    struct Rules {
        bool followLinks;       // a link to a directory is scanned as that directory
        bool guardCycles;       // a directory reached before is skipped, reported
        bool keepEmptyFolders;  // a directory with no item anywhere below still makes a folder
    };

    // where names the scan in its "ERROR: " lines ("EMLAssetStore : ScanFolderTree").
    DirectoryTreeScan(const std::string& where, const Rules& rules, boost::shared_ptr<IProgressPresenter> presenter,
                      boost::shared_ptr<ICancelable> cancel);

    // Shows path; false (reported) when depth lies past the folder depth limit.
    // The first directory entered is the scan's root, reached for the cycle
    // guard: a link back up to it is not followed.
    bool Enter(const std::string& path, int depth);
    bool IsCancelled() const;
    // Whether the entry is a directory to descend into.
    bool IsSubdirectory(const boost::filesystem::path& path) const;
    // False (reported) for a directory reached before, or one that cannot be
    // examined; always true without the guard.
    bool FirstVisit(const std::string& directory);
    bool KeepsEmptyFolders() const { return m_rules.keepEmptyFolders; }

private:
    typedef std::pair<unsigned long long, unsigned long long> Identity;  // (device, inode)

    std::string m_where;
    Rules m_rules;
    boost::shared_ptr<IProgressPresenter> m_presenter;
    boost::shared_ptr<ICancelable> m_cancel;
    std::set<Identity> m_visited;
    bool m_rootEntered = false;
};

// Builds the folder over a subdirectory, below parent.
typedef std::function<boost::shared_ptr<AssetFolderBase>(const std::string& path,
                                                         const boost::shared_ptr<AssetFolderBase>& parent)>
    DirectoryFolderMaker;

// Adds below parent a folder for every subdirectory of path, each counted
// and scanned in turn; folders with nothing anywhere below them are left out
// unless the rules keep them. 0, 1 when cancelled, or a folder's non-zero
// LoadContents result.
int ScanDirectoryTree(DirectoryTreeScan& scan, const std::string& path,
                      const boost::shared_ptr<AssetFolderBase>& parent, const DirectoryFolderMaker& makeFolder,
                      int depth);

}  // namespace KorvaneMIMEEngineCommon
