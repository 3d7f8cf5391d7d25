#include "olm/OLMArchiveStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <set>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "assets/ICancelable.h"
#include "assets/IProgressPresenter.h"
#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "olm/XMLPropertyContainer.h"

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

// An entry named as an XML document: "…/message_00000.xml", "…/Contacts.xml",
// in any case, as tools that copy or zip an archive again may write it.
bool IsDocumentName(const std::wstring& name) {
    return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), L".xml");
}

// The documents of items an archive holds: the names of their root and of
// their items, and where an archive keeps them ("Local/Address
// Book/Contacts.xml", "Local/Calendar/Calendar.xml"; an account's the same
// below its folder): the document's file name, or else the folder it lies in.
struct DocumentKind {
    const char* root;
    const char* item;
    const wchar_t* fileName;
    const wchar_t* folderName;  // null: none of its own
    int folderType;             // of its folder; 0 for documents that have no output
    int unconverted;            // an UnconvertedKind, for those
};

const DocumentKind kDocumentKinds[] = {
    {"contacts", "contact", L"Contacts.xml", L"Address Book", FolderTypeContacts, 0},
    {"appointments", "appointment", L"Calendar.xml", L"Calendar", FolderTypeCalendar, 0},
    {"tasks", "task", L"Tasks.xml", L"Tasks", 0, UnconvertedTasks},
    {"notes", "note", L"Notes.xml", L"Notes", 0, UnconvertedNotes},
    {"groups", "group", L"Groups.xml", nullptr, 0, UnconvertedContactGroups},
};

// The document's first element: its root, whatever its name.
pugi::xml_node DocumentElement(const pugi::xml_document& document) {
    pugi::xml_node node = document.first_child();
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

// What told a document's kind.
enum class KindTold { kNothing, kByRoot, kByItems, kByFileName, kByFolder };

// What a document is, by what of it can be read: every root of a kind's
// name it has (as a rule one); else the kind of the items its root holds
// (a misspelt root); else the place it lies in. Empty when none tells.
std::vector<const DocumentKind*> KindsOf(const pugi::xml_document& document, const std::wstring& fileName,
                                         const std::wstring& folderName, KindTold& told) {
    std::vector<const DocumentKind*> kinds;
    for (const DocumentKind& kind : kDocumentKinds)
        if (document.child(kind.root)) kinds.push_back(&kind);
    told = kinds.empty() ? KindTold::kNothing : KindTold::kByRoot;
    if (!kinds.empty()) return kinds;
    for (pugi::xml_node child = DocumentElement(document).first_child(); child; child = child.next_sibling()) {
        for (const DocumentKind& kind : kDocumentKinds) {
            if (child.type() == pugi::node_element && std::strcmp(child.name(), kind.item) == 0) {
                told = KindTold::kByItems;
                return {&kind};
            }
        }
    }
    for (const DocumentKind& kind : kDocumentKinds) {
        if (EqualsIgnoringCase(fileName, kind.fileName)) {
            told = KindTold::kByFileName;
            return {&kind};
        }
    }
    for (const DocumentKind& kind : kDocumentKinds) {
        if (kind.folderName && EqualsIgnoringCase(folderName, kind.folderName)) {
            told = KindTold::kByFolder;
            return {&kind};
        }
    }
    return kinds;
}

// The items of a kind a document holds, as its folder would walk them, and
// the last of them.
int64_t CountItems(const pugi::xml_document& document, const DocumentKind& kind, pugi::xml_node& last) {
    pugi::xml_node root = document.child(kind.root);
    pugi::xml_node item;
    if (root) {
        for (item = root.first_child(); item && item.type() != pugi::node_element;) item = item.next_sibling();
    } else {
        root = DocumentElement(document);
        item = root.child(kind.item);
    }
    int64_t count = 0;
    for (; item; item = item.next_sibling(kind.item)) {
        last = item;
        ++count;
    }
    return count;
}

// The count a document's root declares, when it can hold that many items.
int64_t DeclaredCount(const pugi::xml_document& document, const DocumentKind& kind, uint64_t documentBytes) {
    pugi::xml_node root = document.child(kind.root);
    if (!root) root = DocumentElement(document);
    const pugi::xml_attribute attribute = root.attribute("elementCount");
    const int64_t count = attribute ? ParseOLMNumber(attribute.value()) : 0;
    return count < 0 || count > OLMMostItemsIn(documentBytes, kind.item) ? 0 : count;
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

// Finder's metadata of the files it compressed ("__MACOSX/<path>/._<name>"),
// which it puts beside them in the archive.
const wchar_t kFinderMetadataDirectory[] = L"__MACOSX";

// The metadata a copy to a FAT or exFAT disk, and some ZIP tools, write
// beside a file as "._<name>": an AppleDouble file, which begins with this
// magic.
const unsigned char kAppleDoubleMagic[] = {0x00, 0x05, 0x16, 0x07};

bool IsAppleDoubleName(const std::wstring& name) { return name.compare(0, 2, L"._") == 0; }

// The files Finder leaves in a folder it has shown: its view settings,
// which begin with this magic, and the empty file whose resource fork (not
// kept in a ZIP file) holds the folder's own icon.
const wchar_t kFinderViewSettingsFile[] = L".DS_Store";
const unsigned char kDSStoreMagic[] = {0x00, 0x00, 0x00, 0x01, 'B', 'u', 'd', '1'};
const wchar_t kFinderIconFile[] = L"Icon\r";

bool IsFinderFolderFile(const std::wstring& name) { return name == kFinderViewSettingsFile || name == kFinderIconFile; }

// The name the archive gives its message documents: "message_00000.xml".
// A file so named claims to be one, and is read as one when converted; any
// other document in a message folder is read first, to tell.
bool IsMessageDocumentName(const std::wstring& name) {
    const std::wstring prefix = L"message_";
    if (!IsDocumentName(name) || name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - 4,
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Whether a whole document holds a message: its root is the one of message
// documents, or its root holds a message.
bool HoldsMessage(const pugi::xml_document& document) {
    return document.child("emails") || DocumentElement(document).child("email");
}

// How much of a file tells whether it may be an XML document.
const size_t kXMLHeadBytes = 64;

// Whether a file beginning with head may be an XML document: its first
// character, after a byte order mark and white space, is "<" (in UTF-8 or
// UTF-16, the encodings a document may begin in before it declares one).
bool MayBeXML(const std::vector<unsigned char>& head) {
    size_t at = 0;
    if (head.size() >= 2 && ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0xFF && head[1] == 0xFE))) return true;
    if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) at = 3;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
    if (at >= head.size()) return false;
    if (head[at] == '<') return true;
    // "<" in UTF-16 without a byte order mark.
    return head[at] == 0 && at + 1 < head.size() && head[at + 1] == '<';
}

// Whether a document could not be read whole, so that what it holds cannot
// be told from it.
bool IsBroken(const OLMDocumentRead& state) {
    return state.failure.cause != OLMEntryReadFailure::kNone || state.empty || !state.encodingFailure.empty() ||
           !state.damage.empty();
}

// How many names a note lists before it only counts the rest.
const size_t kShownNames = 5;

// "\"a\", \"b\" and 3 more": the names shown, each quoted, and how many of
// count are not.
std::wstring QuotedNames(const std::vector<std::wstring>& shown, size_t count) {
    std::wstring names;
    for (const std::wstring& name : shown) names += (names.empty() ? L"\"" : L", \"") + name + L"\"";
    if (count > shown.size()) names += L" and " + std::to_wstring(count - shown.size()) + L" more";
    return names;
}

// What the top of an archive holds: its local folders, its accounts or its
// list of categories.
bool HasArchiveLayout(const OLMArchiveEntry& directory) {
    for (const auto& sub : directory.subdirectories)
        if (EqualsIgnoringCase(sub.first, L"Local") || EqualsIgnoringCase(sub.first, L"Accounts")) return true;
    for (const auto& file : directory.files)
        if (EqualsIgnoringCase(file.first, L"Categories.xml")) return true;
    return false;
}

// An empty file named as a folder beside it is that folder's own entry,
// written without its closing "/": the folder says all there is of it.
bool IsFolderEntry(const OLMArchiveEntry& directory,
                   const std::pair<const std::wstring, boost::shared_ptr<OLMArchiveEntry>>& file) {
    return file.second->entrySize == 0 && directory.subdirectories.count(file.first) > 0;
}

// The first component of a "/"-separated name.
std::string FirstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void StripKeyPrefix(OLMAttachmentEntryMap& map, const std::string& prefix) {
    OLMAttachmentEntryMap stripped;
    for (const auto& entry : map)
        stripped[StartsWith(entry.first, prefix) ? entry.first.substr(prefix.size()) : entry.first] = entry.second;
    map.swap(stripped);
}

// An entry's stored name for a report line.
std::wstring EntryNameForReport(const std::string& name) { return PathComponentToWide(ShownEntryName(name)); }

// What belongs to a layout in its folder; anything else there is looked
// through for further layouts.
bool IsLayoutDirectory(const std::wstring& name) {
    return EqualsIgnoringCase(name, L"Local") || EqualsIgnoringCase(name, L"Accounts");
}

bool IsLayoutFile(const std::wstring& name) { return EqualsIgnoringCase(name, L"Categories.xml"); }

// How much of an entry name an archive's layout explains: its top folders,
// its folders of messages and attachments, its documents' folders and names,
// text that decodes.
int LayoutFit(const std::wstring& name) {
    std::vector<ArchivePathComponent> components;
    SplitArchivePath(NormalizeArchiveEntryName(name), components, false);
    int fit = 0;
    for (const ArchivePathComponent& component : components) {
        const std::wstring& part = component.name;
        if (IsLayoutDirectory(part) || IsLayoutFile(part) || part == kOLMMessagesDirectory ||
            part == kOLMAttachmentsDirectory)
            ++fit;
        for (const DocumentKind& kind : kDocumentKinds)
            if (EqualsIgnoringCase(part, kind.fileName) ||
                (kind.folderName && EqualsIgnoringCase(part, kind.folderName)))
                ++fit;
        if (std::any_of(part.begin(), part.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F || c == 0xFFFD; }))
            --fit;
    }
    if (!components.empty() && IsDocumentName(components.back().name)) {
        ++fit;
        // A message document is read only inside a folder of messages; one
        // that lies in the folder of folders itself is read as no item.
        if (components.size() >= 2 && components[components.size() - 2].name == kOLMMessagesDirectory) --fit;
    }
    return fit;
}

