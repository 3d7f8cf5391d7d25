/*
 * Implements the store base: construction opens the SQLite folder-state database,
 * RunOpeningProtocol drives the base Open and a concrete store's tree builder under the store
 * mutex, and Close drops the root and posts a close notification. Folder lookups walk the root
 * tree under the folder-tree mutex, while MapAssetFolderRelative mirrors a folder of another store
 * into this tree, remembering each counterpart in maps keyed by raw addresses that SetRootFolder
 * forgets along with the tree. Folders that cannot be made where they belong go below a default
 * folder and are noted for TakeFolderPlacementNotes. Asset counts are cached so a busy store can
 * still answer one.
 */
#include "assets/AssetStoreBase.h"

#include <stdexcept>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <sqlite3.h>

#include "assets/AssetFolderBase.h"
#include "assets/AssetNotifications.h"
#include "assets/DirectoryFolderSupport.h"
#include "assets/ICancelable.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"

namespace KorvaneMIMEEngineCommon {

namespace {

typedef boost::lock_guard<boost::recursive_mutex> StoreLock;

uint64_t g_storeSenderTypeId = 0;

// The name SQLite uses for a private in-memory database, chosen when no database path is given.
const char kMemoryDatabase[] = ":memory:";

}  // namespace

AssetStoreBase::AssetStoreBase(const std::string& path, const std::wstring& displayName, int storeType,
                               const std::string& databasePath)
    : m_path(path),
      m_displayName(displayName),
      m_storeType(storeType),
      m_isOpen(false),
      m_database(nullptr),
      m_databasePath(databasePath.empty() ? std::string(kMemoryDatabase) : databasePath),
      m_cachedAssetCount(0) {
    // Runs before any Open; Open logs an error line when m_database is still null at that point.
    OpenDatabase();
}

AssetStoreBase::~AssetStoreBase() {
    // Closes only a handle that was actually opened.
    if (m_database) sqlite3_close_v2(m_database);
}

uint64_t AssetStoreBase::StaticTypeId() {
    // AssignSenderTypeId gets the shared variable by reference, and whatever value it holds
    // afterwards is returned on every call.
    AssignSenderTypeId(g_storeSenderTypeId);
    return g_storeSenderTypeId;
}

std::string AssetStoreBase::GetPath() const { return m_path; }

void AssetStoreBase::SetPath(const std::string& path) {
    StoreLock lock(m_storeMutex);
    m_path = path;
}

// The unnamed parameters are ignored; of the arguments only cancel is used.
int AssetStoreBase::Open(boost::shared_ptr<IProgressPresenter>, boost::shared_ptr<ICancelable> cancel,
                         boost::shared_ptr<void>, bool, bool, boost::shared_ptr<void>, boost::shared_ptr<void>) {
    StoreLock lock(m_storeMutex);
    // IF NOT EXISTS lets every later Open on the same database run this statement without error.
    static const char kCreateTable[] =
        "CREATE TABLE IF NOT EXISTS `AssetStoreBase.FolderStateV1` (\t\t\t\t\t\t\t`NAME`\tTEXT,"
        "\t\t\t\t\t\t\t`FOLDERID`\tTEXT PRIMARY KEY UNIQUE,\t\t\t\t\t\t\t`PARENTFOLDERID`\tTEXT,"
        "\t\t\t\t\t\t\t`DEFAULTTYPE`\tINTEGER);";
    // A missing table is only logged; the result then rests on the schema check alone.
    if (!m_database || sqlite3_exec(m_database, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
        ReportErrorLine("AssetStoreBase : Open", "no folder-state table: %s",
                        m_database ? sqlite3_errmsg(m_database) : "no database");
    }
    // Kept as a weak pointer, so the store never keeps the caller's cancel object alive.
    m_cancel = cancel;
    return IsDBSchemaOutdated() ? StoreOpenResultError : StoreOpenResultOpened;
}

int AssetStoreBase::RunOpeningProtocol(boost::shared_ptr<IProgressPresenter> presenter,
                                       boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void> context,
                                       bool create, bool reservedFlag, boost::shared_ptr<void> openArgA,
                                       boost::shared_ptr<void> openArgB, BaseOpenStep baseOpen,
                                       const std::function<int()>& buildTree) {
    StoreLock lock(m_storeMutex);
    // An already open store returns before the guard below exists, so its m_cancel stays as it
    // was.
    if (IsOpen()) return StoreOpenResultOpened;
    // The cancel object answers IsCancelled only while opening.
    struct ForgetCancel {
        AssetStoreBase* store;
        ~ForgetCancel() { store->ForgetCancelObject(); }
    } forget{this};

    m_cancel = cancel;
    int result = StoreOpenResultOpened;
    try {
        // The qualified call runs the base Open even when a concrete store overrides Open; the
        // recursive store mutex lets it lock again.
        if (baseOpen == RunBaseOpen)
            result = AssetStoreBase::Open(presenter, cancel, context, create, reservedFlag, openArgA, openArgB);
        // An empty buildTree counts as success.
        if (result == StoreOpenResultOpened) result = buildTree ? buildTree() : StoreOpenResultOpened;
    } catch (const std::exception& e) {
        ReportErrorLine("AssetStoreBase : Open", "%s", e.what());
        result = StoreOpenResultError;
    }
    // Any failed result returns here with the open flag still false.
    if (result != StoreOpenResultOpened) return result;

    // Cancellation is checked only after the tree is built; dropping the root also forgets all
    // mapping memory.
    if (cancel && cancel->IsCancelled()) {
        SetRootFolder(boost::shared_ptr<IAssetFolderMutable>());
        return StoreOpenResultCancelled;
    }
    // The flag is set before the notification, so receivers already see IsOpen as true.
    SetOpenFlag(true);
    NotifyStoreOpened();
    return StoreOpenResultOpened;
}

int AssetStoreBase::Close() {
    StoreLock lock(m_storeMutex);
    // Closing a closed store does nothing and still answers 0.
    if (!IsOpen()) return 0;
    SetRootFolder(boost::shared_ptr<IAssetFolderMutable>());
    SetOpenFlag(false);
    // Posted under the store mutex; shared_from_this needs the store to be owned by a
    // boost::shared_ptr.
    KVNotificationCenter::GetInstance().Notify(
        boost::shared_ptr<IKVNotification>(new AssetStoreCloseNotification(shared_from_this())));
    return 0;
}

void AssetStoreBase::NotifyStoreOpened() {
    KVNotificationCenter::GetInstance().Notify(
        boost::shared_ptr<IKVNotification>(new AssetStoreOpenNotification(shared_from_this())));
}

void AssetStoreBase::SetRootFolder(boost::shared_ptr<IAssetFolderMutable> root) {
    // The tree mutex is recursive, so callers that already hold it, such as RunOpeningProtocol's
    // paths, can call this.
    StoreLock lock(m_folderTreeMutex);
    m_root = root;
    // The folders mapped so far belonged to the old tree.
    m_mappedFolders.clear();
    // These maps hold raw addresses of old-tree folders, which folders made later could reuse.
    m_namedFolders.clear();
    m_claimedTargets.clear();
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::GetRootFolderMutable() {
    StoreLock lock(m_folderTreeMutex);
    return m_root;
}

boost::shared_ptr<IAssetFolder> AssetStoreBase::GetDefaultFolder(int assetKind) {
    return GetDefaultFolderMutable(assetKind, false);
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::GetDefaultFolderMutable(int, bool) {
    // The base has no default folders; GetDefaultFolder and PlaceElsewhere rely on a concrete
    // store overriding this.
    throw std::runtime_error("IAssetFolderMutable::GetDefaultFolderMutable : Not implemented.");
}

void AssetStoreBase::ReservedE() { throw std::runtime_error("Need to implement in derived class."); }

boost::shared_ptr<IAssetFolder> AssetStoreBase::RetrieveFolder(const std::string& folderId) {
    return RetrieveFolderMutable(folderId);
}

boost::shared_ptr<IAssetFolder> AssetStoreBase::RetrieveFolderByPath(const std::vector<std::wstring>& names) {
    return RetrieveFolderMutableByPath(names);
}

int AssetStoreBase::SetStorageLocations(const std::vector<boost::shared_ptr<ILocationBase>>& locations) {
    StoreLock lock(m_storeMutex);
    // Answers 2 when the store is open, the list is empty, or its first entry is no
    // StorageLocation; entries after the first are never read.
    if (IsOpen() || locations.empty()) return 2;
    boost::shared_ptr<StorageLocation> location = AsStorageLocation(locations.front());
    if (!location) return 2;
    // Written directly because the store mutex is already held here.
    m_path = location->GetPath();
    return 0;
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::MapAssetFolder(boost::shared_ptr<IAssetFolder> source,
                                                                      bool create) {
    return MapAssetFolderRelative(source, boost::shared_ptr<IAssetFolderMutable>(), create);
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::MapAssetFolderRelative(
    boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IAssetFolderMutable> start, bool create) {
    // A null source answers null before any lock is taken.
    if (!source) return boost::shared_ptr<IAssetFolderMutable>();
    StoreLock lock(m_folderTreeMutex);
    // With no start the mapping begins at the root; a store without a root answers null.
    if (!start) start = GetRootFolderMutable();
    if (!start) return boost::shared_ptr<IAssetFolderMutable>();

    boost::shared_ptr<IAssetStore> sourceStore = source->GetStore();
    // With no source store, sourceRoot stays null, and the walk below climbs to the topmost
    // ancestor.
    boost::shared_ptr<IAssetFolder> sourceRoot =
        sourceStore ? sourceStore->GetRootFolder() : boost::shared_ptr<IAssetFolder>();

    // The source folder and its ancestors below the source root, bottom up.
    std::vector<boost::shared_ptr<IAssetFolder>> chain;
    bool reachedRoot = false;
    // Example: source C below B below A below source root R gives chain C, B, A; R itself is never
    // added.
    for (boost::shared_ptr<IAssetFolder> folder = source; folder; folder = folder->GetParentFolder()) {
        if (sourceRoot && folder == sourceRoot) {
            reachedRoot = true;
            break;
        }
        chain.push_back(folder);
    }
    // Only logged; the mapping still goes on with the whole chain gathered.
    if (!reachedRoot) ReportErrorText("Failed to traverse to root in MapAssetFolderRelative");

    // In id mode counterparts are looked up by folder id alone, and nothing is remembered.
    const bool byId = MatchesFoldersById();
    boost::shared_ptr<IAssetFolderMutable> current = start;
    // Walks the chain in reverse, top-down: for the example above A, then B, then C, each below
    // the counterpart of the one before.
    for (std::vector<boost::shared_ptr<IAssetFolder>>::reverse_iterator it = chain.rbegin(); it != chain.rend(); ++it) {
        const boost::shared_ptr<IAssetFolder>& folder = *it;
        std::wstring name = folder->GetDisplayName(true);
        // A store-root folder takes its store's display name instead of its own.
        if (folder->GetFolderType() == FolderTypeStoreRoot) {
            boost::shared_ptr<IAssetStore> folderStore = folder->GetStore();
            if (folderStore) name = folderStore->GetDisplayName();
        }
        boost::shared_ptr<IAssetFolderMutable> next =
            byId ? current->GetSubFolderMutableById(folder->GetFolderId()) : MappedCounterpart(current, folder, name);
        if (!next && create) next = CreateCounterpart(current, folder, source, name);
        if (next && !byId) RememberCounterpart(current, folder, name, next);
        current = next;
        // A missing counterpart (create false, or creation failed) ends the walk, and null is
        // answered.
        if (!current) break;
    }
    return current;
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::MappedCounterpart(
    const boost::shared_ptr<IAssetFolderMutable>& parent, const boost::shared_ptr<IAssetFolder>& source,
    const std::wstring& name) {
    // The key pairs the target parent with the source folder's address.
    std::map<MappingKey, MappedFolder>::iterator mapped = m_mappedFolders.find(MappingKey(parent.get(), source.get()));
    if (mapped != m_mappedFolders.end()) {
        // An address may be used again once its folder is gone.
        if (mapped->second.source.lock() == source) return mapped->second.target.lock();
        m_mappedFolders.erase(mapped);
    }
    std::map<NamedKey, NamedFolder>::iterator named = m_namedFolders.find(NamedKey(parent.get(), name));
    // A name first mapped from another source store shares that target. From the same store it is
    // skipped, so two sibling source folders both named "Work" never land in one target.
    if (named != m_namedFolders.end() && named->second.sourceStore != source->GetStore().get())
        return named->second.target.lock();
    // A folder of that very name that mapping never made (one the store found
    // on disk) serves as the counterpart.
    boost::shared_ptr<IAssetFolderMutable> found = parent->GetSubFolderMutableByName(name);
    // A target already claimed by another source folder is not handed out again; null then lets
    // the caller create a new folder.
    if (found && m_claimedTargets.find(found.get()) == m_claimedTargets.end()) return found;
    return boost::shared_ptr<IAssetFolderMutable>();
}

void AssetStoreBase::RememberCounterpart(const boost::shared_ptr<IAssetFolderMutable>& parent,
                                         const boost::shared_ptr<IAssetFolder>& source, const std::wstring& name,
                                         const boost::shared_ptr<IAssetFolderMutable>& target) {
    // operator[] makes the entry on first use; a repeat mapping rewrites it with the same values.
    MappedFolder& mapped = m_mappedFolders[MappingKey(parent.get(), source.get())];
    mapped.source = source;
    mapped.target = target;
    m_claimedTargets.insert(target.get());
    NamedFolder& named = m_namedFolders[NamedKey(parent.get(), name)];
    // The first live target for a name wins; an entry whose target is gone is taken over.
    if (named.target.expired()) {
        named.sourceStore = source->GetStore().get();
        named.target = target;
    }
}

// A new folder below parent for the source folder `folder` (on the way to
// `source`), named so that no sibling shares its file name. One that would
// lie too deep for its files to be named, or that cannot be made, is placed
// in the store's default folder instead.
boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::CreateCounterpart(
    const boost::shared_ptr<IAssetFolderMutable>& parent, const boost::shared_ptr<IAssetFolder>& folder,
    const boost::shared_ptr<IAssetFolder>& source, const std::wstring& name) {
    // The parent picks a name no sibling has, so the second "Work" above gets a different name
    // here.
    const std::wstring unique = parent->MakeUniqueSubFolderName(name);
    boost::shared_ptr<AssetFolderBase> parentBase = AssetFolderBase::AsAssetFolderBase(parent);
    // An empty path, for a parent that is no AssetFolderBase, skips the depth check.
    const std::string path = parentBase ? parentBase->ChildStoragePath(unique) : std::string();
    if (!path.empty() && !OutputFolderPathFits(path)) return PlaceElsewhere(folder, source, name, true);

    boost::shared_ptr<IAssetFolderMutable> next =
        parent->CreateAssetFolder(unique, folder->GetFolderType(), folder->GetFolderId());
    // Retries with the type and id of the final source folder when the intermediate folder's own
    // could not be used.
    if (!next) next = parent->CreateAssetFolder(unique, source->GetFolderType(), source->GetFolderId());
    if (next) return next;
    ReportErrorText("CreateAssetFolder failed - creating the folder in defaultfolder instead");
    // Here pathTooLong is false: the folder fit but could not be made.
    return PlaceElsewhere(folder, source, name, false);
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::PlaceElsewhere(const boost::shared_ptr<IAssetFolder>& folder,
                                                                      const boost::shared_ptr<IAssetFolder>& source,
                                                                      const std::wstring& name, bool pathTooLong) {
    // A folder group has no default folder of its own; the items that lead
    // here are of the source folder's kind.
    boost::shared_ptr<IAssetFolderMutable> fallback =
        GetDefaultFolderMutable(FolderTypeToAssetKind(folder->GetFolderType()), true);
    // Tries the kind of the final source folder when the intermediate folder's kind has no default
    // folder.
    if (!fallback) fallback = GetDefaultFolderMutable(FolderTypeToAssetKind(source->GetFolderType()), true);
    // Without any default folder null is answered and nothing is noted.
    if (!fallback) return fallback;

    const std::wstring unique = fallback->MakeUniqueSubFolderName(name);
    boost::shared_ptr<AssetFolderBase> fallbackBase = AssetFolderBase::AsAssetFolderBase(fallback);
    const std::string path = fallbackBase ? fallbackBase->ChildStoragePath(unique) : std::string();
    // There is no further fallback past the default folder.
    if (!path.empty() && !OutputFolderPathFits(path)) {
        ReportErrorLine("AssetStoreBase : MapAssetFolderRelative", "%s lies too deep even in the default folder",
                        path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    boost::shared_ptr<IAssetFolderMutable> placed =
        fallback->CreateAssetFolder(unique, folder->GetFolderType(), folder->GetFolderId());
    // A failed creation answers null with neither a log line nor a note.
    if (!placed) return placed;
    FolderPlacementNote note;
    note.sourcePath = folder->GetPath();
    note.targetPath = placed->GetPath();
    note.pathTooLong = pathTooLong;
    // Appended while MapAssetFolderRelative holds the tree mutex.
    m_placementNotes.push_back(note);
    return placed;
}

std::vector<FolderPlacementNote> AssetStoreBase::TakeFolderPlacementNotes() {
    StoreLock lock(m_folderTreeMutex);
    std::vector<FolderPlacementNote> notes;
    // The swap empties the list, so each note is handed out only once.
    notes.swap(m_placementNotes);
    return notes;
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::RetrieveFolderMutable(const std::string& folderId) {
    StoreLock lock(m_folderTreeMutex);
    // With no root, the local search logs an error and answers null.
    return RetrieveFolderMutableLocal(folderId, m_root);
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::RetrieveFolderMutableLocal(
    const std::string& folderId, boost::shared_ptr<IAssetFolderMutable> folder) {
    if (!folder) {
        ReportErrorText("RetrieveFolderMutableLocal got a null folder to look");
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    // A depth-first search in which a folder is checked before its children, so the first match in
    // that order wins.
    if (folder->GetFolderId() == folderId) return folder;
    for (const boost::shared_ptr<IAssetFolderMutable>& child : folder->GetSubFoldersMutable()) {
        boost::shared_ptr<IAssetFolderMutable> found = RetrieveFolderMutableLocal(folderId, child);
        if (found) return found;
    }
    return boost::shared_ptr<IAssetFolderMutable>();
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::CreateAssetFolder(const std::string& parentId,
                                                                         const std::wstring& name, int folderType,
                                                                         const std::string& folderId) {
    // The tree mutex is held only during the lookup; creation runs after it is released.
    boost::shared_ptr<IAssetFolderMutable> parent = RetrieveFolderMutable(parentId);
    if (!parent) return boost::shared_ptr<IAssetFolderMutable>();
    return parent->CreateAssetFolder(name, folderType, folderId);
}

boost::shared_ptr<IAssetFolderMutable> AssetStoreBase::RetrieveFolderMutableByPath(
    const std::vector<std::wstring>& names) {
    StoreLock lock(m_folderTreeMutex);
    // An empty list of names answers the root itself; a missing name anywhere answers null.
    boost::shared_ptr<IAssetFolderMutable> current = m_root;
    for (const std::wstring& name : names) {
        if (!current) break;
        current = current->GetSubFolderMutableByName(name);
    }
    return current;
}

bool AssetStoreBase::IsCancelled() {
    // Answers false when no cancel object was given, when it has expired, or after opening has
    // forgotten it.
    boost::shared_ptr<ICancelable> cancel = m_cancel.lock();
    return cancel && cancel->IsCancelled();
}

int64_t AssetStoreBase::GetAssetCount(int assetKind) {
    // While another thread holds the store mutex, the last cached count is answered at once.
    boost::unique_lock<boost::recursive_mutex> storeLock(m_storeMutex, boost::try_to_lock);
    if (!storeLock.owns_lock()) return m_cachedAssetCount.load();
    // Nor for the tree: MapAssetFolderRelative holds the tree mutex while a
    // concrete store's default-folder lookup may take the store mutex, and
    // waiting here with the store mutex held would deadlock against it.
    boost::unique_lock<boost::recursive_mutex> treeLock(m_folderTreeMutex, boost::try_to_lock);
    if (!treeLock.owns_lock()) return m_cachedAssetCount.load();
    // A closed store counts 0; an open store without a root keeps the last cached value.
    if (!IsOpen())
        m_cachedAssetCount = 0;
    else if (m_root)
        m_cachedAssetCount = CountAssetsRecursive(m_root, assetKind);
    return m_cachedAssetCount.load();
}

int64_t AssetStoreBase::CountAssetsRecursive(boost::shared_ptr<IAssetFolder> folder, int assetKind) {
    if (!folder) return 0;
    int64_t count = 0;
    // Children are visited even when this folder's kind does not match. Example: a matching folder
    // with 5 items, a child with -1 and a grandchild with 3 give 8.
    if (assetKind == AssetKindAll || FolderTypeToAssetKind(folder->GetFolderType()) == assetKind) {
        // -1 means "not counted yet", which is no items rather than minus one.
        const int64_t own = folder->GetAssetCount();
        if (own > 0) count = own;
    }
    for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders())
        count += CountAssetsRecursive(child, assetKind);
    return count;
}

// The base loads nothing and answers 0.
int AssetStoreBase::LoadFolderTree(boost::shared_ptr<IProgressPresenter>, boost::shared_ptr<ICancelable>,
                                   boost::shared_ptr<void>) {
    return 0;
}

}  // namespace KorvaneMIMEEngineCommon
