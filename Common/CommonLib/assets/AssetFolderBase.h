#pragma once
// The common base of every folder: name, path, id, type, item count, the
// children ordered by id, the tree operations and neutral defaults for the
// format-specific operations that concrete folders replace.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/IAssetFolder.h"

namespace KorvaneMIMEEngineCommon {

class AssetFolderBase;

// Children order: byte-wise comparison of the folder ids. A child can be
// looked up by its id alone, without a folder to compare.
struct FolderIdLess {
    typedef void is_transparent;
    bool operator()(const boost::shared_ptr<AssetFolderBase>& a, const boost::shared_ptr<AssetFolderBase>& b) const;
    bool operator()(const boost::shared_ptr<AssetFolderBase>& a, const std::string& folderId) const;
    bool operator()(const std::string& folderId, const boost::shared_ptr<AssetFolderBase>& b) const;
};

class AssetFolderBase : public IAssetFolderMutable, public boost::enable_shared_from_this<AssetFolderBase> {
public:
    // An empty display name is taken from the last component of the storage
    // path. The folder holds its store and parent weakly; a parent holds its
    // children strongly.
    AssetFolderBase(const std::wstring& displayName, const std::string& storagePath,
                    const boost::weak_ptr<IAssetStore>& store, const boost::weak_ptr<IAssetFolderMutable>& parent,
                    int defaultFolderFlag);
    ~AssetFolderBase() override;

    uint64_t GetTypeId() override { return StaticTypeId(); }
    static uint64_t StaticTypeId();

    int GetFolderType() const override { return m_folderType; }
    int64_t GetAssetCount() const override { return m_assetCount.load(); }
    std::wstring GetDisplayName(bool forDisplay) const override;
    std::wstring GetPath() const override { return m_path; }
    std::string GetStoragePath() const override { return m_storagePath; }
    boost::shared_ptr<IAssetFolder> GetParentFolder() const override { return m_parent.lock(); }
    boost::shared_ptr<IAssetStore> GetStore() const override { return m_store.lock(); }
    int LoadContents() override { return 0; }
    int LoadSubFolders() override;
    std::vector<boost::shared_ptr<IAssetFolder>> GetSubFolders() override;
    unsigned GetSubFolderCount() const override { return static_cast<unsigned>(m_children.size()); }
    boost::shared_ptr<IAssetFolder> GetSubFolderByName(const std::wstring& name) override;
    boost::shared_ptr<IAssetFolder> GetSubFolderById(const std::string& folderId) override;
    std::string GetFolderId() const override { return m_folderId; }
    uint16_t GetAttributes() const override { return m_attributes; }
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
    int RetrieveAsset(const std::string& itemPath, int option, int reserved, boost::shared_ptr<IAsset>& asset) override;
    boost::weak_ptr<IAssetStore> GetStoreWeakPtr() const override { return m_store; }

    // The base part that concrete folders run after adding the child they
    // made: looks the id up and posts the creation notification.
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    int Delete() override;
    int Rename(const std::wstring& newName) override;
    int MoveTo(boost::shared_ptr<IAssetFolderMutable> newParent) override;
    bool BeginAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                        boost::shared_ptr<ILogger> logger) override;
    void EndAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                      boost::shared_ptr<ILogger> logger) override;
    AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter> presenter,
                            boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                            const std::string& itemName) override;
    std::vector<boost::shared_ptr<IAssetFolderMutable>> GetSubFoldersMutable() override;
    boost::shared_ptr<IAssetFolderMutable> GetSubFolderMutableByName(const std::wstring& name) override;
    boost::shared_ptr<IAssetFolderMutable> GetSubFolderMutableById(const std::string& folderId) override;
    std::wstring MakeUniqueSubFolderName(const std::wstring& name) override;
    void SetAttributes(uint16_t attributes) override;
    void UpdatePath() override;

    // Makes this folder the child's parent. False, with nothing changed, when
    // the child belongs to another store, is this folder or one of its
    // ancestors, or has the id of an existing child (callers that create
    // folders pick a unique name with MakeUniqueSubFolderName first).
    bool AddChildFolder(boost::shared_ptr<AssetFolderBase> child);
    // Removes the child with this id; true when there was one.
    bool RemoveChildFolder(const std::string& folderId);
    static bool FolderIdMatches(const boost::shared_ptr<IAssetFolder>& child, const std::string& folderId);
    static boost::shared_ptr<AssetFolderBase> AsAssetFolderBase(const boost::shared_ptr<IAssetFolderMutable>& folder);

    // The parent as the write side sees it; empty for a root or a gone parent.
    boost::shared_ptr<AssetFolderBase> GetParentFolderBase() const;
    // Whether this folder is `folder` or lies below it.
    bool IsSameOrBelow(const boost::shared_ptr<AssetFolderBase>& folder) const;

    int GetDefaultFolderFlag() const { return m_defaultFolderFlag; }

    // Where CreateAssetFolder (name) would put the new child's directory or
    // file, so that a caller can tell before anything is made whether it
    // would lie too deep; empty for folders that keep nothing on disk.
    virtual std::string ChildStoragePath(const std::wstring& name);

