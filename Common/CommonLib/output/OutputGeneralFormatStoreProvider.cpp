/*
 * Routes each exported item to a folder in one of five per-kind output stores under a root
 * directory. The constructor only plans the top-folder paths. GetTargetFolder finds the item's
 * kind slot, has EnsureOutputStore create and open that slot's store on first use, resolves a
 * mapped root per source store, and then returns either the store's default folder or a mirror of
 * the source folder under that root. GetOutputStores and CloseOutputStores later walk the same
 * slots and touch only stores that opened.
 */
#include "output/OutputGeneralFormatStoreProvider.h"

#include <algorithm>

#include <boost/make_shared.hpp>

#include "contacts-calendar/ICSAssetStore.h"
#include "contacts-calendar/TextNoteAssetStore.h"
#include "contacts-calendar/VCFAssetStore.h"
#include "contacts-calendar/VCardWriter.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/StringUtilities.h"
#include "mail/EMLAssetStore.h"
#include "mail/MBOXAssetStore.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Output stores keep their folder state for the run only.
const char kInMemoryDatabase[] = ":memory:";

// One row per slot kind: the top folder name under the root and the folder types for a
// per-source-store subfolder.
struct KindInfo {
    int assetKind;
    const wchar_t* topFolderName;
    int subFolderNameType;     // the type a per-source-store subfolder's name is asked with
    int subFolderCreatedType;  // the type that subfolder is created with
};

// In slot order: mail, contacts, calendar, notes, tasks.
const KindInfo kKinds[OutputGeneralFormatStoreProvider::kKindCount] = {
    {AssetKindEmail, L"Mails", FolderTypeMail, FolderTypeGeneric},
    {AssetKindContact, L"Contacts", FolderTypeContacts, FolderTypeContacts},
    {AssetKindCalendarEvent, L"Calendar", FolderTypeCalendar, FolderTypeCalendar},
    {AssetKindNote, L"Notes", FolderTypeNotes, FolderTypeNotes},
    {AssetKindTask, L"Tasks", FolderTypeTasks, FolderTypeTasks},
};

// Position of a kind in kKinds and so in m_slots, which share one order. AssetKindEmail gives 0,
// and a kind without a slot gives -1.
int SlotIndex(int assetKind) {
    for (int i = 0; i < OutputGeneralFormatStoreProvider::kKindCount; ++i)
        if (kKinds[i].assetKind == assetKind) return i;
    return -1;
}

