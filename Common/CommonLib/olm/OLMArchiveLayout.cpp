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

}  // namespace KorvaneMIMEEngineCommon
