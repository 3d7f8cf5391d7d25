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
#include "olm/OLMArchiveLayout.h"
#include "olm/OLMDocumentKinds.h"
#include "olm/OLMEntryEvidence.h"
#include "olm/OLMEntryNaming.h"
#include "olm/OLMFinderFiles.h"
#include "olm/OLMMessageFileScan.h"
#include "olm/XMLPropertyContainer.h"

namespace KorvaneMIMEEngineCommon {

namespace {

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

// A file's folder as the archive stores it: its stored name up to its last
// separator ("Local/Address Book" of "Local/Address Book/Contacts.bak").
std::string StoredFolderOf(const std::string& storedName) {
    const size_t at = storedName.find_last_of("/\\");
    return at == std::string::npos ? std::string() : storedName.substr(0, at);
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
                                  m_attachmentsNamed.reset(new OLMAttachmentsNamed);
                                  m_attachmentFiles.clear();
                                  {
                                      std::lock_guard<std::mutex> lock(m_foldersReadMutex);
                                      m_foldersRead.clear();
                                  }
                                  m_unconverted.clear();
                                  m_notes.clear();
                                  m_encrypted.clear();
                                  m_dottedAttachments.clear();
                                  m_topPrefix.clear();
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
    if (!m_treeBuildCancelled) {
        NoteFilesNotRead();
        NoteAttachmentFilesNoFolderReads();
    }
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
    // The listing first: which of an entry's two names is whole can only be
    // told once every entry's name is known.
    std::vector<OLMZipEntryInfo> listed;
    m_fileProxy->RewindEntries();
    OLMZipEntryInfo next;
    const auto isCancelled = [&cancel] { return cancel && cancel->IsCancelled(); };
    while (m_fileProxy->GetNextEntry(next, isCancelled)) {
        if (cancel && cancel->IsCancelled()) return;
        listed.push_back(std::move(next));
        next = OLMZipEntryInfo();
    }
    // No two entries are read under one name: where the two names of an
    // entry, or the entries of one name, are in doubt, their data tells.
    OLMEntryEvidence evidence(*m_fileProxy, listed);
    const OLMEntryNaming naming =
        NameEntries(listed, [&evidence](size_t entry, const std::string& name) { return evidence.Weigh(entry, name); });
    const std::vector<OLMNameChoice>& choices = naming.choices;
    std::vector<bool> setAside(listed.size(), false);
    std::map<size_t, ContentPlace> placed;
    for (const OLMSharedName& shared : naming.shared) NoteSharedName(listed, shared, evidence, setAside, placed);
    auto choice = choices.begin();
    // The attachment files listed since the last document entered the tree.
    OLMAttachmentEntryMap pending;
    // The other names of attachment files, by which a message may still
    // name one: each given to its file once the listing is done, when no
    // other file holds it.
    std::vector<std::pair<std::string, uint64_t>> otherKeys;
    uint64_t finderMetadata = 0;
    for (size_t at = 0; at < listed.size(); ++at) {
        const OLMZipEntryInfo& info = listed[at];
        // Another entry of its name is read under it; a line named both.
        if (setAside[at]) {
            std::string storedName = DirectoryNameOf(info);
            if (choice != choices.end() && choice->entry == at) storedName = (choice++)->name;
            const auto place = placed.find(at);
            if (place == placed.end()) continue;
            // A message takes the attachment files listed since the last
            // document, as one under its own name does.
            size_t index = 0;
            const boost::shared_ptr<OLMArchiveEntry> file =
                OLMArchiveEntry::InsertPath(m_entryRoot, place->second.components, index, info.offset, info.size,
                                            place->second.message ? pending : OLMAttachmentEntryMap(), storedName);
            if (file) file->readByContent = true;
            if (place->second.message) pending.clear();
            continue;
        }
        // The whole stored name, a NUL byte it holds included: cut there, a
        // folder "Fol\0der" would be read as a file "Fol" that no folder
        // holds. Folder names clean the NUL as any control character.
        std::string whole = DirectoryNameOf(info);
        // The name not chosen when the entry's two records disagree, by
        // which a message may still name its attachment.
        std::string otherName;
        if (choice != choices.end() && choice->entry == at) {
            whole = choice->name;
            otherName = choice->otherName;
            NoteEntry(whole, choice->What(), false);
            m_notes.back().warning = choice->uncertain;
            ++choice;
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
        // The files systems leave in a folder, and empty documents, are none
        // of a folder of attachment files' (the archive names those after
        // their message): they are files of that folder, skipped as Finder's
        // or named as not read.
        const bool inAttachments =
            components.size() >= 2 && components[components.size() - 2].name == kOLMAttachmentsDirectory;
        const bool systemFile = IsSystemFolderFile(components.back().name) ||
                                (inAttachments && info.size == 0 && IsDocumentName(components.back().name));
        const bool attachment = inAttachments && !systemFile;
        const bool encrypted = info.encrypted && info.size > 0;
        if (encrypted) m_encrypted.push_back(EncryptedEntry{whole, key, attachment, info.offset, info.size});
        if (attachment) {
            if (IsAppleDoubleName(components.back().name))
                m_dottedAttachments.push_back(std::make_pair(whole, info.offset));
            // An empty attachment file has nothing to give its message. An
            // encrypted one stays listed: its message says it cannot be read.
            if (info.size > 0) {
                pending[whole] = info.offset;
                (*m_archiveAttachments)[whole] = info.offset;
                m_attachmentFiles[MailFolderOfAttachment(WideToUTF8(name))].push_back(
                    AttachmentFile{whole, info.offset});
                const std::string others[] = {key, otherName, ArchiveFormOf(otherName)};
                for (const std::string& other : others)
                    if (!other.empty() && other != whole) otherKeys.emplace_back(other, info.offset);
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
        if (systemFile) {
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
    AddOtherNames(*m_archiveAttachments, otherKeys);
    if (finderMetadata > 0) {
        StoreOpeningNote note;
        note.text = L"The archive \"" + PathComponentToWide(GetPath()) +
                    L"\" holds Finder's metadata of the files it compressed in its folder \"" +
                    kFinderMetadataDirectory + L"\" (" + std::to_wstring(finderMetadata) +
                    (finderMetadata == 1 ? L" entry" : L" entries") + L"), which holds no items and was skipped.";
        m_notes.push_back(note);
    }
}

namespace {

// "1st", "2nd", "3rd", "4th", "11th", "21st".
std::wstring Ordinal(size_t n) {
    const size_t tens = n % 100, ones = n % 10;
    const wchar_t* suffix = L"th";
    if (tens < 11 || tens > 13) suffix = ones == 1 ? L"st" : ones == 2 ? L"nd" : ones == 3 ? L"rd" : L"th";
    return std::to_wstring(n) + suffix;
}

// Where a document stored under the name of an attachment file that another
// entry holds is read as what its data is: a message in the file's mail
// folder ("Local/com.microsoft.__Messages/Inbox/<file>"), a document of the
// other items in the folder that holds the mail folders ("Local/<file>"),
// each under the file's name. False where no folder of the archive reads
// it: a folder of attachment files that lies in no mail folder of "Local/"
// or of an account.
bool PlaceByContent(const std::string& storedName, bool message, std::vector<ArchivePathComponent>& place) {
    std::vector<ArchivePathComponent> components;
    SplitArchivePath(NormalizeArchiveEntryName(UTF8ToWide(storedName)), components, false);
    const size_t count = components.size();
    if (count < 4 || components[count - 2].name != kOLMAttachmentsDirectory) return false;
    for (size_t at = count - 3; at-- > 0;) {
        if (!EqualsIgnoringCase(components[at].name, kOLMMessagesDirectory)) continue;
        const bool read = (at >= 1 && EqualsIgnoringCase(components[at - 1].name, L"Local")) ||
                          (at >= 2 && EqualsIgnoringCase(components[at - 2].name, L"Accounts"));
        if (!read) return false;
        if (message) {
            place.assign(components.begin(), components.end() - 2);
        } else {
            place.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(at));
        }
        place.push_back(components.back());
        return true;
    }
    return false;
}

// The folder a place puts a file in, as a report line names it.
std::wstring FolderOfPlace(const std::vector<ArchivePathComponent>& place) {
    std::wstring folder;
    for (size_t i = 0; i + 1 < place.size(); ++i) folder += (i ? L"/" : L"") + place[i].name;
    return EntryNameForReport(WideToUTF8(folder));
}

}  // namespace

// "The archive "<archive>" holds 2 entries named "<name>" (the 1st of 4
// bytes, the 2nd of 4 bytes): the 2nd was read under that name, as <why>;
// the other <what became of it>." An entry not read that holds other bytes
// than the one read is lost, unless its data is a message or another
// document: that is read as what it is, where its kind is read.
void OLMArchiveStore::NoteSharedName(const std::vector<OLMZipEntryInfo>& listed, const OLMSharedName& shared,
                                     OLMEntryEvidence& evidence, std::vector<bool>& setAside,
                                     std::map<size_t, ContentPlace>& placed) {
    const size_t count = shared.entries.size();
    std::wstring sizes;
    for (size_t i = 0; i < count && i < kShownNames; ++i) {
        const uint64_t size = listed[shared.entries[i]].size;
        sizes += std::wstring(i ? L", " : L"") + L"the " + Ordinal(i + 1) + L" of " + std::to_wstring(size) +
                 (size == 1 ? L" byte" : L" bytes");
    }
    if (count > kShownNames) sizes += L" and " + std::to_wstring(count - kShownNames) + L" more";
    StoreOpeningNote note;
    note.text = L"The archive \"" + PathComponentToWide(GetPath()) + L"\" holds " + std::to_wstring(count) +
                L" entries named \"" + EntryNameForReport(shared.name) + L"\" (" + sizes + L"): ";
    note.warning = true;
    if (!shared.oneRead) {
        note.text += L"each was read as an entry of its own.";
        m_notes.push_back(note);
        return;
    }
    // An entry written twice holds the same bytes as its other copy,
    // whatever those bytes are (a mailed address book, an exported message):
    // it is that copy and is not read, before anything its data is decides
    // where an entry goes. Each entry stands for the later ones of its
    // bytes; the one the name's evidence kept, for all of its own.
    const size_t keptAt = static_cast<size_t>(std::find(shared.entries.begin(), shared.entries.end(), shared.kept) -
                                              shared.entries.begin());
    std::vector<size_t> copyOf(count, count);  // the place of the entry whose bytes it holds; count for none
    for (size_t i = 0; i < count; ++i) {
        if (i == keptAt) continue;
        if (evidence.SameData(shared.entries[i], shared.kept)) {
            copyOf[i] = keptAt;
            continue;
        }
        for (size_t j = 0; j < i && copyOf[i] == count; ++j)
            if (j != keptAt && copyOf[j] == count && evidence.SameData(shared.entries[i], shared.entries[j]))
                copyOf[i] = j;
    }
    const auto own = [&copyOf, count](size_t i) { return copyOf[i] == count; };
    // No attachment file is a message document: where the one its data
    // tells best is one, every entry of bytes of its own is. Where nothing
    // told them apart, a document of the archive's items is read as that,
    // beside the file.
    size_t kept = shared.kept;
    std::wstring why = shared.why;
    if (why.empty() && evidence.ContentOf(kept).kind) {
        for (size_t i = 0; i < count; ++i) {
            const OLMEntryContent content = evidence.ContentOf(shared.entries[i]);
            if (own(i) && !content.message && !content.kind) kept = shared.entries[i];
        }
        if (kept != shared.kept) why = L"its data is no document of the archive's items";
    }
    const bool noneRead = evidence.ContentOf(kept).message && std::count(copyOf.begin(), copyOf.end(), count) > 1;
    std::wstring others;
    int64_t lost = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = shared.entries[i];
        if (entry == kept && !noneRead) continue;
        setAside[entry] = true;
        const OLMEntryContent content = evidence.ContentOf(entry);
        std::wstring what;
        std::vector<ArchivePathComponent> place;
        if (!own(i)) {
            what = shared.entries[copyOf[i]] == kept && !noneRead
                       ? std::wstring(L"holds the same bytes and was not read")
                       : L"holds the same bytes as the " + Ordinal(copyOf[i] + 1) + L" and was not read";
        } else if (!content.message && !content.kind) {
            what = L"was not read";
            ++lost;
        } else {
            what = content.message ? std::wstring(L"is a message document")
                                   : L"is a " + std::wstring(content.kind->name) + L" document";
            if (PlaceByContent(shared.name, content.message, place)) {
                what += content.message
                            ? L" and was read as a message of the mail folder \"" + FolderOfPlace(place) + L"\""
                            : L" and was read as one in the folder \"" + FolderOfPlace(place) + L"\"";
                placed[entry] = ContentPlace{std::move(place), content.message};
            } else {
                const OLMDocumentItems items = ItemsOfDocumentEntry(*m_fileProxy, listed[entry].offset);
                what += L" and was not read, as no folder of the archive reads it where it lies" +
                        (items.Lost() > 0 ? L": " + OLMItemsNotConverted(items.items) : L", and holds no item");
                lost += items.Lost();
            }
        }
        others += L"; the " + (count == 2 && !noneRead ? std::wstring(L"other") : Ordinal(i + 1)) + L" " + what;
    }
    if (noneRead) {
        note.text += L"none was read under that name" + others + L".";
    } else {
        const size_t place =
            static_cast<size_t>(std::find(shared.entries.begin(), shared.entries.end(), kept) - shared.entries.begin());
        note.text += L"the " + Ordinal(place + 1) + L" was read under that name, as " +
                     (why.empty() ? L"nothing else tells them apart and it is listed later" : why) + others + L".";
    }
    note.itemsLost = lost > 0;
    note.lostCount = lost;
    note.warning = lost == 0;
    m_notes.push_back(note);
}

bool OLMArchiveStore::BeginsWith(uint64_t entryOffset, const unsigned char* magic, size_t length) {
    const std::vector<unsigned char> head = ReadEntryHead(*m_fileProxy, entryOffset, length);
    return head.size() == length && std::memcmp(head.data(), magic, length) == 0;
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
    const OLMEntryBeginsWith beginsWith = [this](uint64_t entryOffset, const unsigned char* magic, size_t length) {
        return BeginsWith(entryOffset, magic, length);
    };
    std::vector<OLMArchiveEntry*> directories{m_entryRoot.get()};
    while (!directories.empty()) {
        if (++walked % kDirectoriesPerCancelCheck == 0 && cancel && cancel->IsCancelled()) return;
        OLMArchiveEntry* directory = directories.back();
        directories.pop_back();
        for (auto file = directory->files.begin(); file != directory->files.end();) {
            const MetadataKind kind = MetadataKindOf(*file->second, beginsWith);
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
    // Beside attachment files, where no message names them: said here, so
    // not again among the files no message named.
    std::set<uint64_t> skippedFiles;
    for (const auto& attachment : m_dottedAttachments) {
        if (!BeginsAsAppleDouble(attachment.second, beginsWith)) continue;
        skip(MetadataKind::kAppleDouble, attachment.first);
        skippedFiles.insert(attachment.second);
    }
    m_dottedAttachments.clear();
    for (auto& folder : m_attachmentFiles) {
        if (skippedFiles.empty()) break;
        std::vector<AttachmentFile>& files = folder.second;
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const AttachmentFile& file) { return skippedFiles.count(file.offset) > 0; }),
                    files.end());
    }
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

namespace {

void AddArchiveNotes(const std::vector<OLMArchiveNote>& found, std::vector<StoreOpeningNote>& notes) {
    for (const OLMArchiveNote& archiveNote : found) {
        StoreOpeningNote note;
        note.text = PathComponentToWide(archiveNote.text);
        note.itemsLost = archiveNote.entriesLost;
        note.warning = archiveNote.warning;
        // Never read as a negative count, whatever the archive declares.
        note.lostCount = static_cast<int64_t>(std::min<uint64_t>(archiveNote.lostCount, INT64_MAX));
        notes.push_back(note);
    }
}

// The files of one folder a note names: the first few, and how many.
struct NamedFiles {
    size_t count = 0;
    std::vector<std::wstring> shown;
    std::string folder;     // as the archive stores it
    int64_t itemsLost = 0;  // of documents of the archive's items no folder reads

    // A document no folder reads, whose items are lost.
    void AddDocument(const std::string& storedName, const OLMDocumentItems& items) {
        Add(storedName);
        itemsLost += items.Lost();
    }
    // "; its 2 items were not converted"
    std::wstring ItemsLost() const { return L"; " + OLMItemsNotConverted(itemsLost, count > 1); }

    // A file by its whole stored name.
    void Add(const std::string& storedName) {
        if (count++ == 0) folder = StoredFolderOf(storedName);
        const size_t at = storedName.find_last_of("/\\");
        if (shown.size() < kShownNames)
            shown.push_back(EntryNameForReport(at == std::string::npos ? storedName : storedName.substr(at + 1)));
    }
    // "The archive "<archive>" holds <count><what> in its folder "<folder>"
    // that <was|were><rest>"
    StoreOpeningNote Note(const std::wstring& archive, const std::wstring& what, const std::wstring& rest) const {
        StoreOpeningNote note;
        note.text = L"The archive \"" + archive + L"\" holds " + std::to_wstring(count) + what + L" in its folder \"" +
                    EntryNameForReport(folder) + L"\" that " + (count == 1 ? L"was" : L"were") + rest;
        return note;
    }
    // The note of files no item reads: "... that <was|were> not read
    // as items: <names>."
    StoreOpeningNote FilesNotReadNote(const std::wstring& archive) const {
        return Note(archive, count == 1 ? L" file" : L" files",
                    L" not read as items: " + QuotedNames(shown, count) + L".");
    }
    // The note of documents whose items are lost: "...<rest><names>; its 2
    // items were not converted.", counted among the items lost.
    StoreOpeningNote LostItemsNote(const std::wstring& archive, const std::wstring& what,
                                   const std::wstring& rest) const {
        StoreOpeningNote note = Note(archive, what, rest + QuotedNames(shown, count) + ItemsLost() + L".");
        note.itemsLost = true;
        note.lostCount = itemsLost;
        return note;
    }
    // "... document(s) of the archive's items ... that <was|were> not read,
    // <why>: <names>; its 2 items were not converted."
    StoreOpeningNote DocumentsNotReadNote(const std::wstring& archive, const std::wstring& why) const {
        return LostItemsNote(archive,
                             count == 1 ? L" document of the archive's items" : L" documents of the archive's items",
                             L" not read, " + why + L": ");
    }
};

}  // namespace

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
        // message; the others it leaves are named here. A message document
        // where no mail folder reads it is an item lost.
        const bool mail = mailDirectories.count(directory) > 0;
        NamedFiles others, messages, documents;
        for (const auto& file : directory->files) {
            if (mail ? !file.second->holdsNoMessage : m_documentsTaken.count(file.second.get()) > 0) continue;
            if (IsFolderEntry(*directory, file)) continue;
            const bool message = IsMessageDocumentName(file.first) || file.second->readByContent;
            if (mail && file.second->holdsOtherDocument) {
                const OLMDocumentItems items = ItemsOfDocumentEntry(*m_fileProxy, file.second->entryOffset);
                // One that holds and claims none loses nothing.
                if (items.Lost() > 0) {
                    documents.AddDocument(file.second->storedName, items);
                    continue;
                }
            }
            (!mail && message ? messages : others).Add(file.second->storedName);
        }
        if (others.count > 0) m_notes.push_back(others.FilesNotReadNote(archive));
        if (documents.count > 0)
            m_notes.push_back(
                documents.DocumentsNotReadNote(archive, L"as a mail folder reads no document but its messages"));
        if (messages.count > 0) {
            const bool one = messages.count == 1;
            m_notes.push_back(messages.Note(archive, one ? L" message document" : L" message documents",
                                            std::wstring(L" not read, as no mail folder reads the folder ") +
                                                (one ? L"it lies" : L"they lie") + L" in: " +
                                                QuotedNames(messages.shown, messages.count) + L"."));
            m_notes.back().itemsLost = true;
            m_notes.back().lostCount = static_cast<int64_t>(messages.count);
        }
    }
}

// The folders of attachment files that no mail folder reads (the
// calendar's, the address book's, one of a folder of messages that no mail
// folder reads) give nothing to any item, and are named once the tree is
// built, as the files of any folder that no item reads are: what
// lies in them is known without reading a message. A file whose data is a
// document of the archive's items loses its items, as in a mail folder's.
// Those beside the folder read as the archive's top go with what lies
// beside it.
void OLMArchiveStore::NoteAttachmentFilesNoFolderReads() {
    const std::wstring archive = PathComponentToWide(GetPath());
    for (auto folder = m_attachmentFiles.begin(); folder != m_attachmentFiles.end();) {
        std::vector<ArchivePathComponent> place;
        const bool inTop = m_topPrefix.empty() || StartsWith(folder->first + "/", m_topPrefix);
        if (!inTop || folder->second.empty() || PlaceByContent(folder->second.front().storedName, true, place)) {
            ++folder;
            continue;
        }
        NamedFiles others, documents;
        for (const AttachmentFile& file : folder->second) {
            const OLMDocumentItems items = ItemsLostWithEntry(*m_fileProxy, file.offset);
            if (items.Lost() > 0)
                documents.AddDocument(file.storedName, items);
            else
                others.Add(file.storedName);
        }
        if (others.count > 0) m_notes.push_back(others.FilesNotReadNote(archive));
        if (documents.count > 0)
            m_notes.push_back(
                documents.DocumentsNotReadNote(archive, std::wstring(L"as no folder of the archive reads ") +
                                                            (documents.count == 1 ? L"it" : L"them") + L" there"));
        // Said here, never again among the files no message named.
        folder = m_attachmentFiles.erase(folder);
    }
}

void OLMArchiveStore::NoteMailFolderRead(const OLMArchiveEntry& file) {
    const std::string form = ArchiveFormOf(file.storedName);
    const size_t at = form.rfind('/');
    std::lock_guard<std::mutex> lock(m_foldersReadMutex);
    m_foldersRead.insert(at == std::string::npos ? std::string() : form.substr(0, at));
}

// Archives name the attachment files after their message, in the folder of
// the message: one that no message of the folder named, once all were read,
// belongs to none (a file another tool put there, or one whose message is
// lost). It is named, as the archive's other files no item reads; one whose
// data is a message or another document of the archive's items (stored
// under a file's name) is lost, as its items were not read.
std::vector<StoreOpeningNote> OLMArchiveStore::GetClosingNotes() const {
    std::vector<StoreOpeningNote> notes;
    // What reading the entries found, such as a record's CRC only the
    // entry's data tells damaged.
    if (m_fileProxy) AddArchiveNotes(m_fileProxy->GetReadNotes(), notes);
    const std::wstring archive = PathComponentToWide(GetPath());
    std::lock_guard<std::mutex> lock(m_foldersReadMutex);
    for (const auto& folder : m_attachmentFiles) {
        if (m_foldersRead.count(folder.first) == 0) continue;
        NamedFiles unnamed, documents;
        for (const AttachmentFile& file : folder.second) {
            if (m_attachmentsNamed->Has(file.offset)) continue;
            const OLMDocumentItems items = ItemsLostWithEntry(*m_fileProxy, file.offset);
            if (items.Lost() > 0)
                documents.AddDocument(file.storedName, items);
            else
                unnamed.Add(file.storedName);
        }
        const auto files = [](const NamedFiles& named) {
            return named.count == 1 ? L" attachment file" : L" attachment files";
        };
        if (unnamed.count > 0)
            notes.push_back(unnamed.Note(
                archive, files(unnamed),
                L" named by no message of its mail folder: " + QuotedNames(unnamed.shown, unnamed.count) + L"."));
        if (documents.count == 0) continue;
        notes.push_back(documents.LostItemsNote(
            archive, files(documents),
            std::wstring(L" named by no message of its mail folder, yet ") +
                (documents.count == 1 ? L"holds a message or another document of the archive's items, which was"
                                      : L"hold messages or other documents of the archive's items, which were") +
                L" not read: "));
    }
    return notes;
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
    const UnreadFileReader readFile = [this](const OLMArchiveEntry& file, bool layoutName) {
        UnreadFile held;
        std::string root;
        held.itemsLost = ItemsLostWithEntry(*m_fileProxy, file.entryOffset, &root).Lost();
        held.layoutContent = layoutName && root == kCategoriesRoot;
        return held;
    };
    const StrayEntries strays = FindStrayEntries(directories, read, readFile);
    if (strays.count > 0) notes.push_back(StrayEntriesNote(archive, strays));
    if (!strays.documents.empty()) notes.push_back(StrayDocumentsNote(archive, strays));
    if (read != 0) {
        const std::wstring folder = ShownEntryPath(directories, read, nullptr);
        StoreOpeningNote note;
        if (!othersBeside && strays.outsideRead == 0 && strays.documentsOutsideRead == 0)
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
    m_topPrefix = prefix;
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
        if (IsDocumentName(file.first) || file.second->readByContent) CreateDocumentFolders(file.second, parent);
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
    // The size listed is the central record's; the data of a streamed entry
    // may give another, which its read takes.
    if (file.entrySize > VelquistLimits::kMaxXMLDocumentBytes &&
        (!m_fileProxy || m_fileProxy->GetSizeToRead(file.entryOffset) > VelquistLimits::kMaxXMLDocumentBytes)) {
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
    if (m_fileProxy) AddArchiveNotes(m_fileProxy->GetNotes(), notes);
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
    state.refusal = loaded.refusal;
    if (state.refusal.empty() && !loaded.parsed) state.damage = OLMParseFailureText(loaded.parsed);
    state.cutItem = loaded.cutItem;
    state.cutItemCertain = loaded.cutItemCertain;
    return true;
}

// Which files of a message directory, and of the mail folders below it,
// are messages: a document named as the archive names its messages; any
// other file whose markup tells a message document (OLMMessageFileScan),
// read piece by piece as far as it tells, never parsed whole; and a
// document (an ".xml") whose markup cannot tell, which keeps its claim: it
// is a failed message when converted, as in the folders of the other items.
// The rest (Finder's ".DS_Store", "Thumbs.db", a readme, a stray ".eml", a
// view's settings, a document of the messages' root that holds and claims
// none, any empty file but a document) hold none.
void OLMArchiveStore::MarkFilesHoldingNoMessage(OLMArchiveEntry& directory) {
    std::vector<OLMArchiveEntry*> directories{&directory};
    while (!directories.empty()) {
        OLMArchiveEntry* at = directories.back();
        directories.pop_back();
        for (auto& sub : at->subdirectories)
            if (sub.first != kOLMAttachmentsDirectory) directories.push_back(sub.second.get());
        for (auto& file : at->files) {
            if (IsMessageDocumentName(file.first)) continue;
            bool told = false;
            const OLMMessageFileScan scan =
                ScanEntryMarkup(*m_fileProxy, file.second->entryOffset, told, [this] { return IsCancelled(); });
            if (IsCancelled()) return;
            const MessageFileTells tells = scan.Tells();
            file.second->holdsNoMessage = tells == MessageFileTells::kCannotTell
                                              ? !IsDocumentName(file.first)
                                              : tells == MessageFileTells::kNoMessage;
            file.second->holdsOtherDocument = tells == MessageFileTells::kNoMessage && ContentOfMarkup(scan).kind;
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
    if (!state.refusal.empty())
        ReportErrorLine("OLMArchiveStore : CreateDocumentFolders", "document \"%s\" %s", name.c_str(),
                        state.refusal.c_str());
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
