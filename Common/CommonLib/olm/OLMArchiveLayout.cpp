#include "olm/OLMArchiveLayout.h"

#include <algorithm>

#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "olm/OLMDocumentKinds.h"
#include "olm/zip/OLMArchiveNotes.h"

namespace KorvaneMIMEEngineCommon {

namespace {

constexpr size_t kNoParent = SearchedDirectory::kNoParent;

}  // namespace

std::wstring QuotedNames(const std::vector<std::wstring>& shown, size_t count) {
    std::wstring names;
    for (const std::wstring& name : shown) names += (names.empty() ? L"\"" : L", \"") + name + L"\"";
    if (count > shown.size()) names += L" and " + std::to_wstring(count - shown.size()) + L" more";
    return names;
}

std::wstring EntryNameForReport(const std::string& name) { return PathComponentToWide(ShownEntryName(name)); }

bool IsLayoutDirectory(const std::wstring& name) {
    return EqualsIgnoringCase(name, L"Local") || EqualsIgnoringCase(name, L"Accounts");
}

bool IsLayoutFile(const std::wstring& name) { return EqualsIgnoringCase(name, L"Categories.xml"); }

bool HasArchiveLayout(const OLMArchiveEntry& directory) {
    for (const auto& sub : directory.subdirectories)
        if (IsLayoutDirectory(sub.first)) return true;
    for (const auto& file : directory.files)
        if (IsLayoutFile(file.first)) return true;
    return false;
}

bool IsFolderEntry(const OLMArchiveEntry& directory,
                   const std::pair<const std::wstring, boost::shared_ptr<OLMArchiveEntry>>& file) {
    return file.second->entrySize == 0 && directory.subdirectories.count(file.first) > 0;
}

namespace {

bool IsKindFolder(const std::wstring& name) {
    for (const DocumentKind& kind : DocumentKinds())
        if (kind.folderName && EqualsIgnoringCase(name, kind.folderName)) return true;
    return false;
}

bool IsKindFile(const std::wstring& name) {
    for (const DocumentKind& kind : DocumentKinds())
        if (EqualsIgnoringCase(name, kind.fileName)) return true;
    return false;
}

// How much of the part of a name below the top of the local folders or of
// an account's (from `items` on) the layout explains, where it puts it.
int ItemsFit(const std::vector<ArchivePathComponent>& components, size_t items) {
    const size_t count = components.size();
    if (items >= count) return 0;
    const ArchivePathComponent& last = components.back();
    if (!EqualsIgnoringCase(components[items].name, kOLMMessagesDirectory)) {
        // The folders of the other items, their documents, wherever they lie
        // below: documents are read in any folder.
        int fit = IsKindFolder(components[items].name) ? 1 : 0;
        if (!last.isDirectory && IsDocumentName(last.name)) fit += IsKindFile(last.name) ? 2 : 1;
        return fit;
    }
    // The folder of mail folders: below a mail folder its folder of
    // attachment files, a message document in a mail folder, an attachment
    // file in a folder of attachment files. A document in the folder of mail
    // folders itself is read as no item.
    int fit = 1;
    for (size_t i = items + 2; i < count; ++i)
        if (components[i].name == kOLMAttachmentsDirectory) ++fit;
    if (last.isDirectory || count < items + 3) return fit;
    const std::wstring& folder = components[count - 2].name;
    if (folder == kOLMAttachmentsDirectory || IsMessageDocumentName(last.name)) ++fit;
    return fit;
}

}  // namespace

int LayoutFit(const std::wstring& name) {
    const std::wstring normal = NormalizeArchiveEntryName(name);
    std::vector<ArchivePathComponent> components;
    SplitArchivePath(normal, components, !normal.empty() && normal.back() == L'/');
    int fit = 0;
    for (const ArchivePathComponent& component : components) {
        const std::wstring& part = component.name;
        if (std::any_of(part.begin(), part.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F || c == 0xFFFD; }))
            --fit;
    }
    if (components.empty()) return fit;
    const std::wstring& top = components.front().name;
    if (components.size() == 1 && !components.front().isDirectory) return fit + (IsLayoutFile(top) ? 1 : 0);
    // The local folders, or an account's (any name) below "Accounts".
    if (EqualsIgnoringCase(top, L"Local")) return fit + 1 + ItemsFit(components, 1);
    if (EqualsIgnoringCase(top, L"Accounts")) return fit + 1 + ItemsFit(components, 2);
    return fit;
}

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

