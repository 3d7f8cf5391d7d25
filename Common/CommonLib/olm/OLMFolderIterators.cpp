#include "olm/OLMFolderIterators.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "assets/AssetBases.h"
#include "assets/ICancelable.h"
#include "core/ErrorLogFile.h"
#include "core/StringUtilities.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMAssets.h"
#include "olm/OLMDocumentKinds.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// An attachment that gives neither a size nor an archive entry the archive
// holds may have held data, or none (archives leave the size out for some
// that hold none): it is written as the empty attachment it seems, and the
// report names it.
void NoteAttachmentsOfNoKnownData(OLMEmailMessage& message, OLMEmailAsset& asset) {
    for (auto it = message.AttachmentsBegin(); it != message.AttachmentsEnd(); ++it) {
        if (it->fileSizeGiven || it->entryName.empty() || message.GetAttachmentEntryOffset(it->entryName) != 0 ||
            message.IsEmptyArchiveEntry(it->entryName))
            continue;
        const std::string& name = it->name.empty() ? it->entryName : it->name;
        asset.AddReportNote(EscapeControlCharacters(
            L"Attachment \"" + UTF8ToWide(name) + L"\" names the archive entry \"" + UTF8ToWide(it->entryName) +
                L"\", which the archive does not hold, and gives no size: whether it held any data cannot be told",
            false));
    }
}

// A message lost to damage still names its attachment files: they are its
// attachments, lost with it and counted with it, never files that no
// message names (one that holds a document would count as a second loss).
// What was decoded of its document tells which; it is never taken for the
// message.
void NoteFilesNamedByLostMessage(const std::vector<unsigned char>& decoded, const OLMArchiveEntry& file,
                                 const OLMArchiveStore& store) {
    if (decoded.empty()) return;
    OLMEmailMessage message(reinterpret_cast<const char*>(decoded.data()), decoded.size(), file.attachments,
                            store.GetArchiveAttachments());
    message.SetAttachmentsNamed(store.GetAttachmentsNamed());
    message.AttachmentsBegin();
}

boost::shared_ptr<IAssetQueryResult> ItemResult(boost::shared_ptr<IAsset> asset) {
    return boost::shared_ptr<IAssetQueryResult>(new NewAssetQueryResult(asset, 1, std::string(), AssetQueryStatusOK));
}

// An item the archive holds but one of our limits refused: the report says
// which limit and the size rather than a read failure, which would send the
// user looking at the disk or the network.
class RefusedItemResult : public NewAssetQueryResult {
public:
    RefusedItemResult(const std::string& itemName, std::wstring refusal, int64_t failedItems = 1)
        : NewAssetQueryResult(boost::shared_ptr<IAsset>(), 0, itemName, AssetQueryStatusNoItem),
          m_refusal(std::move(refusal)),
          m_failedItems(failedItems) {}
    std::wstring GetRefusal() override { return m_refusal; }
    int64_t GetFailedItemCount() override { return m_failedItems; }

private:
    std::wstring m_refusal;
    int64_t m_failedItems;
};

// The number of items, with its noun: "1 of its 5 items was", "2 of its 5
// items were".
std::wstring SomeOfItems(int64_t some, int64_t all) {
    return std::to_wstring(some) + L" of its " + std::to_wstring(all) +
           (some == 1 ? L" items was not converted" : L" items were not converted");
}

// The kind of the other items a document's bytes tell by their markup, and
// how many items it holds; null when they tell none.
const DocumentKind* KindOfBytes(const std::vector<unsigned char>& bytes, const OLMCancelQuery& isCancelled,
                                int64_t& items) {
    items = 0;
    if (bytes.empty()) return nullptr;
    pugi::xml_document document;
    if (LoadOLMDocument(document, bytes.data(), bytes.size(), isCancelled).cancelled) return nullptr;
    return KindByMarkup(document, bytes.size(), items);
}

