#include "olm/OLMArchiveEntry.h"

#include <algorithm>

#include <boost/make_shared.hpp>

#include "core/StringUtilities.h"

OLMArchiveEntry::OLMArchiveEntry(const std::wstring& m_name)
    : entryOffset(0), entrySize(0), name(m_name), isDirectory(false) {}

boost::shared_ptr<OLMArchiveEntry> OLMArchiveEntry::InsertPath(boost::shared_ptr<OLMArchiveEntry> node,
                                                               const std::vector<ArchivePathComponent>& components,
                                                               size_t& index, uint64_t entryOffset, uint64_t entrySize,
                                                               const OLMAttachmentEntryMap& attachments,
                                                               const std::string& storedName) {
    // Iterative: a path of hundreds of components costs no stack.
    for (; index < components.size() && node; ++index) {
        const ArchivePathComponent& component = components[index];
        if (component.isDirectory) {
            boost::shared_ptr<OLMArchiveEntry>& child = node->subdirectories[component.name];
            if (!child) {
                child = boost::make_shared<OLMArchiveEntry>(component.name);
                child->isDirectory = true;
            }
            node = child;
        } else {
            // One allocation for the node and its count, and the name copied
            // once, straight into the tree: an archive of a hundred thousand
            // messages makes and frees as many nodes.
            boost::shared_ptr<OLMArchiveEntry> file = boost::make_shared<OLMArchiveEntry>(component.name);
            file->entryOffset = entryOffset;
            file->entrySize = entrySize;
            file->attachments = attachments;
            file->storedName = storedName;
            node = node->files.emplace(component.name, std::move(file))->second;
        }
    }
    return node;
}

void SplitArchivePath(const std::wstring& path, std::vector<ArchivePathComponent>& out, bool lastIsDirectory) {
    std::wstring current;
    for (wchar_t c : path) {
        if (c == L'/') {
            out.push_back(ArchivePathComponent{current, true});
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(ArchivePathComponent{current, true});
    if (!out.empty()) out.back().isDirectory = lastIsDirectory;
}

std::wstring NormalizeArchiveEntryName(const std::wstring& name) {
    std::wstring normal = ComposedText(name);
    // Only a name without "/" is taken as Windows-made: in the archive's own
    // names "\" is a character a folder name may hold.
    if (normal.find(L'/') == std::wstring::npos) std::replace(normal.begin(), normal.end(), L'\\', L'/');
    size_t start = 0;
    for (;;) {
        if (normal.compare(start, 1, L"/") == 0) {
            start += 1;
        } else if (normal.compare(start, 2, L"./") == 0) {
            start += 2;
        } else {
            break;
        }
    }
    return normal.substr(start);
}