// Of the two names an entry is given when its central directory record and
// its local header disagree, one of them damaged: the one that lies deeper
// among the archive's other entries (a damaged folder name puts the entry in
// a folder of its own, away from the entries the archive's documents place
// it with), else the one the archive's layout explains better, else the
// central directory record's, where every other entry's name is whole as
// well. what receives the words of the report's note.
std::string ChooseEntryName(const OLMZipEntryInfo& info, std::wstring& what) {
    const std::string& directoryName = info.storedName.empty() ? info.name : info.storedName;
    const std::string& headerName = info.headerName;
    const int directoryFit = LayoutFit(UTF8ToWide(directoryName));
    const int headerFit = LayoutFit(UTF8ToWide(headerName));
    const wchar_t* why = L"as both fit the archive's layout alike";
    bool byHeader = false;
    if (info.headerNameSharedDepth != info.nameSharedDepth) {
        byHeader = info.headerNameSharedDepth > info.nameSharedDepth;
        why = L"which places it with the archive's other entries";
    } else if (headerFit != directoryFit) {
        byHeader = headerFit > directoryFit;
        why = L"which fits the archive's layout";
    }
    what = L"is named \"" + EntryNameForReport(byHeader ? directoryName : headerName) + L"\" in its " +
           (byHeader ? L"central directory record" : L"local header") + L": it was read under the name its " +
           (byHeader ? L"local header" : L"central directory record") + L" gives, " + why;
    return byHeader ? headerName : directoryName;
}

const size_t kNoParent = static_cast<size_t>(-1);

// A directory of the entry tree met while the archive's layout is looked for.
struct SearchedDirectory {
    boost::shared_ptr<OLMArchiveEntry> node;
    size_t parent = kNoParent;  // index of the directory holding it; none for the top
    int depth = 0;
    bool layout = false;         // it holds Local/, Accounts/ or Categories.xml
    bool leadsToLayout = false;  // it is, or holds, a layout
};

// Breadth first, so that a directory comes after the one holding it and the
// shallowest layout first; never into a layout's own folders, so the walk
// costs the directories outside the layouts, once each. False when the
// archive holds no layout, or the walk was cancelled.
bool SearchLayouts(const boost::shared_ptr<OLMArchiveEntry>& root, const boost::shared_ptr<ICancelable>& cancel,
                   std::vector<SearchedDirectory>& directories) {
    const size_t kDirectoriesPerCancelCheck = 1024;
    directories.assign(1, SearchedDirectory());
    directories[0].node = root;
    bool found = false;
    for (size_t i = 0; i < directories.size(); ++i) {
        if (i % kDirectoriesPerCancelCheck == 0 && cancel && cancel->IsCancelled()) return false;
        const boost::shared_ptr<OLMArchiveEntry> node = directories[i].node;
        const bool layout = HasArchiveLayout(*node);
        directories[i].layout = layout;
        found = found || layout;
        if (directories[i].depth >= VelquistLimits::kMaxFolderDepth) continue;
        for (const auto& sub : node->subdirectories) {
            if (layout && IsLayoutDirectory(sub.first)) continue;
            SearchedDirectory below;
            below.node = sub.second;
            below.parent = i;
            below.depth = directories[i].depth + 1;
            directories.push_back(below);
        }
    }
    if (!found) return false;
    for (size_t i = 0; i < directories.size(); ++i) {
        if (!directories[i].layout) continue;
        for (size_t at = i; at != kNoParent && !directories[at].leadsToLayout; at = directories[at].parent)
            directories[at].leadsToLayout = true;
    }
    return true;
}