// Why a document read as a message holds none, and how many items that
// loses: a document of the other items (a calendar stored under a message's
// name) says its kind, and loses the items it holds, none of which any
// folder reads; any other loses the one message its name claims.
std::wstring NoMessageWhy(const std::vector<unsigned char>& bytes, const OLMCancelQuery& isCancelled, int64_t& failed) {
    failed = 1;
    int64_t items = 0;
    const DocumentKind* kind = KindOfBytes(bytes, isCancelled, items);
    if (!kind) return L"holds no message";
    const std::wstring what = L"is a " + std::wstring(kind->name) + L" document, not a message";
    if (items == 0) return what + L", and holds no item";
    failed = items;
    return what + L": " + OLMItemsNotConverted(items);
}

// "is damaged (Start-end tags mismatch at byte 120)"
std::wstring DamagedText(const OLMDocumentRead& read) { return L"is damaged (" + UTF8ToWide(read.damage) + L")"; }

boost::shared_ptr<OLMFileProxy> ProxyOf(const boost::shared_ptr<OLMAssetFolder>& folder) {
    boost::shared_ptr<OLMArchiveStore> store =
        folder ? folder->GetArchiveStore() : boost::shared_ptr<OLMArchiveStore>();
    return store ? store->GetFileProxy() : boost::shared_ptr<OLMFileProxy>();
}

}  // namespace

OLMFolderIteratorBase::OLMFolderIteratorBase(boost::shared_ptr<IProgressPresenter> presenter,
                                             boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger)
    : m_presenter(presenter), m_cancel(cancel), m_logger(logger), m_first(true), m_valid(false), m_started(false) {}

OLMCancelQuery OLMFolderIteratorBase::CancelQuery() const {
    boost::shared_ptr<ICancelable> cancel = m_cancel;
    return [cancel] { return cancel && cancel->IsCancelled(); };
}

int OLMFolderIteratorBase::Begin() {
    if (m_started) return 0;
    m_started = true;
    Position();
    Increment();
    return 0;
}

void OLMFolderIteratorBase::Increment() {
    if (m_first) {
        m_first = false;
    } else if (HasCurrent()) {
        MoveNext();
    }
    m_valid = HasCurrent();
}

OLMEmailFolderIterator::OLMEmailFolderIterator(boost::shared_ptr<OLMEmailFolder> folder,
                                               boost::shared_ptr<IProgressPresenter> presenter,
                                               boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger)
    : OLMFolderIteratorBase(presenter, cancel, logger), m_folder(folder) {}

void OLMEmailFolderIterator::Position() {
    m_entry = m_folder ? m_folder->GetEntryNode() : boost::shared_ptr<OLMArchiveEntry>();
    if (!m_entry) return;
    m_current = m_entry->files.begin();
    m_end = m_entry->files.end();
    m_positioned = true;
    SkipFilesHoldingNoMessage();
}

void OLMEmailFolderIterator::MoveNext() {
    ++m_current;
    SkipFilesHoldingNoMessage();
    if (m_current != m_end || m_entry->files.empty()) return;
    // Every message of the folder was read: its attachment files that none
    // of them named can be told.
    if (boost::shared_ptr<OLMArchiveStore> store = m_folder->GetArchiveStore())
        store->NoteMailFolderRead(*m_entry->files.begin()->second);
}

// The store named them as not read when it opened.
void OLMEmailFolderIterator::SkipFilesHoldingNoMessage() {
    while (m_current != m_end && m_current->second->holdsNoMessage) ++m_current;
}

int OLMEmailFolderIterator::GetItemCount(int64_t& count) {
    count = m_folder ? m_folder->GetAssetCount() : 0;
    return 0;
}