protected:
    // For folders kept in a file system: a name for a new child that no
    // child has once both are cleaned as a file name (MakeSafeFileName, then
    // fitted before suffix, ".mbox" or none) and compared by FileNameKey, so
    // that "Caf\u00E9", "Cafe" and "CAFE" become three folders and never one.
    // name itself when its cleaned form is free, else the cleaned form
    // numbered " (1)", " (2)" and so on.
    std::wstring MakeUniqueChildFileName(const std::wstring& name, const std::wstring& suffix);

    void SetFolderType(int folderType) { m_folderType = folderType; }
    void SetAssetCount(int64_t count) { m_assetCount.store(count); }
    // Atomic, so a count can be read while another thread writes items.
    void IncrementAssetCount() { ++m_assetCount; }
    boost::recursive_mutex& FolderMutex() const { return m_mutex; }

private:
    friend struct FolderIdLess;
    typedef std::set<boost::shared_ptr<AssetFolderBase>, FolderIdLess> ChildSet;

    boost::shared_ptr<AssetFolderBase> FindChildByName(const std::wstring& name);
    boost::shared_ptr<AssetFolderBase> FindChildById(const std::string& folderId);
    bool InsertChild(const boost::shared_ptr<AssetFolderBase>& child);
    bool ChildKeyTaken(const std::wstring& key);
    void EraseChild(ChildSet::iterator position);
    void PostAttributeUpdate();

    // Every child is found through an index, by id or by name, so that a
    // folder of many thousand siblings (hostile archives have them) builds
    // and lists in time near linear. One child per name: the name makes the
    // id, and ids are unique.
    ChildSet m_children;
    std::map<std::wstring, boost::shared_ptr<AssetFolderBase>> m_childrenByName;
    // Per name, where the search for a free "name (n)" goes on: every
    // candidate below it was taken when it was noted. Forgotten whenever a
    // child leaves, as that may free a candidate.
    std::map<std::wstring, unsigned long> m_uniqueNameHints;
    // The same for MakeUniqueChildFileName, per cleaned key and suffix.
    std::map<std::wstring, unsigned long> m_uniqueFileNameHints;
    // How many children have each FileNameKey of their name; built on the
    // first need (folders that are only read never need it), then kept.
    std::map<std::wstring, unsigned long> m_childKeys;
    bool m_childKeysBuilt = false;
    int m_folderType;
    std::wstring m_displayName;
    std::wstring m_path;
    std::string m_folderId;  // kept in step with m_path by UpdatePath
    std::string m_storagePath;
    boost::weak_ptr<IAssetStore> m_store;
    boost::weak_ptr<IAssetFolderMutable> m_parent;
    unsigned char m_defaultFolderFlag;
    std::atomic<int64_t> m_assetCount;
    uint16_t m_attributes;
    mutable boost::recursive_mutex m_mutex;
};

// One path component: "%" and "/" in a folder name are percent-escaped, so a
// name "a/b" and a folder b below a folder a have different paths and ids.
std::wstring EscapeFolderNameForPath(const std::wstring& name);

}  // namespace KorvaneMIMEEngineCommon
