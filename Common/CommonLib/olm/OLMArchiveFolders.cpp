/*
 * Turns the archive's entry tree into asset folders, and gives the texts that say why a document's
 * entry went unread. A mail folder wraps a directory node and counts its message files when it is
 * made. It builds one child mail folder per subdirectory only when its contents are loaded, and
 * each child then loads its own children. A document folder wraps the file node of a calendar or
 * contacts document: its counts come from a parse handed to its constructor. Later reads fetch and
 * parse the entry again, holding the result weakly so callers share one parse while any of them
 * keeps it.
 */
#include "olm/OLMArchiveFolders.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/StringUtilities.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMDocumentKinds.h"
#include "olm/OLMFolderIterators.h"
#include "olm/XMLPropertyContainer.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// A name IsDocumentName accepts loses its last four characters, so a name of four characters or
// fewer becomes empty and is shown as "_". A null file gives an empty name.
std::wstring DocumentFolderName(const boost::shared_ptr<OLMArchiveEntry>& file) {
    if (!file) return std::wstring();
    // One read by its content may have a name of any form.
    const std::wstring& name = file->name;
    if (!IsDocumentName(name)) return OLMFolderDisplayName(name);
    return OLMFolderDisplayName(name.size() > 4 ? name.substr(0, name.size() - 4) : std::wstring());
}

}  // namespace

// Empty, "." and ".." never stay as they are, so no folder can read as this folder or its parent.
// Each control character (below 0x20, and 0x7F) becomes "_": a tab in "a" tab "b" gives "a_b".
// Characters from 0x80 up are kept.
std::wstring OLMFolderDisplayName(const std::wstring& component) {
    if (component.empty()) return L"_";
    if (component == L".") return L"_";
    if (component == L"..") return L"__";
    std::wstring name = component;
    for (wchar_t& c : name) {
        if (c < 0x20 || c == 0x7F) c = L'_';
    }
    return name;
}

// Why a document's entry gave no document: "has a CRC mismatch".
std::wstring OLMUnreadEntryWhy(const OLMEntryReadFailure& failure) {
    // A changed archive is told by its cause; any other failure carries its own UTF-8 reason.
    if (failure.cause == OLMEntryReadFailure::kChangedSinceOpened)
        return L"cannot be read, as the archive was changed after it was opened";
    return UTF8ToWide(failure.reason);
}

// Takes the first reason in a fixed order: read failure, empty entry, refusal, damage, then a root
// of the wrong name. An empty result means the document gave its items. Damage with no root means
// nothing parsed; damage with a root means the items before it were kept. A missing root without
// damage returns empty.
std::wstring OLMUnreadDocumentWhy(const OLMDocumentRead& read, const pugi::xml_node& root, const char* rootName) {
    if (read.failure.cause != OLMEntryReadFailure::kNone) return OLMUnreadEntryWhy(read.failure);
    if (read.empty) return L"is empty";
    if (!read.refusal.empty()) return UTF8ToWide(read.refusal);
    if (!read.damage.empty()) {
        if (!root) return L"could not be parsed as XML (" + UTF8ToWide(read.damage) + L")";
        return L"is damaged (" + UTF8ToWide(read.damage) + L") before its first item";
    }
    if (!root || std::strcmp(root.name(), rootName) == 0) return std::wstring();
    return L"has the root element " + OLMShownValue(root.name()) + L" where \"" + UTF8ToWide(rootName) +
           L"\" belongs, and no item in it";
}

// A count of zero or less tells no number: (3, true) gives "their 3 items were not converted", (0,
// false) gives "its items were not converted".
std::wstring OLMItemsNotConverted(int64_t count, bool several) {
    const std::wstring whose = several ? L"their " : L"its ";
    if (count <= 0) return whose + L"items were not converted";
    if (count == 1) return whose + L"item was not converted";
    return whose + std::to_wstring(count) + L" items were not converted";
}