// The last component of a path as a display name.
std::wstring LastComponentName(const std::string& path) {
    // Splits on '/' only. A path with no slash is used whole, and a path ending in '/' yields an
    // empty name.
    const std::string::size_type slash = path.find_last_of('/');
    return PathComponentToWide(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

OutputGeneralFormatStoreProvider::OutputGeneralFormatStoreProvider(
    const std::string& rootDir, int formatCode, const std::vector<int>& mergedKinds, const std::vector<int>& flatKinds,
    bool folderPerSourceStore, boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB)
    : m_rootDir(rootDir),
      m_openArgA(openArgA),
      m_openArgB(openArgB),
      m_mergedKinds(mergedKinds),
      m_flatKinds(flatKinds),
      m_formatCode(formatCode),
      m_folderPerSourceStore(folderPerSourceStore) {
    // Only paths are computed here; each slot's store stays empty until the first item of its kind
    // arrives. An empty path is reported by EnsureOutputStore at that point.
    for (int i = 0; i < OutputGeneralFormatStoreProvider::kKindCount; ++i) {
        m_slots[i].assetKind = kKinds[i].assetKind;
        m_slots[i].topFolderPath = MakeUniqueOutputPath(m_rootDir, kKinds[i].topFolderName, std::wstring());
    }
}

OutputGeneralFormatStoreProvider::~OutputGeneralFormatStoreProvider() = default;

OutputGeneralFormatStoreProvider::KindSlot* OutputGeneralFormatStoreProvider::SlotFor(int assetKind) {
    const int i = SlotIndex(assetKind);
    return i < 0 ? nullptr : &m_slots[i];
}

const OutputGeneralFormatStoreProvider::KindSlot* OutputGeneralFormatStoreProvider::SlotFor(int assetKind) const {
    const int i = SlotIndex(assetKind);
    return i < 0 ? nullptr : &m_slots[i];
}

std::string OutputGeneralFormatStoreProvider::GetTopFolderPath(int assetKind) const {
    const KindSlot* slot = SlotFor(assetKind);
    return slot ? slot->topFolderPath : std::string();
}

bool OutputGeneralFormatStoreProvider::IsIn(const std::vector<int>& kinds, int kind) const {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

boost::shared_ptr<IAssetStoreMutable> OutputGeneralFormatStoreProvider::MakeOutputStore(int assetKind,
                                                                                        const std::string& path) {
    // Only the non-mail stores take singleFile; a kind listed in m_mergedKinds gets one file per
    // folder.
    const bool singleFile = IsIn(m_mergedKinds, assetKind);
    switch (assetKind) {
        case AssetKindEmail:
            // Apple Mail and MBOX both get an mbox store and pass the format code on to it. Any
            // other code, EML included, gets an EML store.
            if (m_formatCode == StoreTypeAppleMailArchive || m_formatCode == StoreTypeMBOX)
                return boost::make_shared<MBOXAssetStore>(path, LastComponentName(path), kInMemoryDatabase,
                                                          m_formatCode);
            return boost::make_shared<EMLAssetStore>(path, LastComponentName(path), true, kInMemoryDatabase);
        case AssetKindContact:
            // Apple Mail output writes contacts in the address-book vCard style, and every other
            // format uses the standard style.
            return boost::make_shared<VCFAssetStore>(
                path, path, std::wstring(),
                m_formatCode == StoreTypeAppleMailArchive ? VCardStyleAddressBook : VCardStyleStandard, singleFile,
                kInMemoryDatabase);
        case AssetKindCalendarEvent:
            return boost::make_shared<ICSAssetStore>(path, path, std::wstring(), singleFile, kInMemoryDatabase, false);
        case AssetKindTask:
            // Tasks use the same iCalendar store class as events; only the last argument differs.
            return boost::make_shared<ICSAssetStore>(path, path, std::wstring(), singleFile, kInMemoryDatabase, true);
        case AssetKindNote:
            return boost::make_shared<TextNoteAssetStore>(path, path, std::wstring(), singleFile, kInMemoryDatabase);
        default: return boost::shared_ptr<IAssetStoreMutable>();
    }
}

int OutputGeneralFormatStoreProvider::EnsureOutputStore(int assetKind) {
    KindSlot* slot = SlotFor(assetKind);
    // Returns zero both for kinds without a slot and for a store that is already open, so callers
    // can run this before every item.
    if (!slot || slot->store) return 0;
    if (slot->topFolderPath.empty()) {
        // The root could not be examined when the provider was made.
        ReportErrorLine("OutputGeneralFormatStoreProvider : EnsureOutputStore", "no output path for kind %d",
                        assetKind);
        return StoreOpenResultError;
    }
    boost::shared_ptr<IAssetStoreMutable> store = MakeOutputStore(assetKind, slot->topFolderPath);
    if (!store) return StoreOpenResultError;
    const int opened =
        store->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                    boost::shared_ptr<void>(), StoreOpenCreate, StoreOpenReservedFlagClear, m_openArgA, m_openArgB);
    if (opened != StoreOpenResultOpened) {
        // Items must not be routed into a store that never opened. The next
        // item of the kind tries again; the diagnostic is said once, as the
        // report names every item that found no place.
        if (!slot->openFailureReported)
            ReportErrorLine("OutputGeneralFormatStoreProvider : EnsureOutputStore", "cannot open %s (%d)",
                            slot->topFolderPath.c_str(), opened);
        slot->openFailureReported = true;
        return opened;
    }
    // Kept only after a successful Open, so a non-empty slot.store always means an opened store.
    slot->store = store;
    return 0;
}

boost::shared_ptr<IAssetFolderMutable> OutputGeneralFormatStoreProvider::MappedRoot(
    KindSlot& slot, const boost::shared_ptr<IAssetFolder>& source) {
    boost::shared_ptr<IAssetStore> sourceStore = source->GetStore();
    // Keyed by the source store's shared_ptr, so each source store gets one mapped root per kind;
    // a null source store is a key of its own.
    auto found = slot.mappedRoots.find(sourceStore);
    if (found != slot.mappedRoots.end()) return found->second;

    boost::shared_ptr<IAssetFolderMutable> root = slot.store->GetRootFolderMutable();
    // Without folderPerSourceStore every source store maps to the store's root folder itself. With
    // it, each source store gets a subfolder named after its display name and made unique, so two
    // stores with the same name do not share a folder.
    if (root && m_folderPerSourceStore) {
        const KindInfo& info = kKinds[SlotIndex(slot.assetKind)];
        const std::wstring name =
            root->MakeUniqueSubFolderName(sourceStore ? sourceStore->GetDisplayName() : std::wstring());
        // The subfolder is created with the kind's created type and carries the source folder's
        // id.
        root = root->CreateAssetFolder(name, info.subFolderCreatedType, source->GetFolderId());
    }
    // An empty root is not recorded, so a later item tries again.
    if (root) slot.mappedRoots[sourceStore] = root;
    return root;
}

boost::shared_ptr<IAssetFolderMutable> OutputGeneralFormatStoreProvider::GetTargetFolder(
    boost::shared_ptr<IAssetFolder> sourceFolder, boost::shared_ptr<IAsset> asset, bool useDefaultFolder) {
    if (!sourceFolder || !asset) return boost::shared_ptr<IAssetFolderMutable>();
    // A null source folder or asset, a kind without a slot, or a store that fails to open all give
    // an empty folder, so the item finds no place.
    const int kind = asset->GetAssetKind();
    KindSlot* slot = SlotFor(kind);
    if (!slot || EnsureOutputStore(kind) != 0) return boost::shared_ptr<IAssetFolderMutable>();

    // The mapped root is resolved before the default-folder choice. With folderPerSourceStore, a
    // source store's subfolder is therefore created even when its items go to the default folder.
    boost::shared_ptr<IAssetFolderMutable> mappedRoot = MappedRoot(*slot, sourceFolder);
    // Mail always mirrors the source folders unless the caller asks for the default folder. Other
    // kinds also go flat when listed in m_flatKinds; an Apple Mail contact is one example.
    const bool toDefault = useDefaultFolder || (kind != AssetKindEmail && IsIn(m_flatKinds, kind));
    if (toDefault) return slot->store->GetDefaultFolderMutable(kind, true);
    if (!mappedRoot) return boost::shared_ptr<IAssetFolderMutable>();
    // Places the item under the mapped root at the source folder's relative position.
    return slot->store->MapAssetFolderRelative(sourceFolder, mappedRoot, true);
}

std::vector<boost::shared_ptr<IAssetStore>> OutputGeneralFormatStoreProvider::GetOutputStores() {
    std::vector<boost::shared_ptr<IAssetStore>> stores;
    // Slot order gives the mail, contacts, calendar, notes, tasks order of the result.
    for (const KindSlot& slot : m_slots)
        if (slot.store) stores.push_back(slot.store);
    return stores;
}

int OutputGeneralFormatStoreProvider::CloseOutputStores(boost::shared_ptr<IProgressPresenter>,
                                                        boost::shared_ptr<ILogger>) {
    // Close results are ignored and the stores stay in their slots. The call always answers 0, and
    // GetOutputStores still lists the stores afterwards.
    for (const KindSlot& slot : m_slots)
        if (slot.store) slot.store->Close();
    return 0;
}

}  // namespace KorvaneMIMEEngineCommon