// A searched directory's "/"-separated path from the archive's top.
std::wstring EntryPathOf(const std::vector<SearchedDirectory>& directories, size_t index) {
    std::vector<const std::wstring*> names;
    for (size_t at = index; directories[at].parent != kNoParent; at = directories[at].parent)
        names.push_back(&directories[at].node->name);
    std::wstring path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += L'/';
        path += **name;
    }
    return path;
}

// The path of a directory, or of a file in it, as a report line names it.
std::wstring ShownEntryPath(const std::vector<SearchedDirectory>& directories, size_t index, const std::wstring* file) {
    std::wstring path = EntryPathOf(directories, index);
    if (file) path += (path.empty() ? L"" : L"/") + *file;
    return EntryNameForReport(WideToUTF8(path));
}

// The files and folders that belong to no layout: each named once, where it
// leaves the way to a layout (a folder with all it holds).
struct StrayEntries {
    size_t count = 0;
    size_t outsideRead = 0;           // of them, those outside the folder read as the top
    std::vector<std::wstring> shown;  // the first few, as the report names them
};

StrayEntries FindStrayEntries(const std::vector<SearchedDirectory>& directories, size_t read) {
    StrayEntries strays;
    auto add = [&](size_t directory, const std::wstring* file, bool insideRead) {
        ++strays.count;
        if (!insideRead) ++strays.outsideRead;
        if (strays.shown.size() < kShownNames) strays.shown.push_back(ShownEntryPath(directories, directory, file));
    };
    std::vector<bool> insideRead(directories.size(), false);
    for (size_t i = 0; i < directories.size(); ++i) {
        const SearchedDirectory& directory = directories[i];
        const bool parentLeads = directory.parent != kNoParent && directories[directory.parent].leadsToLayout;
        insideRead[i] = i == read || (directory.parent != kNoParent && insideRead[directory.parent]);
        if (!directory.leadsToLayout) {
            if (parentLeads) add(i, nullptr, insideRead[i]);
            continue;
        }
        for (const auto& file : directory.node->files)
            if (!(directory.layout && IsLayoutFile(file.first)) && !IsFolderEntry(*directory.node, file))
                add(i, &file.first, insideRead[i]);
    }
    return strays;
}

StoreOpeningNote StrayEntriesNote(const std::wstring& archive, const StrayEntries& strays) {
    const bool one = strays.count == 1;
    StoreOpeningNote note;
    note.text = L"The archive \"" + archive + L"\" holds " + std::to_wstring(strays.count) +
                (one ? L" file or folder" : L" files or folders") + L" beside its Outlook for Mac folders that " +
                (one ? L"was" : L"were") + L" not read: " + QuotedNames(strays.shown, strays.count) + L".";
    return note;
}

// A file's folder as the archive stores it: its stored name up to its last
// separator ("Local/Address Book" of "Local/Address Book/Contacts.bak").
std::string StoredFolderOf(const OLMArchiveEntry& file) {
    const size_t at = file.storedName.find_last_of("/\\");
    return at == std::string::npos ? std::string() : file.storedName.substr(0, at);
}

// Why an archive that holds no folders holds none, when its reader lost
// entries: its own words, said of the file ("It is cut short: it ends at
// byte 120, before its first whole entry, and what followed is lost.").
std::wstring CausesOfLoss(const std::vector<OLMArchiveNote>& found, const std::string& path) {
    const std::string archive = "The archive \"" + path + "\" ";
    // Counting belongs to the report, which has the reader's own line too.
    const std::string counted = " This counts as one failed item, as how many items were lost cannot be told.";
    std::wstring causes;
    for (const OLMArchiveNote& note : found) {
        if (!note.entriesLost) continue;
        std::string cause = note.text;
        if (StartsWith(cause, archive)) cause = "It " + cause.substr(archive.size());
        if (EndsWith(cause, counted)) cause.erase(cause.size() - counted.size());
        causes += L" " + PathComponentToWide(cause);
    }
    return causes;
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
                                  m_notes.clear();
                                  m_encrypted.clear();
                                  m_dottedAttachments.clear();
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
    SkipMetadataFiles(cancel);
    ReadFromLayoutFolder(cancel);
    NoteEncryptedEntries();
    boost::shared_ptr<OLMAssetFolder> root = MakeRootFolder(m_entryRoot, SharedSelf(), FileNameOf(GetPath()));
    SetRootFolder(root);
    m_documentsTaken.clear();
    BuildFolderTree(presenter, cancel);
    // A tree left half built is thrown away: the open says it was cancelled.
    if (!m_treeBuildCancelled) NoteFilesNotRead();
    m_documentsTaken.clear();
    if (root->GetSubFolderCount() == 0 && m_unconverted.empty() && !(cancel && cancel->IsCancelled())) {
        // A ZIP archive, but not one of Outlook for Mac, or one cut short or
        // damaged before its first folder: opening it is no success to show
        // or convert, and the front ends say why in these words.
        StoreOpeningNote note;
        note.text = L"The file \"" + PathComponentToWide(GetPath()) + L"\" holds no Outlook for Mac folders." +
                    CausesOfLoss(m_fileProxy->GetNotes(), GetPath());
        note.itemsLost = true;
        note.nothingToConvert = true;
        m_notes.push_back(note);
    }
    return StoreOpenResultOpened;
}

