#include "olm/OLMArchiveStore.h"

#include <cwctype>

#include <boost/filesystem/path.hpp>

#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    std::wstring other(b);
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(other[i])) return false;
    }
    return true;
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void ReplaceFirst(std::wstring& text, const std::wstring& what, const std::wstring& with) {
    size_t at = text.find(what);
    if (at != std::wstring::npos) text.replace(at, what.size(), with);
}

std::wstring FileNameOf(const std::string& path) {
    return UTF8ToWide(boost::filesystem::path(path).filename().string());
}

std::wstring ProgressMessageFor(std::wstring name) {
    ReplaceFirst(name, std::wstring(kOLMMessagesDirectory) + L"/", L"");
    ReplaceFirst(name, L"__message_attachment__", L"Email-");
    ReplaceFirst(name, L".xml", L"");
    return name;
}

boost::weak_ptr<IAssetFolderMutable> AsParent(const boost::shared_ptr<OLMAssetFolder>& folder) {
    return boost::weak_ptr<IAssetFolderMutable>(boost::static_pointer_cast<IAssetFolderMutable>(folder));
}

}  // namespace

OLMArchiveStore::OLMArchiveStore(const std::string& path, const std::wstring& displayName,
                                 const std::string& databasePath)
    : AssetStoreBase(path, displayName.empty() ? FileNameOf(path) : displayName, StoreTypeOLMArchive, databasePath) {}

OLMArchiveStore::~OLMArchiveStore() {
    m_fileProxy.reset();
    m_entryRoot.reset();
}

boost::shared_ptr<OLMArchiveStore> OLMArchiveStore::SharedSelf() {
    return boost::static_pointer_cast<OLMArchiveStore>(shared_from_this());
}

int OLMArchiveStore::Open(boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ICancelable> cancel,
                          boost::shared_ptr<void> context, bool create, bool reservedFlag,
                          boost::shared_ptr<void> openArgA, boost::shared_ptr<void> openArgB) {
    return RunOpeningProtocol(presenter, cancel, context, create, reservedFlag, openArgA, openArgB, RunBaseOpen,
                              [&]() -> int {
                                  m_entryRoot.reset(new OLMArchiveEntry(L"Top of the folder"));
                                  m_entryRoot->isDirectory = true;
                                  m_archiveAttachments.reset(new OLMAttachmentEntryMap);
                                  m_emptyAttachments.reset(new OLMAttachmentEntryMap);
                                  m_unconverted.clear();
                                  m_skippedEntries.clear();
                                  m_fileProxy.reset(new OLMFileProxy(GetPath()));
                                  if (presenter) presenter->SetFilePath(UTF8ToWide(GetPath()));
                                  boost::recursive_mutex::scoped_lock treeLock(FolderTreeMutex());
                                  if (!m_fileProxy->Open()) return StoreOpenResultError;
                                  return LoadFolderTree(presenter, cancel, context);
                              });
}

int OLMArchiveStore::LoadFolderTree(boost::shared_ptr<IProgressPresenter> presenter,
                                    boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<void>) {
    if (!m_fileProxy || !m_fileProxy->Open()) return StoreOpenResultError;
    ScanArchiveEntries(presenter, cancel);
    boost::shared_ptr<OLMAssetFolder> root = MakeRootFolder(m_entryRoot, SharedSelf(), FileNameOf(GetPath()));
    SetRootFolder(root);
    BuildFolderTree(presenter, cancel);
    return StoreOpenResultOpened;
}

void OLMArchiveStore::ScanArchiveEntries(boost::shared_ptr<IProgressPresenter> presenter,
                                         boost::shared_ptr<ICancelable> cancel) {
    // The attachment files listed since the last document entered the tree.
    OLMAttachmentEntryMap pending;
    m_fileProxy->RewindEntries();
    OLMZipEntryInfo info;
    while (m_fileProxy->GetNextEntry(info)) {
        if (cancel && cancel->IsCancelled()) break;
        std::wstring name = UTF8ToWide(info.name);
        if (name.empty()) continue;
        std::vector<ArchivePathComponent> components;
        SplitArchivePath(name, components, info.size == 0);
        if (components.empty()) continue;
        if (components.size() > static_cast<size_t>(VelquistLimits::kMaxFolderDepth)) {
            // Every level becomes a folder whose path is rebuilt as the tree
            // grows; a path this deep is damage, and building it would hang.
            ReportErrorLine("OLMArchiveStore : ScanArchiveEntries",
                            "entry \"%.200s...\" lies %zu folders deep "
                            "(at most %d are read); entry skipped",
                            info.name.c_str(), components.size(), VelquistLimits::kMaxFolderDepth);
            NoteSkippedEntry(info.name, components.size());
            continue;
        }
        if (info.size == 0 && components.back().name == kOLMAttachmentsDirectory) continue;
        if (components.size() >= 2 && components[components.size() - 2].name == kOLMAttachmentsDirectory) {
            // An empty attachment file has nothing to give its message.
            if (info.size > 0) {
                pending[info.name] = info.offset;
                (*m_archiveAttachments)[info.name] = info.offset;
            } else {
                (*m_emptyAttachments)[info.name] = info.offset;
            }
            continue;
        }
        size_t index = 0;
        OLMArchiveEntry::InsertPath(m_entryRoot, components, index, info.offset, info.size, pending);
        if (presenter) presenter->SetMessage(ProgressMessageFor(name));
        pending.clear();
    }
}

