/*
 * Keeps a tree of folders. Each folder holds its children strongly in a set ordered by folder id,
 * and also in a map by display name. Once they are first needed, it also keeps counts of children
 * per file-name key. One recursive mutex guards all of these. A folder's path is its parent's path
 * plus its escaped display name and a slash, and its id is that path as URL-escaped UTF-8, so
 * UpdatePath must run after any name or parent change and re-derives every descendant. Children
 * enter and leave only through InsertChild and EraseChild, which keep the indices in step; Rename,
 * MoveTo, Delete, CreateAssetFolder and SetAttributes post store notifications, while item and
 * loading operations answer neutral defaults.
 */
#include "assets/AssetFolderBase.h"

#include <boost/filesystem/path.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/thread/lock_guard.hpp>

#include "assets/AssetNotifications.h"
#include "assets/IAssetStore.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Recursive because locked methods call one another: GetSubFolders holds the lock and then calls
// LoadSubFolders, which locks again.
typedef boost::lock_guard<boost::recursive_mutex> FolderLock;

// Passed to AssignSenderTypeId on each StaticTypeId call and then returned, so every
// AssetFolderBase answers the same type id whatever its concrete class.
uint64_t g_folderSenderTypeId = 0;

// Paths end in "/": a child named "a" of the root "/" gets "/a/", and its child "b" gets "/a/b/".
// An empty name answers the parent's own path, and so the parent's id.
std::wstring ChildPath(const std::wstring& parentPath, const std::wstring& name) {
    if (name.empty()) return parentPath;
    return parentPath + EscapeFolderNameForPath(name) + L"/";
}

// The id follows the path, so it changes whenever the folder's name or any ancestor's name or
// position changes.
std::string FolderIdForPath(const std::wstring& path) { return URLEscape(WideToUTF8(path)); }

// Storage paths come from archives and file systems; a name that is not valid
// UTF-8 still names the folder, with the bad bytes replaced.
std::wstring NameFromStoragePath(const std::string& storagePath) {
    return PathComponentToWide(boost::filesystem::path(storagePath).filename().string());
}

// Wraps the freshly allocated notification in a shared_ptr that owns it from here on.
void Post(KVStoreNotificationBase* notification) {
    KVNotificationCenter::GetInstance().Notify(boost::shared_ptr<IKVNotification>(notification));
}

}  // namespace

// "%" is escaped as well as "/", so an escape sequence typed into a name stays distinct: "50%/x"
// becomes "50%25%2Fx", and a literal "%2F" becomes "%252F".
std::wstring EscapeFolderNameForPath(const std::wstring& name) {
    std::wstring escaped;
    escaped.reserve(name.size());
    for (wchar_t c : name) {
        if (c == L'%')
            escaped += L"%25";
        else if (c == L'/')
            escaped += L"%2F";
        else
            escaped += c;
    }
    return escaped;
}

// The ids themselves, not copies: the children's set compares on every
// insertion and lookup.
bool FolderIdLess::operator()(const boost::shared_ptr<AssetFolderBase>& a,
                              const boost::shared_ptr<AssetFolderBase>& b) const {
    return a->m_folderId < b->m_folderId;
}

bool FolderIdLess::operator()(const boost::shared_ptr<AssetFolderBase>& a, const std::string& folderId) const {
    return a->m_folderId < folderId;
}

bool FolderIdLess::operator()(const std::string& folderId, const boost::shared_ptr<AssetFolderBase>& b) const {
    return folderId < b->m_folderId;
}

// A folder whose parent is not alive at construction is typed as a store root, any other as
// generic; the asset count holds -1 until SetAssetCount or IncrementAssetCount changes it.
AssetFolderBase::AssetFolderBase(const std::wstring& displayName, const std::string& storagePath,
                                 const boost::weak_ptr<IAssetStore>& store,
                                 const boost::weak_ptr<IAssetFolderMutable>& parent, int defaultFolderFlag)
    : m_folderType(parent.lock() ? FolderTypeGeneric : FolderTypeStoreRoot),
      m_displayName(displayName),
      m_storagePath(storagePath),
      m_store(store),
      m_parent(parent),
      m_defaultFolderFlag(static_cast<unsigned char>(defaultFolderFlag)),
      m_assetCount(-1),
      m_attributes(0) {
    if (m_displayName.empty()) m_displayName = NameFromStoragePath(storagePath);
    // UpdatePath reads m_displayName, so the fallback name is set first; a folder with no live
    // parent gets the path "/".
    UpdatePath();
}