void OLMArchiveStore::ScanArchiveEntries(boost::shared_ptr<IProgressPresenter> presenter,
                                         boost::shared_ptr<ICancelable> cancel) {
    // The attachment files listed since the last document entered the tree.
    OLMAttachmentEntryMap pending;
    uint64_t finderMetadata = 0;
    m_fileProxy->RewindEntries();
    OLMZipEntryInfo info;
    const auto isCancelled = [&cancel] { return cancel && cancel->IsCancelled(); };
    while (m_fileProxy->GetNextEntry(info, isCancelled)) {
        if (cancel && cancel->IsCancelled()) break;
        // The whole stored name, a NUL byte it holds included: cut there, a
        // folder "Fol\0der" would be read as a file "Fol" that no folder
        // holds. Folder names clean the NUL as any control character.
        std::string whole = info.storedName.empty() ? info.name : info.storedName;
        // A name one of the archive's two records of the entry damaged: the
        // entry is read under the other, and the report says so.
        std::wstring renamed;
        // The name not chosen, by which a message may still name its
        // attachment (the one whole when the message was written).
        std::string otherName;
        if (!info.headerName.empty()) {
            otherName = whole;
            whole = ChooseEntryName(info, renamed);
            if (whole == otherName) otherName = info.headerName;
        }
        const std::wstring stored = UTF8ToWide(whole);
        const std::wstring name = NormalizeArchiveEntryName(stored);
        std::vector<ArchivePathComponent> components;
        // Only a name ending in "/" names a folder: an empty file (Finder's
        // "Icon\r", an empty document) is a file, which is read or named,
        // never a folder of its name.
        SplitArchivePath(name, components, info.size == 0 && !name.empty() && name.back() == L'/');
        if (components.empty()) {
            // Nothing to place it by: an entry that holds data is lost.
            if (info.size > 0) {
                NoteEntry(whole, L"has no usable name: it was not converted", true, 1);
                ReportErrorLine("OLMArchiveStore : ScanArchiveEntries",
                                "an entry of %llu bytes has no usable name; entry skipped",
                                static_cast<unsigned long long>(info.size));
            }
            continue;
        }
        if (!renamed.empty()) NoteEntry(whole, renamed, false);
        if (whole.find('\0') != std::string::npos)
            NoteEntry(whole, L"has a name holding a NUL byte: it was read whole, the NUL byte included", false);
        if (components.front().name == kFinderMetadataDirectory) {
            ++finderMetadata;
            continue;
        }
        if (components.size() > static_cast<size_t>(VelquistLimits::kMaxFolderDepth)) {
            // Every level becomes a folder whose path is rebuilt as the tree
            // grows; a path this deep is damage, and building it would hang.
            ReportErrorLine("OLMArchiveStore : ScanArchiveEntries",
                            "entry \"%.200s...\" lies %zu folders deep "
                            "(at most %d are read); entry skipped",
                            info.name.c_str(), components.size(), VelquistLimits::kMaxFolderDepth);
            NoteEntry(whole,
                      L"lies " + std::to_wstring(components.size()) + L" folders deep (at most " +
                          std::to_wstring(VelquistLimits::kMaxFolderDepth) + L" are read): it was not converted",
                      true, 1);
            continue;
        }
        if (info.size == 0 && components.back().name == kOLMAttachmentsDirectory) continue;
        // Messages name their attachments from the archive's top, in its own
        // form: a name read differently is kept as it was read.
        const std::string key = name == stored ? whole : WideToUTF8(name);
        // Finder's own files in a folder of attachment files are none of
        // them (the archive names those after their message): they are
        // files of that folder, skipped as Finder's or named as not read.
        const bool attachment = components.size() >= 2 &&
                                components[components.size() - 2].name == kOLMAttachmentsDirectory &&
                                !IsFinderFolderFile(components.back().name);
        const bool encrypted = info.encrypted && info.size > 0;
        if (encrypted) m_encrypted.push_back(EncryptedEntry{whole, key, attachment, info.offset, info.size});
        if (attachment) {
            if (IsAppleDoubleName(components.back().name))
                m_dottedAttachments.push_back(std::make_pair(whole, info.offset));
            // An empty attachment file has nothing to give its message. An
            // encrypted one stays listed: its message says it cannot be read.
            if (info.size > 0) {
                pending[key] = info.offset;
                (*m_archiveAttachments)[key] = info.offset;
                if (!otherName.empty()) {
                    pending[otherName] = info.offset;
                    (*m_archiveAttachments)[otherName] = info.offset;
                }
            } else {
                (*m_emptyAttachments)[key] = info.offset;
            }
            continue;
        }
        if (encrypted) {
            // Its folders take their place now; the entry itself once it is
            // known whether it lies in the archive's folders, where it is
            // the item or document it would be, failed when it is read.
            components.pop_back();
            size_t index = 0;
            OLMArchiveEntry::InsertPath(m_entryRoot, components, index, 0, 0, OLMAttachmentEntryMap());
            pending.clear();
            continue;
        }
        if (IsFinderFolderFile(components.back().name)) {
            // Not a document: the attachment files listed before it wait
            // for the next one.
            size_t index = 0;
            OLMArchiveEntry::InsertPath(m_entryRoot, components, index, info.offset, info.size, OLMAttachmentEntryMap(),
                                        whole);
            continue;
        }
        size_t index = 0;
        OLMArchiveEntry::InsertPath(m_entryRoot, components, index, info.offset, info.size, pending, whole);
        if (presenter) presenter->SetMessage(ProgressMessageFor(name));
        pending.clear();
    }
    if (finderMetadata > 0) {
        StoreOpeningNote note;
        note.text = L"The archive \"" + PathComponentToWide(GetPath()) +
                    L"\" holds Finder's metadata of the files it compressed in its folder \"" +
                    kFinderMetadataDirectory + L"\" (" + std::to_wstring(finderMetadata) +
                    (finderMetadata == 1 ? L" entry" : L" entries") + L"), which holds no items and was skipped.";
        m_notes.push_back(note);
    }
}

std::vector<unsigned char> OLMArchiveStore::ReadHead(uint64_t entryOffset, size_t length) {
    std::vector<unsigned char> head(length);
    size_t got = 0;
    if (m_fileProxy->OpenEntry(entryOffset)) {
        while (got < length) {
            const int64_t read = m_fileProxy->Read(head.data() + got, static_cast<uint32_t>(length - got));
            if (read <= 0) break;
            got += static_cast<size_t>(read);
        }
        m_fileProxy->CloseCurrentEntry();
    }
    head.resize(got);
    return head;
}

bool OLMArchiveStore::BeginsWith(uint64_t entryOffset, const unsigned char* magic, size_t length) {
    const std::vector<unsigned char> head = ReadHead(entryOffset, length);
    return head.size() == length && std::memcmp(head.data(), magic, length) == 0;
}

// A name alone is not taken for metadata: what the file holds tells it too,
// so that a document that happens to be named so is still read.
OLMArchiveStore::MetadataKind OLMArchiveStore::MetadataKindOf(const OLMArchiveEntry& file) {
    if (IsAppleDoubleName(file.name) && BeginsWith(file.entryOffset, kAppleDoubleMagic, sizeof kAppleDoubleMagic))
        return MetadataKind::kAppleDouble;
    if (file.name == kFinderIconFile && file.entrySize == 0) return MetadataKind::kFinder;
    if (file.name == kFinderViewSettingsFile && BeginsWith(file.entryOffset, kDSStoreMagic, sizeof kDSStoreMagic))
        return MetadataKind::kFinder;
    return MetadataKind::kNone;
}