// Takes each item to be the shortest element "<name/>", so "contact" needs 10 bytes and 1000 bytes
// hold at most 100 items. The division rounds down.
int64_t OLMMostItemsIn(uint64_t bytes, const char* itemName) {
    const uint64_t smallest = std::strlen(itemName) + 3;  // "<" name "/>"
    return static_cast<int64_t>(bytes / smallest);
}

OLMAssetFolder::OLMAssetFolder(boost::shared_ptr<OLMArchiveEntry> entry, const boost::weak_ptr<IAssetStore>& store,
                               const boost::weak_ptr<IAssetFolderMutable>& parent, const std::wstring& displayName,
                               int folderType)
    : AssetFolderBase(displayName, std::string(), store, parent, DefaultFolderFlagClear), m_entry(entry) {
    SetFolderType(folderType);
}

std::wstring OLMAssetFolder::MapFileName(const std::wstring&) {
    throw std::runtime_error("OLMAssetFolder::MapFileName : Not implemented.");
}

bool OLMAssetFolder::ShouldHandleThisFile(const std::string&) {
    throw std::runtime_error("OLMAssetFolder::ShouldHandleThisFile : Not implemented.");
}

// Null when the store is gone or is not an OLMArchiveStore.
boost::shared_ptr<OLMArchiveStore> OLMAssetFolder::GetArchiveStore() const {
    return boost::dynamic_pointer_cast<OLMArchiveStore>(GetStore());
}

// False for a null child, or when the rename fails (a nonzero result) or the second add fails.
// After a rename the child keeps the name MakeUniqueSubFolderName gave.
bool OLMAssetFolder::AddChildFolderKeepingName(boost::shared_ptr<AssetFolderBase> child) {
    if (!child) return false;
    if (AddChildFolder(child)) return true;
    // Two archive directories can carry one name at one level (a mail folder
    // beside a calendar document of the same name): keep both.
    std::wstring unique = MakeUniqueSubFolderName(child->GetDisplayName(true));
    return child->Rename(unique) == 0 && AddChildFolder(child);
}

OLMEmailFolder::OLMEmailFolder(boost::shared_ptr<OLMArchiveEntry> entry, const boost::weak_ptr<IAssetStore>& store,
                               const boost::weak_ptr<IAssetFolderMutable>& parent, const std::wstring& displayName)
    : OLMAssetFolder(entry, store, parent, displayName, FolderTypeMail) {
    // Only this directory's own files count, and only those not marked holdsNoMessage; messages of
    // subdirectories are left out. A null entry gives 0.
    int64_t messages = 0;
    if (entry)
        for (const auto& file : entry->files)
            if (!file.second->holdsNoMessage) ++messages;
    SetAssetCount(messages);
}

int OLMEmailFolder::LoadContents() {
    // Loading this folder builds only its subfolders, under the folder's recursive lock.
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    return LoadSubFolders();
}

int OLMEmailFolder::LoadSubFolders() {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    // Once built, or on a re-entry while a build runs on this thread (the lock is recursive), the
    // base's loader answers, which ends the recursion. A failed or cancelled build leaves
    // m_subFoldersLoaded false, so the next call builds again.
    if (m_subFoldersLoaded || m_loadingSubFolders) return AssetFolderBase::LoadSubFolders();
    m_loadingSubFolders = true;
    const int result = BuildSubFolders();
    m_loadingSubFolders = false;
    m_subFoldersLoaded = result == 0;
    return result;
}