AssetFolderBase::~AssetFolderBase() = default;

uint64_t AssetFolderBase::StaticTypeId() {
    AssignSenderTypeId(g_folderSenderTypeId);
    return g_folderSenderTypeId;
}

std::wstring AssetFolderBase::GetDisplayName(bool) const { return m_displayName; }

// The base loads nothing and answers 0; the listing and lookup methods call it before reading the
// children, so a folder that overrides it can fill them on demand.
int AssetFolderBase::LoadSubFolders() {
    FolderLock lock(m_mutex);
    return 0;
}

std::vector<boost::shared_ptr<IAssetFolder>> AssetFolderBase::GetSubFolders() {
    FolderLock lock(m_mutex);
    LoadSubFolders();
    // A copy in id order, so the caller can walk it after the lock is released.
    return std::vector<boost::shared_ptr<IAssetFolder>>(m_children.begin(), m_children.end());
}

std::vector<boost::shared_ptr<IAssetFolderMutable>> AssetFolderBase::GetSubFoldersMutable() {
    FolderLock lock(m_mutex);
    LoadSubFolders();
    return std::vector<boost::shared_ptr<IAssetFolderMutable>>(m_children.begin(), m_children.end());
}

boost::shared_ptr<AssetFolderBase> AssetFolderBase::FindChildByName(const std::wstring& name) {
    FolderLock lock(m_mutex);
    LoadSubFolders();
    // Keyed on the exact display name, unlike the cleaned keys that ChildKeyTaken compares.
    auto found = m_childrenByName.find(name);
    return found != m_childrenByName.end() ? found->second : boost::shared_ptr<AssetFolderBase>();
}

boost::shared_ptr<AssetFolderBase> AssetFolderBase::FindChildById(const std::string& folderId) {
    FolderLock lock(m_mutex);
    LoadSubFolders();
    // The transparent comparator lets the set be searched by an id string without building a
    // folder.
    ChildSet::const_iterator found = m_children.find(folderId);
    return found != m_children.end() ? *found : boost::shared_ptr<AssetFolderBase>();
}

boost::shared_ptr<IAssetFolder> AssetFolderBase::GetSubFolderByName(const std::wstring& name) {
    return GetSubFolderMutableByName(name);
}

boost::shared_ptr<IAssetFolder> AssetFolderBase::GetSubFolderById(const std::string& folderId) {
    return GetSubFolderMutableById(folderId);
}

boost::shared_ptr<IAssetFolderMutable> AssetFolderBase::GetSubFolderMutableByName(const std::wstring& name) {
    return FindChildByName(name);
}

boost::shared_ptr<IAssetFolderMutable> AssetFolderBase::GetSubFolderMutableById(const std::string& folderId) {
    return FindChildById(folderId);
}

std::wstring AssetFolderBase::MakeUniqueSubFolderName(const std::wstring& name) {
    FolderLock lock(m_mutex);
    if (!GetSubFolderMutableByName(name)) return name;
    // Many children of one name would otherwise try every taken candidate
    // again for each new one.
    auto hint = m_uniqueNameHints.find(name);
    // Starts at the hint, or at 1. Example: with "Inbox" and "Inbox (1)" taken and no hint, n
    // tries 1, then 2, answers "Inbox (2)" and notes 2 for "Inbox"; the next call starts at 2.
    for (unsigned long n = hint != m_uniqueNameHints.end() ? hint->second : 1;; ++n) {
        const std::wstring candidate = name + L" (" + boost::lexical_cast<std::wstring>(n) + L")";
        if (!GetSubFolderMutableByName(candidate)) {
            m_uniqueNameHints[name] = n;
            return candidate;
        }
    }
}

bool AssetFolderBase::ChildKeyTaken(const std::wstring& key) {
    FolderLock lock(m_mutex);
    // Built once under the lock from every current child. After that, InsertChild and EraseChild
    // keep the counts up to date, so a key is dropped only when its last child leaves.
    if (!m_childKeysBuilt) {
        LoadSubFolders();
        for (const boost::shared_ptr<AssetFolderBase>& child : m_children)
            ++m_childKeys[FileNameKey(child->m_displayName)];
        m_childKeysBuilt = true;
    }
    return m_childKeys.find(key) != m_childKeys.end();
}