void OLMArchiveStore::SkipMetadataFiles(const boost::shared_ptr<ICancelable>& cancel) {
    const size_t kDirectoriesPerCancelCheck = 1024;
    size_t walked = 0;
    // The AppleDouble files, then Finder's, each said in a line of its own.
    size_t skipped[2] = {0, 0};
    std::vector<std::wstring> shown[2];
    const auto skip = [&skipped, &shown](MetadataKind kind, const std::string& storedName) {
        const int at = kind == MetadataKind::kAppleDouble ? 0 : 1;
        if (shown[at].size() < kShownNames) shown[at].push_back(EntryNameForReport(storedName));
        ++skipped[at];
    };
    std::vector<OLMArchiveEntry*> directories{m_entryRoot.get()};
    while (!directories.empty()) {
        if (++walked % kDirectoriesPerCancelCheck == 0 && cancel && cancel->IsCancelled()) return;
        OLMArchiveEntry* directory = directories.back();
        directories.pop_back();
        for (auto file = directory->files.begin(); file != directory->files.end();) {
            const MetadataKind kind = MetadataKindOf(*file->second);
            if (kind == MetadataKind::kNone) {
                ++file;
                continue;
            }
            skip(kind, file->second->storedName);
            file = directory->files.erase(file);
        }
        // In name order, as the names are shown.
        for (auto sub = directory->subdirectories.rbegin(); sub != directory->subdirectories.rend(); ++sub)
            directories.push_back(sub->second.get());
    }
    // Beside attachment files, where no message names them.
    for (const auto& attachment : m_dottedAttachments)
        if (BeginsWith(attachment.second, kAppleDoubleMagic, sizeof kAppleDoubleMagic))
            skip(MetadataKind::kAppleDouble, attachment.first);
    m_dottedAttachments.clear();
    const std::wstring archive = L"The archive \"" + PathComponentToWide(GetPath()) + L"\" holds ";
    if (skipped[0] > 0) {
        const bool one = skipped[0] == 1;
        StoreOpeningNote note;
        note.text = archive + std::to_wstring(skipped[0]) + (one ? L" AppleDouble file" : L" AppleDouble files") +
                    L", the metadata that copies to FAT or exFAT disks and some ZIP tools write beside a file, " +
                    L"which " + (one ? L"was" : L"were") + L" skipped: " + QuotedNames(shown[0], skipped[0]) + L".";
        m_notes.push_back(note);
    }
    if (skipped[1] > 0) {
        const bool one = skipped[1] == 1;
        StoreOpeningNote note;
        note.text = archive + std::to_wstring(skipped[1]) + (one ? L" file" : L" files") +
                    L" that Finder leaves in the folders it shows (\"" + kFinderViewSettingsFile +
                    L"\", its view settings, and \"" + kFinderIconFile +
                    L"\", the empty file of a folder's own icon), which hold no items; " +
                    (one ? L"it was" : L"they were") + L" skipped: " + QuotedNames(shown[1], skipped[1]) + L".";
        m_notes.push_back(note);
    }
}

// Every file of the folders read is an item, a document, or named here, one
// line per folder: what is not read as items is never dropped in silence.
// The files beside the folders read are named by ReadFromLayoutFolder.
void OLMArchiveStore::NoteFilesNotRead() {
    std::set<const OLMArchiveEntry*> mailDirectories;
    std::vector<boost::shared_ptr<IAssetFolder>> folders{GetRootFolder()};
    while (!folders.empty()) {
        boost::shared_ptr<IAssetFolder> folder = folders.back();
        folders.pop_back();
        if (!folder) continue;
        if (auto mail = boost::dynamic_pointer_cast<OLMEmailFolder>(folder))
            mailDirectories.insert(mail->GetEntryNode().get());
        for (const boost::shared_ptr<IAssetFolder>& child : folder->GetSubFolders()) folders.push_back(child);
    }
    std::vector<OLMArchiveEntry*> directories;
    for (auto top = m_entryRoot->subdirectories.rbegin(); top != m_entryRoot->subdirectories.rend(); ++top)
        if (IsLayoutDirectory(top->first)) directories.push_back(top->second.get());
    const std::wstring archive = PathComponentToWide(GetPath());
    while (!directories.empty()) {
        OLMArchiveEntry* directory = directories.back();
        directories.pop_back();
        for (auto sub = directory->subdirectories.rbegin(); sub != directory->subdirectories.rend(); ++sub)
            directories.push_back(sub->second.get());
        // A mail folder reads every file of its directory that holds a
        // message; the others it leaves are named here.
        const bool mail = mailDirectories.count(directory) > 0;
        std::vector<std::wstring> shown;
        size_t count = 0;
        std::string folder;
        for (const auto& file : directory->files) {
            if (mail ? !file.second->holdsNoMessage : m_documentsTaken.count(file.second.get()) > 0) continue;
            if (IsFolderEntry(*directory, file)) continue;
            if (count == 0) folder = StoredFolderOf(*file.second);
            if (shown.size() < kShownNames) shown.push_back(EntryNameForReport(WideToUTF8(file.first)));
            ++count;
        }
        if (count == 0) continue;
        const bool one = count == 1;
        StoreOpeningNote note;
        note.text = L"The archive \"" + archive + L"\" holds " + std::to_wstring(count) + (one ? L" file" : L" files") +
                    L" in its folder \"" + EntryNameForReport(folder) + L"\" that " + (one ? L"was" : L"were") +
                    L" not read as items: " + QuotedNames(shown, count) + L".";
        m_notes.push_back(note);
    }
}

void OLMArchiveStore::ReadFromLayoutFolder(const boost::shared_ptr<ICancelable>& cancel) {
    std::vector<SearchedDirectory> directories;
    if (!SearchLayouts(m_entryRoot, cancel, directories)) return;
    const std::wstring archive = PathComponentToWide(GetPath());
    std::vector<StoreOpeningNote> notes;
    // The shallowest layout is read (the first by name among equals); any
    // other is an archive of its own that this store does not convert.
    size_t read = directories.size();
    bool othersBeside = false;
    for (size_t i = 0; i < directories.size(); ++i) {
        if (!directories[i].layout) continue;
        if (read == directories.size()) {
            read = i;
            continue;
        }
        othersBeside = true;
        StoreOpeningNote note;
        note.text = L"The archive \"" + archive +
                    L"\" holds the Outlook for Mac folders of another archive in its folder \"" +
                    ShownEntryPath(directories, i, nullptr) + L"\": they were not converted.";
        note.itemsLost = true;
        notes.push_back(note);
    }
    const StrayEntries strays = FindStrayEntries(directories, read);
    if (strays.count > 0) notes.push_back(StrayEntriesNote(archive, strays));
    if (read != 0) {
        const std::wstring folder = ShownEntryPath(directories, read, nullptr);
        StoreOpeningNote note;
        if (!othersBeside && strays.outsideRead == 0)
            note.text = L"All entries of the archive \"" + archive + L"\" lie in its folder \"" + folder +
                        L"\", as when an unpacked archive is compressed again: that folder was read as the top "
                        L"of the archive.";
        else
            note.text = L"The Outlook for Mac folders of the archive \"" + archive + L"\" lie in its folder \"" +
                        folder + L"\": that folder was read as the top of the archive.";
        notes.insert(notes.begin(), note);
        ReadAsTop(directories[read].node, EntryPathOf(directories, read));
    }
    m_notes.insert(m_notes.begin(), notes.begin(), notes.end());
}