std::wstring ShownEntryPath(const std::vector<SearchedDirectory>& directories, size_t index, const std::wstring* file) {
    std::wstring path = EntryPathOf(directories, index);
    if (file) path += (path.empty() ? L"" : L"/") + *file;
    return EntryNameForReport(WideToUTF8(path));
}

namespace {

// Every file below a folder that leads to no layout, which is named as one.
void FindDocumentsBelow(const OLMArchiveEntry& folder, const UnreadFileReader& readFile, StrayEntries& strays) {
    std::vector<std::pair<const OLMArchiveEntry*, int>> directories{{&folder, 0}};
    while (!directories.empty()) {
        const OLMArchiveEntry* directory = directories.back().first;
        const int depth = directories.back().second;
        directories.pop_back();
        for (const auto& file : directory->files) {
            if (IsFolderEntry(*directory, file)) continue;
            const UnreadFile held = readFile(*file.second, false);
            if (held.itemsLost <= 0) continue;
            strays.documents.push_back(file.second->storedName);
            strays.itemsLost += held.itemsLost;
        }
        if (depth >= VelquistLimits::kMaxFolderDepth) continue;
        for (const auto& sub : directory->subdirectories) directories.emplace_back(sub.second.get(), depth + 1);
    }
}

}  // namespace

StrayEntries FindStrayEntries(const std::vector<SearchedDirectory>& directories, size_t read,
                              const UnreadFileReader& readFile) {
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
            if (!parentLeads) continue;
            add(i, nullptr, insideRead[i]);
            FindDocumentsBelow(*directory.node, readFile, strays);
            continue;
        }
        // Another archive's own files go with it, which is not converted.
        const bool otherLayout = directory.layout && i != read;
        for (const auto& file : directory.node->files) {
            if (IsFolderEntry(*directory.node, file)) continue;
            const bool layoutName = directory.layout && IsLayoutFile(file.first);
            if (otherLayout && layoutName) continue;
            const UnreadFile held = readFile(*file.second, layoutName);
            if (held.itemsLost > 0) {
                strays.documents.push_back(file.second->storedName);
                strays.itemsLost += held.itemsLost;
                if (!insideRead[i]) ++strays.documentsOutsideRead;
            } else if (!(layoutName && held.layoutContent)) {
                add(i, &file.first, insideRead[i]);
            }
        }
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

StoreOpeningNote StrayDocumentsNote(const std::wstring& archive, const StrayEntries& strays) {
    const size_t count = strays.documents.size();
    std::vector<std::wstring> shown;
    for (size_t i = 0; i < count && i < kShownNames; ++i) shown.push_back(EntryNameForReport(strays.documents[i]));
    StoreOpeningNote note;
    note.text = L"The archive \"" + archive + L"\" holds " + std::to_wstring(count) +
                (count == 1 ? L" document of the archive's items" : L" documents of the archive's items") +
                L" beside its Outlook for Mac folders that " + (count == 1 ? L"was" : L"were") +
                L" not read, as no folder of the archive reads " + (count == 1 ? L"it" : L"them") + L" there: " +
                QuotedNames(shown, count) + L"; " + OLMItemsNotConverted(strays.itemsLost, count > 1) + L".";
    note.itemsLost = true;
    note.lostCount = strays.itemsLost;
    return note;
}

}  // namespace KorvaneMIMEEngineCommon