boost::shared_ptr<IAssetQueryResult> OLMEmailFolderIterator::GetCurrent() {
    if (!m_valid || !HasCurrent()) return MakeMissingItemResult();
    const boost::shared_ptr<OLMArchiveEntry>& file = m_current->second;
    std::string itemPath = WideToUTF8(m_folder->GetPath() + file->name);
    boost::shared_ptr<OLMArchiveStore> store = m_folder->GetArchiveStore();
    boost::shared_ptr<OLMFileProxy> proxy = store ? store->GetFileProxy() : boost::shared_ptr<OLMFileProxy>();
    if (!proxy) {
        ReportErrorLine("OLMEmailFolderIterator : GetCurrent", "the archive of \"%s\" is closed", itemPath.c_str());
        return MakeMissingItemResult(itemPath);
    }
    // A read or load stopped by a cancel is no unreadable item: the driver
    // hears the cancel with this result and ends the run.
    const OLMCancelQuery isCancelled = CancelQuery();
    // A failed item is named in the report by its archive entry, the name
    // any archive tool shows.
    std::vector<unsigned char> bytes;
    std::wstring refusal;
    OLMEntryReadFailure failure;
    const bool read = store->ReadDocumentEntry(*file, itemPath, bytes, &refusal, isCancelled, &failure);
    if (!read && isCancelled()) return MakeMissingItemResult();
    if (!read || bytes.empty()) {
        ReportErrorLine("OLMEmailFolderIterator : GetCurrent", "message document \"%s\" %s", itemPath.c_str(),
                        read ? "is empty" : "cannot be read");
        // The report says what the reader found, as standard error does: a
        // read failure with no cause would send the user looking at the disk
        // or the network for damage in the archive.
        NoteFilesNamedByLostMessage(failure.readBytes, *file, *store);
        int64_t failed = 1;
        if (read) {
            refusal = store->DocumentRefusalText(*file, L"is empty (0 bytes): it holds no message");
        } else if (refusal.empty() && failure.cause != OLMEntryReadFailure::kNone) {
            // What was decoded still tells a document of the other items
            // stored under a message's name: its items are lost, as many as
            // it held, as wherever else such a document is lost.
            int64_t items = 0;
            std::wstring why = OLMUnreadEntryWhy(failure);
            if (KindOfBytes(failure.readBytes, isCancelled, items) && items > 0) {
                why += L": " + OLMItemsNotConverted(items);
                failed = items;
            }
            refusal = store->DocumentRefusalText(*file, why);
        }
        if (!refusal.empty())
            return boost::shared_ptr<IAssetQueryResult>(
                new RefusedItemResult(file->storedName, std::move(refusal), failed));
        return MakeMissingItemResult(file->storedName);
    }
    boost::shared_ptr<OLMEmailMessage> message(new OLMEmailMessage(reinterpret_cast<const char*>(bytes.data()),
                                                                   bytes.size(), file->attachments,
                                                                   store->GetArchiveAttachments(), isCancelled));
    message->SetEmptyArchiveEntries(store->GetEmptyAttachments());
    message->SetAttachmentsNamed(store->GetAttachmentsNamed());
    if (!message->IsReadable() && isCancelled()) return MakeMissingItemResult();
    if (!message->IsReadable()) {
        ReportErrorLine("OLMEmailFolderIterator : GetCurrent", "\"%s\" is not a readable message document",
                        itemPath.c_str());
        // The document was read whole from the archive: the report says what
        // is wrong with it rather than send the user looking at the disk.
        std::wstring why;
        int64_t failed = 1;
        if (!message->GetRefusal().empty())
            why = UTF8ToWide(message->GetRefusal());
        else if (!message->GetParseFailure().empty())
            why = L"could not be parsed as XML (" + UTF8ToWide(message->GetParseFailure()) + L")";
        else
            why = NoMessageWhy(bytes, isCancelled, failed);
        if (isCancelled()) return MakeMissingItemResult();
        return boost::shared_ptr<IAssetQueryResult>(
            new RefusedItemResult(file->storedName, store->DocumentRefusalText(*file, why), failed));
    }
    const std::wstring damage = message->GetParseFailure().empty()
                                    ? std::wstring()
                                    : L"is damaged (" + UTF8ToWide(message->GetParseFailure()) + L")";
    if (!damage.empty() && !message->IsMessageWhole() && !message->HasHeaders()) {
        message->AttachmentsBegin();  // the files it names are lost with it
        // What is left is a body without a sender, recipients, subject or
        // date: no message to write as if it were this one.
        return boost::shared_ptr<IAssetQueryResult>(new RefusedItemResult(
            file->storedName,
            store->DocumentRefusalText(*file, damage + L" before any header of its message was read")));
    }
    boost::shared_ptr<OLMEmailAsset> asset(new OLMEmailAsset(message, proxy));
    NoteAttachmentsOfNoKnownData(*message, *asset);
    if (!damage.empty() && !message->IsMessageWhole())
        asset->SetDocumentDamage(store->DocumentText(*file, damage + L": what follows the damage was not read"));
    else if (!damage.empty())
        // Damage after the message's end (trailing bytes) took nothing of it.
        asset->AddReportNote(EscapeControlCharacters(
            store->DocumentText(*file, damage + L" after its message, which was read whole"), false));
    return ItemResult(asset);
}