std::wstring AssetFolderBase::MakeUniqueChildFileName(const std::wstring& name, const std::wstring& suffix) {
    FolderLock lock(m_mutex);
    // The same cleaning and FileNameKey that the child counts use, so the request is compared
    // exactly as existing children are.
    const std::wstring cleaned = FitNameBeforeSuffix(MakeSafeFileName(name), suffix);
    const std::wstring key = FileNameKey(cleaned);
    // The caller's own spelling is answered when its cleaned form is free, not the cleaned form.
    if (!ChildKeyTaken(key)) return name;
    // The hint is kept per cleaned key: every spelling that cleans to it
    // competes for the same numbers.
    const std::wstring hintKey = key + L"/" + suffix;
    auto hint = m_uniqueFileNameHints.find(hintKey);
    for (unsigned long n = hint != m_uniqueFileNameHints.end() ? hint->second : 1;
         n <= static_cast<unsigned long>(VelquistLimits::kMaxUniqueNameCounter); ++n) {
        const std::wstring candidate = NumberedFileName(cleaned, n, suffix);
        if (!ChildKeyTaken(FileNameKey(FitNameBeforeSuffix(MakeSafeFileName(candidate), suffix)))) {
            m_uniqueFileNameHints[hintKey] = n;
            return candidate;
        }
    }
    // A folder with a million children of one name: the creation that
    // follows finds the name taken and reports it.
    return cleaned;
}

// The base keeps nothing on disk, so it answers empty.
std::string AssetFolderBase::ChildStoragePath(const std::wstring&) { return std::string(); }

boost::shared_ptr<IAssetIterator> AssetFolderBase::CreateAssetIterator(int, boost::shared_ptr<IProgressPresenter>,
                                                                       boost::shared_ptr<ICancelable>,
                                                                       boost::shared_ptr<ILogger>) {
    // The base has no items: an empty iterator pointer.
    return boost::shared_ptr<IAssetIterator>();
}

int AssetFolderBase::RetrieveAsset(const std::string&, int, int, boost::shared_ptr<IAsset>&) {
    // The base never finds an item.
    return RetrieveAssetNotFound;
}

// Every child's id gains the same new prefix, so the order inside this folder's set stays valid.
// Only this folder's own place in its parent's set moves, which Rename handles by taking it out
// first.
void AssetFolderBase::UpdatePath() {
    boost::shared_ptr<IAssetFolder> parent = m_parent.lock();
    if (!parent) {
        m_path = L"/";
        m_folderId = FolderIdForPath(m_path);
        return;
    }
    m_path = ChildPath(parent->GetPath(), m_displayName);
    m_folderId = FolderIdForPath(m_path);
    for (const boost::shared_ptr<AssetFolderBase>& child : m_children) child->UpdatePath();
}

boost::shared_ptr<AssetFolderBase> AssetFolderBase::GetParentFolderBase() const {
    return boost::dynamic_pointer_cast<AssetFolderBase>(m_parent.lock());
}

bool AssetFolderBase::IsSameOrBelow(const boost::shared_ptr<AssetFolderBase>& folder) const {
    if (!folder) return false;
    if (folder.get() == this) return true;
    // Walks up through the parents; a parent that is gone or not an AssetFolderBase ends the walk
    // with false.
    for (boost::shared_ptr<AssetFolderBase> up = GetParentFolderBase(); up; up = up->GetParentFolderBase()) {
        if (up == folder) return true;
    }
    return false;
}

bool AssetFolderBase::InsertChild(const boost::shared_ptr<AssetFolderBase>& child) {
    FolderLock lock(m_mutex);
    // A duplicate id is refused before the name map and key counts are touched, so the three
    // indices never disagree.
    if (!m_children.insert(child).second) return false;
    m_childrenByName[child->m_displayName] = child;
    if (m_childKeysBuilt) ++m_childKeys[FileNameKey(child->m_displayName)];
    return true;
}

