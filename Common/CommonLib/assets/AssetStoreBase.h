#pragma once
// The common base of every store: root folder, identity, opening and closing,
// folder lookups, mapping folders of another store into this one, default
// folders, asset counting and the SQLite folder-state database.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/IAssetStore.h"

namespace KorvaneMIMEEngineCommon {

class AssetStoreBase : public IAssetStoreMutable, public boost::enable_shared_from_this<AssetStoreBase> {
public:
    // An empty database path means a private in-memory database (":memory:").
    // The database is opened here; a failure leaves the store without one and
    // makes Open answer 2.
    AssetStoreBase(const std::string& path, const std::wstring& displayName, int storeType,
                   const std::string& databasePath);
    ~AssetStoreBase() override;

    uint64_t GetTypeId() override { return StaticTypeId(); }
    static uint64_t StaticTypeId();

    std::wstring GetDisplayName() const override { return m_displayName; }
    std::string GetPath() const override;
    int GetStoreType() const override { return m_storeType; }
    // The base part of opening: creates the folder-state table, keeps the
    // cancel object weakly, answers StoreOpenResultError for an outdated
    // schema, else StoreOpenResultOpened.
    int Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
             boost::shared_ptr<void> context, bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
             boost::shared_ptr<void> openArgB) override;
    bool IsOpen() const override { return m_isOpen.load(); }
    int Close() override;
    boost::shared_ptr<IAssetFolder> GetRootFolder() override { return GetRootFolderMutable(); }
    boost::shared_ptr<IAssetFolder> GetDefaultFolder(int assetKind) override;
    boost::shared_ptr<IAssetFolder> RetrieveFolder(const std::string& folderId) override;
    boost::shared_ptr<IAssetFolder> RetrieveFolderByPath(const std::vector<std::wstring>& names) override;

    int SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) override;
    boost::shared_ptr<IAssetFolderMutable> GetRootFolderMutable() override;
    // Throws: every target store replaces it.
    boost::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int assetKind, bool create) override;
    boost::shared_ptr<IAssetFolderMutable> MapAssetFolder(boost::shared_ptr<IAssetFolder> source, bool create) override;
    boost::shared_ptr<IAssetFolderMutable> MapAssetFolderRelative(boost::shared_ptr<IAssetFolder> source,
                                                                  boost::shared_ptr<IAssetFolderMutable> start,
                                                                  bool create) override;
    boost::shared_ptr<IAssetFolderMutable> RetrieveFolderMutable(const std::string& folderId) override;
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::string& parentId, const std::wstring& name,
                                                             int folderType, const std::string& folderId) override;
    boost::shared_ptr<IAssetFolderMutable> RetrieveFolderMutableByPath(const std::vector<std::wstring>& names) override;
    bool IsCancelled() override;
    std::vector<FolderPlacementNote> TakeFolderPlacementNotes() override;
    // Never waits for the store mutex: while another thread holds it (a
    // store being opened) the last count is answered.
    int64_t GetAssetCount(int assetKind) override;
    int OpenDatabase() override;
    sqlite3* GetDatabase() override { return m_database; }
    std::vector<FolderStateEntry> ReconcileFolderState() override;
    int LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                       boost::shared_ptr<void> context) override;
    bool SaveFolderState(boost::shared_ptr<IAssetStoreMutable> store) override;
    bool IsDBSchemaOutdated() override;
    void UpdateDBSchemaVersion() override;
    bool MigrateFolderState(const std::map<std::string, std::string>& oldToNewIds) override;
    void ReservedE() override;

    // Replaces the root under the folder-tree mutex.
    void SetRootFolder(boost::shared_ptr<IAssetFolderMutable> root);
    // Posts AssetStoreOpenNotification; throws boost::bad_weak_ptr for a
    // store that no boost::shared_ptr owns.
    void NotifyStoreOpened();
    boost::shared_ptr<IAssetFolderMutable> RetrieveFolderMutableLocal(const std::string& folderId,
                                                                      boost::shared_ptr<IAssetFolderMutable> folder);
    // A folder that has not counted its items yet adds 0.
    int64_t CountAssetsRecursive(boost::shared_ptr<IAssetFolder> folder, int assetKind);

    const std::string& GetDatabasePath() const { return m_databasePath; }

