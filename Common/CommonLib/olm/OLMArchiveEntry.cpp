#include "olm/OLMArchiveEntry.h"

OLMArchiveEntry::OLMArchiveEntry(const std::wstring& m_name)
    : entryOffset(0), entrySize(0), name(m_name), isDirectory(false) {}

void OLMArchiveEntry::InsertPath(boost::shared_ptr<OLMArchiveEntry> node,
                                 const std::vector<ArchivePathComponent>& components, size_t& index,
                                 uint64_t entryOffset, uint64_t entrySize, const OLMAttachmentEntryMap& attachments) {
    // Iterative: a path of hundreds of components costs no stack.
    for (; index < components.size() && node; ++index) {
        const ArchivePathComponent& component = components[index];
        if (component.isDirectory) {
            boost::shared_ptr<OLMArchiveEntry>& child = node->subdirectories[component.name];
            if (!child) {
                child.reset(new OLMArchiveEntry(component.name));
                child->isDirectory = true;
            }
            node = child;
        } else {
            boost::shared_ptr<OLMArchiveEntry> file(new OLMArchiveEntry(component.name));
            file->entryOffset = entryOffset;
            file->entrySize = entrySize;
            file->attachments = attachments;
            node->files.insert(std::make_pair(component.name, file));
            node = file;
        }
    }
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