void AssetFolderBase::EraseChild(ChildSet::iterator position) {
    FolderLock lock(m_mutex);
    auto named = m_childrenByName.find((*position)->m_displayName);
    // The name entry is dropped only when it points at this very child, so another child
    // registered under the same name keeps it.
    if (named != m_childrenByName.end() && named->second == *position) m_childrenByName.erase(named);
    if (m_childKeysBuilt) {
        auto keyed = m_childKeys.find(FileNameKey((*position)->m_displayName));
        if (keyed != m_childKeys.end() && --keyed->second == 0) m_childKeys.erase(keyed);
    }
    m_children.erase(position);
    // A leaving child may free a lower candidate, so the hints' promise that every number below
    // them is taken no longer holds.
    m_uniqueNameHints.clear();
    m_uniqueFileNameHints.clear();
}

bool AssetFolderBase::AddChildFolder(boost::shared_ptr<AssetFolderBase> child) {
    if (!child) return false;
    FolderLock lock(m_mutex);
    // Stores are compared as pointers, by identity.
    if (child->GetStore() != GetStore()) return false;
    // A folder under itself would make the tree a cycle.
    if (IsSameOrBelow(child)) return false;
    // Decide before touching the child: a child whose id is taken would not
    // be in the set, and it and its items would vanish from the tree.
    const std::string newId = FolderIdForPath(ChildPath(m_path, child->GetDisplayName(true)));
    // newId is computed with the name the child will keep, so InsertChild below meets the same id
    // check.
    if (m_children.find(newId) != m_children.end()) return false;
    // UpdatePath reads the new parent's path, so the parent link must be set before it.
    child->m_parent = boost::weak_ptr<IAssetFolderMutable>(shared_from_this());
    child->UpdatePath();
    return InsertChild(child);
}

bool AssetFolderBase::RemoveChildFolder(const std::string& folderId) {
    FolderLock lock(m_mutex);
    ChildSet::iterator found = m_children.find(folderId);
    if (found == m_children.end()) return false;
    EraseChild(found);
    return true;
}

bool AssetFolderBase::FolderIdMatches(const boost::shared_ptr<IAssetFolder>& child, const std::string& folderId) {
    return child && child->GetFolderId() == folderId;
}

boost::shared_ptr<AssetFolderBase> AssetFolderBase::AsAssetFolderBase(
    const boost::shared_ptr<IAssetFolderMutable>& folder) {
    return boost::dynamic_pointer_cast<AssetFolderBase>(folder);
}

boost::shared_ptr<IAssetFolderMutable> AssetFolderBase::CreateAssetFolder(const std::wstring&, int,
                                                                          const std::string& folderId) {
    boost::shared_ptr<IAssetFolderMutable> child;
    {
        FolderLock lock(m_mutex);
        // The lock covers only the lookup; an id with no child gives an empty pointer, and the
        // notification is still posted with it.
        child = GetSubFolderMutableById(folderId);
    }
    Post(new AssetFolderCreateNotification(GetStore(), boost::weak_ptr<IAssetFolder>(child)));
    return child;
}

int AssetFolderBase::Delete() {
    boost::shared_ptr<AssetFolderBase> parent = GetParentFolderBase();
    // A root, or a folder whose parent is gone, has nothing to leave and answers 2.
    if (!parent) return 2;
    const std::string folderId = GetFolderId();
    parent->RemoveChildFolder(folderId);
    Post(new AssetFolderDeleteNotification(GetStore(), folderId));
    return 0;
}

int AssetFolderBase::Rename(const std::wstring& newName) {
    FolderLock lock(m_mutex);
    boost::shared_ptr<AssetFolderBase> parent = GetParentFolderBase();
    // Answers 0 at once for an unchanged name, and 2 for a root. It also answers 2 when the store
    // does not match folders by id and the parent already has a child of the new name.
    if (newName == m_displayName) return 0;
    boost::shared_ptr<IAssetStore> store = GetStore();
    const bool matchesById = store && store->MatchesFoldersById();
    if (!parent) return 2;
    if (!matchesById && parent->GetSubFolderMutableByName(newName)) return 2;

    // The id is the key of the parent's ordered set: take the folder out
    // before the id changes and put it back afterwards.
    boost::shared_ptr<AssetFolderBase> self = shared_from_this();
    // Locks run child first, then parent, and both are held until return.
    FolderLock parentLock(parent->m_mutex);
    // Erase this very object: a sibling with the same id (a folder not yet
    // added, renamed to make its name unique) must stay where it is.
    ChildSet::iterator position = parent->m_children.find(self);
    // find by id may land on a different child with the same id, so the pointer is compared as
    // well.
    const bool wasChild = position != parent->m_children.end() && *position == self;
    if (wasChild) parent->EraseChild(position);
    const std::wstring oldName = m_displayName;
    m_displayName = newName;
    UpdatePath();
    // When the new id is taken, the old name and path come back. The folder is reinserted under
    // its old id, which EraseChild freed just above, and the rename answers 2.
    if (wasChild && !parent->InsertChild(self)) {
        // Another child already has the new id: keep the old name.
        m_displayName = oldName;
        UpdatePath();
        parent->InsertChild(self);
        return 2;
    }
    // Only a rename that took effect posts the attribute-update notification.
    PostAttributeUpdate();
    return 0;
}