protected:
    // Whether RunOpeningProtocol runs the base part of Open (folder-state table,
    // schema check) before building the tree; the vCard and text-note stores
    // open without it.
    enum BaseOpenStep : bool { SkipBaseOpen = false, RunBaseOpen = true };

    // The opening protocol concrete stores follow: under the store mutex, an
    // open store answers StoreOpenResultOpened; with RunBaseOpen the base part
    // runs first; buildTree builds the tree and sets the root (its non-zero
    // result, or an exception as StoreOpenResultError, ends the opening); a
    // cancelled opening empties the root and answers StoreOpenResultCancelled;
    // otherwise the store is open and NotifyStoreOpened posts. The cancel
    // object is forgotten on every way out.
    int RunOpeningProtocol(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                           boost::shared_ptr<void> context, bool create, bool reservedFlag,
                           boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB, BaseOpenStep baseOpen,
                           const std::function<int()>& buildTree);

    boost::recursive_mutex& StoreMutex() { return m_storeMutex; }
    boost::recursive_mutex& FolderTreeMutex() { return m_folderTreeMutex; }
    void SetOpenFlag(bool isOpen) { m_isOpen.store(isOpen); }
    void SetPath(const std::string& path);
    void SetCancelObject(const boost::shared_ptr<ICancelable>& cancel) { m_cancel = cancel; }
    void ForgetCancelObject() { m_cancel.reset(); }

private:
    // What mapping made of one source folder below one target folder.
    struct MappedFolder {
        boost::weak_ptr<IAssetFolder> source;
        boost::weak_ptr<IAssetFolderMutable> target;
    };
    typedef std::pair<const void*, const void*> MappingKey;  // (target parent, source folder)
    // The first folder made below a target parent for a source folder name,
    // and the source store it came from.
    struct NamedFolder {
        const void* sourceStore = nullptr;
        boost::weak_ptr<IAssetFolderMutable> target;
    };
    typedef std::pair<const void*, std::wstring> NamedKey;  // (target parent, source folder name)

    boost::shared_ptr<IAssetFolderMutable> MappedCounterpart(const boost::shared_ptr<IAssetFolderMutable>& parent,
                                                             const boost::shared_ptr<IAssetFolder>& source,
                                                             const std::wstring& name);
    void RememberCounterpart(const boost::shared_ptr<IAssetFolderMutable>& parent,
                             const boost::shared_ptr<IAssetFolder>& source, const std::wstring& name,
                             const boost::shared_ptr<IAssetFolderMutable>& target);
    boost::shared_ptr<IAssetFolderMutable> CreateCounterpart(const boost::shared_ptr<IAssetFolderMutable>& parent,
                                                             const boost::shared_ptr<IAssetFolder>& folder,
                                                             const boost::shared_ptr<IAssetFolder>& source,
                                                             const std::wstring& name);
    boost::shared_ptr<IAssetFolderMutable> PlaceElsewhere(const boost::shared_ptr<IAssetFolder>& folder,
                                                          const boost::shared_ptr<IAssetFolder>& source,
                                                          const std::wstring& name, bool pathTooLong);
    void ReconcileFolder(boost::shared_ptr<IAssetFolderMutable> folder, const std::string& rootId,
                         std::vector<FolderStateEntry>& entries);

    boost::shared_ptr<IAssetFolderMutable> m_root;
    mutable boost::recursive_mutex m_folderTreeMutex;
    std::string m_path;
    std::wstring m_displayName;
    int m_storeType;
    std::atomic<bool> m_isOpen;
    sqlite3* m_database;
    std::string m_databasePath;
    mutable boost::recursive_mutex m_storeMutex;
    boost::weak_ptr<ICancelable> m_cancel;
    std::atomic<int64_t> m_cachedAssetCount;
    // Under the folder-tree mutex: the counterpart of every source folder
    // mapped into this tree, so that a folder comes back to the same target
    // folder however often it is mapped, and no two folders of one source
    // store share one (a claimed target is never taken again for another).
    // Folders of the same name from two source stores fed into one tree
    // share their counterpart: the stores' trees are mirrored into one.
    // Forgotten with the tree.
    std::map<MappingKey, MappedFolder> m_mappedFolders;
    std::map<NamedKey, NamedFolder> m_namedFolders;
    std::set<const void*> m_claimedTargets;
    std::vector<FolderPlacementNote> m_placementNotes;
};

}  // namespace KorvaneMIMEEngineCommon