OLMDocumentFolderIterator::OLMDocumentFolderIterator(boost::shared_ptr<OLMDocumentFolder> folder, const char* itemName,
                                                     boost::shared_ptr<IProgressPresenter> presenter,
                                                     boost::shared_ptr<ICancelable> cancel,
                                                     boost::shared_ptr<ILogger> logger)
    : OLMFolderIteratorBase(presenter, cancel, logger), m_folder(folder), m_itemName(itemName) {}

void OLMDocumentFolderIterator::Position() {
    if (!m_folder) return;
    const OLMCancelQuery isCancelled = CancelQuery();
    m_document = m_folder->GetXMLDocument(isCancelled, &m_read);
    m_loadCancelled = !m_document && isCancelled();
    m_current = m_folder->FirstItemNode(m_document);
    m_itemsRead = m_current ? 1 : 0;
    if (m_loadCancelled) {
        m_failurePending = false;
    } else if (!m_current) {
        m_unreadWhy = OLMUnreadDocumentWhy(m_read, m_folder->ItemRoot(m_document), m_folder->GetRootName());
        m_failurePending = !m_unreadWhy.empty();
    } else if (!m_read.damage.empty()) {
        // Only a damaged document is walked ahead: its items are set
        // against the count it declares, and its last may be cut short.
        pugi::xml_node last;
        for (pugi::xml_node item = m_current; item; item = item.next_sibling(m_itemName)) {
            last = item;
            ++m_itemsHeld;
        }
        m_lastItemCut = last == m_read.cutItem;
        m_failurePending = m_folder->GetKnownItemCount() > m_itemsHeld;
    }
    if (!m_current) m_document.reset();
}

void OLMDocumentFolderIterator::MoveNext() {
    m_loadCancelled = false;
    if (!m_current) {
        m_failurePending = false;
        return;
    }
    m_current = m_current.next_sibling(m_itemName);
    if (m_current) ++m_itemsRead;
    if (!m_current) m_document.reset();
}

std::wstring OLMDocumentFolderIterator::DocumentText(const std::wstring& why) const {
    boost::shared_ptr<OLMArchiveStore> store = m_folder ? m_folder->GetArchiveStore() : nullptr;
    boost::shared_ptr<OLMArchiveEntry> file = m_folder ? m_folder->GetEntryNode() : nullptr;
    return store && file ? store->DocumentText(*file, why) : std::wstring();
}

// "The item's document "…" is damaged (…) in this item: what follows the
// damage was not read", as a damaged message says it.
std::wstring OLMDocumentFolderIterator::CurrentItemDamage() const {
    if (m_read.damage.empty() || m_itemsRead != m_itemsHeld || !m_lastItemCut) return std::wstring();
    return DocumentText(DamagedText(m_read) +
                        (m_read.cutItemCertain ? L" in this item" : L" in this item or right after it") +
                        L": what follows the damage was not read");
}

// A note goes into the report as it is: the entry's name is escaped here.
std::wstring OLMDocumentFolderIterator::CurrentItemNote() const {
    if (m_read.damage.empty() || m_itemsRead != m_itemsHeld || m_lastItemCut || m_failurePending) return std::wstring();
    return EscapeControlCharacters(
        DocumentText(DamagedText(m_read) + L" after this item, its last, which was read whole"), false);
}

