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

int LayoutFit(const std::wstring& name) {
    std::vector<ArchivePathComponent> components;
    SplitArchivePath(NormalizeArchiveEntryName(name), components, false);
    int fit = 0;
    for (const ArchivePathComponent& component : components) {
        const std::wstring& part = component.name;
        if (IsLayoutDirectory(part) || IsLayoutFile(part) || part == kOLMMessagesDirectory ||
            part == kOLMAttachmentsDirectory)
            ++fit;
        for (const DocumentKind& kind : DocumentKinds())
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