void OLMArchiveStore::ReadAsTop(const boost::shared_ptr<OLMArchiveEntry>& folder, const std::wstring& path) {
    m_entryRoot = folder;  // the old root, and what lies beside the folder, go
    m_entryRoot->name = L"Top of the folder";
    // Names read from the folder on, as the messages give them.
    const std::string prefix = WideToUTF8(path) + "/";
    StripKeyPrefix(*m_archiveAttachments, prefix);
    StripKeyPrefix(*m_emptyAttachments, prefix);
    std::vector<OLMArchiveEntry*> directories{m_entryRoot.get()};
    while (!directories.empty()) {
        OLMArchiveEntry* directory = directories.back();
        directories.pop_back();
        for (auto& file : directory->files) StripKeyPrefix(file.second->attachments, prefix);
        for (auto& sub : directory->subdirectories) directories.push_back(sub.second.get());
    }
    for (EncryptedEntry& entry : m_encrypted)
        if (StartsWith(entry.path, prefix)) entry.path.erase(0, prefix.size());
}

// An encrypted entry of the archive's folders takes its place in the tree:
// it is the message or document it would be, and fails as that when it is
// read (a message its one item, a contacts or calendar document the items of
// its folder), in its folder's count as in the totals. An encrypted
// attachment fails the message that lists it, which counts it; entries
// outside the folders would not have been read anyway: both are only said.
void OLMArchiveStore::NoteEncryptedEntries() {
    for (const EncryptedEntry& entry : m_encrypted) {
        const std::wstring path = UTF8ToWide(entry.path);
        const std::wstring top = UTF8ToWide(FirstComponent(entry.path));
        const bool inFolders = EqualsIgnoringCase(top, L"Local") || EqualsIgnoringCase(top, L"Accounts");
        if (inFolders && !entry.attachment) {
            std::vector<ArchivePathComponent> components;
            SplitArchivePath(path, components, false);
            size_t index = 0;
            OLMArchiveEntry::InsertPath(m_entryRoot, components, index, entry.offset, entry.size,
                                        OLMAttachmentEntryMap(), entry.storedName);
            continue;
        }
        ReportErrorLine("OLMArchiveStore : NoteEncryptedEntries",
                        "entry \"%s\" is encrypted: encrypted entries cannot be read",
                        ShownEntryName(entry.storedName).c_str());
        NoteEntry(entry.storedName, L"is encrypted: encrypted entries cannot be read", false);
    }
    m_encrypted.clear();
}

boost::shared_ptr<OLMAssetFolder> OLMArchiveStore::MakeRootFolder(boost::shared_ptr<OLMArchiveEntry> entryRoot,
                                                                  boost::shared_ptr<OLMArchiveStore> store,
                                                                  const std::wstring& displayName) {
    return boost::shared_ptr<OLMAssetFolder>(
        new OLMAssetFolder(entryRoot, boost::weak_ptr<IAssetStore>(boost::static_pointer_cast<IAssetStore>(store)),
                           boost::weak_ptr<IAssetFolderMutable>(), displayName, FolderTypeStoreRoot));
}

// Cancel is asked before every folder is made, so a press is heard within
// one folder's work whatever the tree's shape (very many siblings, deep
// nesting); a cancelled build stops where it is, as the tree is thrown away.
// A folder takes its place before what lies below it is made, since adding
// a finished subtree computes the path of every folder in it again, level
// after level; one that turns out to hold nothing leaves again.
void OLMArchiveStore::BuildFolderTree(boost::shared_ptr<IProgressPresenter>, boost::shared_ptr<ICancelable> cancel) {
    boost::recursive_mutex::scoped_lock storeLock(StoreMutex());
    boost::recursive_mutex::scoped_lock treeLock(FolderTreeMutex());
    m_treeBuildCancelled = false;
    boost::shared_ptr<OLMAssetFolder> root = boost::dynamic_pointer_cast<OLMAssetFolder>(GetRootFolderMutable());
    if (!root || !m_entryRoot) return;
    // The builders below ask the store, which answers for this cancel
    // object while it opens; a cancel heard there is heard here after them.
    const auto cancelled = [this, &cancel] {
        m_treeBuildCancelled = cancel && cancel->IsCancelled();
        return m_treeBuildCancelled;
    };
    boost::weak_ptr<IAssetStore> self(boost::static_pointer_cast<IAssetStore>(SharedSelf()));
    for (const auto& top : m_entryRoot->subdirectories) {
        if (cancelled()) return;
        if (EqualsIgnoringCase(top.first, L"Local")) {
            boost::shared_ptr<OLMAssetFolder> group(
                new OLMAssetFolder(top.second, self, AsParent(root), L"On My Computer", FolderTypeGroup));
            if (!root->AddChildFolderKeepingName(group)) continue;
            CreateFoldersForEntry(top.second, group);
            if (cancelled()) return;
            LeaveIfEmpty(root, group);
        } else if (EqualsIgnoringCase(top.first, L"Accounts") && !top.second->subdirectories.empty()) {
            for (const auto& account : top.second->subdirectories) {
                if (cancelled()) return;
                boost::shared_ptr<OLMAssetFolder> folder(new OLMAssetFolder(
                    account.second, self, AsParent(root), OLMFolderDisplayName(account.first), FolderTypeGeneric));
                if (!root->AddChildFolderKeepingName(folder)) continue;
                CreateFoldersForEntry(account.second, folder);
                if (cancelled()) return;
                LeaveIfEmpty(root, folder);
            }
        }
    }
}

void OLMArchiveStore::LeaveIfEmpty(const boost::shared_ptr<OLMAssetFolder>& parent,
                                   const boost::shared_ptr<OLMAssetFolder>& folder) {
    if (folder->GetSubFolderCount() == 0) parent->RemoveChildFolder(folder->GetFolderId());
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
        if (IsCancelled()) return;
        if (EqualsIgnoringCase(sub.first, kOLMMessagesDirectory)) continue;
        boost::shared_ptr<OLMAssetFolder> folder(
            new OLMAssetFolder(sub.second, self, AsParent(parent), OLMFolderDisplayName(sub.first), FolderTypeGeneric));
        if (!parent->AddChildFolderKeepingName(folder)) continue;
        CreateSubfolders(folder, sub.second);
        if (IsCancelled()) return;
        LeaveIfEmpty(parent, folder);
    }
    for (const auto& file : entry->files) {
        if (IsCancelled()) return;
        if (IsDocumentName(file.first)) CreateDocumentFolders(file.second, parent);
    }
}

void OLMArchiveStore::CreateEmailFolders(boost::shared_ptr<OLMAssetFolder> parent,
                                         boost::shared_ptr<OLMArchiveEntry> entry) {
    boost::weak_ptr<IAssetStore> self(boost::static_pointer_cast<IAssetStore>(SharedSelf()));
    for (const auto& messages : entry->subdirectories) {
        if (!EqualsIgnoringCase(messages.first, kOLMMessagesDirectory)) continue;
        for (const auto& sub : messages.second->subdirectories) {
            if (IsCancelled()) return;
            MarkFilesHoldingNoMessage(*sub.second);
            if (IsCancelled()) return;
            boost::shared_ptr<OLMEmailFolder> folder(
                new OLMEmailFolder(sub.second, self, AsParent(parent), OLMFolderDisplayName(sub.first)));
            if (!parent->AddChildFolderKeepingName(folder)) continue;
            folder->LoadContents();
        }
    }
}