int OLMEmailFolder::BuildSubFolders() {
    // Subdirectories are taken in the map's name order, and each child is loaded at once, so the
    // whole tree below is built depth first. The first nonzero result stops the walk and is
    // returned.
    boost::shared_ptr<OLMArchiveEntry> entry = GetEntryNode();
    // While the store opens it answers for the cancel object: a folder of
    // very many subfolders stops within one of them.
    boost::shared_ptr<OLMArchiveStore> store = GetArchiveStore();
    if (entry) {
        boost::shared_ptr<AssetFolderBase> self = shared_from_this();
        for (const auto& sub : entry->subdirectories) {
            // Checked before each subdirectory, so a cancel is seen between one child's tree and
            // the next.
            if (store && store->IsCancelled()) return StoreOpenResultCancelled;
            // The attachments directory holds a message's attachment files, never a mail folder.
            if (sub.first == kOLMAttachmentsDirectory) continue;
            // Children are remembered here, never looked up through the
            // base, whose lookups would call back into this function.
            boost::shared_ptr<OLMEmailFolder> child = m_mailChildren[sub.first].lock();
            if (!child) {
                child.reset(new OLMEmailFolder(
                    sub.second, GetStoreWeakPtr(),
                    boost::weak_ptr<IAssetFolderMutable>(boost::static_pointer_cast<IAssetFolderMutable>(self)),
                    OLMFolderDisplayName(sub.first)));
                // A subdirectory that cannot be added, even after renaming, is skipped and not
                // remembered, so the next build tries it again.
                if (!AddChildFolderKeepingName(child)) continue;
                m_mailChildren[sub.first] = child;
            }
            int result = child->LoadContents();
            if (result != 0) return result;
        }
    }
    return AssetFolderBase::LoadSubFolders();
}

boost::shared_ptr<IAssetIterator> OLMEmailFolder::CreateAssetIterator(int options,
                                                                      boost::shared_ptr<IProgressPresenter> presenter,
                                                                      boost::shared_ptr<ICancelable> cancel,
                                                                      boost::shared_ptr<ILogger> logger) {
    // Only options 0 gives an iterator; any other value returns null.
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<OLMEmailFolder> self = boost::static_pointer_cast<OLMEmailFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new OLMEmailFolderIterator(self, presenter, cancel, logger));
}

OLMDocumentFolder::OLMDocumentFolder(const pugi::xml_document& document, uint64_t documentBytes,
                                     const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent,
                                     boost::shared_ptr<OLMArchiveEntry> file, int folderType, const char* rootName,
                                     const char* itemName)
    : OLMAssetFolder(file, store, parent, DocumentFolderName(file), folderType),
      m_rootName(rootName),
      m_itemName(itemName) {
    // A count beyond what the document's bytes can hold is no count of its
    // items: it is read as none, as a missing one is.
    int64_t count = 0;
    // The count is read from the attribute on the item root, whatever that root's name.
    pugi::xml_attribute attribute = ItemRoot(document).attribute("elementCount");
    if (attribute) count = ParseOLMNumber(attribute.value());
    // An elementCount of "500" on a 1000-byte contacts document is above the 100 possible, so it
    // is taken as 0.
    if (count < 0 || count > OLMMostItemsIn(documentBytes, m_itemName)) count = 0;
    SetAssetCount(count);
    // Only sibling elements named as items are counted from the first item on.
    for (pugi::xml_node item = FirstItemNode(document); item; item = item.next_sibling(m_itemName)) ++m_foundItemCount;
    // The larger of the declared count and the count of items found.
    m_knownItemCount = std::max(count, m_foundItemCount);
}