boost::shared_ptr<OLMAssetFolder> OLMArchiveStore::MakeRootFolder(boost::shared_ptr<OLMArchiveEntry> entryRoot,
                                                                  boost::shared_ptr<OLMArchiveStore> store,
                                                                  const std::wstring& displayName) {
    return boost::shared_ptr<OLMAssetFolder>(
        new OLMAssetFolder(entryRoot, boost::weak_ptr<IAssetStore>(boost::static_pointer_cast<IAssetStore>(store)),
                           boost::weak_ptr<IAssetFolderMutable>(), displayName, FolderTypeStoreRoot));
}

void OLMArchiveStore::BuildFolderTree(boost::shared_ptr<IProgressPresenter>, boost::shared_ptr<ICancelable> cancel) {
    boost::recursive_mutex::scoped_lock storeLock(StoreMutex());
    boost::recursive_mutex::scoped_lock treeLock(FolderTreeMutex());
    boost::shared_ptr<OLMAssetFolder> root = boost::dynamic_pointer_cast<OLMAssetFolder>(GetRootFolderMutable());
    if (!root || !m_entryRoot) return;
    boost::weak_ptr<IAssetStore> self(boost::static_pointer_cast<IAssetStore>(SharedSelf()));
    for (const auto& top : m_entryRoot->subdirectories) {
        if (cancel && cancel->IsCancelled()) break;
        if (EqualsIgnoringCase(top.first, L"Local")) {
            boost::shared_ptr<OLMAssetFolder> group(
                new OLMAssetFolder(top.second, self, AsParent(root), L"On My Computer", FolderTypeGroup));
            CreateFoldersForEntry(top.second, group);
            if (group->GetSubFolderCount() > 0) root->AddChildFolderKeepingName(group);
        } else if (EqualsIgnoringCase(top.first, L"Accounts") && !top.second->subdirectories.empty()) {
            for (const auto& account : top.second->subdirectories) {
                boost::shared_ptr<OLMAssetFolder> folder(new OLMAssetFolder(
                    account.second, self, AsParent(root), OLMFolderDisplayName(account.first), FolderTypeGeneric));
                CreateFoldersForEntry(account.second, folder);
                if (folder->GetSubFolderCount() > 0) root->AddChildFolderKeepingName(folder);
            }
        }
    }
}

void OLMArchiveStore::CreateFoldersForEntry(boost::shared_ptr<OLMArchiveEntry> entry,
                                            boost::shared_ptr<OLMAssetFolder> folder) {
    CreateSubfolders(folder, entry);
    CreateEmailFolders(folder, entry);
}

void OLMArchiveStore::CreateSubfolders(boost::shared_ptr<OLMAssetFolder> parent,
                                       boost::shared_ptr<OLMArchiveEntry> entry) {
    boost::weak_ptr<IAssetStore> self(boost::static_pointer_cast<IAssetStore>(SharedSelf()));
    for (const auto& sub : entry->subdirectories) {
        if (EqualsIgnoringCase(sub.first, kOLMMessagesDirectory)) continue;
        boost::shared_ptr<OLMAssetFolder> folder(
            new OLMAssetFolder(sub.second, self, AsParent(parent), OLMFolderDisplayName(sub.first), FolderTypeGeneric));
        CreateSubfolders(folder, sub.second);
        if (folder->GetSubFolderCount() > 0) parent->AddChildFolderKeepingName(folder);
    }
    for (const auto& file : entry->files) {
        if (EndsWith(file.first, L".xml")) CreateDocumentFolders(file.second, parent);
    }
}

void OLMArchiveStore::CreateEmailFolders(boost::shared_ptr<OLMAssetFolder> parent,
                                         boost::shared_ptr<OLMArchiveEntry> entry) {
    boost::weak_ptr<IAssetStore> self(boost::static_pointer_cast<IAssetStore>(SharedSelf()));
    for (const auto& messages : entry->subdirectories) {
        if (!EqualsIgnoringCase(messages.first, kOLMMessagesDirectory)) continue;
        for (const auto& sub : messages.second->subdirectories) {
            boost::shared_ptr<OLMEmailFolder> folder(
                new OLMEmailFolder(sub.second, self, AsParent(parent), OLMFolderDisplayName(sub.first)));
            if (!parent->AddChildFolderKeepingName(folder)) continue;
            folder->LoadContents();
        }
    }
}