// "is too large (<size> bytes; the limit is <limit> bytes)"
std::wstring OLMArchiveStore::TooLargeDocumentText(uint64_t size) {
    return L"is too large (" + std::to_wstring(size) + L" bytes; the limit is " +
           std::to_wstring(VelquistLimits::kMaxXMLDocumentBytes) + L" bytes)";
}

bool OLMArchiveStore::ReadDocumentEntry(const OLMArchiveEntry& file, const std::string& itemPath,
                                        std::vector<unsigned char>& out, std::wstring* refusal,
                                        const std::function<bool()>& isCancelled, OLMEntryReadFailure* failure) {
    if (file.entrySize > VelquistLimits::kMaxXMLDocumentBytes) {
        ReportErrorLine("OLMArchiveStore : ReadDocumentEntry", "document \"%s\" is too large (%llu bytes)",
                        itemPath.c_str(), static_cast<unsigned long long>(file.entrySize));
        // The report says which of our limits refused it, and the size: no
        // damage and no read failure, so nothing to look for elsewhere.
        if (refusal && m_fileProxy) *refusal = DocumentRefusalText(file, TooLargeDocumentText(file.entrySize));
        if (failure) {
            failure->cause = OLMEntryReadFailure::kUnreadable;
            failure->reason = WideToUTF8(TooLargeDocumentText(file.entrySize));
        }
        return false;
    }
    return m_fileProxy && m_fileProxy->ReadEntryData(file.entryOffset, out, isCancelled, failure);
}

std::wstring OLMArchiveStore::DocumentRefusalText(const OLMArchiveEntry& file, const std::wstring& why) const {
    return DocumentText(file, why) + L".";
}

std::wstring OLMArchiveStore::DocumentText(const OLMArchiveEntry& file, const std::wstring& why) const {
    return L"The item's document \"" + EntryNameForReport(file.storedName) + L"\" " + why;
}

// Filled only while the store opens, before anyone can ask.
std::vector<UnconvertedDocument> OLMArchiveStore::GetUnconvertedDocuments() const { return m_unconverted; }

// "The archive entry "<name>" of "<archive>" <what>."
void OLMArchiveStore::NoteEntry(const std::string& storedName, const std::wstring& what, bool lost, int64_t lostCount) {
    StoreOpeningNote note;
    note.text = L"The archive entry \"" + EntryNameForReport(storedName) + L"\" of \"" +
                PathComponentToWide(GetPath()) + L"\" " + what + L".";
    note.itemsLost = lost;
    note.lostCount = lost ? lostCount : 0;
    m_notes.push_back(note);
}

std::wstring OLMArchiveStore::GetUnreadableReason() const {
    return m_fileProxy ? UTF8ToWide(m_fileProxy->GetUnreadableReason()) : std::wstring();
}

std::vector<StoreOpeningNote> OLMArchiveStore::GetOpeningNotes() const {
    std::vector<StoreOpeningNote> notes;
    if (m_fileProxy) {
        for (const OLMArchiveNote& found : m_fileProxy->GetNotes()) {
            StoreOpeningNote note;
            note.text = PathComponentToWide(found.text);
            note.itemsLost = found.entriesLost;
            note.warning = found.warning;
            // Never read as a negative count, whatever the archive declares.
            note.lostCount = static_cast<int64_t>(std::min<uint64_t>(found.lostCount, INT64_MAX));
            notes.push_back(note);
        }
    }
    notes.insert(notes.end(), m_notes.begin(), m_notes.end());
    return notes;
}

// A document that cannot be read whole (so that a file of any sort gives
// no item) is taken for what its name and place say it is: the items it
// would give fail. The tree is thrown away after a cancel, and the open
// says it was cancelled: false then. What was decoded before a failed read
// still tells what the document is and how many items it holds; not one
// item is taken from such bytes.
bool OLMArchiveStore::LoadTreeDocument(const OLMArchiveEntry& file, pugi::xml_document& document,
                                       OLMDocumentRead& state, uint64_t& documentBytes) {
    const std::string name = WideToUTF8(file.name);
    const auto isCancelled = [this] { return IsCancelled(); };
    std::vector<unsigned char> bytes;
    if (!ReadDocumentEntry(file, name, bytes, nullptr, isCancelled, &state.failure)) {
        if (state.failure.cause == OLMEntryReadFailure::kNone) return false;
        bytes.swap(state.failure.readBytes);
    }
    state.empty = state.failure.cause == OLMEntryReadFailure::kNone && bytes.empty();
    documentBytes = std::max<uint64_t>(file.entrySize, bytes.size());
    if (bytes.empty()) return true;
    const OLMReadAgain readAgain = [this, &file, &name](std::vector<unsigned char>& again) {
        return ReadDocumentEntry(file, name, again);
    };
    const OLMDocumentParse loaded = LoadOLMDocument(document, std::move(bytes), isCancelled, readAgain);
    if (loaded.cancelled) return false;
    state.encodingFailure = loaded.encodingFailure;
    if (state.encodingFailure.empty() && !loaded.parsed) state.damage = OLMParseFailureText(loaded.parsed);
    state.cutItem = loaded.cutItem;
    state.cutItemCertain = loaded.cutItemCertain;
    return true;
}

// Which files of a message directory, and of the mail folders below it,
// are messages: a document named as the archive names its messages; any
// other file that is read whole and holds a message document; and a
// document (an ".xml") that cannot be read whole, which keeps its claim: it
// is a failed message when converted, as in the folders of the other items.
// The rest (Finder's ".DS_Store", "Thumbs.db", a readme, a stray ".eml", a
// view's settings, any empty file but a document) hold none.
void OLMArchiveStore::MarkFilesHoldingNoMessage(OLMArchiveEntry& directory) {
    std::vector<OLMArchiveEntry*> directories{&directory};
    while (!directories.empty()) {
        OLMArchiveEntry* at = directories.back();
        directories.pop_back();
        for (auto& sub : at->subdirectories)
            if (sub.first != kOLMAttachmentsDirectory) directories.push_back(sub.second.get());
        for (auto& file : at->files) {
            if (IsMessageDocumentName(file.first)) continue;
            if (IsCancelled()) return;
            const bool document = IsDocumentName(file.first);
            // A file of another name is read whole only when it may be XML.
            if (!document && !MayBeXML(ReadHead(file.second->entryOffset, kXMLHeadBytes))) {
                file.second->holdsNoMessage = true;
                continue;
            }
            pugi::xml_document parsed;
            OLMDocumentRead state;
            uint64_t documentBytes = 0;
            if (!LoadTreeDocument(*file.second, parsed, state, documentBytes)) return;
            file.second->holdsNoMessage = IsBroken(state) ? !document : !HoldsMessage(parsed);
        }
    }
}