boost::shared_ptr<pugi::xml_document> OLMDocumentFolder::GetXMLDocument(const OLMCancelQuery& isCancelled,
                                                                        OLMDocumentRead* read) {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    // While any caller holds the document, the same parse and its saved outcome are returned.
    boost::shared_ptr<pugi::xml_document> document = m_document.lock();
    if (document) {
        if (read) *read = m_held;
        return document;
    }
    boost::shared_ptr<OLMArchiveStore> store = GetArchiveStore();
    boost::shared_ptr<OLMArchiveEntry> file = GetEntryNode();
    // Null when the store or the file node is gone; *read is then left as it was.
    if (!store || !file) return document;
    std::vector<unsigned char> bytes;
    OLMDocumentRead found;
    const bool whole =
        store->ReadDocumentEntry(*file, WideToUTF8(GetPath()), bytes, nullptr, isCancelled, &found.failure);
    if (!whole || bytes.empty()) {
        // Bytes that failed their read are never taken for the document.
        std::vector<unsigned char>().swap(found.failure.readBytes);
        // A whole read that gave no bytes is marked empty; a failed read keeps only its failure.
        found.empty = whole;
        if (read) *read = std::move(found);
        return document;
    }
    // What parses before damage gives the items now as it did when the
    // archive was opened; the damage itself is said when they are converted.
    document.reset(new pugi::xml_document);
    const std::string path = WideToUTF8(GetPath());
    // Lets the parser read the entry a second time. It captures locals by reference, so it is
    // valid only during LoadOLMDocument.
    const OLMReadAgain readAgain = [&store, &file, &path](std::vector<unsigned char>& again) {
        return store->ReadDocumentEntry(*file, path, again);
    };
    const OLMDocumentParse loaded = LoadOLMDocument(*document, std::move(bytes), isCancelled, readAgain);
    // A cancelled parse saves nothing, so the next call reads and parses again.
    if (loaded.cancelled) return nullptr;
    found.refusal = loaded.refusal;
    if (found.refusal.empty() && !loaded.parsed) found.damage = OLMParseFailureText(loaded.parsed);
    found.cutItem = loaded.cutItem;
    found.cutItemCertain = loaded.cutItemCertain;
    // Saved before found is moved out, so later callers sharing this parse get the same outcome.
    m_held = found;
    if (read) *read = std::move(found);
    m_document = document;
    return document;
}

pugi::xml_node OLMDocumentFolder::ItemRoot(const boost::shared_ptr<pugi::xml_document>& document) const {
    return document ? ItemRoot(*document) : pugi::xml_node();
}

pugi::xml_node OLMDocumentFolder::ItemRoot(const pugi::xml_document& document) const {
    // The root of the expected name, else the document's first element, so a root of another name
    // still gives its items; a document with no element gives a null node.
    pugi::xml_node root = document.child(m_rootName);
    if (root) return root;
    for (root = document.first_child(); root && root.type() != pugi::node_element;) root = root.next_sibling();
    return root;
}

pugi::xml_node OLMDocumentFolder::FirstItemNode(const boost::shared_ptr<pugi::xml_document>& document) const {
    return document ? FirstItemNode(*document) : pugi::xml_node();
}

pugi::xml_node OLMDocumentFolder::FirstItemNode(const pugi::xml_document& document) const {
    // Under the expected root the first element is taken whatever its name.
    const pugi::xml_node root = ItemRoot(document);
    // Under a root of another name only elements named as items are taken
    // for items: its first child may be anything.
    if (std::strcmp(root.name(), m_rootName) != 0) return root.child(m_itemName);
    pugi::xml_node node = root.first_child();
    // Comments and processing instructions are no items.
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

OLMCalendarFolder::OLMCalendarFolder(const pugi::xml_document& document, uint64_t documentBytes,
                                     const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent,
                                     boost::shared_ptr<OLMArchiveEntry> file)
    : OLMDocumentFolder(document, documentBytes, store, parent, file, FolderTypeCalendar, "appointments",
                        "appointment") {}

boost::shared_ptr<IAssetIterator> OLMCalendarFolder::CreateAssetIterator(
    int options, boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
    boost::shared_ptr<ILogger> logger) {
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<OLMCalendarFolder> self = boost::static_pointer_cast<OLMCalendarFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new OLMCalendarFolderIterator(self, presenter, cancel, logger));
}

OLMContactsFolder::OLMContactsFolder(const pugi::xml_document& document, uint64_t documentBytes,
                                     const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent,
                                     boost::shared_ptr<OLMArchiveEntry> file)
    : OLMDocumentFolder(document, documentBytes, store, parent, file, FolderTypeContacts, "contacts", "contact") {}

boost::shared_ptr<IAssetIterator> OLMContactsFolder::CreateAssetIterator(
    int options, boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
    boost::shared_ptr<ILogger> logger) {
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<OLMContactsFolder> self = boost::static_pointer_cast<OLMContactsFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new OLMContactsFolderIterator(self, presenter, cancel, logger));
}

}  // namespace KorvaneMIMEEngineCommon