bool OLMArchiveStore::ReadDocumentEntry(const OLMArchiveEntry& file, const std::string& itemPath,
                                        std::vector<unsigned char>& out) {
    if (file.entrySize > VelquistLimits::kMaxXMLDocumentBytes) {
        ReportErrorLine("OLMArchiveStore : ReadDocumentEntry", "document \"%s\" is too large (%llu bytes)",
                        itemPath.c_str(), static_cast<unsigned long long>(file.entrySize));
        return false;
    }
    return m_fileProxy && m_fileProxy->ReadEntryData(file.entryOffset, out);
}

// Tasks, notes and contact groups have no output: their documents are only
// counted, so the listing and the report can say what is left behind.
void OLMArchiveStore::NoteUnconvertedDocument(const pugi::xml_document& document, const std::wstring& path) {
    static const struct {
        const char* root;
        const char* item;
        int kind;
    } kKinds[] = {{"tasks", "task", UnconvertedTasks},
                  {"notes", "note", UnconvertedNotes},
                  {"groups", "group", UnconvertedContactGroups}};
    for (const auto& kind : kKinds) {
        pugi::xml_node root = document.child(kind.root);
        if (!root) continue;
        UnconvertedDocument found;
        found.path = path;
        found.kind = kind.kind;
        for (pugi::xml_node item = root.child(kind.item); item; item = item.next_sibling(kind.item)) ++found.itemCount;
        m_unconverted.push_back(found);
    }
}

// Filled only while the store opens, before anyone can ask.
std::vector<UnconvertedDocument> OLMArchiveStore::GetUnconvertedDocuments() const { return m_unconverted; }

// The name is cut (its path alone may run to megabytes); its start is what
// tells where it lay.
void OLMArchiveStore::NoteSkippedEntry(const std::string& name, size_t depth) {
    const size_t kShownNameBytes = 200;
    std::string shown = name.substr(0, kShownNameBytes);
    if (shown.size() < name.size()) {
        while (!shown.empty() && (static_cast<unsigned char>(name[shown.size()]) & 0xC0) == 0x80) shown.pop_back();
        shown += "...";
    }
    StoreOpeningNote note;
    note.text = L"The archive entry \"" + PathComponentToWide(shown) + L"\" of \"" + PathComponentToWide(GetPath()) +
                L"\" lies " + std::to_wstring(depth) + L" folders deep (at most " +
                std::to_wstring(VelquistLimits::kMaxFolderDepth) + L" are read): it was not converted.";
    note.itemsLost = true;
    note.lostCount = 1;
    m_skippedEntries.push_back(note);
}

std::vector<StoreOpeningNote> OLMArchiveStore::GetOpeningNotes() const {
    std::vector<StoreOpeningNote> notes;
    if (m_fileProxy) {
        for (const OLMArchiveNote& found : m_fileProxy->GetNotes()) {
            StoreOpeningNote note;
            note.text = PathComponentToWide(found.text);
            note.itemsLost = found.entriesLost;
            note.lostCount = static_cast<int64_t>(found.lostCount);
            notes.push_back(note);
        }
    }
    notes.insert(notes.end(), m_skippedEntries.begin(), m_skippedEntries.end());
    return notes;
}

void OLMArchiveStore::CreateDocumentFolders(boost::shared_ptr<OLMArchiveEntry> file,
                                            boost::shared_ptr<OLMAssetFolder> parent) {
    std::string name = WideToUTF8(file->name);
    std::vector<unsigned char> bytes;
    if (!ReadDocumentEntry(*file, name, bytes) || bytes.empty()) return;
    // Parsed here to be known and counted, then let go: the folder parses it
    // again when it is converted.
    pugi::xml_document document;
    pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_full, pugi::encoding_utf8);
    std::vector<unsigned char>().swap(bytes);
    bool calendar = bool(document.child("appointments"));
    bool contacts = bool(document.child("contacts"));
    NoteUnconvertedDocument(document, parent->GetPath() + file->name);
    if (!parsed) {
        // A document damaged part-way still gives the items before the damage.
        ReportErrorLine("OLMArchiveStore : CreateDocumentFolders", "document \"%s\" is damaged (%s at byte %lld)%s",
                        name.c_str(), parsed.description(), static_cast<long long>(parsed.offset),
                        calendar || contacts ? "; keeping the items read before it" : "");
    }
    boost::weak_ptr<IAssetStore> self(boost::static_pointer_cast<IAssetStore>(SharedSelf()));
    if (calendar) {
        parent->AddChildFolderKeepingName(
            boost::shared_ptr<OLMCalendarFolder>(new OLMCalendarFolder(document, self, AsParent(parent), file)));
    }
    if (contacts) {
        parent->AddChildFolderKeepingName(
            boost::shared_ptr<OLMContactsFolder>(new OLMContactsFolder(document, self, AsParent(parent), file)));
    }
}

}  // namespace KorvaneMIMEEngineCommon