// One rule for a document, whatever is wrong with it: its kind is told by
// what can be read of it, else by its place; a contacts or calendar document
// keeps its folder, whose iterator gives its items and the failure of those
// it lost; one whose kind cannot be told at all is named as lost.
void OLMArchiveStore::CreateDocumentFolders(boost::shared_ptr<OLMArchiveEntry> file,
                                            boost::shared_ptr<OLMAssetFolder> parent) {
    const std::string name = WideToUTF8(file->name);
    // Parsed here to be known and counted, then let go: the folder parses it
    // again when it is converted.
    pugi::xml_document document;
    OLMDocumentRead state;
    uint64_t documentBytes = 0;
    if (!LoadTreeDocument(*file, document, state, documentBytes)) return;
    const bool readFailed = state.failure.cause != OLMEntryReadFailure::kNone;
    if (!state.encodingFailure.empty())
        ReportErrorLine("OLMArchiveStore : CreateDocumentFolders", "document \"%s\" %s", name.c_str(),
                        state.encodingFailure.c_str());
    else if (!state.damage.empty() && !readFailed)
        ReportErrorLine("OLMArchiveStore : CreateDocumentFolders", "document \"%s\" is damaged (%s)", name.c_str(),
                        state.damage.c_str());
    const boost::shared_ptr<OLMArchiveEntry> directory = parent->GetEntryNode();
    KindTold told = KindTold::kNothing;
    const std::vector<const DocumentKind*> kinds =
        KindsOf(document, file->name, directory ? directory->name : std::wstring(), told);
    const bool byRoot = told == KindTold::kByRoot;
    const bool broken = IsBroken(state);
    // A whole document of another sort is none of the archive's items, even
    // in a folder of items (a view's settings in the calendar's folder) as
    // long as it claims none: it is named with the files not read.
    if (!broken &&
        (kinds.empty() || (told == KindTold::kByFolder && DeclaredCount(document, *kinds.front(), documentBytes) == 0)))
        return;
    m_documentsTaken.insert(file.get());
    if (kinds.empty()) {
        NoteLostDocument(*file, state, DocumentElement(document),
                         L": what kind of document it is cannot be told, and its items were not converted");
        return;
    }
    boost::weak_ptr<IAssetStore> self(boost::static_pointer_cast<IAssetStore>(SharedSelf()));
    for (const DocumentKind* kind : kinds) {
        // A contacts or calendar document of its kind's root is counted by
        // its folder; the items are walked here only for what is said of
        // the others.
        const bool counted = !byRoot || !kind->folderType;
        pugi::xml_node last;
        const int64_t found = counted ? CountItems(document, *kind, last) : 0;
        if (!byRoot && found > 0) {
            const std::wstring taken =
                found == 1 ? L"\" element in it was taken as its item" : L"\" elements in it were taken as its items";
            NoteDocument(*file,
                         L"has the root element " + OLMShownValue(DocumentElement(document).name()) + L" where \"" +
                             UTF8ToWide(kind->root) + L"\" belongs: the " + std::to_wstring(found) + L" \"" +
                             UTF8ToWide(kind->item) + taken,
                         false);
        }
        boost::shared_ptr<OLMDocumentFolder> folder;
        if (kind->folderType == FolderTypeCalendar)
            folder.reset(new OLMCalendarFolder(document, documentBytes, self, AsParent(parent), file));
        else if (kind->folderType == FolderTypeContacts)
            folder.reset(new OLMContactsFolder(document, documentBytes, self, AsParent(parent), file));
        if (folder) {
            parent->AddChildFolderKeepingName(folder);
            const int64_t held = folder->GetFoundItemCount();
            if (!broken && (byRoot || held > 0)) NoteDeclaredCount(*file, folder->GetAssetCount(), held);
        } else {
            pugi::xml_node root = document.child(kind->root);
            if (!root) root = DocumentElement(document);
            UnconvertedDocument unconverted;
            unconverted.path = parent->GetPath() + file->name;
            unconverted.kind = kind->unconverted;
            unconverted.itemCount = found;
            const int64_t declared = DeclaredCount(document, *kind, documentBytes);
            NoteUnconvertedDocument(*file, state, root, kind->root, unconverted, last == state.cutItem && found > 0,
                                    declared);
            if (!broken && (byRoot || found > 0)) NoteDeclaredCount(*file, declared, found);
        }
    }
}

// Tasks, notes and contact groups have no output: their documents are only
// counted, so the listing and the report can say what is left behind. One
// that lost any of its items is named as lost instead, and none of its
// items is counted as if it had been read.
void OLMArchiveStore::NoteUnconvertedDocument(const OLMArchiveEntry& file, const OLMDocumentRead& state,
                                              const pugi::xml_node& root, const char* rootName,
                                              const UnconvertedDocument& unconverted, bool lastCut, int64_t declared) {
    const bool readFailed = state.failure.cause != OLMEntryReadFailure::kNone;
    const std::wstring damaged = L"is damaged (" + UTF8ToWide(state.damage) + L")";
    std::wstring why;
    if (unconverted.itemCount == 0)
        why = OLMUnreadDocumentWhy(state, root, rootName);
    else if (readFailed)
        why = OLMUnreadEntryWhy(state.failure);
    else if (!state.damage.empty() && (lastCut || declared > unconverted.itemCount))
        why = damaged;
    if (!why.empty()) {
        NoteDocument(file, why + L": its items were not converted", true);
        return;
    }
    if (!state.damage.empty()) NoteDocument(file, damaged + L" after its last item, which was read whole", false);
    m_unconverted.push_back(unconverted);
}

// A whole document whose root declares more items than it holds: the
// listing shows the count it declares, so the report says why fewer come.
// (A document under a misspelt root that holds no item fails the items it
// declares, with its own line.)
void OLMArchiveStore::NoteDeclaredCount(const OLMArchiveEntry& file, int64_t declared, int64_t found) {
    if (declared <= found) return;
    NoteDocument(file,
                 L"declares " + std::to_wstring(declared) + (declared == 1 ? L" item" : L" items") + L" but holds " +
                     (found == 0 ? std::wstring(L"none") : L"only " + std::to_wstring(found)),
                 false);
    m_notes.back().warning = true;
}

// A document whose kind cannot be told: why it cannot be read.
void OLMArchiveStore::NoteLostDocument(const OLMArchiveEntry& file, const OLMDocumentRead& state,
                                       const pugi::xml_node& root, const std::wstring& outcome) {
    const std::wstring why = root && !state.damage.empty() ? L"is damaged (" + UTF8ToWide(state.damage) + L")"
                                                           : OLMUnreadDocumentWhy(state, root, "");
    NoteDocument(file, why + outcome, true);
}

// The entry of a document of the entry tree, named as the archive stores it.
void OLMArchiveStore::NoteDocument(const OLMArchiveEntry& file, const std::wstring& what, bool lost) {
    NoteEntry(file.storedName, what, lost);
}

}  // namespace KorvaneMIMEEngineCommon
