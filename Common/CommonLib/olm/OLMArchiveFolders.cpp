#include "olm/OLMArchiveFolders.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/StringUtilities.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMFolderIterators.h"
#include "olm/XMLPropertyContainer.h"

namespace KorvaneMIMEEngineCommon {

namespace {

std::wstring DocumentFolderName(const boost::shared_ptr<OLMArchiveEntry>& file) {
    if (!file) return std::wstring();
    const std::wstring& name = file->name;
    return OLMFolderDisplayName(name.size() > 4 ? name.substr(0, name.size() - 4) : std::wstring());
}

}  // namespace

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

boost::shared_ptr<OLMArchiveStore> OLMAssetFolder::GetArchiveStore() const {
    return boost::dynamic_pointer_cast<OLMArchiveStore>(GetStore());
}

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
    SetAssetCount(entry ? static_cast<int64_t>(entry->files.size()) : 0);
}

int OLMEmailFolder::LoadContents() {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    return LoadSubFolders();
}

int OLMEmailFolder::LoadSubFolders() {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    if (m_subFoldersLoaded || m_loadingSubFolders) return AssetFolderBase::LoadSubFolders();
    m_loadingSubFolders = true;
    const int result = BuildSubFolders();
    m_loadingSubFolders = false;
    m_subFoldersLoaded = result == 0;
    return result;
}

int OLMEmailFolder::BuildSubFolders() {
    boost::shared_ptr<OLMArchiveEntry> entry = GetEntryNode();
    // While the store opens it answers for the cancel object: a folder of
    // very many subfolders stops within one of them.
    boost::shared_ptr<OLMArchiveStore> store = GetArchiveStore();
    if (entry) {
        boost::shared_ptr<AssetFolderBase> self = shared_from_this();
        for (const auto& sub : entry->subdirectories) {
            if (store && store->IsCancelled()) return StoreOpenResultCancelled;
            if (sub.first == kOLMAttachmentsDirectory) continue;
            // Children are remembered here, never looked up through the
            // base, whose lookups would call back into this function.
            boost::shared_ptr<OLMEmailFolder> child = m_mailChildren[sub.first].lock();
            if (!child) {
                child.reset(new OLMEmailFolder(
                    sub.second, GetStoreWeakPtr(),
                    boost::weak_ptr<IAssetFolderMutable>(boost::static_pointer_cast<IAssetFolderMutable>(self)),
                    OLMFolderDisplayName(sub.first)));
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
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<OLMEmailFolder> self = boost::static_pointer_cast<OLMEmailFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new OLMEmailFolderIterator(self, presenter, cancel, logger));
}

OLMDocumentFolder::OLMDocumentFolder(const pugi::xml_document& document, const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent,
                                     boost::shared_ptr<OLMArchiveEntry> file, int folderType, const char* rootName,
                                     const char* itemName)
    : OLMAssetFolder(file, store, parent, DocumentFolderName(file), folderType),
      m_rootName(rootName),
      m_itemName(itemName) {
    int64_t count = 0;
    pugi::xml_attribute attribute = document.child(m_rootName).attribute("elementCount");
    if (attribute) count = ParseOLMNumber(attribute.value());
    SetAssetCount(count < 0 ? 0 : count);
    int64_t found = 0;
    for (pugi::xml_node item = FirstItemNode(document); item; item = item.next_sibling(m_itemName)) ++found;
    m_knownItemCount = std::max(GetAssetCount(), found);
}

boost::shared_ptr<pugi::xml_document> OLMDocumentFolder::GetXMLDocument(const OLMCancelQuery& isCancelled,
                                                                        OLMDocumentRead* read) {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    boost::shared_ptr<pugi::xml_document> document = m_document.lock();
    if (document) {
        if (read) read->damage = m_damage;
        return document;
    }
    boost::shared_ptr<OLMArchiveStore> store = GetArchiveStore();
    boost::shared_ptr<OLMArchiveEntry> file = GetEntryNode();
    if (!store || !file) return document;
    std::vector<unsigned char> bytes;
    if (!store->ReadDocumentEntry(*file, WideToUTF8(GetPath()), bytes, nullptr, isCancelled,
                                  read ? &read->failure : nullptr) ||
        bytes.empty()) {
        // Bytes that failed their read are never taken for the document.
        if (read) std::vector<unsigned char>().swap(read->failure.readBytes);
        return document;
    }
    // What parses before damage gives the items now as it did when the
    // archive was opened; the damage itself is said when they are converted.
    document.reset(new pugi::xml_document);
    const OLMDocumentParse loaded = LoadOLMDocument(*document, std::move(bytes), isCancelled);
    if (loaded.cancelled) return nullptr;
    m_damage = loaded.parsed ? std::string() : OLMParseFailureText(loaded.parsed);
    if (read) read->damage = m_damage;
    m_document = document;
    return document;
}

pugi::xml_node OLMDocumentFolder::FirstItemNode(const boost::shared_ptr<pugi::xml_document>& document) const {
    return document ? FirstItemNode(*document) : pugi::xml_node();
}

pugi::xml_node OLMDocumentFolder::FirstItemNode(const pugi::xml_document& document) const {
    pugi::xml_node node = document.child(m_rootName).first_child();
    // Comments and processing instructions are no items.
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

OLMCalendarFolder::OLMCalendarFolder(const pugi::xml_document& document, const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent,
                                     boost::shared_ptr<OLMArchiveEntry> file)
    : OLMDocumentFolder(document, store, parent, file, FolderTypeCalendar, "appointments", "appointment") {}

boost::shared_ptr<IAssetIterator> OLMCalendarFolder::CreateAssetIterator(
    int options, boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
    boost::shared_ptr<ILogger> logger) {
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<OLMCalendarFolder> self = boost::static_pointer_cast<OLMCalendarFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new OLMCalendarFolderIterator(self, presenter, cancel, logger));
}

OLMContactsFolder::OLMContactsFolder(const pugi::xml_document& document, const boost::weak_ptr<IAssetStore>& store,
                                     const boost::weak_ptr<IAssetFolderMutable>& parent,
                                     boost::shared_ptr<OLMArchiveEntry> file)
    : OLMDocumentFolder(document, store, parent, file, FolderTypeContacts, "contacts", "contact") {}

boost::shared_ptr<IAssetIterator> OLMContactsFolder::CreateAssetIterator(
    int options, boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
    boost::shared_ptr<ILogger> logger) {
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<OLMContactsFolder> self = boost::static_pointer_cast<OLMContactsFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new OLMContactsFolderIterator(self, presenter, cancel, logger));
}

}  // namespace KorvaneMIMEEngineCommon