int AssetFolderBase::MoveTo(boost::shared_ptr<IAssetFolderMutable> newParent) {
    boost::shared_ptr<AssetFolderBase> parent = GetParentFolderBase();
    boost::shared_ptr<AssetFolderBase> target = AsAssetFolderBase(newParent);
    if (target && target == parent) return 0;

    boost::shared_ptr<AssetFolderBase> self = shared_from_this();
    boost::shared_ptr<IAssetStore> store = GetStore();
    const bool matchesById = store && store->MatchesFoldersById();
    // A move into this folder's own subtree would make a cycle, so a target at or below this
    // folder is refused, as are a missing parent or target and a target in another store.
    bool refused = !parent || !target || target->GetStore() != store || target->IsSameOrBelow(self);
    if (!refused) {
        // A store matching by id checks the id the folder would get under the target; otherwise an
        // existing child of the same name refuses.
        if (matchesById)
            refused = bool(target->FindChildById(FolderIdForPath(ChildPath(target->GetPath(), m_displayName))));
        else
            refused = bool(target->GetSubFolderMutableByName(m_displayName));
    }
    // Every check is made before the folder leaves its parent, so a refused
    // move loses nothing.
    if (!refused) {
        parent->RemoveChildFolder(GetFolderId());
        // If the add fails after removal, the folder goes back under its old parent, into the id
        // slot it just left, and the move counts as refused.
        if (!target->AddChildFolder(self)) {
            parent->AddChildFolder(self);
            refused = true;
        }
    }
    if (refused) {
        // Every refusal is logged with the folder's name, its id and the target's id, and answers
        // 2.
        ReportErrorText("Couldn't move folder %s[%s] under %s", WideToUTF8(m_displayName).c_str(),
                        GetFolderId().c_str(), target ? target->GetFolderId().c_str() : "");
        return 2;
    }
    Post(new AssetFolderMoveNotification(store, boost::weak_ptr<IAssetFolder>(self)));
    return 0;
}

bool AssetFolderBase::BeginAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                                     boost::shared_ptr<ILogger>) {
    return true;
}

void AssetFolderBase::EndAddAssets(boost::shared_ptr<IAssetFolder>, boost::shared_ptr<IProgressPresenter>,
                                   boost::shared_ptr<ILogger>) {
    std::set<std::string> folderIds;
    // The content update names only this folder, however many items were added.
    folderIds.insert(GetFolderId());
    Post(new AssetStoreUpdateContentNotification(GetStore(), folderIds));
}

AddAssetResult AssetFolderBase::AddAsset(boost::shared_ptr<IAsset>, boost::shared_ptr<IProgressPresenter>,
                                         boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                                         const std::string&) {
    AddAssetResult result;
    // The base writes nothing and reports NotSupported.
    result.status = AddAssetStatusNotSupported;
    return result;
}

void AssetFolderBase::SetAttributes(uint16_t attributes) {
    // Stored without taking the folder lock; each call posts an attribute-update notification,
    // even when the value is unchanged.
    m_attributes = attributes;
    PostAttributeUpdate();
}

void AssetFolderBase::PostAttributeUpdate() {
    // shared_from_this requires the folder to be owned by a boost::shared_ptr and throws
    // otherwise, as do Rename, MoveTo and AddChildFolder.
    boost::shared_ptr<IAssetFolder> self = shared_from_this();
    Post(new AssetFolderAttributeUpdateNotification(GetStore(), boost::weak_ptr<IAssetFolder>(self), GetFolderId()));
}

}  // namespace KorvaneMIMEEngineCommon