boost::shared_ptr<IAssetQueryResult> OLMDocumentFolderIterator::PendingFailure() {
    if (m_current || !m_failurePending || !m_folder) return boost::shared_ptr<IAssetQueryResult>();
    boost::shared_ptr<OLMArchiveStore> store = m_folder->GetArchiveStore();
    boost::shared_ptr<OLMArchiveEntry> file = m_folder->GetEntryNode();
    if (!store || !file) return MakeMissingItemResult();
    const int64_t known = m_folder->GetKnownItemCount();
    std::wstring why;
    int64_t failed = 1;
    if (m_itemsRead == 0) {
        // Nothing of it was given: the items it declares, or at least one.
        why = m_unreadWhy + L": " + OLMItemsNotConverted(known);
        failed = std::max<int64_t>(1, known);
    } else {
        // The items after the last one given; one cut short by the damage
        // was given, and is named incomplete on its own.
        const std::wstring read = std::to_wstring(m_itemsRead);
        why = DamagedText(m_read) + L": " +
              (!m_lastItemCut          ? L"its items were read whole as far as item " + read
               : m_read.cutItemCertain ? L"it was read as far as item " + read + L", which is incomplete"
                                       : L"it was read as far as item " + read + L", which may not be whole") +
              L"; " + SomeOfItems(known - m_itemsRead, known);
        failed = known - m_itemsRead;
    }
    return boost::shared_ptr<IAssetQueryResult>(
        new RefusedItemResult(file->storedName, store->DocumentRefusalText(*file, why), failed));
}

int OLMDocumentFolderIterator::GetItemCount(int64_t& count) {
    count = m_folder ? m_folder->GetAssetCount() : 0;
    return 0;
}

OLMCalendarFolderIterator::OLMCalendarFolderIterator(boost::shared_ptr<OLMCalendarFolder> folder,
                                                     boost::shared_ptr<IProgressPresenter> presenter,
                                                     boost::shared_ptr<ICancelable> cancel,
                                                     boost::shared_ptr<ILogger> logger)
    : OLMDocumentFolderIterator(folder, "appointment", presenter, cancel, logger) {}

boost::shared_ptr<IAssetQueryResult> OLMCalendarFolderIterator::GetCurrent() {
    if (!m_valid) return MakeMissingItemResult();
    if (boost::shared_ptr<IAssetQueryResult> failure = PendingFailure()) return failure;
    if (!m_current) return MakeMissingItemResult();
    if (!m_uids) m_uids = ReadEventUIDs(m_current.parent(), m_itemName);
    boost::shared_ptr<OLMAppointment> appointment(new OLMAppointment(m_current, m_document, m_uids));
    boost::shared_ptr<OLMCalendarAsset> asset(new OLMCalendarAsset(appointment, ProxyOf(m_folder)));
    SayDamage(*asset);
    return ItemResult(asset);
}

OLMContactsFolderIterator::OLMContactsFolderIterator(boost::shared_ptr<OLMContactsFolder> folder,
                                                     boost::shared_ptr<IProgressPresenter> presenter,
                                                     boost::shared_ptr<ICancelable> cancel,
                                                     boost::shared_ptr<ILogger> logger)
    : OLMDocumentFolderIterator(folder, "contact", presenter, cancel, logger) {}

boost::shared_ptr<IAssetQueryResult> OLMContactsFolderIterator::GetCurrent() {
    if (!m_valid) return MakeMissingItemResult();
    if (boost::shared_ptr<IAssetQueryResult> failure = PendingFailure()) return failure;
    if (!m_current) return MakeMissingItemResult();
    boost::shared_ptr<OLMContact> contact(new OLMContact(m_current, m_document));
    boost::shared_ptr<OLMContactAsset> asset(new OLMContactAsset(contact, ProxyOf(m_folder)));
    SayDamage(*asset);
    return ItemResult(asset);
}

}  // namespace KorvaneMIMEEngineCommon
